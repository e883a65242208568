/*
 * Shows the furnished rooms of the building around the player, read from the world's "interiors"
 * folder. InteriorRegistry turns index.json into bounding boxes with a chunk grid for lookup, and
 * reads a building's room records when they are first asked for. InteriorManager wraps the records
 * in instances that move between COLD (no node), WARM (built but stashed) and LIVE (in the scene).
 * Its update() builds at most one queued room per call, and on a tick or a door edit _evaluate()
 * chooses the target states. _queue and _door_cells hold raw pointers to objects owned by
 * _instances, so an instance has to leave both before it is erased.
 */
#include "game/living/interiors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/model/model.h"
#include "engine/scene/flatten.h"
#include "game/stream/bindthread.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_living.h"
#include "game/world/config_mesh.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

using engine::NodePath;
using util::Json;
namespace fs = std::filesystem;

constexpr double PREFETCH_LIFE_S = 15.0;
// 1 MiB, which is also the most a prewarm thread asks for between two looks at the stop flag.
constexpr size_t PREWARM_BLOCK = 1 << 20;

// Truncates toward zero: 7.9 gives 7 and -7.9 gives -7. Non-finite numbers and those beyond the
// world limit are refused before the cast.
std::optional<int> to_int(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > double(WORLD_XY_LIMIT)) return std::nullopt;
  return static_cast<int>(std::trunc(d));
}

std::optional<RoomCell> to_cell(const Json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  RoomCell c{};
  for (int i = 0; i < 3; ++i) {
    const auto n = to_int(v[i]);
    if (!n) return std::nullopt;
    c[i] = *n;
  }
  return c;
}

// A value that is not a string is kept as its JSON text, so a room id written as 12 becomes "12".
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : util::dumps(v); }

// An exception from reading or parsing becomes nullopt, which reload() and rooms() both treat as
// nothing registered.
std::optional<Json> read_json(const fs::path& path) {
  try {
    return util::loads(util::read_text(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// A record whose fields do not convert is left out, as the Build API never writes one.
std::optional<RoomRecord> read_room(const Json& rec) {
  if (!rec.is_object()) return std::nullopt;
  RoomRecord r;
  r.rec = std::make_shared<const Json>(rec);
  // Null counts as absent, and an absent field keeps the member's default. A field that is present
  // but malformed rejects the whole record instead.
  auto field = [&](const char* key) -> const Json* {
    const auto it = rec.find(key);
    return it == rec.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* v = field("room")) r.room_id = as_text(*v);
  for (const auto& [key, out] : {std::pair{"anchor", &r.anchor}, std::pair{"box", &r.box}})
    if (const Json* v = field(key)) {
      const auto c = to_cell(*v);
      if (!c) return std::nullopt;
      *out = *c;
    }
  if (const Json* v = field("rot")) {
    const auto n = to_int(*v);
    if (!n) return std::nullopt;
    r.rot = *n;
  }
  if (const Json* v = field("doors")) {
    if (!v->is_array()) return std::nullopt;
    for (const Json& d : *v) {
      const auto c = to_cell(d);
      if (!c) return std::nullopt;
      r.doors.push_back(*c);
    }
  }
  if (const Json* v = field("gate")) r.gate = as_text(*v);
  const Json* label = field("label");
  // Without a label the id takes its place, so force_live() can match the room by either name.
  r.label = label ? as_text(*label) : r.room_id;
  return r;
}

namespace {

double dist2(const glm::dvec3& a, const glm::dvec3& b) {
  const glm::dvec3 d = a - b;
  return glm::dot(d, d);
}

// The middle of the door cell, one block above its base: {4, 7, 64} gives (4.5, 7.5, 65).
glm::dvec3 door_point(const RoomCell& c) { return {c[0] + 0.5, c[1] + 0.5, c[2] + 1.0}; }

}  // namespace

// --- rooms ---

Room::Room(const RoomPeers& app, RoomPlan plan_, const glm::dvec3& origin_, NodePath parent, int rot,
           bool flatten)
    : plan(std::move(plan_)), origin(origin_), _app(app) {
  // Placement refuses a bad rotation before any node exists.
  const auto placed = placements(plan, {origin.x, origin.y, origin.z}, rot);
  // With neither a parent nor a render root the room becomes a free-standing node.
  const NodePath& under = parent.is_empty() ? _app.render : parent;
  const std::string name = "room_" + plan.room.value_or("?");
  root = under.is_empty() ? NodePath(name) : under.attach_new_node(name);
  for (const Placement& p : placed) {
    const NodePath m = model(p.asset);
    // A prop without a model is left out and the rest of the room still stands.
    if (m.is_empty()) continue;
    NodePath holder = root.attach_new_node(p.asset);
    // Placements come in world coordinates. The origin is taken off in double precision before
    // narrowing to float, and set once on the root below, so props keep exact offsets far from the
    // world's centre.
    holder.set_pos(glm::vec3(glm::dvec3(p.pos[0], p.pos[1], p.pos[2]) - origin));
    holder.set_h(static_cast<float>(p.yaw));
    if (p.scale != 1.0) holder.set_scale(static_cast<float>(p.scale));
    // A copy shares the model's vertex data and textures with every other room.
    m.copy_to(holder);
  }
  root.set_pos(glm::vec3(origin));
  // The manager's rooms are flattened; those from stamp_room() keep one holder node per prop.
  if (flatten) {
    // Only copies are flattened (baking makes new vertex data), so shared models stay as they are.
    for (const NodePath& np : root.find_all_matches("**/+" + std::string(engine::ModelRoot::KIND)))
      np.node()->set_payload(nullptr);
    engine::flatten_geoms(root);
  }
  if (_app.apply_srgb_inputs) _app.apply_srgb_inputs(root);
  refresh_light();
}

// Gives an empty NodePath for a prop that cannot be had. Successes and failures are both
// remembered, so placing the same asset again neither goes back to the disk nor repeats the
// message.
NodePath Room::model(const std::string& asset) {
  if (const auto it = models.find(asset); it != models.end()) return it->second;
  if (missing.contains(asset)) return {};
  const fs::path path = _app.props / (asset + ".glb");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    util::say(fmt::format("[interiors] no baked prop {} ({}) — skipped", asset,
                          util::path_text(fs::absolute(path, ec))));
    missing.insert(asset);
    return {};
  }
  NodePath m = engine::load_model(path, _app.assets_root);
  if (m.is_empty()) {
    missing.insert(asset);
    return {};
  }
  models.emplace(asset, m);
  return m;
}

void Room::refresh_light() {
  if (root.is_empty() || _app.world == nullptr) return;
  // One cell stands for the whole room: the middle of its footprint, two levels above the origin.
  // Origin (100, 200, 64) with a 9 x 7 box samples (104, 203, 66).
  const RoomCell cell{static_cast<int>(std::trunc(origin.x + plan.voxel_box[0] / 2.0)),
                      static_cast<int>(std::trunc(origin.y + plan.voxel_box[1] / 2.0)),
                      static_cast<int>(std::trunc(origin.z)) + 2};
  const double sky = _app.world->sky_light(cell[0], cell[1], cell[2]);
  // Sky 1 gives INTERIOR_ALBEDO_NORM and sky 0 that value times SKYLIGHT_FLOOR, so a sealed room
  // dims to the floor value. The exponent darkens the middle of the range: 0.5 becomes about 0.42.
  const double k = INTERIOR_ALBEDO_NORM * (SKYLIGHT_FLOOR + (1.0 - SKYLIGHT_FLOOR) * std::pow(sky, 1.25));
  const auto kf = static_cast<float>(k);
  root.set_color_scale({kf, kf, kf, 1.0f});
  if (BLOCKLIGHT_BAKE && _app.set_node_irradiance) {
    const auto light = _app.world->block_light({cell[0] + 0.5, cell[1] + 0.5, origin.z + 1.5});
    // The colour scale scales the pushed irradiance too, so it is divided out here.
    const double s = INTERIOR_ALBEDO_NORM / std::max(k, 0.001);
    // While k is at least 0.001, k * s comes to INTERIOR_ALBEDO_NORM whatever the sky, so block
    // light is not dimmed along with the daylight. The lower bound keeps the division finite at k
    // = 0.
    _app.set_node_irradiance(root, glm::vec3(glm::dvec3(light[0], light[1], light[2]) * s));
  }
}

// Resetting root to an empty path makes a second call harmless and lets refresh_light() return
// early.
void Room::remove() {
  if (!root.is_empty()) root.remove_node();
  root = NodePath();
  models.clear();
}

std::unique_ptr<Room> stamp_room(const RoomPeers& app, RoomPlan plan, const glm::dvec3& origin,
                                 NodePath parent, int rot) {
  return std::make_unique<Room>(app, std::move(plan), origin, std::move(parent), rot, false);
}

// A closed door is a block that is both a door and solid. Anything else in a door cell, such as
// air where the door was broken out, counts as open; a room without doors never does.
bool door_open(const World& world, const std::vector<RoomCell>& doors) {
  const auto& door = DOOR();
  const auto& solid = SOLID();
  for (const RoomCell& c : doors) {
    const int id = world.block_at(c[0], c[1], c[2]);
    if (!(door[id] && solid[id])) return true;
  }
  return false;
}

// --- room records ---

RoomInstance::RoomInstance(std::string bkey_, const RoomRecord& record)
    : RoomRecord(record), bkey(std::move(bkey_)), valid((rot == 0 || rot == 2) && !room_id.empty()) {}

// One level of slack each way: anchor z 64 with a box 4 high accepts eye heights from 63 to 69.
bool RoomInstance::on_floor(double ez) const { return anchor[2] - 1 <= ez && ez <= anchor[2] + box[2] + 1; }

// The box is widened by half a block on each side, so anchor x 10 with width 6 covers 9.5 to 16.5.
bool RoomInstance::inside(const glm::dvec3& eye) const {
  for (int i = 0; i < 3; ++i)
    if (eye[i] < anchor[i] - 0.5 || eye[i] > anchor[i] + box[i] + 0.5) return false;
  return true;
}

bool RoomInstance::near(const glm::dvec3& eye) const {
  const double r2 = INTERIOR_NEAR_R * INTERIOR_NEAR_R;
  return std::any_of(doors.begin(), doors.end(),
                     [&](const RoomCell& d) { return dist2(eye, door_point(d)) <= r2; });
}

// Used for ranking rooms, so the squared distance is enough. A room without doors is measured from
// its anchor.
double RoomInstance::door_dist2(const glm::dvec3& eye) const {
  if (doors.empty()) return dist2(eye, glm::dvec3(anchor[0], anchor[1], anchor[2]));
  double best = INFINITY;
  for (const RoomCell& d : doors) best = std::min(best, dist2(eye, door_point(d)));
  return best;
}

// The floor test comes first, so even an "always" gate applies just on the room's own level. A
// gate other than "near" or "always" falls through to whether a door stands open.
bool RoomInstance::want_live(const World& world, const glm::dvec3& eye) const {
  if (!on_floor(eye.z)) return false;
  if (inside(eye)) return true;
  if (gate == "near") return near(eye);
  if (gate == "always") return true;
  return door_open(world, doors);
}

// --- registry ---

InteriorRegistry::InteriorRegistry(fs::path world_dir) : _dir(std::move(world_dir) / "interiors") {
  reload();
}

// Everything is cleared before reading, so an unreadable index leaves an empty registry.
// References obtained earlier from rooms() do not survive this call.
void InteriorRegistry::reload() {
  _buildings.clear();
  _index.clear();
  _grid.clear();
  _shards.clear();
  const auto doc = read_json(_dir / "index.json");
  if (!doc || !doc->is_object()) return;
  const auto all = doc->find("buildings");
  if (all == doc->end() || !all->is_object()) return;
  for (const auto& [key, entry] : all->items()) {
    if (!entry.is_object() || !entry.contains("bbox")) continue;
    const Json& bbox = entry["bbox"];
    if (!bbox.is_array() || bbox.size() != 2) continue;
    const auto lo = to_cell(bbox[0]), hi = to_cell(bbox[1]);
    if (!lo || !hi) continue;
    // rooms() builds a file name from the key, so a key unfit for that is dropped here, before it
    // can be indexed.
    if (!registry_name_ok(key)) {
      util::say(
          fmt::format("[interiors] building key {} cannot name a registry file — skipped", util::dumps(key)));
      continue;
    }
    // A hand-made bbox could list millions of chunk columns here.
    const long long wx = (long long)(*hi)[0] - (*lo)[0] + 1, wy = (long long)(*hi)[1] - (*lo)[1] + 1;
    // Both corners belong to the box: 0 to 15 spans 16 blocks. Corners swapped in x or y give a
    // span below 1 and are refused.
    if (wx > 1024 || wy > 1024 || wx < 1 || wy < 1 || (*lo)[2] < 0 || (*hi)[2] >= WORLD_H) {
      util::say(
          fmt::format("[interiors] building '{}' bbox spans {} x {} blocks over levels {}..{}, beyond 1024 x "
                      "1024 within 0..{} — "
                      "skipped",
                      key, wx, wy, (*lo)[2], (*hi)[2], WORLD_H - 1));
      continue;
    }
    const Json* label = entry.contains("label") && !entry["label"].is_null() ? &entry["label"] : nullptr;
    // The grid stores positions rather than pointers, because _buildings may reallocate as it
    // grows.
    const size_t i = _buildings.size();
    _buildings.push_back({key, label ? as_text(*label) : key, *lo, *hi});
    _index.emplace(key, i);
    // The building is entered in each chunk column its box touches. floordiv rounds down, so block
    // -1 falls in column -1 and not in column 0.
    for (long long cx = util::floordiv((*lo)[0], CHUNK); cx <= util::floordiv((*hi)[0], CHUNK); ++cx)
      for (long long cy = util::floordiv((*lo)[1], CHUNK); cy <= util::floordiv((*hi)[1], CHUNK); ++cy)
        _grid[{int(cx), int(cy)}].push_back(i);
  }
}

// Looks only through the buildings of the point's chunk column. Where boxes overlap, the one
// registered first wins.
std::optional<std::string> InteriorRegistry::building_at(double x, double y, double z) const {
  if (_grid.empty() || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return std::nullopt;
  const auto cx = util::floordiv(static_cast<long long>(std::floor(x)), CHUNK);
  const auto cy = util::floordiv(static_cast<long long>(std::floor(y)), CHUNK);
  const auto it = _grid.find({int(cx), int(cy)});
  if (it == _grid.end()) return std::nullopt;
  for (const size_t i : it->second) {
    const Building& b = _buildings[i];
    // The upper corner is a block, which fills the space up to hi + 1: with hi x = 20, 20.99 is
    // inside and 21 is not.
    if (b.lo[0] <= x && x < b.hi[0] + 1 && b.lo[1] <= y && y < b.hi[1] + 1 && b.lo[2] <= z && z < b.hi[2] + 1)
      return b.key;
  }
  return std::nullopt;
}

const std::vector<RoomRecord>& InteriorRegistry::rooms(const std::string& key) {
  if (const auto it = _shards.find(key); it != _shards.end()) return it->second;
  // The entry is made before the file is read, so a missing or broken file is remembered as an
  // empty list and not tried again until reload().
  std::vector<RoomRecord>& out = _shards[key];
  if (!registry_name_ok(key)) return out;
  const auto doc = read_json(_dir / (key + ".json"));
  if (!doc || !doc->is_object()) return out;
  const auto rooms = doc->find("rooms");
  if (rooms == doc->end() || !rooms->is_array()) return out;
  for (const Json& rec : *rooms)
    if (auto r = read_room(rec)) out.push_back(std::move(*r));
  return out;
}

// --- manager ---

InteriorManager::InteriorManager(InteriorPeers peers, World& world)
    : registry(world.dir), _peers(std::move(peers)), _world(world) {
  // Room takes its light from the peers' world, so it is filled in before any room is built.
  if (_peers.world == nullptr) _peers.world = &world;
  root =
      _peers.render.is_empty() ? NodePath("interiors-root") : _peers.render.attach_new_node("interiors-root");
  // An edit in a door cell of a loaded room brings the next evaluation forward to the next update,
  // so opening a door does not wait for the tick.
  _listener = world.add_edit_listener([this](int x, int y, int z) {
    if (_door_cells.contains(RoomCell{x, y, z})) _edited = true;
  });
}

InteriorManager::~InteriorManager() { destroy(); }

void InteriorManager::update(double dt) {
  if (!enabled) return;
  _t += dt;
  // One build per call spreads the cost over frames. The queue is served before the evaluation, so
  // a room queued by this call is built by a later one.
  if (!_queue.empty()) {
    RoomInstance* inst = _queue.front();
    _queue.erase(_queue.begin());
    if (!inst->node) _build(*inst);
  }
  _tick -= dt;
  if (_tick <= 0.0 || _edited) {
    _edited = false;
    _tick = INTERIOR_TICK_S;
    _evaluate();
  }
}

void InteriorManager::_build(RoomInstance& inst) {
  if (inst.node || !inst.valid) return;
  auto plan = load_plan(inst.room_id, _peers.plans);
  if (!plan) {
    util::say(fmt::format("[interiors] no shipped plan '{}' ({} {}) — record inert", inst.room_id, inst.bkey,
                          inst.label));
    // An invalid instance is passed over by _evaluate(), so the missing plan is not looked up and
    // reported again on each tick.
    inst.valid = false;
    return;
  }
  inst.node = std::make_unique<Room>(_peers, std::move(*plan),
                                     glm::dvec3(inst.anchor[0], inst.anchor[1], inst.anchor[2]), root,
                                     inst.rot, true);
  // A new room is stashed first and counts as WARM. popped records that it was wanted LIVE while
  // it had no node yet, in which case it is shown right away.
  inst.node->root.stash();
  inst.state = WARM;
  if (inst.popped) _attach(inst);
}

void InteriorManager::_attach(RoomInstance& inst) {
  if (!inst.node) return;
  // Light may have changed while the room was stashed, so it is sampled again before the room
  // appears.
  inst.node->refresh_light();
  inst.node->root.unstash();
  inst.state = LIVE;
  inst.popped = false;
}

void InteriorManager::_unqueue(RoomInstance& inst) { std::erase(_queue, &inst); }

// WARM keeps the node, which makes showing the room again cheap; COLD frees it and cancels a
// pending build.
void InteriorManager::_demote(RoomInstance& inst, RoomState to) {
  if (inst.state == LIVE && inst.node) inst.node->root.stash();
  if (to == COLD) {
    if (inst.node) inst.node->remove();
    inst.node.reset();
    _unqueue(inst);
    inst.popped = false;
    inst.state = COLD;
  } else {
    // The minimum lowers LIVE to WARM but leaves COLD alone, since a cold room has no node to be
    // warm with.
    inst.state = std::min(inst.state, WARM);
  }
  inst.hold_until = 0.0;
}

// May be called repeatedly for a loaded building, as _evaluate() does during a prefetch: building
// key and anchor identify a room, and known ones are skipped. Files are prewarmed just when
// something was added.
void InteriorManager::_load_building(const std::string& key) {
  int added = 0;
  for (const RoomRecord& rec : registry.rooms(key)) {
    const bool known = std::any_of(_instances.begin(), _instances.end(),
                                   [&](const auto& i) { return i->bkey == key && i->anchor == rec.anchor; });
    if (known) continue;
    auto inst = std::make_unique<RoomInstance>(key, rec);
    // One cell can serve as a door of several rooms, hence a list per cell. The pointer stays good
    // after the move below, which transfers ownership without moving the object.
    for (const RoomCell& d : inst->doors) _door_cells[d].push_back(inst.get());
    _instances.push_back(std::move(inst));
    ++added;
  }
  if (added > 0) _prewarm(key);
}

// Nodes, door entries and queue entries go first and the instances last, since the maps and the
// queue point into them.
void InteriorManager::_unload_building(const std::string& key) {
  for (auto& inst : _instances) {
    if (inst->bkey != key) continue;
    _demote(*inst, COLD);
    for (const RoomCell& d : inst->doors) {
      auto it = _door_cells.find(d);
      if (it == _door_cells.end()) continue;
      std::erase(it->second, inst.get());
      if (it->second.empty()) _door_cells.erase(it);
    }
  }
  std::erase_if(_queue, [&](RoomInstance* i) { return i->bkey == key; });
  std::erase_if(_instances, [&](const auto& i) { return i->bkey == key; });
}

void InteriorManager::_drop_all() {
  // The keys are copied out first, because unloading erases the instances they are read from.
  std::set<std::string> keys;
  for (const auto& inst : _instances) keys.insert(inst->bkey);
  for (const std::string& k : keys) _unload_building(k);
  _current.reset();
  _prefetch.reset();
  _queue.clear();
}

// Collects the model files of the building's plans and the images the manifest lists for them.
// Sets keep a room id or an image used many times from being handled more than once; the manifest
// is loaded on first use.
void InteriorManager::_prewarm(const std::string& key) {
  std::set<std::string> ids;
  for (const RoomRecord& rec : registry.rooms(key))
    if (!rec.room_id.empty()) ids.insert(rec.room_id);
  if (ids.empty()) return;
  if (!_manifest) _manifest = load_manifest(_peers.manifest);
  std::vector<fs::path> paths;
  std::set<std::string> images;
  for (const std::string& id : ids) {
    const auto plan = load_plan(id, _peers.plans);
    if (!plan) continue;
    for (const PlanProp& p : plan->props) {
      paths.push_back(_peers.props / (p.asset + ".glb"));
      if (const auto it = _manifest->find(p.asset); it != _manifest->end())
        images.insert(it->second.images.begin(), it->second.images.end());
    }
  }
  for (const std::string& im : images) paths.push_back(_peers.textures / (im + ".png"));
  ++_prewarms;
  // Only warms the operating system's file cache: reads and discards, shares nothing but the
  // stop flag, which it checks between blocks so that teardown never waits long for it.
  _prewarm_threads.emplace_back([paths = std::move(paths), stop = _stop] {
    bind_current("interior-prewarm");
    std::vector<char> block(PREWARM_BLOCK);
    for (const fs::path& p : paths) {
      std::ifstream in(p, std::ios::binary);
      while (in && !stop->load()) in.read(block.data(), static_cast<std::streamsize>(block.size()));
      if (stop->load()) return;
    }
  });
}

// Looks for solid ground directly under the anchor. Rooms without it are passed over by
// _evaluate() unless they are forced.
bool InteriorManager::_validate(const RoomInstance& inst) const {
  return SOLID()[_world.block_at(inst.anchor[0], inst.anchor[1], inst.anchor[2] - 1)];
}

// Works in a fixed order: switch the current building, load or end the prefetch, move each room
// toward its target state, sort the build queue, unload idle buildings, then apply the two limits.
void InteriorManager::_evaluate() {
  const glm::dvec3 eye = _peers.player_eye ? _peers.player_eye() : glm::dvec3(0.0);
  const auto here = registry.building_at(eye.x, eye.y, eye.z);
  if (here != _current) {
    if (_current) _unload_building(*_current);
    _current = here;
    if (_current) _load_building(*_current);
  }
  // A prefetch ends at its deadline or on arrival, when the building becomes the current one and
  // is handled as such.
  if (_prefetch) {
    if (_t >= _prefetch->deadline || (_current && _prefetch->building == *_current))
      _prefetch.reset();
    else
      _load_building(_prefetch->building);
  }
  for (auto& ptr : _instances) {
    RoomInstance& inst = *ptr;
    const bool forced = _t < inst.force_until;
    if (!inst.valid || !(forced || _validate(inst))) continue;
    RoomState target = COLD;
    if (forced)
      target = LIVE;
    else if (_current && inst.bkey == *_current)
      target = inst.want_live(_world, eye) ? LIVE : inst.on_floor(eye.z) ? WARM : COLD;
    // Uses the height of the destination and not of the player, who may still be far away. It
    // raises the target to WARM at most, so nothing is shown ahead of arrival.
    if (_prefetch && inst.bkey == _prefetch->building && inst.on_floor(_prefetch->eye.z))
      target = std::max(target, WARM);
    if (target > inst.state) {
      inst.hold_until = 0.0;
      if (!inst.node) {
        const bool queued = std::find(_queue.begin(), _queue.end(), &inst) != _queue.end();
        if (!queued) _queue.push_back(&inst);
        // Moves the room to the front of the queue once. The flag stops later evaluations from
        // repeating this while the build is pending.
        if (target == LIVE && !inst.popped) {
          inst.popped = true;
          _unqueue(inst);
          _queue.insert(_queue.begin(), &inst);
        }
      } else if (target == LIVE) {
        _attach(inst);
      }
    } else if (target == inst.state) {
      inst.hold_until = 0.0;
      // The room is no longer wanted and has no node yet, so a build still waiting is cancelled.
      if (inst.state == COLD) {
        inst.popped = false;
        _unqueue(inst);
      }
    } else {
      inst.popped = false;
      // Zero means no timer is running. The first evaluation with a lower target starts the hold,
      // and a later one past it drops a single level; any rise or match in between clears it. A
      // player stepping in and out of a doorway thus does not make the room flicker, and LIVE
      // passes through a second hold before COLD.
      if (inst.hold_until == 0.0) {
        inst.hold_until = _t + (inst.state == LIVE ? INTERIOR_HOLD_LIVE_S : INTERIOR_HOLD_WARM_S);
      } else if (_t >= inst.hold_until) {
        _demote(inst, inst.state == LIVE ? WARM : COLD);
      }
    }
  }
  // During a prefetch the queue is ordered by distance from the destination, so the rooms there
  // are ready first. Rooms wanted LIVE still go ahead of those.
  const glm::dvec3 ref = _prefetch ? _prefetch->eye : eye;
  std::stable_sort(_queue.begin(), _queue.end(), [&](const RoomInstance* a, const RoomInstance* b) {
    if (a->popped != b->popped) return a->popped;
    return a->door_dist2(ref) < b->door_dist2(ref);
  });

  // Finds buildings loaded by force_live() or a finished prefetch that are neither current nor
  // being prefetched. They go once all their rooms are COLD and no force is running.
  std::set<std::string> sweep;
  for (const auto& inst : _instances) sweep.insert(inst->bkey);
  for (const std::string& key : sweep) {
    if ((_current && key == *_current) || (_prefetch && key == _prefetch->building)) continue;
    const bool idle = std::all_of(_instances.begin(), _instances.end(), [&](const auto& i) {
      return i->bkey != key || (i->state == COLD && !(_t < i->force_until));
    });
    if (idle) _unload_building(key);
  }

  std::vector<RoomInstance*> live;
  for (const auto& inst : _instances)
    if (inst->state == LIVE) live.push_back(inst.get());
  // Keeps the INTERIOR_MAX_LIVE rooms with the nearest doors and stashes the rest, forced ones
  // included.
  if (live.size() > size_t(INTERIOR_MAX_LIVE)) {
    std::stable_sort(live.begin(), live.end(), [&](const RoomInstance* a, const RoomInstance* b) {
      return a->door_dist2(eye) < b->door_dist2(eye);
    });
    for (size_t i = INTERIOR_MAX_LIVE; i < live.size(); ++i) _demote(*live[i], WARM);
  }
  std::vector<RoomInstance*> built;
  for (const auto& inst : _instances)
    if (inst->node) built.push_back(inst.get());
  // This limit counts all built rooms, LIVE ones too. Sorting puts stashed rooms first, farthest
  // ahead, so with three too many the first three entries are freed; a LIVE room among them is
  // spared.
  if (built.size() > size_t(INTERIOR_MAX_WARM)) {
    std::stable_sort(built.begin(), built.end(), [&](const RoomInstance* a, const RoomInstance* b) {
      if ((a->state == LIVE) != (b->state == LIVE)) return a->state != LIVE;
      return a->door_dist2(eye) > b->door_dist2(eye);
    });
    const size_t excess = built.size() - INTERIOR_MAX_WARM;
    for (size_t i = 0; i < excess; ++i)
      if (built[i]->state != LIVE) _demote(*built[i], COLD);
  }
}

void InteriorManager::prefetch(const std::array<double, 3>& dest) {
  const auto key = registry.building_at(dest[0] + 0.5, dest[1] + 0.5, dest[2] + 1.0);
  if (!key) return;
  // Takes the centre of the destination block at eye height. It replaces an earlier prefetch, and
  // its deadline runs on _t, which stands still while the manager is disabled.
  _prefetch = Prefetch{*key, {dest[0] + 0.5, dest[1] + 0.5, dest[2] + 1.6}, _t + PREFETCH_LIFE_S};
  _tick = 0.0;
}

// Without a building it goes through all registered ones; without a room it takes every room of
// each. It just sets the deadline and makes the next update evaluate, which then skips the ground
// check and the gates for these rooms.
int InteriorManager::force_live(const std::optional<std::string>& building,
                                const std::optional<std::string>& room, double hold_s) {
  std::vector<std::string> keys;
  if (building) {
    keys.push_back(*building);
  } else {
    for (const Building& b : registry.buildings()) keys.push_back(b.key);
  }
  int count = 0;
  for (const std::string& key : keys) {
    if (!registry.knows(key)) continue;
    _load_building(key);
    for (auto& inst : _instances)
      if (inst->bkey == key && (!room || inst->label == *room || inst->room_id == *room)) {
        inst->force_until = _t + hold_s;
        ++count;
      }
  }
  _tick = 0.0;
  return count;
}

int InteriorManager::wake(const std::string& building, double hold_s) {
  if (!enabled) return 0;
  const int rooms = force_live(building, std::nullopt, hold_s);
  if (rooms == 0) return 0;
  // The evaluation queues the forced rooms first and shows those already built.
  _evaluate();
  _tick = INTERIOR_TICK_S;
  // Builds the building's queued rooms at once instead of one per update. They are copied out
  // first because _unqueue() changes the queue being walked.
  std::vector<RoomInstance*> now;
  for (RoomInstance* inst : _queue)
    if (inst->bkey == building) now.push_back(inst);
  for (RoomInstance* inst : now) {
    _unqueue(*inst);
    _build(*inst);
  }
  return rooms;
}

void InteriorManager::set_enabled(bool on) {
  if (on == enabled) return;
  enabled = on;
  // Dropping everything also clears _current, so after enabling again the next evaluation loads
  // the building around the player afresh.
  if (!on) _drop_all();
}

void InteriorManager::_stop_prewarm() {
  // Set before joining, so a thread stops after its current block instead of reading all remaining
  // files.
  _stop->store(true);
  for (std::thread& th : _prewarm_threads)
    if (th.joinable()) th.join();
  _prewarm_threads.clear();
}

void InteriorManager::destroy() {
  // The listener goes first, as its callback uses _door_cells. Rooms are removed before the root
  // they hang from, and resetting root lets the destructor run this again after an explicit call.
  _listener.reset();
  _drop_all();
  _stop_prewarm();
  if (!root.is_empty()) root.remove_node();
  root = NodePath();
}

}  // namespace qorvale
