#pragma once
// The world-meta registries that point at special blocks (sanctuary banners, the home
// beacon, lifts and working-door markers), the two verbs that register lifts and doors, and
// the reconcilers every chunk-changing job runs so that meta and world agree.
#include <array>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "game/buildapi/plan.h"
#include "game/world/chunkkey.h"

namespace qorvale {

class World;

using WorldCell = std::array<int, 3>;

struct BannerChanges {
  std::vector<WorldCell> added, removed;
};

struct HomeChanges {
  std::optional<WorldCell> home_set;
  bool home_cleared = false;
  std::vector<WorldCell> home_removed;
  std::vector<ChunkKey> extra_keys;  // a chunk outside the touched ones that lost its beacon
};

// {"status": "ok", "entry", "lifts_registered"} or a rejection.
PlanJson register_lift(World& world, const PlanJson& button, const PlanJson& dest,
                       const std::string& label = "", std::optional<double> heading = std::nullopt,
                       bool save = true);
// {"status": "ok", "entry" | "removed", "door_markers"} or a rejection.
PlanJson mark_door(World& world, const PlanJson& cell, const std::string& label = "", bool remove = false,
                   bool save = true);

BannerChanges reconcile_banners(World& world, const std::vector<ChunkKey>& touched);
// `snapshot` stores a chunk into the job's undo folder before a beacon outside the touched
// chunks is destroyed; apply passes the beacons it painted (world cells, grid order).
HomeChanges reconcile_home(World& world, const std::vector<ChunkKey>& touched,
                           const std::vector<WorldCell>& painted,
                           const std::function<void(const ChunkKey&)>& snapshot);
// Both return the removed entries as they were stored.
PlanJson reconcile_lifts(World& world, const std::vector<ChunkKey>& touched);
PlanJson reconcile_doors(World& world, const std::vector<ChunkKey>& touched);

// Appends what a job's reconciles changed to its result, in this order: "banners_added",
// "banners_removed", "home_set", "home_cleared", "home_removed", "lifts_removed" and
// "door_markers_removed".
void add_registry_fields(PlanJson& result, const BannerChanges& banners, const HomeChanges& home,
                         const PlanJson& lifts_removed, const PlanJson& door_markers_removed);

// Registered lift destinations whose feet or head cell the plan fills with a solid block:
// [{"dest", "filled", "block"}]. `grid` lies at world corner `w0`.
PlanJson lifts_blocked(const World& world, const Grid& grid, const Vec3& w0);

PlanJson cell_json(const WorldCell& c);
// [[cx, cy], ...] in the given order.
PlanJson keys_json(const std::vector<ChunkKey>& keys);

}  // namespace qorvale
