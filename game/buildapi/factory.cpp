/*
 * Keeps the step lists that rebuild named showcase worlds, runs them, and copies finished worlds
 * out of a frozen build. RECIPES holds the table, recipe_for hands out an entry once its files are
 * found, and rebuild takes the save lock, opens a World and applies the steps strictly in list
 * order, stopping at the first that is rejected. A step's kind decides which call it turns into,
 * and the shape of its result is evened out afterwards so one check serves them all. The copying
 * side works on whole folders under ROOT and SAVES and shares with rebuild little more than the
 * log.
 */
#include "game/buildapi/factory.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/claims.h"
#include "game/buildapi/furnish.h"
#include "game/buildapi/registries.h"
#include "game/buildapi/sitetools.h"
#include "game/world/config.h"
#include "game/world/savelock.h"
#include "game/world/world.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

// These small makers fill RecipeStep by position: kind, path, arguments, overrides. A field added
// or moved in the struct has to be matched here.
RecipeStep claim(std::string path) { return {"claim", std::move(path), {}, {}}; }
RecipeStep build(std::string path, std::string overrides = {}) {
  return {"build", std::move(path), {}, std::move(overrides)};
}
RecipeStep prepare(std::vector<std::pair<std::string, std::variant<long long, std::string>>> arguments) {
  return {"prepare", {}, std::move(arguments), {}};
}
RecipeStep furnish(std::string path) { return {"furnish", std::move(path), {}, {}}; }
// The kind is "register", which is a reserved word in C++ and cannot name a function.
RecipeStep enrol(std::string path) { return {"register", std::move(path), {}, {}}; }

// The halls are furnished through the interiors registry, and the lift up the tower and the
// working doors are registered, once every build stands.
Recipe monastery() {
  Recipe r{1234, {claim("docs/examples/monastery_terrain_claim.npz")}};
  for (const char* j : {"1_site", "2_halls", "3_sanctum", "4_gate", "5_light", "6_interiors", "7_polish"})
    r.steps.push_back(build(fmt::format("docs/examples/cliff_monastery_{}.json", j)));
  // furnish_install looks for door and light blocks in resident chunks, so before the builds it
  // could at best warn about a room that is still empty.
  r.steps.push_back(furnish("docs/examples/cliff_monastery_rooms.json"));
  r.steps.push_back(enrol("docs/examples/cliff_monastery_registry.json"));
  return r;
}

// Pad and anchor belong together: the anchor lies 7 and 9 cells in from the pad's wx0, wy0 corner
// (-86 + 7 = -79, -56 + 9 = -47) and one level over the pad's z, 138 + 1 = 139. Moving one means
// moving the other.
Recipe citadel_demo() {
  return {
      1234,
      // Seed 1234 has a sea inlet in the pad's south-west corner, which a refusing preparation
      // would stop at; the pad is filled over it.
      {prepare(
           {{"wx0", -86}, {"wy0", -56}, {"w", 55}, {"h", 57}, {"z", 138}, {"water", std::string("fill")}}),
       build("docs/examples/citadel.json", R"({"anchor": {"x": -79, "y": -47, "z": 139, "rotation": 0}})")}};
}

// These builds carry no overrides, so the plans stand where their own files put them and the pad's
// numbers have to agree with those files.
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
  // The order comes from this array, not from the numbers in the names; a plan added under
  // docs/examples does nothing until it is listed here.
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
      // The ranges give 12 x 12 = 144 tiles and this skips 3 x 2 = 6, leaving 138 shell claims.
      // With the district and the four collars that makes 143 steps.
      if (tx >= -1 && tx <= 1 && ty >= -1 && ty <= 0) continue;
      r.steps.push_back(claim(fmt::format("docs/examples/metro_shell/shell_t{}_{}.npz", tx, ty)));
    }
  for (const char* side : {"w", "e", "s", "n"})
    r.steps.push_back(claim(fmt::format("docs/examples/metro_shell/shell_collar_{}.npz", side)));
  return r;
}

}  // namespace

const std::map<std::string, Recipe, std::less<>>& RECIPES() {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid. No file is touched here; that check belongs to recipe_for. The std::less<> comparator
  // lets find take a string_view without making a string.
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
    // A prepare step has no path and must be passed over, or ROOT itself would be tested and fail
    // as not being a regular file. One absent file drops the whole recipe, so rebuild refuses
    // before it locks or writes anything. With the error code, a path that cannot be examined
    // counts as absent instead of throwing.
    if (!step.path.empty() && !fs::is_regular_file(ROOT / step.path, ec)) return std::nullopt;
  }
  return it->second;
}

std::string describe(const Recipe& recipe) {
  long long nb = 0, nc = 0;
  // Furnish and register steps are counted in neither number. The monastery, with one claim and
  // seven builds, reads "terrain claim + 7 committed build jobs"; citadel_demo reads "2 committed
  // build jobs" because its preparation counts as one; melbourne has no builds and takes the
  // terrain-only text with 143 claims.
  for (const RecipeStep& step : recipe.steps) {
    if (step.kind == "claim") ++nc;
    if (step.kind == "prepare" || step.kind == "build") ++nb;
  }
  if (nb == 0) {
    return nc <= 1 ? std::string("pinned terrain claim - NO committed build jobs (terrain only)")
                   : fmt::format("{} pinned terrain claims - NO committed build jobs (terrain only)", nc);
  }
  std::string out;
  if (nc == 1) out = "terrain claim + ";
  if (nc > 1) out = fmt::format("{} terrain claims + ", nc);
  return out + fmt::format("{} committed build jobs", nb);
}

// The names "." and ".." contain no separator, so they need tests of their own: saves/.. would
// lead back to the program root.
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

namespace {

void say_to(const FactoryLog& log, const std::string& line) {
  // Calling an empty std::function throws, so the empty case goes to the console instead.
  if (log)
    log(line);
  else
    util::say(line);
}

// Shipped files may be read-only; the player's copy must not be.
void make_writable(const fs::path& dir) {
  // The iterator below does not yield the top folder, so it is done here, and first, since the
  // folder must be readable to be listed.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Setting permissions follows a link and would change its target, which may lie outside the
    // copy. Folders get the execute bit too, without which they cannot be entered; files gain just
    // the write bit.
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::owner_all : fs::perms::owner_write,
                    fs::perm_options::add);
  }
}

std::string arguments_text(const RecipeStep& step) {
  // The ordered object keeps the arguments as the recipe lists them, so the log and the error text
  // read like the recipe.
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  for (const auto& [key, value] : step.arguments) {
    if (const auto* n = std::get_if<long long>(&value))
      args[key] = *n;
    else
      args[key] = std::get<std::string>(value);
  }
  return util::dumps(args);
}

// The first entry with the key wins. Without a fallback an absent key throws, and a text value
// under the key makes std::get throw; rebuild passes both on as a failed step.
long long int_argument(const RecipeStep& step, std::string_view key, std::optional<long long> fallback) {
  for (const auto& [k, v] : step.arguments)
    if (k == key) return std::get<long long>(v);
  if (!fallback) throw std::invalid_argument(fmt::format("prepare step lacks '{}'", key));
  return *fallback;
}

// Absence is kept apart from a number here, so prepare_site is told that no z was given instead of
// receiving an invented level.
std::optional<long long> optional_int(const RecipeStep& step, std::string_view key) {
  for (const auto& [k, v] : step.arguments)
    if (k == key) return std::get<long long>(v);
  return std::nullopt;
}

std::string text_argument(const RecipeStep& step, std::string_view key, const std::string& fallback) {
  for (const auto& [k, v] : step.arguments)
    if (k == key) return std::get<std::string>(v);
  return fallback;
}

// Every lift and door marker a register file lists, in order; the first rejection ends it.
nlohmann::ordered_json register_all(World& world, const nlohmann::ordered_json& file) {
  using Json = nlohmann::ordered_json;
  if (!file.is_object()) throw std::runtime_error("a register file holds an object");
  // A file may leave out either list; an absent one is walked as empty.
  const Json none = Json::array();
  for (const Json& lift : file.value("lifts", none)) {
    std::optional<double> heading;
    if (lift.contains("heading")) heading = lift.at("heading").get<double>();
    // A lift without "button" or "dest" makes at() throw, while label and heading may be left out.
    // A reply without a status counts as ok, as it does in rebuild. Entries registered before a
    // rejection are not taken back.
    Json r = register_lift(world, lift.at("button"), lift.at("dest"), lift.value("label", ""), heading);
    if (r.value("status", "ok") != "ok") return r;
  }
  for (const Json& door : file.value("door_markers", none)) {
    Json r = mark_door(world, door.at("cell"), door.value("label", ""));
    if (r.value("status", "ok") != "ok") return r;
  }
  return Json{{"status", "ok"}};
}

}  // namespace

std::vector<std::string> install_bundled_worlds(const FactoryLog& log) {
  std::vector<std::string> installed;
  std::error_code ec;
  const fs::path shipped = ROOT / "saves";
  if (!FROZEN || !fs::is_directory(shipped, ec)) return installed;
  // When both paths are the same folder there is nothing to copy. If SAVES does not exist yet the
  // comparison fails into ec and gives false, so the work goes on and the folder is created below.
  if (fs::equivalent(shipped, SAVES, ec)) return installed;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shipped, ec))
    if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  // Directory listing order is unspecified; sorting keeps the log and the returned names in a
  // steady order.
  std::sort(names.begin(), names.end());
  fs::create_directories(SAVES, ec);
  for (const std::string& name : names) {
    const fs::path target = SAVES / name;
    // symlink_status does not follow links, so a dangling link also counts as taken; a plain
    // exists would call it free. A world already there is left untouched.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    // Copied under a name the world list never shows and renamed at the end, so even a
    // killed process leaves no half world behind.
    const fs::path staging = SAVES / ("__install_" + name + "__");
    try {
      // Clears what a killed earlier run may have left under this name, since copying onto files
      // already there would fail.
      fs::remove_all(staging);
      fs::copy(shipped / name, staging, fs::copy_options::recursive);
      // Done before the rename, so the world is writable from the moment it appears under its real
      // name. The rename stays within SAVES and moves the folder as a whole.
      make_writable(staging);
      fs::rename(staging, target);
      installed.push_back(name);
    } catch (const std::exception& e) {
      say_to(log, fmt::format("[factory] could not install world {}: {}", name, e.what()));
      // The error code form keeps a failed clean-up from ending the loop, so the next world still
      // gets its turn.
      fs::remove_all(staging, ec);
    }
  }
  if (!installed.empty()) {
    std::string joined;
    for (const std::string& n : installed) joined += (joined.empty() ? "" : ", ") + n;
    say_to(log, "[factory] installed bundled world(s): " + joined);
  }
  return installed;
}

std::vector<nlohmann::ordered_json> rebuild(std::string_view name, const FactoryLog& log) {
  using Json = nlohmann::ordered_json;
  const std::optional<Recipe> recipe = recipe_for(name);
  if (!recipe) throw std::runtime_error(fmt::format("no factory recipe for '{}'", name));
  // Taken before the World is opened and held until the last step is done. A held lock throws
  // here, outside the try block, so there is nothing to release.
  Lock lock = acquire(save_dir(name), "factory-reset");
  std::vector<Json> summaries;
  try {
    // World and BuildAPI live inside the try block, so both are destroyed before the lock is
    // released, after success as well as after an exception.
    World world{std::string(name), recipe->seed};
    BuildAPI api(world);
    for (const RecipeStep& step : recipe->steps) {
      Json result;
      std::string what;
      if (step.kind == "claim") {
        what = "claim " + step.path;
        say_to(log, fmt::format("[factory] {}: claim {}", name, step.path));
        install_file(world, ROOT / step.path);
        // A claim is saved at once, and its ok status is set by hand after the save has succeeded.
        if (!world.save()) throw std::runtime_error(fmt::format("could not save '{}' after {}", name, what));
        result = Json{{"status", "ok"}};
      } else if (step.kind == "prepare") {
        what = "prepare " + arguments_text(step);
        say_to(log, fmt::format("[factory] {}: prepare {}", name, arguments_text(step)));
        // The empty braces mean no fallback, so wx0, wy0, w and h are required. Water is refused
        // unless the recipe says otherwise, as the two pads above do with "fill".
        result =
            prepare_site(api, int_argument(step, "wx0", {}), int_argument(step, "wy0", {}),
                         int_argument(step, "w", {}), int_argument(step, "h", {}), optional_int(step, "z"),
                         text_argument(step, "edge", "skirt"), text_argument(step, "water", "refuse"));
      } else if (step.kind == "furnish" || step.kind == "register") {
        what = step.kind + " " + step.path;
        say_to(log, fmt::format("[factory] {}: {}", name, what));
        const Json file = util::loads(util::read_text(ROOT / step.path));
        result = step.kind == "furnish" ? furnish_install(world, file) : register_all(world, file);
      } else {
        what = "build " + step.path;
        Json plan = util::loads(util::read_text(ROOT / step.path));
        if (!plan.is_object()) throw std::runtime_error(step.path + " holds no plan object");
        if (!step.overrides.empty()) {
          const Json overrides = util::loads(step.overrides);
          // Each override replaces the whole value under its key and is not merged into it, which
          // is why the citadel's anchor spells out x, y, z and rotation.
          for (auto it = overrides.begin(); it != overrides.end(); ++it) plan[it.key()] = it.value();
        }
        const bool named =
            plan.contains("name") && plan["name"].is_string() && !plan["name"].get<std::string>().empty();
        say_to(log, fmt::format("[factory] {}: build {}", name,
                                named ? plan["name"].get<std::string>() : step.path));
        result = api.apply(plan);
      }
      // A result without a status counts as success.
      const bool ok = !result.contains("status") || result["status"] == "ok";
      // A furnish report may refuse with its findings and no violation.
      const bool violations = result.contains("violations") && !result["violations"].empty();
      if (!ok)
        throw std::runtime_error(fmt::format("factory step {} rejected: {}", what,
                                             util::dumps(violations ? result["violations"] : result)));
      Json summary = Json::object();
      if (result.contains("status")) summary["status"] = result["status"];
      if (result.contains("job")) summary["job"] = result["job"];
      summaries.push_back(std::move(summary));
    }
  } catch (...) {
    // The exception is passed on unchanged. Steps already applied are not undone.
    lock.release();
    throw;
  }
  lock.release();
  say_to(log, fmt::format("[factory] {}: rebuilt ({} steps)", name, recipe->steps.size()));
  return summaries;
}

}  // namespace qorvale
