/*
 * Dresses scene nodes with a splat-mapped terrain shader, adds an optional wet band around a water
 * level, and animates that band. Each dressed node has an entry in terrain_nodes, and its config
 * is the source for everything written to the node: the public setters check their arguments,
 * change the config, then let apply_terrain write shader and inputs from it. Shaders are compiled
 * on first need and cached by feature set. terrain_water_anim holds copies derived from the
 * configs, so config changes end with a rebuild of it. A node needs set_terrain_splat before
 * set_terrain_water.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/tasks.h"
#include "engine/gfx/shader.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"

namespace qorlume {

using engine::AttribKind;
using engine::NodePath;

using namespace detail;

namespace {

// An OR of these bits names one shader variant. A new feature needs its bit here, its test in
// flags_of and its define in terrain_shader; without the bit, configs that need different code
// would share one cached shader.
enum TerrainFlag : unsigned {
  NORMALS = 1u << 0,
  ORM = 1u << 1,
  MACRO = 1u << 2,
  HEX = 1u << 3,
  HEIGHT = 1u << 4,
  WATER = 1u << 5,
};

constexpr double TAU = 6.28318530718;

// Holds the name of every input apply_terrain can write, optional ones included.
// clear_terrain_splat strips exactly these, so a name missing here would stay on the node after
// clearing.
constexpr const char* TERRAIN_INPUTS[] = {
    "terrain_albedo",
    "terrain_splat",
    "terrain_normal",
    "terrain_orm",
    "terrain_macro",
    "u_terrain_uv_scales",
    "u_terrain_splat_transform",
    "u_terrain_normal_fade",
    "u_terrain_macro_scale",
    "u_terrain_macro_strength",
    "u_terrain_hex",
    "u_terrain_hex_rot",
    "u_terrain_hex_off",
    "u_terrain_height_sharp",
    "u_terrain_water",
    "u_terrain_water2",
};

// A config with a normal array and water but nothing else gives 1 | 32 = 33.
unsigned flags_of(const TerrainSplatConfig& c) {
  unsigned f = 0;
  if (c.normal_array) f |= NORMALS;
  if (c.orm_array) f |= ORM;
  if (c.macro_map) f |= MACRO;
  if (c.hex_tiling) f |= HEX;
  if (c.height_blend) f |= HEIGHT;
  if (c.water) f |= WATER;
  return f;
}

void require_finite(const char* fn, const char* name, double v) {
  if (!std::isfinite(v)) throw std::invalid_argument(std::string(fn) + ": " + name + " must be finite");
}
// Goes through the scalar overload, so the first bad component throws under the name of the whole
// vector.
template <int N>
void require_finite(const char* fn, const char* name, const glm::vec<N, float>& v) {
  for (int i = 0; i < N; ++i) require_finite(fn, name, v[i]);
}

// The pointer goes into the vector, so adding or erasing entries invalidates it. Null means the
// node has no terrain config.
TerrainNode* find_terrain(std::vector<TerrainNode>& list, const NodePath& np) {
  for (auto& e : list)
    if (!e.np.is_empty() && e.np == np) return &e;
  return nullptr;
}

// Floored, so a negative time still gives a phase in [0, tau).
double phase_at(double time, double period) {
  // With period 4, time 10 gives x = 2.5 turns and a phase of about 3.14; time -1 gives -0.25
  // turns, floored to -1, so about 4.71. Wrapping in double comes before the cast to float in
  // water2_of, which would lose precision on a large angle.
  const double x = TAU * time / period;
  return x - TAU * std::floor(x / TAU);
}

// Packs the phase with values that don't change per step, because the shader input is written as a
// whole. anim_scale goes in as its reciprocal, 4 becoming 0.25, and must not be zero;
// set_terrain_water clamps it to at least 0.001.
glm::vec4 water2_of(const TerrainWater& w, double phase) {
  return {static_cast<float>(w.sat), static_cast<float>(w.anim_amp), static_cast<float>(1.0 / w.anim_scale),
          static_cast<float>(phase)};
}

}  // namespace

std::shared_ptr<engine::Shader> PipelineState::terrain_shader(const TerrainSplatConfig& c) {
  const unsigned flags = flags_of(c);
  // Looking up an unknown key creates an empty slot, which is filled below. Flags 33 compile with
  // TERRAIN_SPLAT, TERRAIN_SPLAT_NORMALS and TERRAIN_WATER.
  auto& slot = terrain_cache[flags];
  if (!slot) {
    Defines extra{{"TERRAIN_SPLAT", true}};
    if (flags & NORMALS) extra.emplace_back("TERRAIN_SPLAT_NORMALS", true);
    if (flags & ORM) extra.emplace_back("TERRAIN_SPLAT_ORM", true);
    if (flags & MACRO) extra.emplace_back("TERRAIN_SPLAT_MACRO", true);
    if (flags & HEX) extra.emplace_back("TERRAIN_HEX_TILING", true);
    if (flags & HEIGHT) extra.emplace_back("TERRAIN_HEIGHT_BLEND", true);
    if (flags & WATER) extra.emplace_back("TERRAIN_WATER", true);
    // No recipe: detail maps and vertex irradiance leave terrain geoms alone.
    slot = compile_variant("qor_pbr_terrain", extra);
  }
  return slot;
}

// Can be repeated at will, since it writes from the config alone. Inputs of features that are off
// are not written, and the chosen shader is built without their defines.
void PipelineState::apply_terrain(const TerrainNode& e) {
  const NodePath& np = e.np;
  const TerrainSplatConfig& c = e.config;
  np.set_attrib(own_shader_attrib(np)->with_shader(terrain_shader(c)), 0);
  np.set_shader_input("terrain_albedo", c.albedo_array);
  np.set_shader_input("terrain_splat", c.splat_map);
  np.set_shader_input("u_terrain_uv_scales", c.uv_scales);
  np.set_shader_input("u_terrain_splat_transform", c.splat_transform);
  if (c.normal_array) {
    np.set_shader_input("terrain_normal", c.normal_array);
    np.set_shader_input("u_terrain_normal_fade", c.normal_fade);
  }
  if (c.orm_array) np.set_shader_input("terrain_orm", c.orm_array);
  if (c.macro_map) {
    np.set_shader_input("terrain_macro", c.macro_map);
    np.set_shader_input("u_terrain_macro_scale", c.macro_uv_scale);
    np.set_shader_input("u_terrain_macro_strength", c.macro_strength);
  }
  if (c.hex_tiling) {
    np.set_shader_input("u_terrain_hex", glm::vec2(c.hex_cell_size, c.hex_contrast));
    np.set_shader_input("u_terrain_hex_rot", c.hex_rotation);
    np.set_shader_input("u_terrain_hex_off", c.hex_offset);
  }
  if (c.height_blend) np.set_shader_input("u_terrain_height_sharp", c.height_sharpness);
  if (c.water) {
    const TerrainWater& w = *c.water;
    np.set_shader_input("u_terrain_water",
                        glm::vec4(static_cast<float>(w.water_z), static_cast<float>(w.band_m),
                                  static_cast<float>(w.dark), static_cast<float>(w.rough_mult)));
    // A fixed anim_phase is passed on as given, without wrapping. An animated band starts at phase
    // 0 until the next step_terrain_water.
    np.set_shader_input("u_terrain_water2", water2_of(w, w.anim_phase.value_or(0.0)));
  }
}

void PipelineState::rebuild_terrain_water_anim() {
  terrain_water_anim.clear();
  // Bands with zero amplitude or a fixed phase stay out, as their inputs never need a new phase.
  // The list stores copies of the water settings, so a config change without a rebuild would keep
  // animating the old values.
  for (const auto& e : terrain_nodes)
    if (!e.np.is_empty() && e.config.water && e.config.water->anim_amp > 0.0 && !e.config.water->anim_phase)
      terrain_water_anim.emplace_back(e.np, *e.config.water);
}

void PipelineState::step_terrain_water() {
  std::erase_if(terrain_water_anim, [](const auto& e) { return e.first.is_empty(); });
  // The time is read once, so bands with equal periods stay in step with each other.
  const double now = tasks->clock().frame_time();
  for (const auto& [np, w] : terrain_water_anim)
    np.set_shader_input("u_terrain_water2", water2_of(w, phase_at(now, w.anim_period)));
}

void PipelineState::restamp_terrain() {
  // Emptying the cache first makes apply_terrain compile the variants anew; the other way round
  // the nodes would get the old shaders back.
  terrain_cache.clear();
  std::erase_if(terrain_nodes, [](const TerrainNode& e) { return e.np.is_empty(); });
  for (const auto& e : terrain_nodes) apply_terrain(e);
  rebuild_terrain_water_anim();
}

void Pipeline::set_terrain_splat(const NodePath& np, std::shared_ptr<engine::Texture> albedo_array,
                                 std::shared_ptr<engine::Texture> splat_map, const TerrainSplatOptions& o) {
  PipelineState& s = *_state;
  constexpr const char* FN = "set_terrain_splat";
  glm::vec4 rotation;
  // A scalar is spread over the four layers, 0.5 becoming (0.5, 0.5, 0.5, 0.5), while a list gives
  // one value per layer.
  if (const double* one = std::get_if<double>(&o.hex_rotation)) {
    rotation = glm::vec4(static_cast<float>(*one));
  } else {
    const auto& list = std::get<std::vector<double>>(o.hex_rotation);
    if (list.size() != 4)
      throw std::invalid_argument("hex_rotation must be a scalar or a 4-sequence (one value per layer)");
    for (int i = 0; i < 4; ++i) rotation[i] = static_cast<float>(list[i]);
  }
  // The length has to be checked before the two elements are read below.
  if (o.hex_offset.size() != 2)
    throw std::invalid_argument("hex_offset must be a 2-sequence (base-UV units)");
  if (!albedo_array || !splat_map)
    throw std::invalid_argument("set_terrain_splat needs albedo_array and splat_map");
  require_finite(FN, "uv_scales", o.uv_scales);
  require_finite(FN, "splat_transform", o.splat_transform);
  require_finite(FN, "macro_uv_scale", o.macro_uv_scale);
  require_finite(FN, "macro_strength", o.macro_strength);
  require_finite(FN, "normal_fade", o.normal_fade);
  require_finite(FN, "hex_cell_size", o.hex_cell_size);
  require_finite(FN, "hex_rotation", rotation);
  require_finite(FN, "hex_contrast", o.hex_contrast);
  require_finite(FN, "hex_offset", o.hex_offset[0]);
  require_finite(FN, "hex_offset", o.hex_offset[1]);
  require_finite(FN, "height_sharpness", o.height_sharpness);
  // Bad arguments throw even for an empty node, because this exit comes after the checks. Nothing
  // has been changed up to here, so a throw leaves the old config in place.
  if (np.is_empty()) return;

  TerrainSplatConfig c;
  c.albedo_array = std::move(albedo_array);
  c.splat_map = std::move(splat_map);
  c.normal_array = o.normal_array;
  c.orm_array = o.orm_array;
  c.uv_scales = o.uv_scales;
  c.splat_transform = o.splat_transform;
  c.macro_map = o.macro_map;
  c.macro_uv_scale = static_cast<float>(o.macro_uv_scale);
  c.macro_strength = static_cast<float>(o.macro_strength);
  c.normal_fade = o.normal_fade;
  c.hex_tiling = o.hex_tiling;
  c.hex_cell_size = static_cast<float>(o.hex_cell_size);
  c.hex_rotation = rotation;
  c.hex_contrast = static_cast<float>(o.hex_contrast);
  c.hex_offset = {static_cast<float>(o.hex_offset[0]), static_cast<float>(o.hex_offset[1])};
  c.height_blend = o.height_blend;
  c.height_sharpness = static_cast<float>(o.height_sharpness);

  // The water setting must be copied over before the move assignment replaces the old config, and
  // the pointer to a new entry can only be taken after push_back, which may move the vector's
  // storage.
  TerrainNode* entry = find_terrain(s.terrain_nodes, np);
  if (entry) {
    // Re-dressing a chunk keeps its wet band.
    c.water = entry->config.water;
    entry->config = std::move(c);
  } else {
    s.terrain_nodes.push_back({np, std::move(c)});
    entry = &s.terrain_nodes.back();
  }
  s.apply_terrain(*entry);
  s.rebuild_terrain_water_anim();
}

void Pipeline::clear_terrain_splat(const NodePath& np) {
  PipelineState& s = *_state;
  if (np.is_empty() || !find_terrain(s.terrain_nodes, np)) return;
  std::erase_if(s.terrain_nodes, [&](const TerrainNode& e) { return !e.np.is_empty() && e.np == np; });
  if (const auto own = np.get_attrib(AttribKind::shader)) {
    // Takes away the terrain parts only, so other inputs or flags on the node survive at the
    // override they had. An attribute with nothing left is removed altogether.
    auto rest = own_shader_attrib(np)->without_shader();
    for (const char* name : TERRAIN_INPUTS) rest = rest->without_input(name);
    if (rest->is_empty()) {
      np.clear_attrib(AttribKind::shader);
    } else {
      np.set_attrib(rest, own->override);
    }
  }
  s.rebuild_terrain_water_anim();
}

void Pipeline::set_terrain_water(const NodePath& np, std::optional<double> water_z,
                                 const TerrainWaterOptions& o) {
  PipelineState& s = *_state;
  // No water level means removal, which does nothing on a node without terrain, whereas setting a
  // level there throws.
  if (!water_z) {
    clear_terrain_water(np);
    return;
  }
  TerrainNode* entry = np.is_empty() ? nullptr : find_terrain(s.terrain_nodes, np);
  if (!entry)
    throw std::invalid_argument(
        "set_terrain_water: node has no terrain splat config — call set_terrain_splat() first");
  constexpr const char* FN = "set_terrain_water";
  // These checks must precede the clamps: std::max(NaN, 0.0001) returns the NaN, so clamping alone
  // would let it through.
  require_finite(FN, "water_z", *water_z);
  require_finite(FN, "band_m", o.band_m);
  require_finite(FN, "dark", o.dark);
  require_finite(FN, "rough_mult", o.rough_mult);
  require_finite(FN, "sat", o.sat);
  require_finite(FN, "anim_amp", o.anim_amp);
  require_finite(FN, "anim_period", o.anim_period);
  require_finite(FN, "anim_scale", o.anim_scale);
  if (o.anim_phase) require_finite(FN, "anim_phase", *o.anim_phase);

  TerrainWater w;
  static_cast<TerrainWaterOptions&>(w) = o;
  w.water_z = *water_z;
  // Zero and negative values are raised to small positive ones. The period is a divisor in
  // phase_at and the scale one in water2_of.
  w.band_m = std::max(o.band_m, 0.0001);
  w.anim_period = std::max(o.anim_period, 0.001);
  w.anim_scale = std::max(o.anim_scale, 0.001);
  entry->config.water = w;
  s.apply_terrain(*entry);
  s.rebuild_terrain_water_anim();
}

void Pipeline::clear_terrain_water(const NodePath& np) {
  PipelineState& s = *_state;
  TerrainNode* entry = np.is_empty() ? nullptr : find_terrain(s.terrain_nodes, np);
  if (!entry || !entry->config.water) return;
  entry->config.water.reset();
  // Switches to the variant without TERRAIN_WATER first; apply_terrain doesn't remove inputs, so
  // the two water inputs are cleared by hand.
  s.apply_terrain(*entry);
  np.clear_shader_input("u_terrain_water");
  np.clear_shader_input("u_terrain_water2");
  s.rebuild_terrain_water_anim();
}

// Gives the live list, not a copy: later terrain calls change it, and entries whose node has
// become empty stay in it until restamp_terrain.
const std::vector<TerrainNode>& Pipeline::terrain_nodes() const { return _state->terrain_nodes; }

std::vector<NodePath> Pipeline::terrain_water_animated() const {
  std::vector<NodePath> out;
  for (const auto& e : _state->terrain_water_anim) out.push_back(e.first);
  return out;
}

}  // namespace qorlume
