// Impact marks, crack overlays and the debris pool of the destruction object.

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>
#include <numbers>

#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/scene/texture_stage.h"
#include "game/player/destruction.h"
#include "game/world/blocklookup.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

// The shared unit cube centred on its origin, with normals for the lit material.
engine::NodePath _make_block_cube() {
  // Built once and shared by later calls.
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("normal", 3, engine::NumericType::float32, engine::ColumnContents::normal);
    a.add_column("texcoord", 2, engine::NumericType::float32, engine::ColumnContents::texcoord);
    return engine::VertexFormat::make({a});
  }();
  // Indexed by the same face number as CUBE_FACES, so the two orders must agree.
  static constexpr float normals[6][3] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                          {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
  constexpr float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto data = std::make_shared<engine::VertexData>("debris_cube", format);
  // Four vertices for each of six faces: a corner shared by three faces needs a separate normal
  // and texture coordinate for each.
  data->set_num_rows(24);
  std::vector<uint16_t> tris;
  for (int f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      const auto row = size_t(f * 4 + c);
      const auto& p = CUBE_FACES[f][c];
      // Centring lets debris spin and shrink about its middle. The fourth value is 1 for positions
      // and 0 for normals.
      data->set_value("vertex", row, {p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f, 1.0f});
      data->set_value("normal", row, {normals[f][0], normals[f][1], normals[f][2], 0.0f});
      data->set_value("texcoord", row, {uvs[c][0], uvs[c][1], 0.0f, 0.0f});
    }
    // Two triangles share the diagonal from corner 0 to 2; face 2 gives 8, 9, 10 and 8, 10, 11.
    for (int i : {0, 1, 2, 0, 2, 3}) tris.push_back(uint16_t(f * 4 + i));
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::move(tris));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  return engine::NodePath().attach_new_node(std::move(payload), "debris_cube");
}

}  // namespace

std::shared_ptr<engine::Texture> Destruction::_pock_tex(int variant) {
  static std::array<std::shared_ptr<engine::Texture>, POCK_VARIANTS> cache;
  // The variant indexes the cache directly and must lie in 0 to POCK_VARIANTS - 1.
  auto& slot = cache[std::size_t(variant)];
  if (slot) return slot;
  // A private generator with a fixed seed (101, 108, 115 and so on) leaves the object's own draws
  // untouched.
  util::MtRng rng(std::uint32_t(101 + 7 * variant));
  struct Harmonic {
    double amp, phase;
    std::int64_t order;
  };
  std::array<Harmonic, 3> harm{};
  for (auto& h : harm) {
    h.amp = rng.uniform(0.05, 0.14);
    h.phase = rng.uniform(0.0, 2.0 * std::numbers::pi);
    // The order must be a whole number, or the outline would show a step where the angle jumps
    // from pi to -pi.
    h.order = rng.randint(2, 5);
  }
  constexpr int n = POCK_SIZE;
  const double c = (n - 1) / 2.0;
  std::vector<std::uint8_t> bytes(std::size_t(n * n * 4), 0);
  auto byte = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      const double dx = (x - c) / c, dy = (y - c) / c;
      const double d = std::hypot(dx, dy), angle = std::atan2(dy, dx);
      double rim = 1.0;
      // Three waves of at most 0.14 each keep the rim between 0.58 and 1.42.
      for (const auto& h : harm) rim += h.amp * std::sin(double(h.order) * angle + h.phase);
      const double dd = d / std::max(0.35, rim * 0.92);
      // Texels outside the rim stay zero in all channels and draw no random number, so changing
      // the outline or the loop order also changes the grain.
      if (dd >= 1.0) continue;
      // A soft falloff plus a core inside dd 0.42: the centre sums to 1.07 and is clamped to 1,
      // while dd 0.5 gives about 0.35. The next line adds grain of up to 6 percent.
      double a = std::pow(1.0 - dd, 1.4) * 0.92 + std::max(0.0, 1.0 - dd / 0.42) * 0.15;
      a = std::clamp(a * (1.0 + (rng.uniform() - 0.5) * 0.12), 0.0, 1.0);
      // The shade runs from 0.32 in the middle to 0.75 at the rim and is stored multiplied by
      // alpha, as the blend in _spawn_decal expects.
      const double v = 0.32 + 0.43 * dd;
      const std::size_t i = std::size_t((y * n + x) * 4);
      bytes[i] = bytes[i + 1] = bytes[i + 2] = byte(v * a);
      bytes[i + 3] = byte(a);
    }
  }
  auto tex =
      engine::Texture::make_2d("pock_" + std::to_string(variant), n, n, engine::Texture::Format::rgba8);
  tex->set_ram_image(std::move(bytes));
  tex->set_wrap(engine::Texture::Wrap::clamp);
  tex->min_filter = engine::Texture::Filter::trilinear;
  tex->mag_filter = engine::Texture::Filter::linear;
  tex->anisotropy = 8;
  slot = tex;
  return slot;
}

void Destruction::_build_decals() {
  decal_root = fx_root.attach_new_node("impact_decals");
  // The card's colour is a factor on the wall behind it, which is already lit; shading the card
  // too would alter that factor.
  decal_root.set_shader_off(1);
  decal_root.set_light_off(1);
  if (app.exclude_from_shadows) app.exclude_from_shadows(decal_root);
  for (int i = 0; i < POCK_VARIANTS; ++i) _pocks[std::size_t(i)] = _pock_tex(i);
}

void Destruction::_build_cracks() {
  for (int i = 0; i < int(crack_texs.size()); ++i) {
    auto tex = engine::Texture::load((app.crack_dir / ("crack_" + std::to_string(i) + ".png")).string());
    if (tex) {
      tex->mag_filter = engine::Texture::Filter::nearest;
      tex->min_filter = engine::Texture::Filter::linear;
    }
    crack_texs[std::size_t(i)] = std::move(tex);
  }
  crack_root = fx_root.attach_new_node("damage_cracks");
  for (int i = 0; i < CRACK_POOL; ++i) {
    auto np = _make_cube("dmg_crack");
    np.reparent_to(crack_root);
    // The excess of 0.004 is split by the -0.002 offset in _show_crack, so the overlay stands just
    // outside the block on all sides.
    np.set_scale(1.004f);
    np.set_transparency(engine::TransparencyMode::alpha);
    np.set_light_off(1);
    np.set_shader_off(1);
    np.set_depth_offset(2);
    np.hide();
    crack_pool.push_back(np);
    // From here on an overlay index is either in this free list or in one entry of _cracks, never
    // both.
    _crack_free.push_back(i);
  }
}

void Destruction::_build_debris(std::shared_ptr<engine::Texture> atlas_tex,
                                const engine::Material& terrain_mat,
                                std::shared_ptr<engine::TextureStage> orm_stage,
                                std::shared_ptr<engine::Texture> orm_tex) {
  debris_root = fx_root.attach_new_node("debris");
  if (app.exclude_from_shadows) app.exclude_from_shadows(debris_root);
  _cube = _make_block_cube();
  // Textures and material go on the template before the pool is filled, so that the copies carry
  // them.
  if (atlas_tex) _cube.set_texture(stage, atlas_tex);
  _cube.set_material(terrain_mat);
  if (orm_stage && orm_tex) _cube.set_texture(orm_stage, orm_tex);
  if (_emis_stage && _emis_tex) _cube.set_texture(_emis_stage, _emis_tex);
  for (int i = 0; i < DEBRIS_POOL; ++i) {
    auto np = _cube.copy_to(debris_root);
    np.hide();
    debris_pool.push_back(np);
  }
  _slot_gen.assign(debris_pool.size(), 0);
}

// Drops all that is tied to the cell: hit count, crack overlay and marks. Marks already in _fading
// carry no cell and run out on their own.
void Destruction::forget_cell(const Cell& cell) {
  damage.erase(cell);
  for (auto it = _cracks.begin(); it != _cracks.end(); ++it) {
    if (it->cell != cell) continue;
    crack_pool[std::size_t(it->overlay)].hide();
    _crack_free.push_back(it->overlay);
    _cracks.erase(it);
    // A cell has at most one crack entry, and the erase has invalidated the iterator.
    break;
  }
  std::erase_if(decals, [&](const Decal& d) {
    if (d.cell != cell) return false;
    d.node.remove_node();
    return true;
  });
}

// Keeps _cracks in order of use: the cell's entry is taken out wherever it was and appended again,
// so the front is the one to recycle.
void Destruction::_show_crack(const Cell& cell, double frac) {
  auto it = std::find_if(_cracks.begin(), _cracks.end(), [&](const CrackUse& c) { return c.cell == cell; });
  int overlay = 0;
  if (it == _cracks.end()) {
    if (!_crack_free.empty()) {
      overlay = _crack_free.back();
      _crack_free.pop_back();
    } else {
      // The least recently hit block gives its overlay up; its hit count stays.
      overlay = _cracks.front().overlay;
      _cracks.erase(_cracks.begin());
    }
    const auto& np = crack_pool[std::size_t(overlay)];
    np.set_pos(float(cell[0]) - 0.002f, float(cell[1]) - 0.002f, float(cell[2]) - 0.002f);
    np.show();
  } else {
    overlay = it->overlay;
    _cracks.erase(it);
  }
  _cracks.push_back({cell, overlay});
  // Five stages over the damage fraction: 0.5 gives stage 2, and 1.0 would give 5 but is held at
  // 4.
  const int stage_i = std::min(4, int(std::floor(frac * 5.0)));
  if (const auto& tex = crack_texs[std::size_t(stage_i)])
    crack_pool[std::size_t(overlay)].set_texture(tex, 1);
}

void Destruction::_spawn_decal(const Cell& cell, const Cell& face, const glm::dvec3& point, BlockId bid) {
  // The card lies on the full face of the cell, so blocks flagged as fence or shaped get no mark.
  if (!SOLID()[bid] || FENCE()[bid] || SHAPED()[bid]) return;
  const double size = DECAL_SIZE * (1.0 + DECAL_JITTER * (2.0 * _rng.uniform() - 1.0));
  const double half = size / 2.0;
  const int axis = face[0] != 0 ? 0 : face[1] != 0 ? 1 : 2;
  glm::dvec3 pos = point;
  // Snaps the hit onto the face plane: for cell x 5, a +x face gives 6.0 and a -x face 5.0.
  pos[axis] = cell[axis] + (face[axis] > 0 ? 1.0 : 0.0);
  for (int k = 0; k < 3; ++k) {
    if (k == axis) continue;
    pos[k] += _rng.uniform(-0.05, 0.05);
    // Keeps the card 0.02 inside the face's edges: in cell 5 with half 0.1 the centre stays within
    // 5.12 to 5.88. The size must not exceed 0.96, or the bounds would cross.
    pos[k] = std::clamp(pos[k], cell[k] + half + 0.02, cell[k] + 1.0 - half - 0.02);
  }
  engine::CardMaker maker("pock");
  maker.set_frame(float(-half), float(half), float(-half), float(half));
  auto card = maker.generate();
  card.reparent_to(decal_root);
  card.set_texture(_pocks[std::size_t(_rng.randint(0, POCK_VARIANTS - 1))]);
  // wall x (rgb + 1 - alpha): uncovered texels leave the wall, covered ones darken it.
  card.set_transparency(engine::TransparencyMode::alpha);
  card.set_blend(engine::BlendFactor::dst_color, engine::BlendFactor::one_minus_src_alpha);
  const float s = float(_rng.uniform(DECAL_STRENGTH[0], DECAL_STRENGTH[1]));
  // Scaling colour and alpha alike keeps the premultiplied form. At s 0.5 the centre multiplies
  // the wall by 0.16 + 0.5 = 0.66 instead of 0.32.
  card.set_color(glm::vec4(s));
  // Overlapping marks should darken together, so none may hide another through the depth buffer.
  card.set_depth_write(false);
  card.set_depth_offset(1);
  card.set_bin("transparent", DECAL_BIN);
  const glm::dvec3 normal(face[0], face[1], face[2]);
  const glm::dvec3 at = pos + normal * DECAL_LIFT;
  card.set_pos(glm::vec3(at));
  // On floors and ceilings the z axis is parallel to the viewing direction and cannot serve as up.
  const glm::vec3 up = std::abs(normal.z) >= 0.9 ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
  card.look_at(glm::vec3(at - normal), up);
  // The roll comes after look_at, which sets the orientation and would overwrite it.
  card.set_r(float(_rng.uniform(0.0, 360.0)));
  decals.push_back({card, cell, 1.0});
  _haze_timer = 0.0;
  if (int(decals.size()) > DECAL_MAX) {
    // The oldest mark fades from its present haze level, so it doesn't brighten or jump when it
    // leaves the list.
    _fading.push_back({decals.front().node, DECAL_FADE, decals.front().trans});
    decals.erase(decals.begin());
  }
}

// Gives each mark a visibility from 0 to 1, the product of a distance fade and the
// height-dependent haze between camera and mark.
void Destruction::_haze_decals() {
  const glm::dvec3 c = app.camera_pos ? app.camera_pos() : glm::dvec3(0.0);
  const HazeFields haze = app.haze ? app.haze() : HazeFields{};
  const double scale_height = std::max(haze.scale_height, 1e-6);
  // Haze strength at the camera's height relative to the base: 60 above it with a scale height of
  // 60 gives 0.37. The clamp keeps the exponential finite.
  const double medium = std::exp(-std::clamp((c.z - haze.base_height) / scale_height, -30.0, 30.0));
  for (auto& d : decals) {
    const glm::dvec3 m(d.node.get_pos());
    const double dist = glm::length(m - c);
    const double t = std::clamp((dist - DECAL_DIST_NEAR) / (DECAL_DIST_FAR - DECAL_DIST_NEAR), 0.0, 1.0);
    // Smoothstep from 1 at the near distance to 0 at the far one; a quarter of the way leaves
    // 0.84.
    double trans = 1.0 - t * t * (3.0 - 2.0 * t);
    if (haze.density > 0.0 && trans > 0.0) {
      const double u = (m.z - c.z) / scale_height;
      // The mean haze along the ray relative to the camera's height: a mark one scale height above
      // gives 0.63. Near u 0 the quotient would be 0/0, so its limit of 1 is used.
      const double fall = std::abs(u) > 0.0001 ? (1.0 - std::exp(-std::clamp(u, -30.0, 30.0))) / u : 1.0;
      trans *= std::exp(-std::min(60.0, haze.density * dist * medium * fall));
    }
    // d.trans holds the value last applied, so small changes add up until they pass 0.01 and the
    // node is touched.
    if (std::abs(trans - d.trans) > 0.01) {
      d.trans = trans;
      // Alpha is scaled along with the colour: at 0 the blend leaves the wall unchanged instead of
      // blackening it.
      d.node.set_color_scale(glm::vec4(float(trans)));
    }
  }
}

// Takes cubes from the pool as a ring, so a burst larger than the free part reuses the oldest
// cubes even while they fly.
void Destruction::spawn_debris(const glm::dvec3& centre, BlockId bid, int n, std::optional<glm::dvec3> bias,
                               double spread) {
  if (block(bid) == nullptr || n <= 0 || debris_pool.empty()) return;
  for (int i = 0; i < n; ++i) {
    const int slot = _next;
    _next = (_next + 1) % int(debris_pool.size());
    // Raising the generation disowns any older entry in debris_live that still points at this
    // slot.
    const std::uint32_t gen = ++_slot_gen[std::size_t(slot)];
    const auto& np = debris_pool[std::size_t(slot)];
    _set_side_tile(np, bid);
    const glm::dvec3 at =
        centre + glm::dvec3(_rng.uniform(-0.3, 0.3), _rng.uniform(-0.3, 0.3), _rng.uniform(-0.3, 0.3));
    np.set_pos(glm::vec3(at));
    const double scale = _rng.uniform(DEBRIS_SCALE[0], DEBRIS_SCALE[1]);
    np.set_scale(float(scale));
    np.set_hpr(float(_rng.uniform(0.0, 360.0)), float(_rng.uniform(0.0, 360.0)),
               float(_rng.uniform(0.0, 360.0)));
    np.show();
    // Cubes start upwards at 2 to 6 before the bias; the bias of 2 from _shatter_rig makes that 4
    // to 8.
    glm::dvec3 vel(_rng.uniform(-spread, spread), _rng.uniform(-spread, spread), _rng.uniform(2.0, 6.0));
    if (bias) vel += *bias;
    const glm::dvec3 spin(_rng.uniform(-DEBRIS_SPIN, DEBRIS_SPIN), _rng.uniform(-DEBRIS_SPIN, DEBRIS_SPIN),
                          _rng.uniform(-DEBRIS_SPIN, DEBRIS_SPIN));
    const double life = _rng.uniform(DEBRIS_LIFE[0], DEBRIS_LIFE[1]);
    debris_live.push_back({slot, gen, vel, spin, 0.0, life, scale});
  }
}

void Destruction::_update_debris(double dt) {
  const double g = GRAVITY * DEBRIS_GRAVITY;
  const auto& solid = SOLID();
  // Survivors are moved forward in place while iterating, which works because kept never passes
  // the entry being read.
  std::size_t kept = 0;
  for (auto& d : debris_live) {
    if (_slot_gen[std::size_t(d.slot)] != d.gen) continue;  // the slot belongs to a newer cube
    const auto& np = debris_pool[std::size_t(d.slot)];
    d.age += dt;
    if (d.age >= d.life) {
      np.hide();
      continue;
    }
    d.vel.z -= g * dt;
    const glm::dvec3 pos(np.get_pos());
    const glm::dvec3 next = pos + d.vel * dt;
    // Only the cube's centre is tested, at the position it would reach; on a hit it keeps its old
    // place for this frame.
    if (solid[world.block_at(int(std::floor(next.x)), int(std::floor(next.y)), int(std::floor(next.z)))]) {
      // A fall faster than 2 bounces and loses 45 percent of its sideways speed. Slower contact,
      // including a rising cube that meets a ceiling, stops it until gravity acts again.
      if (d.vel.z < -2.0) {
        d.vel.z *= -DEBRIS_BOUNCE;
        d.vel.x *= 0.55;
        d.vel.y *= 0.55;
      } else {
        d.vel = glm::dvec3(0.0);
      }
    } else {
      np.set_pos(glm::vec3(next));
      // Below a speed of 0.1 the spin pauses, so resting cubes don't turn on the ground.
      if (glm::dot(d.vel, d.vel) > 0.01) np.set_hpr(np.get_hpr() + glm::vec3(d.spin * dt));
    }
    const double left = d.life - d.age;
    // Shrinks the cube linearly to nothing over its last DEBRIS_FADE seconds, starting from its
    // own scale.
    if (left < DEBRIS_FADE) np.set_scale(float(d.scale * left / DEBRIS_FADE));
    debris_live[kept++] = d;
  }
  debris_live.resize(kept);
}

}  // namespace qorvale
