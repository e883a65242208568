#include "render/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/geom.h"
#include "engine/scene/lens.h"
#include "engine/scene/light.h"
#include "util/fs.h"

namespace qorlume {

using engine::AttribEntry;
using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;
using engine::TextureStage;

namespace {

constexpr const char* TAG = "[QorlumeRender] ";
constexpr double BINARY_CUTOFF = 0.5;
constexpr int SKIN_VALVE_OVERRIDE = 2;
constexpr const char* SHADOW_TAG_KEY = "qorlume_shadow";
constexpr const char* SHADOW_TAG_STATE = "shadow";
constexpr int SHADOW_TAG_OVERRIDE = 3;
constexpr int CASTER_OVERRIDE = 1;
constexpr int AUTO_SKINNING_CAP = 240;
constexpr const char* BLOCKLIGHT_COLUMN = "blocklight";
constexpr int SUN_PRIORITY = 1 << 20;
constexpr const char* TASK_NAME = "qorlume_render_update";

// The files of the shaders built here; construction checks that each exists.
constexpr const char* REQUIRED_SHADERS[] = {"qor_pbr.vert", "qor_pbr.frag", "shadow.vert", "shadow.frag"};

bool env_debug() {
  static const bool on = [] {
    const char* v = std::getenv("QORLUME_RENDER_DEBUG");
    return v && *v;
  }();
  return on;
}

std::shared_ptr<const ShaderAttrib> own_shader_attrib(const RenderState::Ptr& state) {
  if (const auto* e = state->get(AttribKind::shader)) return std::static_pointer_cast<const ShaderAttrib>(e->attrib);
  return ShaderAttrib::make_empty();
}

std::shared_ptr<const ShaderAttrib> own_shader_attrib(const NodePath& np) {
  if (const auto e = np.get_attrib(AttribKind::shader)) return std::static_pointer_cast<const ShaderAttrib>(e->attrib);
  return ShaderAttrib::make_empty();
}

// The model node itself first (when it holds geoms), then every geom node below in order.
void collect_geom_nodes(const NodePath& np, std::vector<NodePath>& out) {
  if (np.node()->payload_as<engine::GeomNode>()) out.push_back(np);
  for (const NodePath& c : np.get_children()) collect_geom_nodes(c, out);
}

// The geom's state as the model would draw it, ignoring everything above the model node.
RenderState::Ptr composed_state(const NodePath& model, const NodePath& geom_node, int index) {
  std::vector<engine::Node*> chain;
  for (engine::Node* n = geom_node.node(); n; n = n->parent()) {
    chain.push_back(n);
    if (n == model.node()) break;
  }
  RenderState::Ptr s = RenderState::empty();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) s = s->compose((*it)->state());
  const auto* gn = geom_node.node()->payload_as<engine::GeomNode>();
  return s->compose(gn->get_geom_state(index));
}

engine::GeomNode* geom_node_of(const NodePath& np) {
  return np.is_empty() ? nullptr : np.node()->payload_as<engine::GeomNode>();
}

void write_geom_state(const NodePath& np, int index, RenderState::Ptr state) {
  if (auto* gn = geom_node_of(np); gn && index < gn->get_num_geoms()) gn->set_geom_state(index, std::move(state));
}

// Every (geom node, index) of a model with its composed state.
template <class Fn>
void for_each_geom(const NodePath& model, Fn&& fn) {
  std::vector<NodePath> nodes;
  collect_geom_nodes(model, nodes);
  for (const NodePath& g : nodes) {
    const auto* gn = geom_node_of(g);
    for (int i = 0; i < gn->get_num_geoms(); ++i) fn(g, i, *gn, composed_state(model, g, i));
  }
}

template <class Entry>
Entry* find_entry(std::vector<Entry>& list, const NodePath& np) {
  for (auto& e : list)
    if (!e.model.is_empty() && e.model == np) return &e;
  return nullptr;
}

template <class Entry>
void erase_entry(std::vector<Entry>& list, const NodePath& np) {
  std::erase_if(list, [&](const Entry& e) { return !e.model.is_empty() && e.model == np; });
}

// "use_normal_map" -> "normal", "alpha_mask_cutoff" -> "alpha".
std::string recipe_word(std::string define) {
  std::transform(define.begin(), define.end(), define.begin(), [](unsigned char c) { return std::tolower(c); });
  if (define.starts_with("use_")) define = define.substr(4);
  return define.substr(0, define.find('_'));
}

std::string define_text(const DefineValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "";
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return float_literal(static_cast<float>(*d));
  return std::to_string(std::get<long long>(v));
}

double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

uint32_t mask_of(const CasterMask& mask, bool& has) {
  has = true;
  if (const int* bit = std::get_if<int>(&mask)) {
    if (*bit < 0 || *bit > 31) throw std::invalid_argument("shadow_caster_mask bit index must be 0..31");
    return 1u << *bit;
  }
  if (const BitMask* m = std::get_if<BitMask>(&mask)) return m->bits;
  has = false;
  return 0;
}

}  // namespace

void configure_prc() {
  auto& pages = engine::config_pages();
  std::string lines;
  if (pages.get_words("gl-version").size() < 2) lines += "gl-version 3 2\n";
  lines += "textures-power-2 none\n";
  pages.load_page("qorlume_render", lines);
}

Pipeline::Pipeline(engine::SceneRenderer& scene, engine::TaskManager& tasks, PipelineSettings s)
    : _scene(scene), _tasks(&tasks) {
  // 1. Engine handles and diagnostics.
  render_node = s.render_node.is_empty() ? scene.render : s.render_node;
  window = s.window;
  camera_node = s.camera_node.is_empty() ? scene.camera : s.camera_node;
  debug = s.debug || env_debug();

  // 2. Keywords.
  msaa_samples = s.msaa_samples;
  max_lights = s.max_lights;
  enable_shadows = s.enable_shadows;
  use_normal_maps = s.use_normal_maps;
  use_emission_maps = s.use_emission_maps;
  use_occlusion_maps = s.use_occlusion_maps;
  enable_fog = s.enable_fog;
  exposure = s.exposure;
  shadow_bias = s.shadow_bias;
  shadow_bias_world = s.shadow_bias_world;
  shadow_normal_bias_world = s.shadow_normal_bias_world;
  shadow_filter_size = s.shadow_filter_size;
  if (shadow_filter_size != 1 && shadow_filter_size != 3) {
    std::cout << TAG << "Unsupported shadow_filter_size " << s.shadow_filter_size << ", falling back to 1" << std::endl;
    shadow_filter_size = 1;
  }
  bool has_mask = false;
  const uint32_t mask = mask_of(s.shadow_caster_mask, has_mask);
  if (has_mask) shadow_caster_mask = mask;
  enable_hardware_skinning = s.enable_hardware_skinning;
  calculate_normalmap_blue = s.calculate_normalmap_blue;
  enable_bloom = s.enable_bloom;
  bloom_strength = s.bloom_strength;
  bloom_intensity = s.bloom_intensity;
  bloom_levels = std::clamp(s.bloom_levels, 2, 8);
  tonemap_operator = s.tonemap_operator;
  if (tonemap_operator != "aces" && tonemap_operator != "reinhard" && tonemap_operator != "uncharted2" &&
      tonemap_operator != "hejl_dawson") {
    std::cout << TAG << "Unknown tonemap operator \"" << s.tonemap_operator << "\", falling back to \"aces\""
              << std::endl;
    tonemap_operator = "aces";
  }
  enable_taa = s.enable_taa;
  sun_light_mode = s.sun_light_mode;
  if (sun_light_mode != "uniforms" && sun_light_mode != "directional") {
    std::cout << TAG << "Unknown sun_light_mode \"" << s.sun_light_mode << "\", falling back to \"uniforms\""
              << std::endl;
    sun_light_mode = "uniforms";
  }
  shadow_map_size = s.shadow_map_size;
  enable_log_depth = s.enable_log_depth;
  shadow_texel_snap = s.shadow_texel_snap;
  double_sided_lighting = s.double_sided_lighting;
  enable_atmosphere = s.enable_atmosphere;
  atmo_haze_color = s.atmo_haze_color;
  atmo_sun_haze_color = s.atmo_sun_haze_color;
  atmo_sun_power = s.atmo_sun_power;
  atmo_density = std::max(0.0, s.atmo_density);
  atmo_scale_height = std::max(0.000001, s.atmo_scale_height);
  atmo_base_height = s.atmo_base_height;
  radial_blur_strength = clampd(s.radial_blur_strength, 0.0, 1.0);
  chromatic_aberration_strength = clampd(s.chromatic_aberration_strength, 0.0, 1.0);
  radial_blur_center = s.radial_blur_center;
  _srgb_requested = s.srgb_inputs;
  enable_ssao = s.enable_ssao;
  ao_radius = s.ao_radius;
  ao_intensity = s.ao_intensity;
  ao_bias = s.ao_bias;
  ao_samples = std::clamp(s.ao_samples, 4, 64);
  ao_radius_near = s.ao_radius_near;
  ao_near_band = {s.ao_near_band.x, std::max(s.ao_near_band.y, s.ao_near_band.x + 0.001f)};
  enable_lens_flare = s.enable_lens_flare;
  flare_strength = s.flare_strength;
  enable_spot_exponent = s.enable_spot_exponent;
  enable_visibility_query = s.enable_visibility_query;
  max_visibility_queries = std::clamp(s.max_visibility_queries, 1, 64);
  if (const auto* word = std::get_if<std::string>(&s.max_skinning_bones)) {
    if (*word != "auto") throw std::invalid_argument("max_skinning_bones must be a number or \"auto\"");
    _skinning_auto = true;
    max_skinning_bones = 100;
    int largest = 0;
    for (const auto& a : audit_skinning_budget(false)) largest = std::max(largest, a.joints);
    max_skinning_bones = auto_skinning_size(largest);
  } else {
    max_skinning_bones = std::clamp(std::get<int>(s.max_skinning_bones), 4, 1024);
  }

  // 4. The configured GL version.
  {
    const auto words = engine::config_pages().get_words("gl-version");
    int major = 0, minor = 0;
    if (words.size() >= 2) {
      major = std::atoi(words[0].c_str());
      minor = std::atoi(words[1].c_str());
    }
    if (words.size() < 2 || std::make_pair(major, minor) < std::make_pair(3, 2)) {
      std::cout << TAG << "WARNING: configured gl-version is below 3.2; compatibility contexts are unsupported and "
                << "the pipeline emits GLSL 330 regardless. Put \"gl-version 3 2\" in the engine configuration."
                << std::endl;
    }
  }

  for (const char* file : REQUIRED_SHADERS) {
    const auto path = shaders_folder() / file;
    if (!std::filesystem::is_regular_file(path))
      throw std::runtime_error("render shader file not found: " + util::path_text(path));
  }

  // 5. BRDF table and the empty environment.
  _brdf_lut = engine::Texture::load(util::path_text(textures_folder() / "brdf_lut.png"));
  if (_brdf_lut && _brdf_lut->width() > 1) {
    _brdf_lut->set_wrap(engine::Texture::Wrap::clamp);
    _brdf_lut->min_filter = engine::Texture::Filter::linear;
    _brdf_lut->mag_filter = engine::Texture::Filter::linear;
  } else {
    _brdf_lut = engine::Texture::make_2d("brdf_lut_fallback", 1, 1, engine::Texture::Format::rgb8);
    _brdf_lut->write_texel(0, 0, glm::vec4(1.0f));
    _brdf_lut->set_wrap(engine::Texture::Wrap::clamp);
    _log("No brdf_lut.png — using white fallback");
  }
  _sh_coeffs = std::make_shared<std::vector<glm::vec3>>(9, glm::vec3(0.0f));
  _empty_env = std::make_shared<engine::Texture>("empty_env");
  _empty_env->setup_cube(1, engine::Texture::Format::rgb8);

  // 7. Root defaults: a fallback material so every geom feeds the material inputs.
  render_node.set_antialias(1);
  engine::Material fallback;
  fallback.name = "qorlume-render-fallback";
  render_node.set_material(fallback);

  // 8-9. The sun, then the material shader (which needs the sun mode's define).
  _recompile_pbr();
  if (sun_light_mode == "directional") _create_sun();

  // 10. The post chain is built by its own module; the scene draws straight to the output.
  _setup_tonemapping();

  // 11-12. The initial sun and the no-op values of every declared input.
  update_sun(_last_sun_dir, _last_sun_color);
  render_node.set_shader_input("u_limb_darkening", 0.0f);
  render_node.set_shader_input("u_ambient_scale", 1.0f);
  render_node.set_shader_input("u_env_scale", 1.0f);
  render_node.set_shader_input("u_env_intensity", 1.0f);
  render_node.set_shader_input("u_env_yaw", glm::vec2(1.0f, 0.0f));
  render_node.set_shader_input("u_atmo_scale", 1.0f);
  render_node.set_shader_input("u_emission_factor", glm::vec3(1.0f));
  render_node.set_shader_input("u_uv_transform", glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
  render_node.set_shader_input("u_irradiance_factor", glm::vec3(1.0f));
  render_node.set_shader_input("u_node_irradiance", glm::vec3(0.0f));
  render_node.set_shader_input("u_debug_lighting", 0.0f);
  render_node.set_shader_input("u_probe_shadow_world_mat", glm::mat4(1.0f));
  render_node.set_shader_input("u_probe_uvref", glm::vec3(0.5f));
  render_node.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + 2.0f));
  render_node.set_shader_input("camera_world_position", camera_node.get_pos(render_node));

  // 14. The per-frame step follows the game's task (sort 5).
  _tasks->add(TASK_NAME, 49, [this] {
    _update();
    return engine::TaskStatus::cont;
  });
  _task_added = true;

  // 15-16.
  if (_srgb_requested) set_srgb_inputs(true);
  if (enable_bloom) {
    _log("Pipeline initialized (bloom=ON strength=" + general_number(bloom_strength) +
         " intensity=" + general_number(bloom_intensity) + " levels=" + std::to_string(bloom_levels) +
         ", tonemap=" + tonemap_operator + ", glsl=330)");
  } else {
    _log("Pipeline initialized (bloom=OFF, tonemap=" + tonemap_operator + ", glsl=330)");
  }
}

Pipeline::~Pipeline() {
  if (_task_added) _tasks->remove(TASK_NAME);
}

void Pipeline::_log(const std::string& line) const {
  if (debug) std::cout << TAG << line << std::endl;
}

Defines Pipeline::pbr_defines() const {
  return {
      {"MAX_LIGHTS", static_cast<long long>(max_lights)},
      {"USE_NORMAL_MAP", use_normal_maps},
      {"USE_EMISSION_MAP", use_emission_maps},
      {"ENABLE_SHADOWS", enable_shadows},
      {"ENABLE_FOG", enable_fog},
      {"USE_OCCLUSION_MAP", use_occlusion_maps},
      {"ENABLE_SKINNING", enable_hardware_skinning},
      {"MAX_SKINNING_BONES", static_cast<long long>(max_skinning_bones)},
      {"CALC_NORMAL_Z", calculate_normalmap_blue},
      {"SUN_FROM_LIGHTSOURCE", sun_light_mode == "directional"},
      {"LOG_DEPTH", enable_log_depth},
      {"SHADOW_FILTER_SIZE", static_cast<long long>(shadow_filter_size)},
      {"ENABLE_ATMOSPHERE", enable_atmosphere},
      {"DOUBLE_SIDED_LIGHTING", double_sided_lighting},
      {"SPOT_EXPONENT", enable_spot_exponent},
  };
}

// --- compile and recompile ---

void Pipeline::_recompile_pbr() {
  // Everything that can fail comes first, so a failure leaves the compiled state as it was.
  const std::string vs = util::read_text(shaders_folder() / "qor_pbr.vert");
  const std::string fs = util::read_text(shaders_folder() / "qor_pbr.frag");
  Defines defines = pbr_defines();
  set_define(defines, "p3d_TextureBaseColor", std::string("p3d_TextureModulate"));
  set_define(defines, "p3d_TextureMetalRoughness", std::string("p3d_TextureSelector"));
  auto shader = engine::Shader::make("qor_pbr", preprocess_shader(vs, defines), preprocess_shader(fs, defines));

  _pbr_vertex_text = vs;
  _pbr_fragment_text = fs;
  _pbr_shader = shader;
  const auto own = render_node.get_attrib(AttribKind::shader);
  auto attrib = own_shader_attrib(render_node)->with_shader(shader);
  if (enable_hardware_skinning) attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, true);
  render_node.set_attrib(attrib, own ? own->override : 0);

  _push_bias_inputs();
  _push_env_inputs();
  _push_haze_inputs();
  _restamp_all();
}

template <class T>
void Pipeline::_recompile_change(T& field, T value) {
  if (field == value) return;
  T old = field;
  field = std::move(value);
  try {
    _recompile_pbr();
  } catch (...) {
    field = std::move(old);
    throw;
  }
}

template <class T>
void Pipeline::_rebuild_change(T& field, T value) {
  if (field == value) return;
  T old = field;
  field = std::move(value);
  try {
    _setup_tonemapping();
  } catch (...) {
    field = std::move(old);
    _setup_tonemapping();
    throw;
  }
}

void Pipeline::_setup_tonemapping() {
  // The HDR post chain hooks in here once it exists; until then the scene renders straight
  // to the window.
}

void Pipeline::set_enable_bloom(bool enabled) { _rebuild_change(enable_bloom, enabled); }
void Pipeline::set_enable_taa(bool enabled) { _rebuild_change(enable_taa, enabled); }
void Pipeline::set_enable_ssao(bool enabled) { _rebuild_change(enable_ssao, enabled); }
void Pipeline::set_enable_lens_flare(bool enabled) { _rebuild_change(enable_lens_flare, enabled); }
void Pipeline::set_enable_visibility_query(bool enabled) { _rebuild_change(enable_visibility_query, enabled); }

std::shared_ptr<engine::Shader> Pipeline::_compile_variant(const std::string& label, const Defines& extra) {
  Defines defines = pbr_defines();
  for (const auto& [name, value] : extra) set_define(defines, name, value);
  set_define(defines, "p3d_TextureBaseColor", std::string("p3d_TextureModulate"));
  set_define(defines, "p3d_TextureMetalRoughness", std::string("p3d_TextureSelector"));
  return engine::Shader::make(label, preprocess_shader(_pbr_vertex_text, defines),
                              preprocess_shader(_pbr_fragment_text, defines));
}

void Pipeline::_restamp_all() {
  _pbr_variant_recipes.clear();
  // Glass: shader only; the transparency stays.
  _glass_cache.reset();
  std::erase_if(_glass_nodes, [](const GlassEntry& e) { return e.np.is_empty(); });
  for (const auto& e : _glass_nodes) _stamp_glass(e.np);
  // Alpha masks from their saved states.
  _mask_cache.clear();
  std::erase_if(_alpha_mask_entries, [](const MaskEntry& e) { return e.model.is_empty(); });
  for (const auto& e : _alpha_mask_entries)
    for (const auto& g : e.geoms) _stamp_mask(g, e.instanced);
  // Detail maps, with the valves trued up.
  _detail_cache.clear();
  std::erase_if(_detail_map_entries, [](const DetailEntry& e) { return e.model.is_empty(); });
  _detail_full_refresh();
  // Vertex irradiance last: it composes over the stamps restored above.
  _irradiance_cache.clear();
  _irradiance_shaders.clear();
  std::erase_if(_vertex_irradiance_entries, [](const IrradianceEntry& e) { return e.model.is_empty(); });
  for (const auto& e : _vertex_irradiance_entries)
    for (const auto& g : e.geoms)
      if (!g.geom_node.is_empty()) _stamp_irradiance(g);
}

// --- glass ---

std::shared_ptr<engine::Shader> Pipeline::_glass_shader() {
  if (!_glass_cache) _glass_cache = _compile_variant("qor_pbr_glass", {{"GLASS", true}});
  return _glass_cache;
}

void Pipeline::_stamp_glass(const NodePath& np) {
  np.set_attrib(own_shader_attrib(np)->with_shader(_glass_shader()), 0);
}

void Pipeline::set_glass(const NodePath& np, bool enabled) {
  if (np.is_empty()) return;
  auto it = std::find_if(_glass_nodes.begin(), _glass_nodes.end(), [&](const GlassEntry& e) { return e.np == np; });
  if (!enabled) {
    if (it == _glass_nodes.end()) return;
    const GlassEntry e = *it;
    _glass_nodes.erase(it);
    // Back to the node's own shader choice; inputs and flags set meanwhile stay.
    auto rest = own_shader_attrib(np)->without_shader();
    int override = 0;
    if (e.shader) {
      const auto* before = static_cast<const ShaderAttrib*>(e.shader->attrib.get());
      if (before->has_shader()) rest = rest->with_shader(before->shader());
      if (before->is_shader_off()) rest = rest->with_shader_off();
      override = e.shader->override;
    }
    if (rest->is_empty() && !e.shader) {
      np.clear_attrib(AttribKind::shader);
    } else {
      np.set_attrib(rest, override);
    }
    if (e.transparency) {
      np.set_attrib(e.transparency->attrib, e.transparency->override);
    } else {
      np.clear_transparency();
    }
    return;
  }
  if (it == _glass_nodes.end())
    _glass_nodes.push_back({np, np.get_attrib(AttribKind::transparency), np.get_attrib(AttribKind::shader)});
  _stamp_glass(np);
  // Outranks the alpha blending the model loader puts on geoms.
  np.set_transparency(engine::TransparencyMode::premultiplied, 1);
}

// --- alpha masks ---

std::shared_ptr<engine::Shader> Pipeline::_alpha_mask_shader(double cutoff, bool instanced) {
  const std::string literal = float_literal(static_cast<float>(cutoff));
  auto& slot = _mask_cache[{literal, instanced}];
  if (!slot) {
    Defines extra{{"ALPHA_MASK", true}, {"ALPHA_MASK_CUTOFF", literal}};
    if (instanced) extra.emplace_back("INSTANCING", true);
    slot = _compile_variant("qor_pbr_alpha_mask_" + general_number(static_cast<float>(cutoff)) + (instanced ? "_inst" : ""), extra);
    _pbr_variant_recipes[slot.get()] = extra;
  }
  return slot;
}

void Pipeline::_stamp_mask(const MaskGeom& g, bool instanced) {
  if (g.geom_node.is_empty()) return;
  auto attrib = own_shader_attrib(g.saved)->with_shader(_alpha_mask_shader(g.cutoff, instanced));
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
}

int Pipeline::apply_alpha_masks(const NodePath& model, bool enabled, bool instanced) {
  if (model.is_empty()) return 0;
  MaskEntry* entry = find_entry(_alpha_mask_entries, model);
  if (!enabled) {
    if (!entry) return 0;
    const MaskEntry e = *entry;
    erase_entry(_alpha_mask_entries, model);
    for (const auto& g : e.geoms) _restore_under_irradiance(g);
    return static_cast<int>(e.geoms.size());
  }
  if (entry) {
    if (entry->instanced != instanced) {
      entry->instanced = instanced;
      for (const auto& g : entry->geoms) _stamp_mask(g, instanced);
    }
    return static_cast<int>(entry->geoms.size());
  }
  MaskEntry fresh{model, {}, instanced};
  for_each_geom(model, [&](const NodePath& g, int i, const engine::GeomNode& gn, const RenderState::Ptr& s) {
    std::optional<double> cutoff;
    const auto* tr = s->get_attrib<engine::TransparencyAttrib>();
    if (tr && tr->value == engine::TransparencyMode::binary) {
      cutoff = BINARY_CUTOFF;
    } else if (const auto* at = s->get_attrib<engine::AlphaTestAttrib>(); at && at->value.reference > 0.0f) {
      cutoff = at->value.reference;
    }
    if (!cutoff) return;
    MaskGeom mg;
    mg.geom_node = g;
    mg.index = i;
    mg.saved = gn.get_geom_state(i);
    mg.cutoff = *cutoff;
    fresh.geoms.push_back(mg);
  });
  for (const auto& g : fresh.geoms) _stamp_mask(g, instanced);
  const int n = static_cast<int>(fresh.geoms.size());
  if (n > 0) _alpha_mask_entries.push_back(std::move(fresh));
  return n;
}

// --- detail maps and skinning valves ---

std::shared_ptr<engine::Shader> Pipeline::_detail_shader(bool normal, bool occlusion) {
  auto& slot = _detail_cache[{normal, occlusion}];
  if (!slot) {
    Defines extra;
    if (normal) extra.emplace_back("USE_NORMAL_MAP", true);
    if (occlusion) extra.emplace_back("USE_OCCLUSION_MAP", true);
    slot = _compile_variant(std::string("qor_pbr_detail") + (normal ? "_n" : "") + (occlusion ? "_o" : ""), extra);
    _pbr_variant_recipes[slot.get()] = extra;
  }
  return slot;
}

std::optional<NodePath> Pipeline::_stamp_detail(const DetailGeom& g) {
  if (g.geom_node.is_empty()) return std::nullopt;
  auto attrib = own_shader_attrib(g.saved)->with_shader(_detail_shader(g.normal, g.occlusion));
  const Valve* inner = nullptr;
  for (const Valve& v : _skinning_valves) {
    if (v.np.is_empty() || !(v.np == g.geom_node || v.np.is_ancestor_of(g.geom_node))) continue;
    if (!inner || inner->np.is_ancestor_of(v.np)) inner = &v;
  }
  if (!inner) {
    write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
    return std::nullopt;
  }
  // At the valve's own override the two attributes merge, so the variant and the flag both hold.
  if (inner->flag) attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, *inner->flag);
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, SKIN_VALVE_OVERRIDE));
  return inner->np;
}

int Pipeline::set_detail_maps(const NodePath& model, bool enabled, bool normal, bool occlusion) {
  if (model.is_empty()) return 0;
  DetailEntry* entry = find_entry(_detail_map_entries, model);
  auto restore = [this](const DetailEntry& e) {
    for (const auto& g : e.geoms) _restore_under_irradiance(g);
  };
  if (!enabled) {
    if (!entry) return 0;
    const DetailEntry e = *entry;
    erase_entry(_detail_map_entries, model);
    restore(e);
    if (!_skinning_valves.empty() || !_detail_tagged_valves.empty()) _detail_full_refresh();
    return static_cast<int>(e.geoms.size());
  }
  const bool reconfigure = entry != nullptr;
  if (entry) {
    if (entry->normal == normal && entry->occlusion == occlusion) return static_cast<int>(entry->geoms.size());
    const DetailEntry e = *entry;
    erase_entry(_detail_map_entries, model);
    restore(e);
  }
  DetailEntry fresh{model, {}, normal, occlusion};
  for_each_geom(model, [&](const NodePath& g, int i, const engine::GeomNode& gn, const RenderState::Ptr& s) {
    if (const auto* sa = s->get_attrib<ShaderAttrib>(); sa && sa->choice() != ShaderAttrib::Choice::inherit) return;
    const auto* tex = s->get_attrib<engine::TextureAttrib>();
    if (!tex) return;
    bool has_normal = false, has_orm = false;
    for (const auto& te : tex->entries()) {
      if (!te.texture) continue;
      const auto mode = te.stage->mode();
      has_normal |= mode == TextureStage::Mode::normal || mode == TextureStage::Mode::normal_height;
      has_orm |= mode == TextureStage::Mode::selector || mode == TextureStage::Mode::occlusion_metallic_roughness;
    }
    DetailGeom dg;
    dg.normal = normal && has_normal && gn.get_geom(i)->vertex_data()->has_column("tangent");
    dg.occlusion = occlusion && has_orm;
    if (!dg.normal && !dg.occlusion) return;
    dg.geom_node = g;
    dg.index = i;
    dg.saved = gn.get_geom_state(i);
    fresh.geoms.push_back(dg);
  });
  const int n = static_cast<int>(fresh.geoms.size());
  if (n == 0) {
    if (reconfigure) _detail_full_refresh();
    return 0;
  }
  _detail_map_entries.push_back(std::move(fresh));
  if (reconfigure) {
    _detail_full_refresh();
    return n;
  }
  // Append-only: only this model's geoms are stamped.
  bool newly_tagged = false;
  for (const auto& g : _detail_map_entries.back().geoms) {
    const auto valve = _stamp_detail(g);
    if (!valve) continue;
    if (std::find(_detail_tagged_valves.begin(), _detail_tagged_valves.end(), *valve) != _detail_tagged_valves.end())
      continue;
    valve->set_tag(SHADOW_TAG_KEY, SHADOW_TAG_STATE);
    _detail_tagged_valves.push_back(*valve);
    newly_tagged = true;
  }
  if (newly_tagged) _true_up_caster_tags();
  return n;
}

void Pipeline::_detail_full_refresh() {
  if (_detail_map_entries.empty() && _detail_tagged_valves.empty() && _skinning_valves.empty()) return;
  std::erase_if(_skinning_valves, [](const Valve& v) { return v.np.is_empty(); });
  std::vector<NodePath> used;
  for (const auto& e : _detail_map_entries) {
    if (e.model.is_empty()) continue;
    for (const auto& g : e.geoms) {
      const auto valve = _stamp_detail(g);
      if (valve && std::find(used.begin(), used.end(), *valve) == used.end()) used.push_back(*valve);
    }
  }
  for (const NodePath& v : _detail_tagged_valves)
    if (!v.is_empty() && std::find(used.begin(), used.end(), v) == used.end()) v.clear_tag(SHADOW_TAG_KEY);
  for (const NodePath& v : used) v.set_tag(SHADOW_TAG_KEY, SHADOW_TAG_STATE);
  _detail_tagged_valves = std::move(used);
  _true_up_caster_tags();
}

void Pipeline::_true_up_caster_tags() {
  _shadow_tag_active = !_detail_tagged_valves.empty();
  if (!enable_shadows) return;
  for (const NodePath& cam_np : _shadow_cameras()) {
    auto* cam = engine::camera_of(cam_np);
    if (_shadow_tag_active) {
      cam->tag_state_key = SHADOW_TAG_KEY;
      cam->set_tag_state(SHADOW_TAG_STATE, RenderState::make(ShaderAttrib::make(_shadow_shader()), SHADOW_TAG_OVERRIDE));
    } else {
      cam->clear_tag_state(SHADOW_TAG_STATE);
      cam->tag_state_key.clear();
    }
  }
}

void Pipeline::set_hardware_skinning(const NodePath& np, bool enabled) {
  if (np.is_empty()) return;
  np.set_attrib(own_shader_attrib(np)->with_flag(ShaderAttrib::F_hardware_skinning, enabled), SKIN_VALVE_OVERRIDE);
  std::erase_if(_skinning_valves, [&](const Valve& v) { return v.np == np; });
  _skinning_valves.push_back({np, enabled});
  _detail_full_refresh();
}

void Pipeline::clear_hardware_skinning(const NodePath& np) {
  if (np.is_empty()) return;
  bool residue = false;
  if (np.has_attrib(AttribKind::shader)) {
    const auto rest = own_shader_attrib(np)->without_flag(ShaderAttrib::F_hardware_skinning);
    if (rest->is_empty()) {
      np.clear_attrib(AttribKind::shader);
    } else {
      np.set_attrib(rest, SKIN_VALVE_OVERRIDE);
      residue = true;
    }
  }
  std::erase_if(_skinning_valves, [&](const Valve& v) { return v.np == np; });
  // A residue stays a flagless valve so that detail stamps below keep riding at its override.
  if (residue) _skinning_valves.push_back({np, std::nullopt});
  _detail_full_refresh();
}

// --- vertex irradiance ---

std::shared_ptr<engine::Shader> Pipeline::_irradiance_shader(const RecipeKey& key) {
  auto& slot = _irradiance_cache[key];
  if (!slot) {
    std::string label = "qor_pbr_virr";
    Defines extra;
    for (const auto& [name, value] : key) {
      label += "_" + recipe_word(name);
      if (value == "true") {
        extra.emplace_back(name, true);
      } else {
        extra.emplace_back(name, value);
      }
    }
    extra.emplace_back("VERTEX_IRRADIANCE", true);
    slot = _compile_variant(label, extra);
    _irradiance_shaders.push_back(slot.get());
  }
  return slot;
}

void Pipeline::_restore_under_irradiance(const GeomSlot& g) {
  if (g.geom_node.is_empty()) return;
  write_geom_state(g.geom_node, g.index, g.saved);
  // An irradiance stamp on top saved the variant being removed; it now covers the restored
  // state instead, so that its own opt-out also comes back exactly.
  for (auto& e : _vertex_irradiance_entries) {
    for (auto& ig : e.geoms) {
      if (ig.index != g.index || ig.geom_node.is_empty() || !(ig.geom_node == g.geom_node)) continue;
      ig.saved = g.saved;
      ig.key.clear();
      const auto sa = own_shader_attrib(g.saved);
      if (sa->has_shader()) {
        const auto recipe = _pbr_variant_recipes.find(sa->shader().get());
        if (recipe != _pbr_variant_recipes.end())
          for (const auto& [name, value] : recipe->second) ig.key.emplace_back(name, define_text(value));
        std::sort(ig.key.begin(), ig.key.end());
      }
      _stamp_irradiance(ig);
    }
  }
}

void Pipeline::_stamp_irradiance(const IrradianceGeom& g) {
  auto attrib = own_shader_attrib(g.saved)->with_shader(_irradiance_shader(g.key));
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
}

int Pipeline::set_vertex_irradiance(const NodePath& model, bool enabled) {
  std::erase_if(_vertex_irradiance_entries, [](const IrradianceEntry& e) { return e.model.is_empty(); });
  if (model.is_empty()) return 0;
  IrradianceEntry* entry = find_entry(_vertex_irradiance_entries, model);
  if (!enabled) {
    if (!entry) return 0;
    const IrradianceEntry e = *entry;
    erase_entry(_vertex_irradiance_entries, model);
    for (const auto& g : e.geoms)
      if (!g.geom_node.is_empty()) write_geom_state(g.geom_node, g.index, g.saved);
    return static_cast<int>(e.geoms.size());
  }
  if (entry) return static_cast<int>(entry->geoms.size());
  IrradianceEntry fresh{model, {}};
  for_each_geom(model, [&](const NodePath& g, int i, const engine::GeomNode& gn, const RenderState::Ptr& s) {
    if (!gn.get_geom(i)->vertex_data()->has_column(BLOCKLIGHT_COLUMN)) return;
    RecipeKey key;
    const auto* sa = s->get_attrib<ShaderAttrib>();
    if (sa && sa->has_shader()) {
      const engine::Shader* shader = sa->shader().get();
      if (std::find(_irradiance_shaders.begin(), _irradiance_shaders.end(), shader) != _irradiance_shaders.end())
        return;
      const auto recipe = _pbr_variant_recipes.find(shader);
      // Glass, foreign shaders and the like keep their own shading.
      if (recipe == _pbr_variant_recipes.end()) return;
      for (const auto& [name, value] : recipe->second) key.emplace_back(name, define_text(value));
      std::sort(key.begin(), key.end());
    } else if (sa && sa->is_shader_off()) {
      return;
    }
    IrradianceGeom ig;
    ig.geom_node = g;
    ig.index = i;
    ig.saved = gn.get_geom_state(i);
    ig.key = std::move(key);
    fresh.geoms.push_back(std::move(ig));
  });
  for (const auto& g : fresh.geoms) _stamp_irradiance(g);
  const int n = static_cast<int>(fresh.geoms.size());
  if (n > 0) _vertex_irradiance_entries.push_back(std::move(fresh));
  return n;
}

void Pipeline::set_irradiance_scale(const NodePath& np, float grey) { set_irradiance_scale(np, glm::vec3(grey)); }
void Pipeline::set_irradiance_scale(const NodePath& np, const glm::vec3& rgb) {
  np.set_shader_input("u_irradiance_factor", rgb);
}
void Pipeline::clear_irradiance_scale(const NodePath& np) { np.clear_shader_input("u_irradiance_factor"); }
void Pipeline::set_node_irradiance(const NodePath& np, const glm::vec3& rgb) {
  np.set_shader_input("u_node_irradiance", rgb);
}
void Pipeline::clear_node_irradiance(const NodePath& np) { np.clear_shader_input("u_node_irradiance"); }

// --- skinning palette ---

int Pipeline::auto_skinning_size(int largest_joints) {
  int n = std::max(largest_joints, 100);
  n = (n + 31) / 32 * 32;
  return std::min(n, AUTO_SKINNING_CAP);
}

std::vector<Pipeline::SkinAudit> Pipeline::audit_skinning_budget(bool warn) {
  // The engine has no skinned characters yet, so the scene holds no rig to count; the
  // warning below is what a rig over budget will print.
  std::vector<SkinAudit> out;
  if (warn) {
    for (const auto& a : out) {
      if (a.fits) continue;
      std::cout << TAG << "Character \"" << a.name << "\" has " << a.joints << " joints > palette "
                << max_skinning_bones << " — skin will render corrupted. Raise max_skinning_bones (or \"auto\"), "
                << "or reduce the rig; >" << AUTO_SKINNING_CAP << " needs the texture-palette engine path (queued)."
                << std::endl;
    }
  }
  return out;
}

void Pipeline::set_max_skinning_bones(const SkinningBones& count) {
  int size = 0;
  bool automatic = false;
  if (const auto* word = std::get_if<std::string>(&count)) {
    if (*word != "auto") throw std::invalid_argument("max_skinning_bones must be a number or \"auto\"");
    automatic = true;
    int largest = 0;
    for (const auto& a : audit_skinning_budget(false)) largest = std::max(largest, a.joints);
    size = auto_skinning_size(largest);
  } else {
    size = std::clamp(std::get<int>(count), 4, 1024);
  }
  _skinning_auto = automatic;
  if (size == max_skinning_bones) return;
  _recompile_change(max_skinning_bones, size);
  if (enable_shadows) {
    _shadow_cache.reset();
    for (const NodePath& cam_np : _shadow_cameras()) {
      auto* cam = engine::camera_of(cam_np);
      cam->set_initial_state(cam->initial_state()->without(AttribKind::shader));
    }
  }
}

std::vector<Pipeline::SkinAudit> Pipeline::refresh_skinning_budget() {
  if (_skinning_auto) set_max_skinning_bones(std::string("auto"));
  return audit_skinning_budget(true);
}

// --- sun ---

void Pipeline::_create_sun() {
  if (!sun_light_np.is_empty()) return;
  sun_light_np = engine::make_light(render_node, "qorlume_sun", engine::Light::Type::directional);
  auto* light = engine::light_of(sun_light_np);
  light->priority = SUN_PRIORITY;
  light->color = glm::vec4(_last_sun_color, 1.0f);
  render_node.set_light(sun_light_np);
  auto lens = std::make_unique<engine::OrthographicLens>();
  sun_shadow_camera = engine::make_camera(sun_light_np, "qorlume_sun_shadow", std::move(lens));
  engine::camera_of(sun_shadow_camera)->scene = render_node;
  _apply_caster_mask();
  // A frustum set before the sun existed applies now.
  set_shadow_extent(_shadow_extent, _shadow_depth);
  _set_sun_shadows(enable_shadows);
}

void Pipeline::_destroy_sun() {
  if (sun_light_np.is_empty()) return;
  render_node.clear_light(sun_light_np);
  sun_light_np.remove_node();
  sun_light_np = NodePath();
  sun_shadow_camera = NodePath();
}

void Pipeline::_set_sun_shadows(bool on) {
  if (sun_shadow_camera.is_empty()) return;
  auto* cam = engine::camera_of(sun_shadow_camera);
  cam->active = on;
  if (on) {
    set_shadow_extent(_shadow_extent, _shadow_depth);
  } else {
    cam->set_initial_state(RenderState::empty());
    cam->tag_state_key.clear();
    cam->clear_tag_state(SHADOW_TAG_STATE);
  }
}

void Pipeline::set_shadow_extent(float radius, std::optional<float> depth, std::optional<glm::vec3> center) {
  _shadow_extent = radius;
  if (depth) _shadow_depth = *depth;
  if (center) _shadow_center = *center;
  _push_bias_inputs();
  if (sun_light_np.is_empty()) return;
  _place_sun();
  auto* lens = engine::camera_of(sun_shadow_camera)->lens_as<engine::OrthographicLens>();
  lens->set_film_size({2.0f * radius, 2.0f * radius});
  lens->set_near_far(-_shadow_depth / 2.0f, _shadow_depth / 2.0f);
  _push_probe_matrix();
}

void Pipeline::_place_sun() {
  glm::vec3 c = _shadow_center;
  if (shadow_texel_snap && shadow_map_size > 0) {
    const float texel = 2.0f * _shadow_extent / static_cast<float>(shadow_map_size);
    if (texel > 0.0f) {
      const glm::quat q = sun_light_np.get_quat(render_node);
      for (const glm::vec3 axis : {q * glm::vec3(1, 0, 0), q * glm::vec3(0, 0, 1)}) {
        const float offs = glm::dot(c, axis);
        // nearbyint rounds ties to the even multiple.
        c += axis * (std::nearbyint(offs / texel) * texel - offs);
      }
    }
  }
  sun_light_np.set_pos(render_node, c);
}

void Pipeline::_push_probe_matrix() {
  if (sun_light_np.is_empty()) return;
  const auto* cam = engine::camera_of(sun_shadow_camera);
  glm::mat4 bias(0.5f);
  bias[3] = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
  const glm::mat4 m = bias * cam->lens().projection() * glm::inverse(sun_light_np.get_mat(render_node));
  render_node.set_shader_input("u_probe_shadow_world_mat", m);
}

void Pipeline::_push_bias_inputs() {
  const double depth = std::max(static_cast<double>(_shadow_depth), 1e-6);
  const double bias = shadow_bias_world ? *shadow_bias_world / depth : shadow_bias;
  render_node.set_shader_input("global_shadow_bias", static_cast<float>(bias));
  render_node.set_shader_input("u_shadow_normal_bias", static_cast<float>(shadow_normal_bias_world / depth));
  render_node.set_shader_input("u_shadow_texel", 1.0f / static_cast<float>(std::max(shadow_map_size, 1)));
}

void Pipeline::_push_env_inputs() {
  render_node.set_shader_input("sh_coeffs", _sh_coeffs);
  render_node.set_shader_input("brdf_lut", _brdf_lut);
  render_node.set_shader_input("filtered_env_map", _empty_env);
  render_node.set_shader_input("max_reflection_lod", 0.0f);
}

void Pipeline::_push_haze_inputs() {
  render_node.set_shader_input("u_atmo_haze_color", atmo_haze_color);
  render_node.set_shader_input("u_atmo_sun_haze_color", atmo_sun_haze_color.value_or(atmo_haze_color));
  render_node.set_shader_input("u_atmo_sun_power", static_cast<float>(atmo_sun_power));
  render_node.set_shader_input("u_atmo_density", static_cast<float>(atmo_density));
  render_node.set_shader_input("u_atmo_inv_scale_height", static_cast<float>(1.0 / atmo_scale_height));
  render_node.set_shader_input("u_atmo_base_height", static_cast<float>(atmo_base_height));
}

void Pipeline::update_sun(const glm::vec3& sun_dir_world, const glm::vec3& sun_color) {
  _last_sun_dir = sun_dir_world;
  _last_sun_color = sun_color;
  if (sun_light_mode == "directional" && !sun_light_np.is_empty()) {
    const glm::vec3 travel = -sun_dir_world;
    if (glm::length(travel) > 0.0f) {
      const glm::vec3 t = glm::normalize(travel);
      const float h = glm::degrees(std::atan2(-t.x, t.y));
      const float p = glm::degrees(std::atan2(t.z, std::sqrt(t.x * t.x + t.y * t.y)));
      sun_light_np.set_hpr(render_node, {h, p, 0.0f});
    }
    engine::light_of(sun_light_np)->color = glm::vec4(sun_color, 1.0f);
    if (shadow_texel_snap) _place_sun();
    _push_probe_matrix();
  }
  render_node.set_shader_input("u_sun_dir_world", sun_dir_world);
  render_node.set_shader_input("u_sun_color", sun_color);
  render_node.set_shader_input("u_sun_dir_x", sun_dir_world.x);
  render_node.set_shader_input("u_sun_dir_y", sun_dir_world.y);
  render_node.set_shader_input("u_sun_dir_z", sun_dir_world.z);
}

void Pipeline::set_sun_light_mode(const std::string& mode) {
  if (mode != "uniforms" && mode != "directional") {
    std::cout << TAG << "Unknown sun_light_mode \"" << mode << "\", ignoring" << std::endl;
    return;
  }
  if (mode == sun_light_mode) return;
  _recompile_change(sun_light_mode, mode);
  if (mode == "directional") {
    _create_sun();
  } else {
    _destroy_sun();
  }
  update_sun(_last_sun_dir, _last_sun_color);
}

void Pipeline::set_enable_shadows(bool enabled) {
  if (enabled == enable_shadows) return;
  _recompile_change(enable_shadows, enabled);
  _set_sun_shadows(enabled);
  if (enabled) _true_up_caster_tags();
}

void Pipeline::set_shadow_texel_snap(bool enabled) {
  shadow_texel_snap = enabled;
  if (!sun_light_np.is_empty()) {
    _place_sun();
    _push_probe_matrix();
  }
}

void Pipeline::set_shadow_bias(double value, bool world_units) {
  if (world_units) {
    shadow_bias_world = value;
  } else {
    shadow_bias = value;
    shadow_bias_world.reset();
  }
  _push_bias_inputs();
}

void Pipeline::set_shadow_normal_bias(double world_units) {
  shadow_normal_bias_world = world_units;
  _push_bias_inputs();
}

void Pipeline::set_shadow_filter_size(int size) {
  if (size != 1 && size != 3) {
    std::cout << TAG << "Unsupported shadow filter size " << size << ", ignoring" << std::endl;
    return;
  }
  _recompile_change(shadow_filter_size, size);
}

void Pipeline::_apply_caster_mask() {
  if (sun_shadow_camera.is_empty()) return;
  const uint32_t mask = shadow_caster_mask.value_or(engine::ALL_CAMERAS);
  const uint32_t cleared = mask & ~((1u << VIEWMODEL_BIT) | (1u << ORBITAL_HIDE_BIT));
  uint32_t used = cleared;
  if (cleared == 0) {
    std::cout << TAG
              << "shadow_caster_mask uses only bits 29/30, which are reserved for pipeline overlay/viewmodel "
                 "geometry — pick another bit"
              << std::endl;
    used = mask;
  }
  engine::camera_of(sun_shadow_camera)->camera_mask = used;
}

void Pipeline::set_shadow_caster_mask(const CasterMask& mask) {
  bool has = false;
  const uint32_t bits = mask_of(mask, has);
  shadow_caster_mask = has ? std::optional<uint32_t>(bits) : std::nullopt;
  _apply_caster_mask();
}

void Pipeline::exclude_from_shadows(const NodePath& np) {
  if (!shadow_caster_mask)
    throw std::invalid_argument(
        "exclude_from_shadows needs a shadow_caster_mask: pass shadow_caster_mask=<free bit index> to init() or "
        "call set_shadow_caster_mask() first");
  np.hide(*shadow_caster_mask);
}

void Pipeline::include_in_shadows(const NodePath& np) {
  if (!shadow_caster_mask) throw std::invalid_argument("shadow_caster_mask is not configured");
  np.show(*shadow_caster_mask);
}

int Pipeline::set_srgb_inputs(bool enabled) {
  using Format = engine::Texture::Format;
  if (!enabled) {
    if (!_srgb_inputs) return 0;
    _srgb_inputs = false;
    const int n = static_cast<int>(_srgb_converted.size());
    for (auto& [tex, format] : _srgb_converted) tex->set_format(static_cast<Format>(format));
    _srgb_converted.clear();
    _log("srgb_inputs off: " + std::to_string(n) + " texture formats restored");
    return n;
  }
  const bool first = !_srgb_inputs;
  _srgb_inputs = true;
  int count = 0;
  auto convert_state = [&](const RenderState::Ptr& state) {
    const auto* tex = state->get_attrib<engine::TextureAttrib>();
    if (!tex) return;
    for (const auto& e : tex->entries()) {
      const auto mode = e.stage->mode();
      if (!e.texture || (mode != TextureStage::Mode::modulate && mode != TextureStage::Mode::emission)) continue;
      const Format f = e.texture->format();
      if (f != Format::rgb8 && f != Format::rgba8) continue;
      _srgb_converted.emplace_back(e.texture, static_cast<int>(f));
      e.texture->set_format(f == Format::rgb8 ? Format::srgb8 : Format::srgb8_alpha8);
      ++count;
    }
  };
  std::vector<NodePath> stack{render_node};
  while (!stack.empty()) {
    const NodePath np = stack.back();
    stack.pop_back();
    convert_state(np.get_state());
    // Loaded models keep their textures on geom states.
    if (const auto* gn = geom_node_of(np))
      for (int i = 0; i < gn->get_num_geoms(); ++i) convert_state(gn->get_geom_state(i));
    for (const NodePath& c : np.get_children()) stack.push_back(c);
  }
  if (first || count > 0) _log("srgb_inputs: " + std::to_string(count) + " textures converted to sRGB formats");
  return count;
}

void Pipeline::set_enable_log_depth(bool enabled) { _recompile_change(enable_log_depth, enabled); }
void Pipeline::set_double_sided_lighting(bool enabled) { _recompile_change(double_sided_lighting, enabled); }
void Pipeline::set_enable_spot_exponent(bool enabled) { _recompile_change(enable_spot_exponent, enabled); }
void Pipeline::set_debug_lighting(double mode) {
  render_node.set_shader_input("u_debug_lighting", static_cast<float>(mode));
}

// --- per frame ---

std::vector<NodePath> Pipeline::_shadow_cameras() const {
  std::vector<NodePath> out;
  if (!sun_shadow_camera.is_empty() && engine::camera_of(sun_shadow_camera)->active) out.push_back(sun_shadow_camera);
  return out;
}

std::shared_ptr<engine::Shader> Pipeline::_shadow_shader() {
  if (!_shadow_cache) {
    _shadow_cache = make_shader("shadow", "shadow.vert", "shadow.frag",
                                {{"ENABLE_SKINNING", enable_hardware_skinning},
                                 {"MAX_SKINNING_BONES", static_cast<long long>(max_skinning_bones)},
                                 {"INSTANCING", false}});
  }
  return _shadow_cache;
}

void Pipeline::_update_casters() {
  for (const NodePath& cam_np : _shadow_cameras()) {
    auto* cam = engine::camera_of(cam_np);
    if (cam->initial_state()->has(AttribKind::shader)) continue;
    auto attrib = ShaderAttrib::make(_shadow_shader());
    if (enable_hardware_skinning) attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, true);
    // Both faces of every caster go into the map.
    cam->set_initial_state(cam->initial_state()
                               ->with(attrib, CASTER_OVERRIDE)
                               ->with(engine::CullFaceAttrib::make(engine::CullFaceMode::none), CASTER_OVERRIDE));
    if (_shadow_tag_active) {
      cam->tag_state_key = SHADOW_TAG_KEY;
      cam->set_tag_state(SHADOW_TAG_STATE, RenderState::make(ShaderAttrib::make(_shadow_shader()), SHADOW_TAG_OVERRIDE));
    }
  }
}

void Pipeline::_update() {
  if (enable_shadows) _update_casters();
  render_node.set_shader_input("camera_world_position", camera_node.get_pos(render_node));
  if (enable_log_depth) {
    float far = 1000.0f;
    if (const auto* cam = engine::camera_of(camera_node)) far = cam->lens().get_far();
    render_node.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + std::max(2.0f, far)));
  }
}

void Pipeline::cleanup() {
  if (_task_added) _tasks->remove(TASK_NAME);
  _task_added = false;
  _destroy_sun();
}

}  // namespace qorlume
