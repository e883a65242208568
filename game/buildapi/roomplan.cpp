/*
 * Reads room plans and the bake manifest from JSON and turns a plan's props into world transforms.
 * Input is checked field by field: a broken plan gives no plan, a broken prop is dropped from its
 * plan, and a broken manifest gives an empty map, so the loaders report failure through their
 * results. The placement step then works on the loaded plan alone, centring its interior in the
 * voxel box and lowering the props by the floor lift. Nothing is cached, so each load reads its
 * file again.
 */
#include "game/buildapi/roomplan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "game/buildapi/claims.h"
#include "game/world/config.h"
#include "game/world/config_living.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {

namespace {

using util::Json;

// Infinity and NaN are turned away as well, since they would spread through the placement
// arithmetic.
std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Takes the null that member gives for a missing key, so the two calls can be nested. Elements
// beyond the first N are ignored, while one bad element among them fails the whole array.
template <size_t N>
std::optional<std::array<double, N>> numbers(const Json* v) {
  if (v == nullptr || !v->is_array() || v->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const auto d = number((*v)[i]);
    if (!d) return std::nullopt;
    out[i] = *d;
  }
  return out;
}

// The pointer leads into the object and is good only as long as the document lives.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A prop needs an asset and a position; the other fields keep their defaults when absent. A null
// scale or aabb counts as absent, but a null yaw drops the prop.
std::optional<PlanProp> read_prop(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  const Json* asset = member(p, "asset");
  const auto pos = numbers<3>(member(p, "pos"));
  if (asset == nullptr || !asset->is_string() || !pos) return std::nullopt;
  PlanProp prop;
  prop.asset = asset->get<std::string>();
  prop.pos = *pos;
  if (const Json* yaw = member(p, "yaw")) {
    const auto d = number(*yaw);
    if (!d) return std::nullopt;
    prop.yaw = *d;
  }
  if (const Json* scale = member(p, "scale"); scale != nullptr && !scale->is_null()) {
    const auto d = number(*scale);
    if (!d) return std::nullopt;
    prop.scale = *d;
  }
  if (const Json* aabb = member(p, "aabb"); aabb != nullptr && !aabb->is_null()) {
    prop.aabb = numbers<6>(aabb);
    if (!prop.aabb) return std::nullopt;
  }
  return prop;
}

}  // namespace

bool registry_name_ok(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e || c == '/' || c == '\\' || c == ':') return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  // "con.json" and "con.x.json" are both the console on some systems.
  return !reserved_device_name(name) && !reserved_device_name(name.substr(0, name.find('.')));
}

std::filesystem::path plans_dir() { return ASSETS / "interiors" / "plans"; }
std::filesystem::path props_dir() { return ASSETS / "interiors" / "props"; }
std::filesystem::path textures_dir() { return ASSETS / "interiors" / "textures"; }
std::filesystem::path manifest_path() { return ASSETS / "interiors" / "manifest.json"; }

std::optional<RoomPlan> load_plan(std::string_view room_id, const std::filesystem::path& dir) {
  // Checked before the id becomes part of a path, so an id such as "../x" cannot lead out of the
  // directory.
  if (!registry_name_ok(room_id)) return std::nullopt;
  Json doc;
  try {
    doc = util::loads(util::read_text(dir / (std::string(room_id) + ".json")));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  RoomPlan plan;
  if (const Json* room = member(doc, "room"); room != nullptr && room->is_string())
    plan.room = room->get<std::string>();
  const auto box = numbers<3>(member(doc, "voxel_box"));
  const auto interior = numbers<2>(member(doc, "interior"));
  const Json* props = member(doc, "props");
  if (!box || !interior || props == nullptr || !props->is_array()) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    // The range is tested on the double, before the cast to int. A size of 5.5 or 0 rejects the
    // whole plan and is not rounded.
    if ((*box)[i] < 1 || (*box)[i] > 1024 || (*box)[i] != std::floor((*box)[i])) return std::nullopt;
    plan.voxel_box[i] = static_cast<int>((*box)[i]);
  }
  plan.interior = *interior;
  for (const Json& p : *props)
    if (auto prop = read_prop(p)) plan.props.push_back(std::move(*prop));
  return plan;
}

std::optional<double> lowest_prop_bottom(const RoomPlan& plan) {
  std::optional<double> low;
  for (const PlanProp& p : plan.props)
    if (p.aabb) low = low ? std::min(*low, (*p.aabb)[2]) : (*p.aabb)[2];
  return low;
}

// A bottom of 0.12 is used as it is, while -0.05 or 0.7 gives the default, as does a plan without
// any aabb.
double floor_lift(const RoomPlan& plan) {
  const double lift = lowest_prop_bottom(plan).value_or(INTERIOR_FLOOR_LIFT);
  return lift < 0.0 || lift > 0.6 ? INTERIOR_FLOOR_LIFT : lift;
}

std::vector<Placement> placements(const RoomPlan& plan, const std::array<double, 3>& origin, int rot) {
  // A quarter turn would need a box with swapped extents, and mirroring would mirror textures.
  if (rot != 0 && rot != 2) throw std::invalid_argument("rot must be 0 or 2, got " + std::to_string(rot));
  // One lift serves the whole plan, so the props keep their heights relative to each other.
  const double lift = floor_lift(plan);
  const double w = plan.voxel_box[0], d = plan.voxel_box[1];
  // Margins that centre the interior in the box. With a 9 x 13 box and an 8 x 12 interior both are
  // 0.5, so a prop at (1, 2) stands at (1.5, 2.5), or at (7.5, 10.5) after the half turn. The yaw
  // is not wrapped: 270 becomes 450.
  const double mx = (w - plan.interior[0]) / 2.0, my = (d - plan.interior[1]) / 2.0;
  std::vector<Placement> out;
  out.reserve(plan.props.size());
  for (const PlanProp& p : plan.props) {
    double lx = mx + p.pos[0], ly = my + p.pos[1], yaw = p.yaw;
    if (rot == 2) {
      lx = w - lx;
      ly = d - ly;
      yaw += 180.0;
    }
    out.push_back({p.asset, {origin[0] + lx, origin[1] + ly, origin[2] + p.pos[2] - lift}, yaw, p.scale});
  }
  return out;
}

// Entries that are not objects are skipped and images that are not strings are left out. An asset
// without a usable category is kept with an empty one.
BakeManifest load_manifest(const std::filesystem::path& path) {
  BakeManifest out;
  Json doc;
  try {
    doc = util::loads(util::read_text(path));
  } catch (const std::exception&) {
    return out;
  }
  if (!doc.is_object()) return out;
  const Json* assets = member(doc, "assets");
  if (assets == nullptr || !assets->is_object()) return out;
  for (const auto& [name, rec] : assets->items()) {
    if (!rec.is_object()) continue;
    ManifestAsset a;
    if (const Json* images = member(rec, "images"); images != nullptr && images->is_array())
      for (const Json& im : *images)
        if (im.is_string()) a.images.push_back(im.get<std::string>());
    if (const Json* cat = member(rec, "category"); cat != nullptr && cat->is_string())
      a.category = cat->get<std::string>();
    out.emplace(name, std::move(a));
  }
  return out;
}

}  // namespace qorvale
