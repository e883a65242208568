#include "game/buildapi/factory.h"

#include <fmt/format.h>

#include <system_error>

#include "game/world/config.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

RecipeStep claim(std::string path) { return {"claim", std::move(path), {}, {}}; }
RecipeStep build(std::string path, std::string overrides = {}) {
  return {"build", std::move(path), {}, std::move(overrides)};
}
RecipeStep prepare(std::vector<std::pair<std::string, std::variant<long long, std::string>>> arguments) {
  return {"prepare", {}, std::move(arguments), {}};
}

Recipe monastery() {
  Recipe r{1234, {claim("docs/examples/monastery_terrain_claim.npz")}};
  for (const char* j : {"1_site", "2_halls", "3_sanctum", "4_gate", "5_light", "6_interiors", "7_polish"})
    r.steps.push_back(build(fmt::format("docs/examples/cliff_monastery_{}.json", j)));
  return r;
}

Recipe citadel_demo() {
  return {
      1234,
      {prepare({{"wx0", -86}, {"wy0", -56}, {"w", 55}, {"h", 57}, {"z", 138}}),
       build("docs/examples/citadel.json", R"({"anchor": {"x": -79, "y": -47, "z": 139, "rotation": 0}})")}};
}

Recipe grand_sanctuary() {
  Recipe r{1234,
           {prepare({{"wx0", -202},
                     {"wy0", -170},
                     {"w", 120},
                     {"h", 96},
                     {"z", 137},
                     {"water", std::string("fill")}})}};
  for (const char* j : {"grounds", "entrance", "pens", "lodge", "tower"})
    r.steps.push_back(build(fmt::format("docs/examples/grand_sanctuary/sanctuary-{}.json", j)));
  return r;
}

Recipe grand_sanctuary_2() {
  Recipe r{424623925, {}};
  for (const char* j : {"10_site", "20_paths", "30_pens_west", "40_pens_north", "50_safari", "60_buildings",
                        "70_highlands", "80_flora", "90_lights"})
    r.steps.push_back(build(fmt::format("docs/examples/grand_sanctuary_2/gs2_{}.json", j)));
  return r;
}

// The district's terrain without its city: the shell tiles around the centre, whose six
// tiles the district claim itself covers, then the four collars.
Recipe melbourne() {
  Recipe r{1234, {claim("docs/examples/melbourne_terrain_claim.npz")}};
  for (int ty = -8; ty <= 3; ++ty)
    for (int tx = -6; tx <= 5; ++tx) {
      if (tx >= -1 && tx <= 1 && ty >= -1 && ty <= 0) continue;
      r.steps.push_back(claim(fmt::format("docs/examples/metro_shell/shell_t{}_{}.npz", tx, ty)));
    }
  for (const char* side : {"w", "e", "s", "n"})
    r.steps.push_back(claim(fmt::format("docs/examples/metro_shell/shell_collar_{}.npz", side)));
  return r;
}

}  // namespace

const std::map<std::string, Recipe, std::less<>>& RECIPES() {
  static const std::map<std::string, Recipe, std::less<>> recipes = {
      {"monastery", monastery()},
      {"citadel_demo", citadel_demo()},
      {"grand_sanctuary", grand_sanctuary()},
      {"grand_sanctuary_2", grand_sanctuary_2()},
      {"melbourne", melbourne()},
  };
  return recipes;
}

std::optional<Recipe> recipe_for(std::string_view name) {
  const auto it = RECIPES().find(name);
  if (it == RECIPES().end()) return std::nullopt;
  for (const RecipeStep& step : it->second.steps) {
    std::error_code ec;
    if (!step.path.empty() && !fs::is_regular_file(ROOT / step.path, ec)) return std::nullopt;
  }
  return it->second;
}

std::string describe(const Recipe& recipe) {
  long long nb = 0, nc = 0;
  for (const RecipeStep& step : recipe.steps) (step.kind == "claim" ? nc : nb) += 1;
  if (nb == 0) {
    return nc <= 1 ? std::string("pinned terrain claim - NO committed build jobs (terrain only)")
                   : fmt::format("{} pinned terrain claims - NO committed build jobs (terrain only)", nc);
  }
  std::string out;
  if (nc == 1) out = "terrain claim + ";
  if (nc > 1) out = fmt::format("{} terrain claims + ", nc);
  return out + fmt::format("{} committed build jobs", nb);
}

std::optional<fs::path> bundled_world(std::string_view name) {
  // Only a plain folder name can name a shipped world.
  if (!FROZEN || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos)
    return std::nullopt;
  const fs::path dir = ROOT / "saves" / fs::path(std::string(name));
  std::error_code ec;
  if (!fs::is_regular_file(dir / "meta.json", ec)) return std::nullopt;
  return dir;
}

}  // namespace qorvale
