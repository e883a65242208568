/*
 * Breaks blocks under bullets and blasts and animates what comes loose. bullet_hit counts hits per
 * cell and passes a worn-out block to explode_block, while crater clears a patch or a sphere at
 * once. Both ways of breaking go through _clear_cell, which empties a cell and sets off its
 * effects; then support is checked and the world is remeshed once from the dirty keys gathered on
 * the way. update advances the toppling trees, falling rigs, fading decals and debris each frame.
 * Calls to the rest of the game go through app, where an empty function is skipped.
 */
#include "game/player/destruction.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>
#include <numbers>
#include <stdexcept>

#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/texture_stage.h"
#include "game/art/textures.h"
#include "game/world/blocklookup.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

using Offset3 = std::array<int, 3>;

// The launcher's cells around the anchor as (du, dv, dn): the surface layer, then the centre
// and its four edge neighbours one cell into the surface.
constexpr std::array<Offset3, 14> CRATER_PATTERN{{
    {-1, -1, 0},
    {-1, 0, 0},
    {-1, 1, 0},
    {0, -1, 0},
    {0, 0, 0},
    {0, 1, 0},
    {1, -1, 0},
    {1, 0, 0},
    {1, 1, 0},
    {0, 0, -1},
    {1, 0, -1},
    {-1, 0, -1},
    {0, 1, -1},
    {0, -1, -1},
}};

bool is_log(int id) {
  static const BlockId oak = block_id("oak_log"), spruce = block_id("spruce_log");
  return id == oak || id == spruce;
}

glm::dvec3 centre_of(const Cell& c) { return {c[0] + 0.5, c[1] + 0.5, c[2] + 0.5}; }

// Rounding down keeps cells right below zero: -0.3 lies in cell -1, while a plain cast would give
// 0.
Cell floor_cell(const glm::dvec3& p) {
  return {int(std::floor(p.x)), int(std::floor(p.y)), int(std::floor(p.z))};
}

// The surface axes of a crater: u and v span the struck face.
std::pair<Offset3, Offset3> _face_basis(const Offset3& n) {
  // A floor or ceiling is spanned by x and y. A wall gets the horizontal direction along it and z:
  // a face of (1, 0, 0) gives u = (0, 1, 0) and v = (0, 0, 1).
  if (n[0] == 0 && n[1] == 0) return {{1, 0, 0}, {0, 1, 0}};
  return {{-n[1], n[0], 0}, {0, 0, 1}};
}

glm::dvec3 with_length(const glm::dvec3& v, double length) { return v * (length / glm::length(v)); }

}  // namespace

std::optional<int> Destruction::hits_needed(int bid) {
  const Block* b = block(bid);
  if (b == nullptr || b->hardness < 0.0 || b->liquid) return std::nullopt;
  // nearbyint rounds a half to the even neighbour in the default rounding mode.
  const double hits = std::nearbyint(b->hardness * BLOCK_HITS_REF);
  return std::clamp(int(hits), 1, 12);
}

// peers is moved into app first, so the seed has to be read from app, which relies on app being
// declared before _rng. Without a scene root the effects hang under a node of their own.
Destruction::Destruction(DestructionPeers peers, World& world_, const AtlasSet& atlas_set_,
                         std::shared_ptr<engine::Texture> atlas_tex, const engine::Material& terrain_mat,
                         std::shared_ptr<engine::TextureStage> orm_stage,
                         std::shared_ptr<engine::Texture> orm_tex,
                         std::shared_ptr<engine::TextureStage> emis_stage,
                         std::shared_ptr<engine::Texture> emis_tex)
    : app(std::move(peers)),
      world(world_),
      atlas_set(atlas_set_),
      stage(engine::TextureStage::default_stage()),
      _rng(app.seed ? util::MtRng(*app.seed) : util::MtRng()),
      _emis_stage(std::move(emis_stage)),
      _emis_tex(std::move(emis_tex)) {
  fx_root = app.scene_root.is_empty() ? engine::NodePath("destruction_fx")
                                      : app.scene_root.attach_new_node("destruction_fx");
  _build_decals();
  _build_cracks();
  _build_debris(atlas_tex, terrain_mat, orm_stage, orm_tex);
  _build_plant_templates(atlas_tex, terrain_mat, orm_stage, orm_tex);
}

Destruction::~Destruction() { cleanup(); }

// The destructor calls this too, so it has to bear a second run: the lists are cleared and the
// nodes are tested for empty before removal.
void Destruction::cleanup() {
  for (auto& p : tree_fells)
    if (!p.root.is_empty()) p.root.remove_node();
  tree_fells.clear();
  for (auto* rigs : {&fells, &falls}) {
    for (auto& r : *rigs)
      if (!r.root.is_empty()) r.root.remove_node();
    rigs->clear();
  }
  for (auto& f : _fading)
    if (!f.node.is_empty()) f.node.remove_node();
  _fading.clear();
  decals.clear();
  debris_live.clear();
  plant_props.clear();
  if (!fx_root.is_empty()) fx_root.remove_node();
}

void Destruction::_burst(const Cell& cell, BlockId bid, int n) const {
  if (app.burst && n > 0) app.burst(glm::dvec3(cell[0], cell[1], cell[2]), bid, n);
}

void Destruction::_sound_at(BlockId bid, const Cell& cell, const char* bank, double volume) {
  if (app.block_break_sound) app.block_break_sound(bid, cell);
  if (bank != nullptr && app.play_at)
    app.play_at(bank, glm::dvec3(cell[0], cell[1], cell[2]), volume, {0.94, 1.06});
}

bool Destruction::_remove(const Cell& c, DirtySet& dirty) {
  const DirtySet keys = world.set_block(c[0], c[1], c[2], AIR);
  if (keys.empty()) return false;
  dirty.insert(keys.begin(), keys.end());
  if (app.block_broken) app.block_broken(c[0], c[1], c[2]);
  forget_cell(c);
  return true;
}

engine::NodePath Destruction::_block_cube_copy(const engine::NodePath& parent, BlockId bid) const {
  auto np = _cube.copy_to(parent);
  _set_side_tile(np, bid);
  return np;
}

// One cube serves all blocks: shifting and scaling its texture picks one tile out of the atlas. Of
// three tiles the middle one is taken, otherwise the first.
void Destruction::_set_side_tile(const engine::NodePath& np, BlockId bid) const {
  const Block* b = block(bid);
  if (b == nullptr || b->tiles.empty()) return;
  const std::string& tile = b->tiles.size() == 3 ? b->tiles[1] : b->tiles.front();
  try {
    const TileUV uv = atlas_set.uv(tile);
    np.set_tex_offset(stage, glm::vec2(float(uv.u0), float(uv.v0)));
    np.set_tex_scale(stage, glm::vec2(float(uv.du), float(uv.dv)));
  } catch (const std::out_of_range&) {
    // A tile without art keeps the cube's whole-atlas mapping.
  }
}

bool Destruction::_clear_cell(const Cell& cell, BlockId bid, DirtySet& dirty, std::optional<glm::dvec3> bias,
                              int debris_n, int crumbs) {
  const Block* b = block(bid);
  if (b != nullptr && b->name == "sanctuary_banner" && app.sanctuary_remove) app.sanctuary_remove(cell);
  const DirtySet keys = world.set_block(cell[0], cell[1], cell[2], AIR);
  if (keys.empty()) return false;
  dirty.insert(keys.begin(), keys.end());
  // Plants and tree blocks that are not solid go with the cell under them. The plant is dropped
  // before its own cell is emptied, and the tree is felled with no push direction.
  const Cell up{cell[0], cell[1], cell[2] + 1};
  const int above = _at(up);
  if (PLANT()[above]) {
    drop_plant(up, BlockId(above));
    _remove(up, dirty);
  } else if (TREE()[above] && !SOLID()[above]) {
    fell_mesh_tree(up, BlockId(above), std::nullopt, dirty);
  }
  if (app.block_broken) app.block_broken(cell[0], cell[1], cell[2]);
  forget_cell(cell);
  _burst(cell, bid, crumbs);
  spawn_debris(centre_of(cell), bid, debris_n, bias);
  return true;
}

void Destruction::bullet_hit(const Cell& cell, const Cell& face, const glm::dvec3& point,
                             const glm::dvec3& direction) {
  const int bid = _at(cell);
  if (bid == AIR) return;
  // A plant goes with a single bullet, whatever its hardness, and no damage is counted. One with
  // its own mesh throws no debris, only crumbs.
  if (PLANT()[bid]) {
    DirtySet dirty;
    drop_plant(cell, BlockId(bid));
    _clear_cell(cell, BlockId(bid), dirty, std::nullopt, _plant_meshes.contains(BlockId(bid)) ? 0 : 1, 6);
    if (app.remesh) app.remesh(dirty);
    if (app.block_break_sound) app.block_break_sound(BlockId(bid), cell);
    return;
  }
  const bool tree = TREE()[bid];
  // A face of all zeros names no side to put the mark on. The mark comes before the test below, so
  // blocks that cannot be broken get one too.
  if (face != Cell{0, 0, 0} && !tree) _spawn_decal(cell, face, point, BlockId(bid));
  const auto needed = hits_needed(bid);
  if (!needed) return;
  // A cell without an entry starts at 0. With 4 hits needed, the first three show cracks at 0.25,
  // 0.5 and 0.75 and the fourth breaks the block.
  const int hits = damage[cell] + 1;
  if (hits >= *needed) {
    explode_block(cell, BlockId(bid), direction);
    return;
  }
  damage[cell] = hits;
  if (!tree) _show_crack(cell, double(hits) / *needed);
  _burst(cell, BlockId(bid), 3);
}

// The cell is air after _clear_cell, so the kind of block is judged from bid. Debris gets the
// reversed direction times 2.5 and flies back against the shot. Felled cells join removed so that
// check_support gets them too.
void Destruction::explode_block(const Cell& cell, BlockId bid, std::optional<glm::dvec3> direction) {
  DirtySet dirty;
  std::optional<glm::dvec3> bias;
  if (direction) bias = *direction * -2.5;
  _clear_cell(cell, bid, dirty, bias, 8, 14);
  std::vector<Cell> removed{cell};
  std::vector<Cell> felled;
  if (is_log(bid))
    felled = _maybe_fell(cell, direction, dirty);
  else if (TREE()[bid])
    felled = fell_mesh_tree(cell, bid, direction, dirty);
  removed.insert(removed.end(), felled.begin(), felled.end());
  check_support(removed, dirty);
  if (app.remesh) app.remesh(dirty);
  _sound_at(bid, cell, "destruction/rubble", 0.7);
}

void Destruction::crater(const glm::dvec3& pos, std::optional<Cell> cell, std::optional<Cell> face,
                         std::optional<double> radius) {
  const auto& solid = SOLID();
  if (radius) {
    // The nuke: a sphere carved one block into the struck surface.
    glm::dvec3 centre = pos;
    if (face)
      centre -= glm::dvec3((*face)[0], (*face)[1], (*face)[2]);
    else
      centre.z -= 1.0;
    // centre keeps its fraction for the debris directions, while the sphere is measured from cell
    // c. A radius of 2.5 scans 3 cells each way and keeps squares up to 6.25: the offset (2, 1, 1)
    // with 6 is carved, (2, 2, 0) with 8 is left.
    const Cell c = floor_cell(centre);
    const int r = int(std::ceil(*radius));
    const double r2 = *radius * *radius;
    DirtySet dirty;
    std::vector<Cell> removed;
    std::vector<std::pair<Cell, BlockId>> pairs;
    std::vector<BlockId> noted;
    for (int dz = -r; dz <= r; ++dz)
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          if (double(dx * dx + dy * dy + dz * dz) > r2) continue;
          const Cell at{c[0] + dx, c[1] + dy, c[2] + dz};
          const int bid = _at(at);
          if (bid == AIR || !hits_needed(bid)) continue;
          if (!_clear_cell(at, BlockId(bid), dirty, std::nullopt, 0, 0)) continue;
          removed.push_back(at);
          pairs.emplace_back(at, BlockId(bid));
          if (noted.size() < 4) noted.push_back(BlockId(bid));
        }
    // A shuffle from the back, so the limited debris and crumbs come from random cells of the
    // sphere and not from its lowest layers, which the scan found first.
    for (std::size_t i = pairs.size(); i > 1; --i)
      std::swap(pairs[i - 1], pairs[std::size_t(_rng.randint(0, std::int64_t(i) - 1))]);
    for (std::size_t i = 0; i < pairs.size() && i < std::size_t(NUKE_DEBRIS_CELLS + NUKE_CRUMB_CELLS); ++i) {
      const auto& [at, bid] = pairs[i];
      if (i < std::size_t(NUKE_DEBRIS_CELLS)) {
        glm::dvec3 bias = centre_of(at) - centre;
        // with_length divides by the length, so cells close to the centre keep their short bias;
        // the lift is added for all.
        if (glm::length(bias) > 0.3) bias = with_length(bias, _rng.uniform(6.0, 14.0));
        bias.z += _rng.uniform(4.0, 10.0);
        spawn_debris(centre_of(at), bid, 2, bias, 3.5);
      } else {
        _burst(at, bid, 4);
      }
    }
    check_support(removed, dirty);
    if (!dirty.empty() && app.remesh) app.remesh(dirty);
    if (app.block_break_sound) {
      std::vector<BlockId> distinct;
      for (BlockId bid : noted)
        if (distinct.size() < 3 && std::find(distinct.begin(), distinct.end(), bid) == distinct.end())
          distinct.push_back(bid);
      for (BlockId bid : distinct) app.block_break_sound(bid, c);
    }
    return;
  }

  Cell anchor;
  Offset3 n{0, 0, 1};
  // A struck wall or ceiling is the anchor as it is. For the ground, or without a face, the anchor
  // sinks up to three cells from pos until it meets something solid, stopping at height 1.
  if (cell && face && *face != Cell{0, 0, 1}) {
    anchor = *cell;
    n = *face;
  } else {
    anchor = floor_cell(pos);
    for (int i = 0; i < 3 && anchor[2] > 1 && !solid[_at(anchor)]; ++i) --anchor[2];
  }
  const auto [u, v] = _face_basis(n);
  std::array<bool, 14> spared{};
  // Leaves one column of the ring standing. An edge such as (1, 0) also spares the cell one
  // deeper, a corner only itself.
  auto spare = [&] {
    // The ring is the surface layer without its centre.
    static constexpr std::array<int, 8> ring{0, 1, 2, 3, 5, 6, 7, 8};
    const auto& pick = CRATER_PATTERN[ring[std::size_t(_rng.randint(0, 7))]];
    for (std::size_t i = 0; i < CRATER_PATTERN.size(); ++i)
      if (CRATER_PATTERN[i][0] == pick[0] && CRATER_PATTERN[i][1] == pick[1]) spared[i] = true;
  };
  // One column is spared in 65% of craters, and a second draw follows in 0.65 * 0.3 = 19.5%, which
  // may pick the same column again.
  if (_rng.uniform() < 0.65) {
    spare();
    if (_rng.uniform() < 0.3) spare();
  }
  const glm::dvec3 blast = centre_of(anchor);
  const glm::dvec3 nv(n[0], n[1], n[2]);
  DirtySet dirty;
  std::vector<Cell> removed;
  std::vector<BlockId> sounds;
  std::vector<Cell> logs;
  std::vector<std::pair<Cell, BlockId>> trees;
  for (std::size_t i = 0; i < CRATER_PATTERN.size(); ++i) {
    if (spared[i]) continue;
    const auto& [du, dv, dn] = CRATER_PATTERN[i];
    const Cell at{anchor[0] + u[0] * du + v[0] * dv + n[0] * dn,
                  anchor[1] + u[1] * du + v[1] * dv + n[1] * dn,
                  anchor[2] + u[2] * du + v[2] * dv + n[2] * dn};
    const int bid = _at(at);
    if (bid == AIR || !hits_needed(bid)) continue;
    glm::dvec3 bias = centre_of(at) - blast;
    // Taking out the part along the normal leaves the push along the surface. The cell at (1, 0,
    // -1) keeps a length of 1 and is thrown outwards; the two centre cells are left with 0, are
    // not stretched, and fly straight out.
    bias -= nv * glm::dot(bias, nv);
    if (glm::length(bias) > 0.2) bias = with_length(bias, _rng.uniform(3.5, 7.0));
    bias += nv * _rng.uniform(2.0, 6.0);
    if (!_clear_cell(at, BlockId(bid), dirty, bias, 3, 4)) continue;
    sounds.push_back(BlockId(bid));
    removed.push_back(at);
    // Logs and tree blocks are only noted here and felled after the loop, when the crater's cells
    // have already been cleared.
    if (is_log(bid))
      logs.push_back(at);
    else if (TREE()[bid])
      trees.emplace_back(at, BlockId(bid));
  }
  auto away = [&](const Cell& at) {
    const glm::dvec3 d = centre_of(at) - pos;
    return glm::dvec3(d.x, d.y, 0.0);
  };
  for (const Cell& at : logs) {
    const auto felled = _maybe_fell(at, away(at), dirty);
    removed.insert(removed.end(), felled.begin(), felled.end());
  }
  for (const auto& [at, bid] : trees) {
    const auto felled = fell_mesh_tree(at, bid, std::optional<glm::dvec3>(away(at)), dirty);
    removed.insert(removed.end(), felled.begin(), felled.end());
  }
  check_support(removed, dirty);
  if (!dirty.empty() && app.remesh) app.remesh(dirty);
  std::vector<BlockId> distinct;
  for (BlockId bid : sounds)
    if (distinct.size() < 2 && std::find(distinct.begin(), distinct.end(), bid) == distinct.end())
      distinct.push_back(bid);
  if (app.block_break_sound)
    for (BlockId bid : distinct) app.block_break_sound(bid, anchor);
  if (app.play_at)
    app.play_at("destruction/rubble", glm::dvec3(anchor[0], anchor[1], anchor[2]), 0.9, {0.94, 1.06});
}

void Destruction::update(double dt) {
  if (!plant_props.empty()) _update_plant_props(dt);
  if (!_fading.empty()) {
    // The survivors go into keep, which then replaces the list, so entries added to the same list
    // during its loop would be lost. The sections below work the same way.
    std::vector<FadingDecal> keep;
    for (auto& f : _fading) {
      f.left -= dt;
      if (f.left <= 0.0) {
        f.node.remove_node();
        continue;
      }
      const float a = float(f.trans * f.left / DECAL_FADE);
      f.node.set_color_scale(glm::vec4(a));
      keep.push_back(f);
    }
    _fading.swap(keep);
  }
  _haze_timer -= dt;
  if (!decals.empty() && _haze_timer <= 0.0) {
    _haze_decals();
    _haze_timer = DECAL_HAZE_PERIOD;
  }
  if (!fells.empty()) {
    std::vector<Rig> keep;
    for (auto& rig : fells) {
      rig.t += dt;
      const double u = rig.t / FELL_SECONDS;
      if (u >= 1.0) {
        _shatter_rig(rig);
        continue;
      }
      // The power makes the fall start slowly: halfway in time the rig has tilted about 17 of its
      // 90 degrees.
      rig.root.set_p(float(-90.0 * std::pow(u, 2.4)));
      keep.push_back(std::move(rig));
    }
    fells.swap(keep);
  }
  if (!tree_fells.empty()) {
    std::vector<TreeProp> keep;
    for (auto& p : tree_fells) {
      p.t += dt;
      const double u = p.t / FELL_SECONDS;
      if (!p.crashed) {
        if (u < 1.0) {
          p.root.set_p(float(-90.0 * std::pow(u, 2.4)));
          keep.push_back(std::move(p));
          continue;
        }
        // crashed makes this run once. The same frame goes on to the fade, counted from the end of
        // the fall, so a very long frame can crash the tree and remove it at once.
        p.crashed = true;
        p.root.set_p(-90.0f);
        _tree_crash(p);
      }
      const double alpha = 1.0 - (p.t - FELL_SECONDS) / TREE_PROP_FADE;
      if (alpha <= 0.0) {
        p.root.remove_node();
        continue;
      }
      if (!p.model.is_empty())
        p.model.set_color_scale(glm::vec4(float(p.light), float(p.light), float(p.light), float(alpha)));
      keep.push_back(std::move(p));
    }
    tree_fells.swap(keep);
  }
  if (!falls.empty()) {
    std::vector<Rig> keep;
    for (auto& rig : falls) {
      rig.t += dt;
      // Worked out from the whole time rather than added up per frame, so the path does not depend
      // on the frame rate.
      const double fallen = 0.5 * GRAVITY * rig.t * rig.t;
      if (fallen >= rig.drop) {
        _shatter_rig(rig);
        continue;
      }
      rig.root.set_z(float(-fallen));
      keep.push_back(std::move(rig));
    }
    falls.swap(keep);
  }
  if (!debris_live.empty()) _update_debris(dt);
}

}  // namespace qorvale
