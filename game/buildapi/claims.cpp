/*
 * Freezes a rectangle of generated terrain into a claim, stores it as an npz file and hands it to
 * the running generator. Both ways in, a stored file or a fresh bake, go through the same
 * sequence: check name and rectangle against the claims already installed, write the file under
 * the world's claims folder, then list the name in the meta and extend the generator's claim list.
 * A fresh bake also samples the terrain before and after the installation to report what changed.
 * Rectangles are compared by inclusive corners, and grids are laid out x-major with y fastest.
 */
#include "game/buildapi/claims.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "util/fs.h"
#include "util/npz.h"
#include "util/pymath.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative char values, which
// non-ASCII bytes can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Both rectangles are given by inclusive corners, so abutting ones do not intersect: against a
// claim covering x 0 to 15, a rectangle starting at x = 16 passes because 16 > 15.
bool rects_intersect(const TerrainClaim& a, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                     std::int64_t y1) {
  return !(x1 < a.x0 || x0 > a.x1() || y1 < a.y0 || y0 > a.y1());
}

// Two parallel arrays in the order of the queried columns, so samples of the same box can be
// compared index by index.
struct BoxSample {
  std::vector<std::int32_t> height;
  std::vector<BiomeId> biome;
};

// Column queries over [x0, x1] x [y0, y1], indexed [x][y] with y fastest.
BoxSample sample_box(const WorldGen& gen, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                     std::int64_t y1) {
  std::vector<std::int64_t> wx, wy;
  const auto n = static_cast<std::size_t>((x1 - x0 + 1) * (y1 - y0 + 1));
  wx.reserve(n);
  wy.reserve(n);
  for (std::int64_t x = x0; x <= x1; ++x)
    for (std::int64_t y = y0; y <= y1; ++y) {
      wx.push_back(x);
      wy.push_back(y);
    }
  ColumnInfo info = gen.column_info(wx, wy);
  return {std::move(info.height), std::move(info.biome)};
}

}  // namespace

// The comparison ignores case and covers whole names only: "COM1" is reserved, while "com0" and
// "com10" are not.
bool reserved_device_name(std::string_view name) {
  const std::string n = lower(name);
  if (n == "con" || n == "prn" || n == "aux" || n == "nul") return true;
  return n.size() == 4 && (n.starts_with("com") || n.starts_with("lpt")) && n[3] >= '1' && n[3] <= '9';
}

// The test for c < 128 limits isalnum to ASCII whatever the locale. Since dots and slashes are
// refused, a name that passes can be used as a file name without leaving the claims folder.
bool claim_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name)
    if (!(c < 128 && std::isalnum(c)) && c != '_' && c != '-') return false;
  return !reserved_device_name(name);
}

TerrainClaim bake(const WorldGen& gen, std::string name, std::int64_t x0, std::int64_t y0, std::int64_t w,
                  std::int64_t h, std::int64_t apron, bool rivers, std::string provenance,
                  std::optional<Dress> dress) {
  if (w < 1 || h < 1) throw std::invalid_argument("claim rect must be at least 1x1");
  if (apron < 1) throw std::invalid_argument("claim apron must be >= 1");
  // The grid includes the apron on both sides: w = 10 with an apron of 2 gives nx = 14, covering
  // x0 - 2 to x0 + 11.
  const std::int64_t nx = w + 2 * apron, ny = h + 2 * apron;
  std::vector<std::int64_t> wx, wy;
  wx.reserve(static_cast<std::size_t>(nx * ny));
  wy.reserve(static_cast<std::size_t>(nx * ny));
  for (std::int64_t i = 0; i < nx; ++i)
    for (std::int64_t j = 0; j < ny; ++j) {
      wx.push_back(x0 - apron + i);
      wy.push_back(y0 - apron + j);
    }
  ColumnInfo info = gen.column_info(wx, wy, rivers);
  // Without rivers the mask stays all zero but keeps its full size, so the claim's arrays share
  // one shape.
  std::vector<std::uint8_t> river(wx.size(), 0);
  if (rivers) {
    const std::vector<double> strength = gen.river_field(wx, wy);
    // Strength is clamped to 0..1 and stored as a byte, with halves going to the even neighbour:
    // 0.5 becomes 127.5 and is stored as 128.
    for (std::size_t i = 0; i < river.size(); ++i)
      river[i] = static_cast<std::uint8_t>(util::round_half_even(std::clamp(strength[i], 0.0, 1.0) * 255.0));
  }
  return TerrainClaim(std::move(name), x0, y0, w, h, apron, {nx, ny}, std::move(info.height),
                      std::move(info.biome), std::move(river), WORLD_H, std::move(provenance), dress);
}

void save_claim(const TerrainClaim& c, const fs::path& path) {
  using util::Array;
  using util::DType;
  util::Npz npz;
  Array rect(DType::i8, {4});
  auto r = rect.view<std::int64_t>();
  // The order x0, y0, w, h is part of the file format; the rectangle excludes the apron, which is
  // stored on its own.
  r[0] = c.x0;
  r[1] = c.y0;
  r[2] = c.w;
  r[3] = c.h;
  npz.add("rect", std::move(rect));
  // An empty shape makes a zero-dimensional array, that is, a single scalar.
  Array apron(DType::i8, {});
  apron.view<std::int64_t>()[0] = c.apron;
  npz.add("apron", std::move(apron));
  Array world_h(DType::i8, {});
  world_h.view<std::int64_t>()[0] = c.world_h;
  npz.add("world_h", std::move(world_h));
  const std::vector<std::size_t> shape{static_cast<std::size_t>(c.nx()), static_cast<std::size_t>(c.ny())};
  // The three grids are allocated as nx by ny including the apron, so the claim's vectors must not
  // hold more cells than that.
  Array heights(DType::i4, shape), biome(DType::i1, shape), river(DType::u1, shape);
  std::copy(c.heights.begin(), c.heights.end(), heights.view<std::int32_t>().begin());
  std::copy(c.biome.begin(), c.biome.end(), biome.view<std::int8_t>().begin());
  std::copy(c.river.begin(), c.river.end(), river.view<std::uint8_t>().begin());
  npz.add("heights", std::move(heights));
  npz.add("biome", std::move(biome));
  npz.add("river", std::move(river));
  npz.add("name", Array::texts({c.name}, {}));
  npz.add("provenance", Array::texts({c.provenance}, {}));
  // Dress and surface are optional entries: they are left out of the file when the claim has none,
  // instead of being stored empty.
  if (c.dress) {
    Array dress(DType::i4, {3});
    std::copy(c.dress->begin(), c.dress->end(), dress.view<std::int32_t>().begin());
    npz.add("dress", std::move(dress));
  }
  if (!c.surface.empty()) {
    Array surface(DType::u2, shape);
    std::copy(c.surface.begin(), c.surface.end(), surface.view<std::uint16_t>().begin());
    npz.add("surface", std::move(surface));
  }
  fs::create_directories(path.parent_path());
  util::npz_save(path, npz);
}

namespace {

// Lists the claim in the meta (once) and installs it after the generator's own.
void install(World& world, TerrainClaim claim) {
  world.update_meta([&](MetaJson& meta) {
    // A missing entry, or one that is not an array, is replaced by a fresh list.
    MetaJson list = meta.contains("terrain_claims") && meta["terrain_claims"].is_array()
                        ? meta["terrain_claims"]
                        : MetaJson::array();
    if (std::find(list.begin(), list.end(), MetaJson(claim.name)) == list.end()) list.push_back(claim.name);
    meta["terrain_claims"] = std::move(list);
  });
  // Works on a copy of the list and sets it as a whole. The new claim goes last, which
  // install_file relies on when it returns back().
  ClaimList claims = *world.gen().claims();
  claims.push_back(std::move(claim));
  world.gen().set_claims(std::move(claims));
}

}  // namespace

TerrainClaim install_file(World& world, const fs::path& src_path) {
  TerrainClaim claim = TerrainClaim::load(src_path);
  if (claim.world_h != WORLD_H)
    throw std::invalid_argument(
        fmt::format("claim '{}' is from envelope {}, this build is {}", claim.name, claim.world_h, WORLD_H));
  // Checked before the path is built, because the name comes from inside the loaded file and
  // becomes part of the target path.
  if (!claim_name_ok(claim.name))
    throw std::invalid_argument(
        fmt::format("claim name '{}' must be [A-Za-z0-9_-]+ (it becomes a filename)", claim.name));
  for (const TerrainClaim& other : *world.gen().claims()) {
    if (same_claim_name(other.name, claim.name) ||
        rects_intersect(other, claim.x0, claim.y0, claim.x1(), claim.y1()))
      throw std::invalid_argument(
          fmt::format("claim '{}' collides with installed claim '{}'", claim.name, other.name));
  }
  // Written only after every check has passed, so a refused claim leaves no file in the world
  // folder.
  save_claim(claim, world.dir / "claims" / (claim.name + ".npz"));
  install(world, std::move(claim));
  return world.gen().claims()->back();
}

PlanJson claim_terrain(World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                       std::int64_t apron, std::optional<std::string> name_in, bool rivers,
                       const std::string& provenance, bool save, const PlanJson* dress_in) {
  std::optional<Dress> dress;
  // A null pointer means that no dress was given. A JSON null is a given value, and is rejected
  // because it is not an array.
  if (dress_in) {
    const PlanJson& d = *dress_in;
    bool ok = d.is_array() && d.size() == 3;
    if (ok) {
      for (const PlanJson& v : d)
        ok = ok && v.is_number_integer() && v.get<std::int64_t>() >= INT32_MIN &&
             v.get<std::int64_t>() <= INT32_MAX;
    }
    if (!ok)
      return rejected(
          "dress must be three ints: (snow_line, glacier_line, tree_line), sea-relative, 32767 = never");
    dress = Dress{d[0].get<std::int32_t>(), d[1].get<std::int32_t>(), d[2].get<std::int32_t>()};
  }
  // Negative coordinates still give a valid name, since the dash is allowed: x = -16, y = 32
  // becomes "claim_-16_32".
  const std::string name = name_in ? *name_in : fmt::format("claim_{}_{}", x, y);
  if (!claim_name_ok(name)) {
    if (reserved_device_name(name))
      return rejected(fmt::format("claim name '{}' is a reserved device name (it becomes a filename)", name));
    return rejected(fmt::format("claim name '{}' must be [A-Za-z0-9_-]+ (it becomes a filename)", name));
  }
  if (w < 1 || h < 1 || apron < 1) return rejected("claim needs w >= 1, h >= 1, apron >= 1");
  // These limits also bound the sampling below: at the maximum a box is 2048 + 2 * (512 + 8) =
  // 3088 columns a side, about 9.5 million columns.
  if (w > MAX_CLAIM_SIDE || h > MAX_CLAIM_SIDE || apron > MAX_CLAIM_APRON)
    return rejected(
        fmt::format("claim needs w <= {0}, h <= {0}, apron <= {1} (MAX_CLAIM_SIDE, MAX_CLAIM_APRON)",
                    MAX_CLAIM_SIDE, MAX_CLAIM_APRON));
  // The claim loader refuses rectangles beyond the world's range, so such a claim is never made.
  if (x < -WORLD_XY_LIMIT || y < -WORLD_XY_LIMIT || x + w > WORLD_XY_LIMIT || y + h > WORLD_XY_LIMIT)
    return rejected(
        fmt::format("claim rect must lie within x and y [-{0}, {0}] (WORLD_XY_LIMIT)", WORLD_XY_LIMIT));
  const std::int64_t x1 = x + w - 1, y1 = y + h - 1;
  for (const TerrainClaim& other : *world.gen().claims()) {
    if (same_claim_name(other.name, name))
      return rejected(fmt::format("claim '{}' already exists on this world", name));
    if (rects_intersect(other, x, y, x1, y1))
      return rejected(
          fmt::format("rect overlaps claim '{}' (rect ({},{}) {}x{}) — claim RECTS may not overlap "
                      "(abutting is fine; aprons may cross)",
                      other.name, other.x0, other.y0, other.w, other.h));
  }

  // The compared box reaches 8 columns beyond the apron on each side, so the comparison covers the
  // blend margin as well as the rectangle.
  const std::int64_t m = apron + 8;
  // Must be taken before install, because afterwards the generator already answers with the claim.
  // The second sample uses the same box, so equal indices mean equal columns.
  const BoxSample before = sample_box(world.gen(), x - m, y - m, x1 + m, y1 + m);
  std::string prov =
      provenance.empty() ? fmt::format("baked from seed {} worldgen", world.seed()) : provenance;
  // The suffix goes only onto the default text; provenance given by the caller is kept word for
  // word.
  if (provenance.empty() && !rivers) prov += " with the river carve suppressed";
  TerrainClaim claim = bake(world.gen(), name, x, y, w, h, apron, rivers, prov, dress);
  const fs::path file = world.dir / "claims" / (name + ".npz");
  // The file comes first: a claim listed in the meta without its file would be dropped on the next open.
  save_claim(claim, file);
  install(world, std::move(claim));
  const BoxSample after = sample_box(world.gen(), x - m, y - m, x1 + m, y1 + m);

  std::int64_t moved = 0, max_delta = 0, redressed = 0;
  for (std::size_t i = 0; i < before.height.size(); ++i) {
    // Widened to 64 bits before subtracting, so the difference of two extreme 32-bit heights
    // cannot overflow. Heights 60 before and 57 after count as one moved column with a delta of 3.
    const std::int64_t d = std::abs(std::int64_t(after.height[i]) - before.height[i]);
    if (d != 0) ++moved;
    max_delta = std::max(max_delta, d);
    if (after.biome[i] != before.biome[i]) ++redressed;
  }
  // By now the file is written and the generator has the claim; a failed save throws and takes
  // neither back. With save off, saving the meta is left to the caller.
  if (save && !world.save()) throw std::runtime_error("the world could not be saved");

  PlanJson dress_json = nullptr;
  if (dress) dress_json = PlanJson::array({(*dress)[0], (*dress)[1], (*dress)[2]});
  return PlanJson{
      {"status", "ok"},
      {"claim", name},
      {"rect", {{"min", {x, y}}, {"size", {w, h}}}},
      {"apron", apron},
      {"rivers", rivers},
      {"dress", dress_json},
      {"identity_delta",
       {{"columns_moved", moved}, {"max_height_delta", max_delta}, {"biome_redressed", redressed}}},
      {"file", util::path_text(file)},
      {"note", "claims steer NEWLY GENERATED chunks; chunks already saved keep their ground"}};
}

}  // namespace qorvale
