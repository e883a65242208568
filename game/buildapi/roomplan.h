#pragma once
// Shipped room plans (which prop stands where inside a shell), the bake manifest of the props,
// the floor lift and the placement of a plan's props in the world. Shared by the furnish check
// of the Build API and the rooms the game stamps; pure data, no engine.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvale {

struct PlanProp {
  std::string asset;
  std::array<double, 3> pos{0.0, 0.0, 0.0};
  double yaw = 0.0;
  double scale = 1.0;
  std::optional<std::array<double, 6>> aabb;  // x0, y0, z0, x1, y1, z1 in the plan's frame
};

struct RoomPlan {
  std::optional<std::string> room;
  std::array<int, 3> voxel_box{9, 13, 5};
  std::array<double, 2> interior{9.0, 13.0};
  std::vector<PlanProp> props;
};

struct Placement {
  std::string asset;
  std::array<double, 3> pos;
  double yaw;
  double scale;
};

struct ManifestAsset {
  std::vector<std::string> images;
  std::string category;
};
using BakeManifest = std::map<std::string, ManifestAsset>;

// Whether a building key or room id may name a file of its own: printable ASCII, no path
// separator or ":", not "." or "..", no trailing dot or blank, no device name.
bool registry_name_ok(std::string_view name);

std::filesystem::path plans_dir();     // assets/interiors/plans
std::filesystem::path props_dir();     // assets/interiors/props
std::filesystem::path textures_dir();  // assets/interiors/textures
std::filesystem::path manifest_path();

// The plan with that id, or none when the file is missing, is not JSON, lacks its box, frame
// or props, or the id cannot name a file. Props whose fields do not convert are left out.
std::optional<RoomPlan> load_plan(std::string_view room_id, const std::filesystem::path& dir = plans_dir());

// The least aabb z0 over the props that have one, unchecked; none when no prop has one.
std::optional<double> lowest_prop_bottom(const RoomPlan& plan);
// That bottom kept within [0, 0.6], else the default lift.
double floor_lift(const RoomPlan& plan);

// Every prop's world transform for a shell whose minimum corner stands at `origin`. Throws
// std::invalid_argument for a rotation other than 0 or 2.
std::vector<Placement> placements(const RoomPlan& plan, const std::array<double, 3>& origin, int rot = 0);

// A missing or unreadable manifest gives no assets.
BakeManifest load_manifest(const std::filesystem::path& path = manifest_path());

}  // namespace qorvale
