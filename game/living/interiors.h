#pragma once

// Furnished interiors: rooms of baked prop models stamped into built shells, the reader of the
// world's interiors registry and the manager that builds, shows and drops rooms as the player
// comes near. Rooms are scene nodes of their own and never touch the chunk meshes.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/buildapi/roomplan.h"
#include "game/world/world.h"

namespace qorvale {

using RoomCell = std::array<int, 3>;

// What stamping needs of the game; every function is optional.
struct RoomPeers {
  const World* world = nullptr;
  engine::NodePath render;  // the default parent
  std::function<void(const engine::NodePath&, const glm::vec3&)> set_node_irradiance;
  // Flags a subtree's colour textures as sRGB while the pipeline's sRGB inputs are on.
  std::function<void(const engine::NodePath&)> apply_srgb_inputs;
  std::filesystem::path props = props_dir();
  std::filesystem::path assets_root;  // the loader's root: props find their textures beside it
};

// One stamped room.
class Room {
 public:
  Room(const RoomPeers& app, RoomPlan plan, const glm::dvec3& origin, engine::NodePath parent = {},
       int rot = 0, bool flatten = false);
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // Samples the light in the middle of the room and applies it.
  void refresh_light();
  // Removes the node tree and forgets this room's models; the loader's cache keeps its own.
  void remove();

  RoomPlan plan;
  glm::dvec3 origin;
  engine::NodePath root;  // "room_<id>"
  std::set<std::string> missing;
  std::map<std::string, engine::NodePath> models;

 private:
  engine::NodePath model(const std::string& asset);

  RoomPeers _app;
};

std::unique_ptr<Room> stamp_room(const RoomPeers& app, RoomPlan plan, const glm::dvec3& origin,
                                 engine::NodePath parent = {}, int rot = 0);

// Whether any door cell holds something other than a closed door.
bool door_open(const World& world, const std::vector<RoomCell>& doors);

enum RoomState { COLD = 0, WARM = 1, LIVE = 2 };

// A room record of the registry as the manager reads it.
struct RoomRecord {
  std::shared_ptr<const nlohmann::ordered_json> rec;
  std::string room_id, label, gate = "door";
  RoomCell anchor{0, 0, 0};
  RoomCell box{9, 13, 5};
  int rot = 0;
  std::vector<RoomCell> doors;
};

// A shard's room record; none when a field does not convert.
std::optional<RoomRecord> read_room(const nlohmann::ordered_json& rec);

struct RoomInstance : RoomRecord {
  RoomInstance(std::string bkey, const RoomRecord& record);

  bool on_floor(double eye_z) const;
  bool inside(const glm::dvec3& eye) const;
  bool near(const glm::dvec3& eye) const;
  double door_dist2(const glm::dvec3& eye) const;
  bool want_live(const World& world, const glm::dvec3& eye) const;

  std::string bkey;
  bool valid = false;
  RoomState state = COLD;
  std::unique_ptr<Room> node;
  double hold_until = 0.0;
  double force_until = 0.0;
  bool popped = false;
};

struct Building {
  std::string key, label;
  RoomCell lo, hi;  // inclusive cells
};

// The world's interiors registry, read once at world start.
class InteriorRegistry {
 public:
  explicit InteriorRegistry(std::filesystem::path world_dir);
  void reload();
  std::optional<std::string> building_at(double x, double y, double z) const;
  // Read from the building's shard on first use; empty when it has none.
  const std::vector<RoomRecord>& rooms(const std::string& key);
  const std::vector<Building>& buildings() const { return _buildings; }
  bool knows(const std::string& key) const { return _index.contains(key); }

 private:
  std::filesystem::path _dir;
  std::vector<Building> _buildings;
  std::map<std::string, size_t> _index;
  std::map<std::pair<int, int>, std::vector<size_t>> _grid;
  std::map<std::string, std::vector<RoomRecord>> _shards;
};

struct InteriorPeers : RoomPeers {
  std::function<glm::dvec3()> player_eye;
  std::filesystem::path plans = plans_dir();
  std::filesystem::path textures = textures_dir();
  std::filesystem::path manifest = manifest_path();
};

class InteriorManager {
 public:
  InteriorManager(InteriorPeers peers, World& world);
  ~InteriorManager();
  InteriorManager(const InteriorManager&) = delete;
  InteriorManager& operator=(const InteriorManager&) = delete;

  void update(double dt);
  // The arrival cell of the player's feet.
  void prefetch(const std::array<double, 3>& dest);
  // Holds the matching rooms live for `hold_s`; returns how many matched.
  int force_live(const std::optional<std::string>& building = std::nullopt,
                 const std::optional<std::string>& room = std::nullopt, double hold_s = 10.0);
  // A picture is about to be taken from inside `building`: its rooms are held live for
  // `hold_s` and built and shown now, not one a frame. Returns how many rooms it has.
  int wake(const std::string& building, double hold_s = 10.0);
  void set_enabled(bool on);
  void destroy();

  bool enabled = true;
  engine::NodePath root;  // "interiors-root"
  InteriorRegistry registry;

  const std::vector<std::unique_ptr<RoomInstance>>& instances() const { return _instances; }
  const std::vector<RoomInstance*>& queue() const { return _queue; }
  const std::optional<std::string>& current_building() const { return _current; }
  bool prefetch_pending() const { return _prefetch.has_value(); }
  int prewarms_started() const { return _prewarms; }
  double t() const { return _t; }

 private:
  struct Prefetch {
    std::string building;
    glm::dvec3 eye;
    double deadline;
  };

  void _build(RoomInstance& inst);
  void _attach(RoomInstance& inst);
  void _demote(RoomInstance& inst, RoomState to);
  void _load_building(const std::string& key);
  void _unload_building(const std::string& key);
  void _drop_all();
  void _prewarm(const std::string& key);
  bool _validate(const RoomInstance& inst) const;
  void _evaluate();
  void _unqueue(RoomInstance& inst);
  void _stop_prewarm();

  InteriorPeers _peers;
  World& _world;
  EditListener _listener;
  std::vector<std::unique_ptr<RoomInstance>> _instances;
  std::map<RoomCell, std::vector<RoomInstance*>> _door_cells;
  std::vector<RoomInstance*> _queue;
  std::optional<std::string> _current;
  std::optional<Prefetch> _prefetch;
  double _t = 0.0, _tick = 0.0;
  bool _edited = false;
  std::optional<BakeManifest> _manifest;
  std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> _prewarm_threads;
  int _prewarms = 0;
};

}  // namespace qorvale
