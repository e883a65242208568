#pragma once

// Road traffic in the scene: the district of the current world, cars spawned on a ring around
// the player, routed and yielding at junctions, fed their leader and signal by the core,
// placed, faded and dropped, with incidents reported at clean-up. Traffic keeps left, so the
// turns across oncoming traffic are right turns. Main thread only; nothing is saved.

#include <filesystem>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/living/traffic_core.h"
#include "game/living/traffic_visual.h"
#include "game/world/config_traffic.h"
#include "util/mtrng.h"

namespace engine {
class Sound;
}

namespace qorvale {

// World name → asset path under the program root.
inline const std::map<std::string, std::string, std::less<>> DISTRICT_ASSETS{
    {"melbourne", "docs/examples/melbourne_west_traffic.json"}};

// Headings in the scene are in degrees; the lane geometry works in radians.
inline constexpr double DEG_PER_RAD = 180.0 / std::numbers::pi;

// Corner arc from the lane a car leaves onto the lane it turns onto; drawn only.
struct Sweep {
  std::string lane0, lane1;
  double s0 = 0.0, back = 0.0, L = 0.0;
  glm::dvec2 p0{0.0}, p1{0.0}, p2{0.0};
};

struct VisibleCar {
  explicit VisibleCar(std::uint32_t seed) : rng(seed) {}

  Car sim;
  engine::NodePath np;
  std::string name;
  double length = 4.0;
  util::MtRng rng;
  std::optional<std::string> next_id;  // unset, "" (no way on) or a lane id
  double turn_deg = 0.0;
  // Unset (not planned) when !swept; planned without an arc when swept and no sweep.
  bool swept = false;
  std::optional<Sweep> sweep;
  std::optional<double> fade;
  bool dropped = false;  // removed this update; leaves the list when the pass is over
  double stuck_t = 0.0, held_t = 0.0;
  std::string kind;
  std::optional<double> light;
  double light_target = 0.6, light_cool = 0.0;
  bool heard = false;
  double wait = 0.0, brake_cool = 0.0;
  // Lamp children by key; absent when the template has none.
  std::optional<std::map<std::string, engine::NodePath>> lamps;
  bool lit = false, braking = false;
  // Where _place put it: local position and engine heading in degrees.
  glm::dvec2 local{0.0};
  double heading_deg = 0.0;
};

// Per-lane lists of this frame's non-fading cars, ordered by s.
using LaneQueues = std::unordered_map<std::string, std::vector<VisibleCar*>>;

// The junction decisions over one district: lane groups, the yield-conflict table, route
// choice, yielding, corner arcs and the placing of car nodes.
class Junctions {
 public:
  struct Conflicts {
    std::vector<std::string> approaches, departures;
  };

  explicit Junctions(const DistrictAsset& asset);

  // The onward lane near the end of `lane`, or none; sets the car's turn_deg. One draw.
  const Lane* _next_lane(VisibleCar& car, const Lane& lane) const;
  bool _yield_blocks(const VisibleCar& car, const Lane& lane, const LaneQueues& queues) const;
  void _plan_sweep(VisibleCar& car, const Lane& lane, const Lane& next) const;
  std::optional<double> _sweep_u(VisibleCar& car) const;
  // The node's local position and heading (degrees) for the car; sets them on the node.
  void _place(VisibleCar& car, const Lane& lane) const;

  const std::map<std::string, std::vector<const Lane*>>& groups() const { return _groups; }
  const Conflicts* conflicts(const std::string& lane_id) const;

 private:
  const DistrictAsset& _asset;
  std::map<std::string, std::vector<const Lane*>> _groups;
  std::unordered_map<std::string, Conflicts> _conflicts;
};

struct TrafficPeers {
  std::string world_name;
  std::filesystem::path root;        // the program root: district assets and vehicles
  std::filesystem::path report_dir;  // where TRAFFIC_REPORTS.md is appended
  std::filesystem::path sounds;      // the sounds root (engine idle loops)
  engine::NodePath scene_root;
  // The render pipeline's per-node emission; both empty without a pipeline.
  std::function<void(const engine::NodePath&, double)> set_emission_scale;
  std::function<void(const engine::NodePath&)> clear_emission;
  // Read at use: the clock and the audio are built after the traffic.
  std::function<std::optional<double>()> hour;
  std::function<bool()> has_audio;
  std::function<void(std::string_view bank, const glm::dvec3& pos, double volume, double audible,
                     std::span<const std::string> match)>
      play_at;
  std::function<std::shared_ptr<engine::Sound>(const std::filesystem::path&)> load_sfx;
  std::function<double(int, int, int)> sky_light;
  std::function<int(int, int, int)> block_at;  // 0 is air
};

struct Incident {
  std::string kind, street, lane;
  std::array<long long, 2> local{0, 0}, world{0, 0};
  long long n = 1;
  double t = 0.0;
};

class TrafficManager {
 public:
  explicit TrafficManager(TrafficPeers peers);
  ~TrafficManager();
  TrafficManager(const TrafficManager&) = delete;
  TrafficManager& operator=(const TrafficManager&) = delete;

  void update(double dt, const glm::dvec3& player_pos);
  void set_enabled(bool enabled);
  void set_budget(long long n);
  void flush_reports(std::optional<std::filesystem::path> path = std::nullopt);
  void cleanup();

  engine::NodePath root;
  bool enabled = true;
  long long budget;
  std::vector<std::unique_ptr<VisibleCar>> cars;
  double t = 0.0;
  std::map<std::string, long long> stats{{"cars", 0}};
  std::optional<DistrictAsset> asset;
  std::array<double, 3> anchor{0.0, 0.0, 0.0};
  std::array<double, 4> window{0.0, 0.0, 0.0, 0.0};
  IdmParams p;
  struct LaneSignal {
    const SignalPlan* plan;
    std::string group;
    double stop_s;
  };
  std::unordered_map<std::string, LaneSignal> lane_signals;
  std::unique_ptr<Junctions> junctions;
  std::vector<const Lane*> spawnable;
  struct FleetEntry {
    std::string name;
    double weight, length;
    std::string kind;
  };
  std::vector<FleetEntry> day_fleet, night_fleet;
  util::MtRng world_rng;
  std::unordered_map<std::string, long long> slots;
  double spawn_cooldown = 0.0;
  bool night = false;
  // Keyed by (kind, x div 4, y div 4), in first-logged order.
  std::vector<std::pair<std::tuple<std::string, long long, long long>, Incident>> incidents;
  bool reports_written = false;

  bool inert() const { return !asset.has_value(); }

  // Spawning, fading and the incident log.
  bool _spawn_one(double px, double py);
  const Lane* _pick_lane(double lx, double ly);
  // A spawn point (local x, y) strictly between TRAFFIC_SPAWN_NEAR and TRAFFIC_RING from the
  // player's local (lx, ly), inside the window or on its edge.
  bool _spawn_spot_ok(double x, double y, double lx, double ly) const;
  bool _entry_blocked(const std::string& lane, double s, const VisibleCar* car, double length,
                      double pad) const;
  void _begin_fade(VisibleCar& car);
  void _drop_car(VisibleCar& car);
  void _report(const std::string& kind, const Lane& lane, double x, double y);
  std::string _report_text() const;

  // The visible side.
  std::optional<VehicleTemplate>& _template(const std::string& name);
  std::optional<VehicleTemplate>& _head_template();
  void _build_heads();
  void _build_furniture();
  void _apply_head_states(bool force);
  void _set_streetlamps(bool on);
  void _set_headlamps(VisibleCar& car, bool on);
  void _set_brakelamps(VisibleCar& car, bool on, bool force);
  void _update_car_light(VisibleCar& car, double dt, bool snap);
  void _car_sounds(VisibleCar& car, double dt, double v_before, char light, std::optional<double> lead_gap,
                   bool held, const glm::dvec3& pos, double d2);
  void _fire_horn(VisibleCar& car, const glm::dvec3& pos);
  void _update_idle(double dt, double px, double py);
  void _start_idle(const VisibleCar& car);

  struct Head {
    const SignalPlan* plan;
    std::string group;
    std::map<std::string, engine::NodePath> lamps;  // "red", "amber", "green"
    char shown = 0;
    engine::NodePath np;
  };
  std::vector<Head> heads;
  std::vector<engine::NodePath> streetlamp_glows;
  double horn_gate = 0.0;
  double brake_light = 0.0, brake_hard = 0.0;

 private:
  void _apply_emission(const engine::NodePath& np, double scale);
  void _clear_emission(const engine::NodePath& np);
  void _clear_car_lamps(VisibleCar& car);

  TrafficPeers _peers;
  Vehicles _vehicles;
  std::optional<std::optional<VehicleTemplate>> _head;
  std::map<std::string, std::optional<VehicleTemplate>> _templates;
  util::MtRng _snd_rng;
  std::shared_ptr<engine::Sound> _idle;
  double _idle_volume = 0.0, _idle_age = 0.0;
  std::map<std::string, std::shared_ptr<engine::Sound>> _idle_cache;
};

}  // namespace qorvale
