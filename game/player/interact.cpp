/*
 * Finds the block the player looks at and lets the buttons dig it, build against it or operate it.
 * In block mode `update` turns the camera ray into `target` and `target_face`, which the mining,
 * placing and interacting steps read, so the cast must come first. A finished dig goes through
 * `_break` and a build through `_place`; both gather the keys returned by world edits in one
 * DirtySet and ask for a remesh after the last edit. A drawn, unholstered weapon takes the frame
 * over and keeps the block state cleared.
 */
#include "game/player/interact.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string_view>

#include "engine/core/events.h"
#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "game/player/combat.h"
#include "game/player/highlight.h"
#include "game/player/player.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "game/world/placement.h"

namespace qorvale {

namespace {

ChunkKey chunk_of(const Cell& c) {
  const auto s = split(c[0], c[1]);
  return {s.cx, s.cy};
}

bool is_liquid(int id) {
  const Block* b = block(id);
  return b != nullptr && b->liquid;
}

bool is_named(int id, std::string_view name) {
  const Block* b = block(id);
  return b != nullptr && b->name == name;
}

// A cell a placed block may take over.
bool replaceable(int id) { return id == AIR || is_liquid(id) || is_named(id, "tall_grass"); }

Cell above(const Cell& c) { return {c[0], c[1], c[2] + 1}; }

}  // namespace

// Each face has four rows of its own, 24 in all, because a corner shared by three faces needs
// different texture coordinates on each.
engine::NodePath _make_cube(const std::string& name) {
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("texcoord", 2, engine::NumericType::float32, engine::ColumnContents::texcoord);
    return engine::VertexFormat::make({a});
  }();
  constexpr float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto data = std::make_shared<engine::VertexData>(name, format);
  data->set_num_rows(24);
  std::vector<uint16_t> tris;
  for (int f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      const auto row = size_t(f * 4 + c);
      const auto& p = CUBE_FACES[f][c];
      data->set_value("vertex", row, {p[0], p[1], p[2], 1.0f});
      data->set_value("texcoord", row, {uvs[c][0], uvs[c][1], 0.0f, 0.0f});
    }
    // Two triangles per face, split along the diagonal from corner 0 to corner 2: face 2 owns rows
    // 8 to 11 and gets 8,9,10 and 8,10,11.
    for (int i : {0, 1, 2, 0, 2, 3}) tris.push_back(uint16_t(f * 4 + i));
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::move(tris));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  return engine::NodePath().attach_new_node(std::move(payload), name);
}

// Visits the cells in the order the ray crosses them and tests each before moving on, so the
// origin's own cell can be the hit. As `direction` has length 1, `t` is a distance in blocks and
// compares directly with `max_dist`.
std::optional<RayHit> raycast(const World& world, const glm::dvec3& origin, const glm::dvec3& direction,
                              double max_dist, bool plants) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Cell cell{int(std::floor(origin.x)), int(std::floor(origin.y)), int(std::floor(origin.z))};
  std::array<int, 3> step{};
  std::array<double, 3> next{}, delta{};
  for (int k = 0; k < 3; ++k) {
    const double d = direction[k];
    step[k] = d > 0.0 ? 1 : -1;
    // An axis the ray does not move along gets an infinite crossing distance, which keeps zero out
    // of the division below.
    if (d == 0.0) {
      next[k] = delta[k] = inf;
      continue;
    }
    // Distance to the first border on this axis: from 2.25 with d = 0.5 the border is 3, so `next`
    // is 1.5 and later borders follow every 2; with d = -0.5 the border is 2 and `next` is 0.5.
    const double boundary = d > 0.0 ? cell[k] + 1.0 : double(cell[k]);
    next[k] = (boundary - origin[k]) / d;
    delta[k] = std::abs(1.0 / d);
  }
  const auto& solid = SOLID();
  const auto& plant = PLANT();
  const auto& tree = TREE();
  const auto& open = GATE_OPEN();
  const auto& shaped = SHAPED();
  double t = 0.0;
  Cell face{0, 0, 0};
  while (t <= max_dist) {
    const int id = world.block_at(cell[0], cell[1], cell[2]);
    if (id != AIR && (solid[id] || (plants && (plant[id] || tree[id] || open[id] || shaped[id]))))
      return RayHit{cell, face};
    // Ties go to z, then y.
    int axis = 2;
    if (next[0] < next[1] && next[0] < next[2])
      axis = 0;
    else if (next[1] < next[2])
      axis = 1;
    // `t` is now where the ray enters the new cell, so a cell that begins beyond `max_dist` is not
    // tested.
    t = next[axis];
    next[axis] += delta[axis];
    cell[axis] += step[axis];
    face = {0, 0, 0};
    face[axis] = -step[axis];
  }
  return std::nullopt;
}

Interact::Interact(InteractPeers peers, World& world_, Player& player_)
    : app(std::move(peers)), world(world_), player(player_) {
  const auto& names = HOTBAR();
  for (size_t i = 0; i < hotbar.size() && i < names.size(); ++i) hotbar[i] = block_id(names[i]);

  if (!app.scene_root.is_empty()) {
    for (int i = 0; i < CRACK_STAGES; ++i) {
      auto tex = engine::Texture::load((app.crack_dir / ("crack_" + std::to_string(i) + ".png")).string());
      if (tex) {
        tex->mag_filter = engine::Texture::Filter::nearest;
        tex->min_filter = engine::Texture::Filter::linear;
      }
      crack_texs[i] = std::move(tex);
    }
    crack = _make_cube("crack");
    crack.reparent_to(app.scene_root);
    // With the -0.002 shift in `show_crack` the cube spans -0.002 to 1.002 around the block, so
    // its faces do not coincide with the block's own and flicker.
    crack.set_scale(1.004f);
    crack.set_transparency(engine::TransparencyMode::alpha);
    crack.set_light_off(1);
    crack.set_shader_off(1);
    crack.set_depth_offset(2);
    crack.hide();
    highlight = std::make_unique<TargetHighlight>(app.scene_root);
  }
  // Bound last, so the members the handlers use are already set up.
  bind_events();
}

Interact::~Interact() { cleanup(); }

// May run again from the destructor after an explicit call, hence the tests. The event owner goes
// first because the handlers registered under it capture `this`.
void Interact::cleanup() {
  _events.reset();
  if (highlight) {
    highlight->remove_node();
    highlight.reset();
  }
  if (!crack.is_empty()) crack.remove_node();
}

bool Interact::dead() const { return player.combat != nullptr && player.combat->dead; }

void Interact::swing() const {
  if (app.viewmodel) app.viewmodel->swing();
}

void Interact::hide_crack() {
  crack_stage.reset();
  if (!crack.is_empty()) crack.hide();
}

// `stage` indexes `crack_texs`, so it must lie in 0 to CRACK_STAGES - 1. It is recorded even
// without a cube, so a headless run can still read it.
void Interact::show_crack(const Cell& cell, int stage) {
  crack_stage = stage;
  if (crack.is_empty()) return;
  crack.set_pos(float(cell[0]) - 0.002f, float(cell[1]) - 0.002f, float(cell[2]) - 0.002f);
  if (crack_texs[stage]) crack.set_texture(crack_texs[stage], 1);
  crack.show();
}

void Interact::clear_mining() {
  mine_target.reset();
  mine_progress = 0.0;
  hide_crack();
}

void Interact::update(double dt) {
  if (highlight) highlight->tick(dt);
  const bool pad_mine = app.gamepad && app.gamepad->mine_held();
  if (InteractWeapons* w = _weapons(); w != nullptr && !holstered) {
    // Mouse and pad are merged each frame, so the trigger is down while either is held.
    w->set_trigger(_fire_held || pad_mine);
    if (highlight) highlight->hide();
    clear_mining();
    target.reset();
    return;
  }
  // The weapon box is selected but no weapon is out: return to the last block box.
  if (slot == WEAPON_SLOT && _weapons() == nullptr) select_slot(block_slot);

  std::optional<RayHit> hit;
  if (app.camera_ray) {
    const auto [origin, forward] = app.camera_ray();
    hit = raycast(world, origin, forward, REACH, true);
  }
  if (hit) {
    target = hit->cell;
    target_face = hit->face;
  } else {
    target.reset();
    target_face = {0, 0, 0};
  }
  if (highlight) {
    if (target && !holstered)
      highlight->set_target(*target, target_face,
                            BlockId(world.block_at((*target)[0], (*target)[1], (*target)[2])));
    else
      highlight->hide();
  }
  if (!target) hide_crack();

  const bool mining = (_lmb || pad_mine) && !holstered;
  const bool placing = _rmb || _rmb_pressed || (app.gamepad && app.gamepad->place_held());
  // Cleared only after `placing` has read it, so one click counts for one update even if the
  // button is already up.
  _rmb_pressed = false;
  if (mining && target)
    _mine(dt);
  else
    clear_mining();

  _place_cooldown -= dt;
  // While the button is held, blocks repeat every 0.24 and items every 0.35. `_on_rmb` zeroes the
  // cooldown, so a fresh press need not wait.
  if (!placing || _place_cooldown > 0.0) return;
  if (holstered) {
    // Holstered, the button only operates things. The cooldown starts only on success, so a held
    // button acts as soon as the aim reaches a gate or bell.
    if (target && _try_interact()) _place_cooldown = PLACE_REPEAT;
    return;
  }
  const Block* held = block(hotbar[block_slot]);
  if (held != nullptr && held->item) {
    _use_item(*held);
    _place_cooldown = ITEM_REPEAT;
  } else if (target) {
    _place();
    _place_cooldown = PLACE_REPEAT;
  }
}

void Interact::_mine(double dt) {
  // Progress belongs to one cell; aiming at another starts from zero. The caller has checked that
  // `target` is set.
  if (target != mine_target) {
    mine_target = target;
    mine_progress = 0.0;
  }
  const Cell pos = *mine_target;
  const int bid = world.block_at(pos[0], pos[1], pos[2]);
  const Block* b = block(bid);
  // Negative hardness marks a block that cannot be mined, so it gains no progress.
  if (b == nullptr || b->hardness < 0.0) {
    hide_crack();
    return;
  }
  mine_progress += dt;
  // The minimum keeps a hardness of 0 from dividing by zero.
  const double fraction = mine_progress / std::max(b->hardness, MIN_MINE_TIME);
  if (fraction >= 1.0) {
    _break(pos, BlockId(bid));
    clear_mining();
    return;
  }
  // Hardness 2 with progress 1 gives 0.5, times 5 stages is 2.5, so stage 2 is shown.
  show_crack(pos, std::min(CRACK_STAGES - 1, int(std::floor(fraction * CRACK_STAGES))));
}

// Removes a block with all its side effects. `bid` must be what stands at `pos` now, since the
// callbacks and drops are chosen from it. `_pop_old_beacon` also comes through here.
void Interact::_break(const Cell& pos, BlockId bid) {
  const auto [x, y, z] = pos;
  const ChunkKey key = chunk_of(pos);
  if (is_named(bid, "sanctuary_banner") && app.sanctuary_remove) app.sanctuary_remove(pos);
  if (is_named(bid, "home_beacon")) {
    const auto home = world.meta_value("home");
    // Only the beacon recorded as home clears the record; `_place` relies on this when it replaces
    // an older beacon.
    if (home && home->is_array() && home->size() == 3 && (*home)[0] == x && (*home)[1] == y &&
        (*home)[2] == z) {
      world.erase_meta("home");
      if (app.flash) app.flash("home beacon lost — respawn is back at world spawn");
    }
  }
  // A tree is felled whole by the destruction peer, which clears the cells and informs the lights
  // itself, so this branch returns before the single-cell edits and `block_broken`.
  if (TREE()[bid] && app.destruction) {
    DirtySet dirty;
    glm::dvec3 forward{0.0, 1.0, 0.0};
    if (app.camera_ray) forward = app.camera_ray().second;
    const auto removed = app.destruction->fell_mesh_tree(pos, bid, forward, dirty);
    app.destruction->check_support(removed, dirty);
    if (app.remesh) app.remesh(dirty, key);
    if (app.disturb) app.disturb(x + 0.5, y + 0.5);
    if (app.gamepad)
      app.gamepad->pulse(GAMEPAD_BREAK_RUMBLE[0], GAMEPAD_BREAK_RUMBLE[1], GAMEPAD_BREAK_RUMBLE[2]);
    return;
  }
  if (PLANT()[bid] && app.destruction) app.destruction->drop_plant(pos, bid);
  DirtySet dirty = world.set_block(x, y, z, AIR);
  const Cell up = above(pos);
  // A plant standing on the broken block goes with it. Its drop is made while its id is still
  // known, before the cell turns to air.
  if (const int above_id = world.block_at(x, y, z + 1); PLANT()[above_id]) {
    if (app.destruction) app.destruction->drop_plant(up, BlockId(above_id));
    dirty.merge(world.set_block(x, y, z + 1, AIR));
    if (app.block_broken) app.block_broken(x, y, z + 1);
  }
  if (app.block_broken) app.block_broken(x, y, z);
  if (app.destruction) {
    app.destruction->forget_cell(pos);
    // Runs once the cells are air, so the check sees the gap, and before the remesh, because it
    // can add keys to `dirty`.
    app.destruction->check_support({pos}, dirty);
  }
  if (app.remesh) app.remesh(dirty, key);
  if (app.burst) app.burst(pos, bid);
  if (app.disturb) app.disturb(x + 0.5, y + 0.5);
  if (app.block_break_sound) app.block_break_sound(bid, pos);
  if (app.gamepad)
    app.gamepad->pulse(GAMEPAD_BREAK_RUMBLE[0], GAMEPAD_BREAK_RUMBLE[1], GAMEPAD_BREAK_RUMBLE[2]);
}

// Operates the target if it can, otherwise works out the destination and runs every refusal before
// the first write, so a rejected door leaves no half behind.
void Interact::_place() {
  if (!target) return;
  if (_try_interact()) return;
  const BlockId held_id = hotbar[block_slot];
  const Block* held = block(held_id);
  if (held == nullptr) return;
  const Cell t = *target;
  const int target_id = world.block_at(t[0], t[1], t[2]);
  const bool replaces_plant = PLANT()[target_id] && !held->plant;
  // Target (4,7,20) with face {0,0,1} gives (4,7,21). A plant in the way is itself the
  // destination, unless the held block is a plant too.
  Cell dest = replaces_plant ? t : Cell{t[0] + target_face[0], t[1] + target_face[1], t[2] + target_face[2]};
  auto at = [&](const Cell& c) { return world.block_at(c[0], c[1], c[2]); };

  if (held->plant && held->placement == "water_surface" && is_liquid(at(dest))) {
    // Climbs to the top of the water and one cell out: from z = 10 with water up to 12 it ends at
    // 13. LILY_CLIMB bounds the search in deep water.
    for (int i = 0; i < LILY_CLIMB && is_liquid(at(above(dest))); ++i) dest = above(dest);
    dest = above(dest);
  }
  // The targeted plant itself is taken over, whatever plant it is.
  if (!replaceable(at(dest)) && !(replaces_plant && dest == t)) return;
  if (held->solid && player.aabb_overlaps_cell(dest[0], dest[1], dest[2])) return;
  if ((held->plant || held->tree) &&
      !placement_ok(held_id, BlockId(at({dest[0], dest[1], dest[2] - 1})), BlockId(at(above(dest)))))
    return;
  if (FIXTURE()[held_id] && !fixture_supported(held_id, [&](const Offset& d) {
        return world.is_solid(dest[0] + d[0], dest[1] + d[1], dest[2] + d[2]);
      }))
    return;
  if (dest[2] <= 0 || dest[2] >= WORLD_H) return;
  const bool door = held->shape == "door";
  // A door fills two cells: it needs a solid floor that is not another door, and an upper cell
  // that is free, below WORLD_H and clear of the player.
  if (door) {
    const int below = at({dest[0], dest[1], dest[2] - 1});
    if (!SOLID()[below] || DOOR()[below]) return;
    const Cell up = above(dest);
    if (up[2] >= WORLD_H || !replaceable(at(up))) return;
    if (held->solid && player.aabb_overlaps_cell(up[0], up[1], up[2])) return;
  }
  const BlockId id = _orient(held_id, *held);
  const auto [x, y, z] = dest;
  DirtySet dirty = world.set_block(x, y, z, id);
  // No keys means nothing was changed, so no record, sound or callback may follow.
  if (dirty.empty()) return;
  if (door) dirty.merge(world.set_block(x, y, z + 1, id));

  if (held->name == "sanctuary_banner" && app.sanctuary_add) app.sanctuary_add(dest);
  if (held->name == "home_beacon") {
    const auto old = world.meta_value("home");
    // The new home must be stored before the old beacon is popped: `_break` compares the broken
    // cell with the stored home, and would otherwise erase the record and report the beacon lost.
    world.set_meta("home", MetaJson::array({x, y, z}));
    if (old && old->is_array() && old->size() == 3 && (*old)[0].is_number() && (*old)[1].is_number() &&
        (*old)[2].is_number()) {
      const Cell was{int(std::floor((*old)[0].get<double>())), int(std::floor((*old)[1].get<double>())),
                     int(std::floor((*old)[2].get<double>()))};
      if (was != dest) _pop_old_beacon(was);
    }
    if (app.play) app.play("interact/beacon", 0.9, {0.94, 1.06});
    if (app.flash) app.flash("home set — you will respawn here");
  }
  if (app.block_placed) app.block_placed(x, y, z, id);
  if (app.remesh) app.remesh(dirty, chunk_of(dest));
  if (app.disturb) app.disturb(x + 0.5, y + 0.5);
  if (app.block_place_sound) app.block_place_sound(id, dest);
  swing();
}

// Removes the previous home beacon, if it still stands there, so that moving home leaves no stale
// one. A chunk the world holds gets a full `_break`; another is edited in its stored cells only.
void Interact::_pop_old_beacon(const Cell& pos) {
  const auto [x, y, z] = pos;
  const auto s = split(x, y);
  static const BlockId beacon = block_id("home_beacon");
  if (world.get_blocks(s.cx, s.cy)) {
    if (world.block_at(x, y, z) == beacon) _break(pos, beacon);
    return;
  }
  // The position comes from saved data and indexes the cells directly below, so its height is
  // checked first.
  if (z < 0 || z >= WORLD_H) return;
  const auto cells = world.obtain_blocks(s.cx, s.cy);
  if (!cells || cells->at(s.lx, s.ly, z) != beacon) return;
  // Far away: no mesh, light or listener is involved; the next save writes the change.
  world.edit_chunk(s.cx, s.cy, [&](ChunkCells& c) {
    if (c.at(s.lx, s.ly, z) == beacon) c.at(s.lx, s.ly, z) = AIR;
  });
}

// True means the target used up the click, so `_place` must not build against it. That holds even
// when a gate refuses to close or a lift button has no destination.
bool Interact::_try_interact() {
  if (!target) return false;
  const auto [x, y, z] = *target;
  const int bid = world.block_at(x, y, z);
  if (GATE_TOGGLE().contains(BlockId(bid))) {
    _toggle_gate(x, y, z, BlockId(bid));
    return true;
  }
  if (is_named(bid, "bell") || is_named(bid, "station_clock")) {
    const auto& strike = is_named(bid, "bell") ? app.bell_strike : app.clock_chime;
    if (strike) strike();
    swing();
    return true;
  }
  if (is_named(bid, "lift_button")) {
    const auto dests = world.lift_dests(x, y, z);
    if (!dests.empty() && app.lift_request && app.lift_request(dests.front().dest, dests.front().heading))
      swing();
    return true;
  }
  return false;
}

// The clicked cell decides the new state for the whole door column, found by walking up and down
// over adjoining door cells.
bool Interact::_toggle_gate(int gx, int gy, int gz, BlockId bid) {
  const auto& toggle = GATE_TOGGLE();
  const auto& open = GATE_OPEN();
  std::vector<Cell> cells{{gx, gy, gz}};
  if (DOOR()[bid]) {
    for (int z = gz + 1; z < WORLD_H && DOOR()[world.block_at(gx, gy, z)]; ++z) cells.push_back({gx, gy, z});
    for (int z = gz - 1; z >= 0 && DOOR()[world.block_at(gx, gy, z)]; --z) cells.push_back({gx, gy, z});
  }
  const bool want_open = open[toggle.at(bid)];
  // Closing is refused if the player stands in one of the cells, since the closed leaf would
  // enclose them; opening needs no such check.
  if (!want_open)
    for (const auto& c : cells)
      if (player.aabb_overlaps_cell(c[0], c[1], c[2])) return false;
  DirtySet dirty;
  for (const auto& c : cells) {
    const auto id = BlockId(world.block_at(c[0], c[1], c[2]));
    const auto partner = toggle.find(id);
    // Cells already in the wanted state are skipped, so a column whose halves disagree ends up in
    // agreement instead of swapping.
    if (open[id] == want_open || partner == toggle.end()) continue;
    dirty.merge(world.set_block(c[0], c[1], c[2], partner->second));
  }
  if (dirty.empty()) return false;
  if (app.remesh) app.remesh(dirty, chunk_of({gx, gy, gz}));
  if (app.play) app.play(want_open ? "interact/gate_open" : "interact/gate_close", 0.8, {0.94, 1.06});
  swing();
  return true;
}

void Interact::_use_item(const Block& b) {
  if (b.name != "treat" || !app.nearest_on_ray || !app.camera_ray) return;
  const auto [origin, forward] = app.camera_ray();
  const auto animal = app.nearest_on_ray(origin, forward, REACH + TREAT_REACH_EXTRA);
  if (!animal) return;
  std::string name = animal->species;
  // "Polar_Bear" becomes "polar bear". The cast is needed because `tolower` is undefined for
  // negative char values.
  for (char& c : name) c = c == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
  std::string text;
  if (animal->cls == "predator") {
    text = "the " + name + " is not interested in treats";
  } else if (animal->tamed) {
    text = name + " already loves you";
  } else {
    if (animal->tame) animal->tame();
    swing();
    text = name + " tamed! it will follow you";
  }
  if (app.flash) app.flash(text);
}

// Heading 0 gives "n", 90 gives "w" and 180 gives "s", as x is the negated sine. The larger
// component wins.
std::string Interact::_facing() const {
  const double h = player.heading * std::numbers::pi / 180.0;
  const double fx = -std::sin(h), fy = std::cos(h);
  if (std::abs(fx) > std::abs(fy)) return fx > 0.0 ? "e" : "w";
  return fy > 0.0 ? "n" : "s";
}

// Swaps the held block for the variant of its family that suits the player's view or the clicked
// face. A block without a family, or a family without that variant, keeps its own id.
BlockId Interact::_orient(BlockId bid, const Block& b) const {
  const auto& families = SHAPE_FAMILY();
  const auto it = families.find(bid);
  if (it == families.end()) return bid;
  const FacingMap& family = *it->second;
  const bool facing_shape =
      b.shape && std::find(FACING_SHAPES.begin(), FACING_SHAPES.end(), *b.shape) != FACING_SHAPES.end();
  std::string want;
  if (facing_shape || (!b.shape && b.facing)) {
    want = _facing();
  } else if (b.shape == "door") {
    static const std::map<std::string, std::string> opposite{{"e", "w"}, {"w", "e"}, {"n", "s"}, {"s", "n"}};
    want = opposite.at(_facing());
  } else {
    // Clicking the underside of a block hangs the piece at the top of its cell; other faces give
    // the bottom variant.
    want = target_face == Cell{0, 0, -1} ? "top" : "bottom";
  }
  return family.find(want).value_or(bid);
}

}  // namespace qorvale
