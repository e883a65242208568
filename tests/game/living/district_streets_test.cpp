// The "melbourne" district as the factory rebuilds it from the committed claims: the body of
// every car of the shipped traffic network rolls on road surface at the street's height, with
// nothing above it and solid ground under it, and a simulated minute of traffic there finds
// nothing in the cars' way.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/buildapi/factory.h"
#include "game/living/traffic.h"
#include "game/living/traffic_visual.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "util/npz.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// One rebuild for the whole suite: 143 claims and the district's chunks take seconds.
class DistrictStreets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    saved_root = ROOT;
    saved_saves = SAVES;
    ROOT = QORVALE_SOURCE_ROOT;
    dir = fs::temp_directory_path() / ("qorvale_district_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    SAVES = dir / "saves";
    rebuild("melbourne", [](std::string_view) {});
    world = std::make_unique<World>("melbourne");
    asset = std::make_unique<DistrictAsset>(load_asset(ROOT / DISTRICT_ASSETS.at("melbourne")));
    // Every chunk under the window and a chunk around it.
    const auto& w = asset->window;
    const double ax = asset->anchor[0], ay = asset->anchor[1];
    for (int cx = int(std::floor((w[0] + ax) / 16)) - 1; cx <= int(std::floor((w[2] + ax) / 16)) + 1; ++cx)
      for (int cy = int(std::floor((w[1] + ay) / 16)) - 1; cy <= int(std::floor((w[3] + ay) / 16)) + 1; ++cy)
        world->obtain_blocks(cx, cy);
  }
  static void TearDownTestSuite() {
    asset.reset();
    world.reset();
    ROOT = saved_root;
    SAVES = saved_saves;
    fs::remove_all(dir);
  }

  // The rebuilt district's traffic at noon, without sound or a render pipeline.
  static TrafficPeers traffic_peers(const engine::NodePath& scene) {
    TrafficPeers p;
    p.world_name = "melbourne";
    p.root = ROOT;
    p.report_dir = dir / "docs";
    p.sounds = dir / "sounds";
    p.scene_root = scene;
    p.hour = [] { return std::optional<double>(12.0); };
    p.has_audio = [] { return false; };
    p.sky_light = [](int x, int y, int z) { return world->sky_light(x, y, z); };
    p.block_at = [](int x, int y, int z) { return world->block_at(x, y, z); };
    return p;
  }

  // The cells a car's body passes over along a lane, in world columns: at every point of the
  // centre line, the cross-section of the body, `half_width` to either side.
  static std::set<std::pair<int, int>> body_cells(const Lane& lane, double half_width) {
    std::set<std::pair<int, int>> cells;
    for (double s = 0.0;; s += 0.25) {
      const LanePoint p = lane_point(lane, std::min(s, lane.len));
      const double nx = -std::sin(p.heading), ny = std::cos(p.heading);  // across the lane
      for (double d = -half_width;; d += 0.25) {
        const double across = std::min(d, half_width);
        cells.emplace(int(std::floor(p.x + across * nx + asset->anchor[0])),
                      int(std::floor(p.y + across * ny + asset->anchor[1])));
        if (d >= half_width) break;
      }
      if (s >= lane.len) break;
    }
    return cells;
  }

  static inline fs::path dir, saved_root, saved_saves;
  static inline std::unique_ptr<World> world;
  static inline std::unique_ptr<DistrictAsset> asset;
};

std::string name_of(int id) {
  const Block* b = block(id);
  return b ? b->name : id == AIR ? "air" : fmt::format("id {}", id);
}

TEST_F(DistrictStreets, every_lane_runs_on_road_surface_at_street_height_under_open_air) {
  // The widest body of the fleet, day or night, from the vehicle templates themselves (x is
  // across a car).
  engine::NodePath scene{"render"};
  const TrafficManager traffic(traffic_peers(scene));
  ASSERT_FALSE(traffic.inert());
  double half_width = 0.0;
  for (const auto* fleet : {&traffic.day_fleet, &traffic.night_fleet})
    for (const TrafficManager::FleetEntry& car : *fleet) {
      const TemplateArrays body =
          template_arrays(util::npz_load(ROOT / "assets" / "vehicles" / (car.name + ".npz")));
      for (std::size_t i = 0; i < body.verts.size(); i += 3)
        half_width = std::max(half_width, double(std::abs(body.verts[i])));
    }
  ASSERT_GT(half_width, 1.0) << "the fleet holds cars two metres wide and wider";
  const int street = int(asset->anchor[2]) - 1;  // cars stand on the cell below their anchor
  const int asphalt = block_id("asphalt");
  std::map<std::string, std::vector<std::string>> faults;  // kind -> first few cells
  auto fault = [&](const std::string& kind, const std::string& lane, int x, int y, int z, int b) {
    auto& list = faults[kind];
    if (list.size() < 6)
      list.push_back(fmt::format("lane {} ({}, {}, {}) holds {}", lane, x, y, z, name_of(b)));
  };
  std::size_t walked = 0;
  for (const Lane& lane : asset->lanes)
    for (const auto& [x, y] : body_cells(lane, half_width)) {
      ++walked;
      const int surface = world->block_at(x, y, street);
      if (surface != asphalt) fault("not asphalt at street height", lane.id, x, y, street, surface);
      for (int z = street + 1; z <= street + 4; ++z)
        if (const int b = world->block_at(x, y, z); b != AIR) fault("not open above", lane.id, x, y, z, b);
      // No channel, river or ravine under the carriageway.
      for (int z = street - 6; z < street; ++z)
        if (!world->is_solid(x, y, z)) fault("hollow under", lane.id, x, y, z, world->block_at(x, y, z));
    }
  EXPECT_GT(walked, 2000u) << "the network is not the district's";
  for (const auto& [kind, list] : faults) {
    std::string text;
    for (const auto& l : list) text += "\n  " + l;
    ADD_FAILURE() << kind << ":" << text;
  }
}

TEST_F(DistrictStreets, a_simulated_minute_of_traffic_meets_no_obstruction) {
  engine::NodePath scene{"render"};
  TrafficManager traffic(traffic_peers(scene));
  ASSERT_FALSE(traffic.inert());
  const glm::dvec3 player{asset->anchor[0], asset->anchor[1], asset->anchor[2] + 1.0};
  std::size_t most = 0;
  for (int frame = 0; frame < 60 * 30; ++frame) {
    traffic.update(1.0 / 30.0, player);
    most = std::max(most, traffic.cars.size());
  }
  EXPECT_NEAR(traffic.t, 60.0, 1e-6);
  EXPECT_GE(most, 15u) << "too few cars to say anything";
  for (const auto& [key, incident] : traffic.incidents)
    EXPECT_NE(incident.kind, "obstructed") << incident.street << " lane " << incident.lane << " at "
                                           << incident.world[0] << "," << incident.world[1];
}

}  // namespace
}  // namespace qorvale
