#include "render/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/geom.h"
#include "engine/scene/light.h"
#include "render/pipeline_internal.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorlume {

using engine::AttribEntry;
using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;
using engine::TextureStage;

using namespace detail;

namespace {

bool env_debug() {
  static const bool on = [] {
    const char* v = std::getenv("QORLUME_RENDER_DEBUG");
    return v && *v;
  }();
  return on;
}

double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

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
  window = s.window ? s.window : &scene.output();
  camera_node = s.camera_node.is_empty() ? scene.camera : s.camera_node;
  _graphics = s.graphics ? s.graphics : &scene.graphics();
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
    std::cout << TAG << "Unsupported shadow_filter_size " << s.shadow_filter_size << ", falling back to 1"
              << std::endl;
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
  set_atmosphere_params(s.atmo_haze_color, s.atmo_sun_haze_color, s.atmo_sun_power, s.atmo_density,
                        s.atmo_scale_height, s.atmo_base_height);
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
      std::cout
          << TAG << "WARNING: configured gl-version is below 3.2; compatibility contexts are unsupported and "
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

  // 7. Root defaults: a fallback material so every geom feeds the material inputs.
  render_node.set_antialias(1);
  engine::Material fallback;
  fallback.name = "qorlume-render-fallback";
  render_node.set_material(fallback);

  // 8-9. The sun, then the material shader (which needs the sun mode's define).
  _recompile_pbr();
  if (sun_light_mode == "directional") _create_sun();

  // 6 and 10. The filter manager and the post chain on it.
  _filters = std::make_unique<engine::FilterManager>(_scene, camera_node);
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
    _log("Pipeline initialized (bloom=ON strength=" + util::float_repr(bloom_strength) +
         " intensity=" + util::float_repr(bloom_intensity) + " levels=" + std::to_string(bloom_levels) +
         ", tonemap=" + tonemap_operator + ", glsl=330)");
  } else {
    _log("Pipeline initialized (bloom=OFF, tonemap=" + tonemap_operator + ", glsl=330)");
  }
}

Pipeline::~Pipeline() {
  if (_task_added) _tasks->remove(TASK_NAME);
  _drop_vis_query_pass();
  if (_filters) {
    _filters->cleanup();
    _scene.graphics().set_window_sort(0);
  }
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
  auto shader =
      engine::Shader::make("qor_pbr", preprocess_shader(vs, defines), preprocess_shader(fs, defines));

  _pbr_vertex_text = vs;
  _pbr_fragment_text = fs;
  _pbr_shader = shader;
  const auto own = render_node.get_attrib(AttribKind::shader);
  auto attrib = own_shader_attrib(render_node)->with_shader(shader);
  if (enable_hardware_skinning) attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, true);
  render_node.set_attrib(attrib, own ? own->override : 0);

  _push_bias_inputs();
  _push_environment();
  _push_haze();
  _restamp_all();
}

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
                << max_skinning_bones
                << " — skin will render corrupted. Raise max_skinning_bones (or \"auto\"), "
                << "or reduce the rig; >" << AUTO_SKINNING_CAP
                << " needs the texture-palette engine path (queued)." << std::endl;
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

// --- per frame ---

std::vector<NodePath> Pipeline::_shadow_cameras() const {
  std::vector<NodePath> out;
  if (!_graphics) {
    if (!sun_shadow_camera.is_empty() && engine::camera_of(sun_shadow_camera)->active)
      out.push_back(sun_shadow_camera);
    return out;
  }
  // Every camera of an output's active region that renders a light's shadow map.
  for (engine::GraphicsOutput* output : _graphics->outputs()) {
    if (!output->is_active()) continue;
    for (const auto& region : output->active_display_regions()) {
      const NodePath light = region->camera.get_parent();
      if (!engine::light_of(light) || !_graphics->is_shadow_caster(light)) continue;
      if (std::find(out.begin(), out.end(), region->camera) == out.end()) out.push_back(region->camera);
    }
  }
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
    cam->set_initial_state(
        cam->initial_state()
            ->with(attrib, CASTER_OVERRIDE)
            ->with(engine::CullFaceAttrib::make(engine::CullFaceMode::none), CASTER_OVERRIDE));
    if (_shadow_tag_active) {
      cam->tag_state_key = SHADOW_TAG_KEY;
      cam->set_tag_state(SHADOW_TAG_STATE,
                         RenderState::make(ShaderAttrib::make(_shadow_shader()), SHADOW_TAG_OVERRIDE));
    }
  }
}

double Pipeline::_frame_time() const { return _tasks->clock().frame_time(); }

// The game's task (sort 5) has moved the camera, the sun and every node before this runs.
void Pipeline::_update() {
  if (enable_shadows) _update_casters();
  if (_filters && !_filters->buffers.empty()) {
    // The HDR background follows the application's background colour.
    _filters->buffers.front()->set_clear_color(window->clear_color());
  }
  render_node.set_shader_input("camera_world_position", camera_node.get_pos(render_node));
  _update_follow_cameras();
  if (_has_blinks()) _step_blinks(_frame_time());
  if (_post.vis_buffer) _step_visibility_queries();
  if (_has_light_budgets()) _step_light_budgets();
  if (enable_log_depth) {
    float far = 1000.0f;
    if (const auto* cam = engine::camera_of(camera_node)) far = cam->lens().get_far();
    render_node.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + std::max(2.0f, far)));
  }
  if (!_post.ssao_quad.is_empty())
    for (const NodePath& q : {_post.ssao_quad, _post.ssao_blur_h_quad, _post.ssao_blur_v_quad})
      _push_ssao_lens_inputs(q);
  if (enable_taa && !_post.taa_resolve_quad.is_empty()) _step_taa_jitter();
}

void Pipeline::cleanup() {
  if (_task_added) _tasks->remove(TASK_NAME);
  _task_added = false;
  _destroy_sun();
  // Viewmodels go as plain registrations: their camera masks are not restored.
  for (const auto& reg : std::vector(_scene_cameras)) unregister_scene_camera(reg);
  if (enable_taa)
    if (auto* cam = engine::camera_of(camera_node)) cam->lens().set_film_offset({0.0f, 0.0f});
  _drop_vis_query_pass();
  if (_filters) {
    _filters->cleanup();
    _scene.graphics().set_window_sort(0);
  }
  _post = PostChain{};
}

}  // namespace qorlume
