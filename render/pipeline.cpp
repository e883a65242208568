/*
 * Builds the renderer from its settings, compiles the material shader onto the scene root and
 * advances the animated parts each frame. Construction resolves handles, normalises the settings,
 * checks and loads files, compiles, sets up the sun and post chain, and last adds a task that runs
 * update(). Nearly all state sits in one PipelineState that the public methods reach through
 * _state. A change of compiled settings goes back through recompile_pbr(), which replaces the
 * shader and then stamps the per-node variants again from their recorded lists. Shadow programs
 * are separate: they are built on demand and put on the light cameras by the per-frame step.
 */
#include "render/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/model/character.h"
#include "engine/scene/camera.h"
#include "engine/scene/geom.h"
#include "engine/scene/light.h"
#include "render/pipeline_internal.h"
#include "render/snapshot.h"
#include "util/console.h"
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

// The variable is read once, on the first call, and the answer holds for the life of the process.
// Any non-empty value counts as on, so "0" also switches debug on.
bool env_debug() {
  static const bool on = [] {
    const char* v = std::getenv("QORLUME_RENDER_DEBUG");
    return v && *v;
  }();
  return on;
}

// The argument order matters for NaN: max(lo, NaN) yields lo, so a NaN setting ends at the lower
// bound, where std::clamp would pass it through.
double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

void configure_prc() {
  auto& pages = engine::config_pages();
  std::string lines;
  // A version needs two words, major and minor. When the configuration already gives both, it is
  // left alone and only the texture setting is added.
  if (pages.get_words("gl-version").size() < 2) lines += "gl-version 3 2\n";
  lines += "textures-power-2 none\n";
  pages.load_page("qorlume_render", lines);
}

// The order of the steps is fixed by what they read. Handles come before normalising, because an
// "auto" palette searches the scene root for rigs. Normalising comes before the compile, which
// turns the settings into defines, and the sun node is created before update_sun() gives it a
// direction and colour. The frame task comes late, so a missing shader file throws before any task
// holds a pointer to the state.
Pipeline::Pipeline(engine::SceneRenderer& scene, engine::TaskManager& tasks, PipelineSettings settings)
    : _state(std::make_unique<PipelineState>(*this, scene, tasks)) {
  PipelineState& s = *_state;
  s.settings = std::move(settings);
  s.take_engine_handles();
  s.normalise_keywords();
  s.warn_on_old_gl_version();
  s.check_shader_files();
  s.load_brdf_table();
  s.set_root_defaults();
  s.recompile_pbr();
  if (s.settings.sun_light_mode == "directional") s.create_sun();
  s.create_filter_manager();
  s.setup_tonemapping();
  update_sun(s.last_sun_dir, s.last_sun_color);
  s.set_root_input_defaults();
  s.add_frame_task();
  if (s.settings.srgb_inputs) set_srgb_inputs(true);
  s.report_initialized();
}

// The task's lambda holds the state's address, so the task goes before the state is freed. After
// cleanup() the task_added flag is already false and the removal is not repeated.
Pipeline::~Pipeline() {
  PipelineState& s = *_state;
  if (s.task_added) s.tasks->remove(TASK_NAME);
  s.drop_vis_query_pass();
  if (s.filters) {
    s.filters->cleanup();
    s.scene.graphics().set_window_sort(0);
  }
}

PipelineState::PipelineState(Pipeline& owner, engine::SceneRenderer& scene_renderer,
                             engine::TaskManager& task_manager)
    : pipe(owner), scene(scene_renderer), tasks(&task_manager) {}

PipelineState::~PipelineState() = default;

// --- construction ---

void PipelineState::take_engine_handles() {
  // Only handles the caller left empty are filled from the scene renderer. From here on the other
  // methods can use the window and graphics pointers without a fallback of their own.
  if (settings.render_node.is_empty()) settings.render_node = scene.render;
  if (!settings.window) settings.window = &scene.output();
  if (settings.camera_node.is_empty()) settings.camera_node = scene.camera;
  if (!settings.graphics) settings.graphics = &scene.graphics();
  // The environment can only add debug output; it cannot silence a pipeline whose settings ask for
  // it.
  settings.debug = settings.debug || env_debug();
}

// Unknown words and filter sizes fall back with a message, and numbers out of range are clamped
// silently. The exception is a max_skinning_bones word other than "auto", which throws. Code after
// this step relies on these ranges and does not check them again.
void PipelineState::normalise_keywords() {
  PipelineSettings& s = settings;
  if (s.shadow_filter_size != 1 && s.shadow_filter_size != 3) {
    util::say(
        fmt::format("{}Unsupported shadow_filter_size {}, falling back to 1", TAG, s.shadow_filter_size));
    s.shadow_filter_size = 1;
  }
  s.shadow_caster_mask = normalised_mask(s.shadow_caster_mask);
  s.bloom_levels = std::clamp(s.bloom_levels, 2, 8);
  if (s.tonemap_operator != "aces" && s.tonemap_operator != "reinhard" &&
      s.tonemap_operator != "uncharted2" && s.tonemap_operator != "hejl_dawson") {
    util::say(
        fmt::format("{}Unknown tonemap operator \"{}\", falling back to \"aces\"", TAG, s.tonemap_operator));
    s.tonemap_operator = "aces";
  }
  if (s.sun_light_mode != "uniforms" && s.sun_light_mode != "directional") {
    util::say(
        fmt::format("{}Unknown sun_light_mode \"{}\", falling back to \"uniforms\"", TAG, s.sun_light_mode));
    s.sun_light_mode = "uniforms";
  }
  // The haze values are handed to the pipeline's own members, which hold the current ones from
  // then on; settings() copies them back when asked.
  pipe.set_atmosphere_params(s.atmo_haze_color, s.atmo_sun_haze_color, s.atmo_sun_power, s.atmo_density,
                             s.atmo_scale_height, s.atmo_base_height);
  s.radial_blur_strength = clampd(s.radial_blur_strength, 0.0, 1.0);
  s.chromatic_aberration_strength = clampd(s.chromatic_aberration_strength, 0.0, 1.0);
  s.ao_samples = std::clamp(s.ao_samples, 4, 64);
  // Keeps the far edge of the band above the near edge. A band of {5, 3} becomes {5, 5.001}, while
  // {2.5, 10} is unchanged.
  s.ao_near_band = {s.ao_near_band.x, std::max(s.ao_near_band.y, s.ao_near_band.x + 0.001f)};
  s.max_visibility_queries = std::clamp(s.max_visibility_queries, 1, 64);
  if (const auto* word = std::get_if<std::string>(&s.max_skinning_bones)) {
    if (*word != "auto") throw std::invalid_argument("max_skinning_bones must be a number or \"auto\"");
    skinning_auto = true;
    // The word is replaced by a number before the audit runs, because the audit compares each rig
    // with the palette size. Its fits flags are ignored here; only the joint counts decide the
    // final size.
    s.max_skinning_bones = 100;
    int largest = 0;
    for (const auto& a : pipe.audit_skinning_budget(false)) largest = std::max(largest, a.joints);
    s.max_skinning_bones = Pipeline::auto_skinning_size(largest);
  } else {
    s.max_skinning_bones = std::clamp(std::get<int>(s.max_skinning_bones), 4, 1024);
  }
}

void PipelineState::warn_on_old_gl_version() const {
  const auto words = engine::config_pages().get_words("gl-version");
  int major = 0, minor = 0;
  if (words.size() >= 2) {
    major = std::atoi(words[0].c_str());
    minor = std::atoi(words[1].c_str());
  }
  // Pairs compare major first, then minor: 3.1 warns, while 3.2 and 4.0 pass. A word that is not a
  // number reads as 0 through atoi and so warns too. Nothing is changed or refused here.
  if (words.size() < 2 || std::make_pair(major, minor) < std::make_pair(3, 2)) {
    util::say(std::string(TAG) +
              "WARNING: configured gl-version is below 3.2; compatibility contexts are unsupported and "
              "the pipeline emits GLSL 330 regardless. Put \"gl-version 3 2\" in the engine configuration.");
  }
}

// Stops at the first missing file and names its path, before any shader is compiled.
void PipelineState::check_shader_files() const {
  for (const char* file : REQUIRED_SHADERS) {
    const auto path = shaders_folder() / file;
    if (!std::filesystem::is_regular_file(path))
      throw std::runtime_error("render shader file not found: " + util::path_text(path));
  }
}

void PipelineState::load_brdf_table() {
  brdf_lut = engine::Texture::load(util::path_text(textures_folder() / "brdf_lut.png"));
  // A null texture and one a single texel wide both count as a failed load and lead to the white
  // fallback, so brdf_lut is set either way.
  if (brdf_lut && brdf_lut->width() > 1) {
    brdf_lut->set_wrap(engine::Texture::Wrap::clamp);
    brdf_lut->min_filter = engine::Texture::Filter::linear;
    brdf_lut->mag_filter = engine::Texture::Filter::linear;
  } else {
    brdf_lut = engine::Texture::make_2d("brdf_lut_fallback", 1, 1, engine::Texture::Format::rgb8);
    brdf_lut->write_texel(0, 0, glm::vec4(1.0f));
    brdf_lut->set_wrap(engine::Texture::Wrap::clamp);
    log("No brdf_lut.png — using white fallback");
  }
}

void PipelineState::set_root_defaults() {
  settings.render_node.set_antialias(1);
  engine::Material fallback;
  fallback.name = "qorlume-render-fallback";
  settings.render_node.set_material(fallback);
}

void PipelineState::create_filter_manager() {
  filters = std::make_unique<engine::FilterManager>(scene, settings.camera_node);
}

// Starting values for inputs that other calls later set: factors start at one and the added node
// irradiance at zero, so they leave the lighting as it is. The UV transform is offset (0, 0) with
// scale (1, 1).
void PipelineState::set_root_input_defaults() {
  const NodePath& root = settings.render_node;
  root.set_shader_input("u_limb_darkening", 0.0f);
  root.set_shader_input("u_ambient_scale", 1.0f);
  root.set_shader_input("u_env_scale", 1.0f);
  root.set_shader_input("u_env_intensity", 1.0f);
  root.set_shader_input("u_env_yaw", glm::vec2(1.0f, 0.0f));
  root.set_shader_input("u_atmo_scale", 1.0f);
  root.set_shader_input("u_emission_factor", glm::vec3(1.0f));
  root.set_shader_input("u_uv_transform", glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
  root.set_shader_input("u_irradiance_factor", glm::vec3(1.0f));
  root.set_shader_input("u_node_irradiance", glm::vec3(0.0f));
  root.set_shader_input("u_debug_lighting", 0.0f);
  root.set_shader_input("u_probe_shadow_world_mat", glm::mat4(1.0f));
  root.set_shader_input("u_probe_uvref", glm::vec3(0.5f));
  // The same formula as in update(), with the smallest far distance allowed there: 1 / log2(3) is
  // about 0.631. With log depth on, the first update replaces it with the camera's own value.
  root.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + 2.0f));
  root.set_shader_input("camera_world_position", settings.camera_node.get_pos(root));
}

// The lambda captures this state, so whoever destroys the state must remove the task first.
// Returning cont keeps it running on later frames.
void PipelineState::add_frame_task() {
  // Sort 49: after the game's task (sort 5).
  tasks->add(TASK_NAME, 49, [this] {
    update();
    return engine::TaskStatus::cont;
  });
  task_added = true;
}

void PipelineState::report_initialized() const {
  const PipelineSettings& s = settings;
  if (s.enable_bloom) {
    log("Pipeline initialized (bloom=ON strength=" + util::float_repr(s.bloom_strength) +
        " intensity=" + util::float_repr(s.bloom_intensity) + " levels=" + std::to_string(s.bloom_levels) +
        ", tonemap=" + s.tonemap_operator + ", glsl=330)");
  } else {
    log("Pipeline initialized (bloom=OFF, tonemap=" + s.tonemap_operator + ", glsl=330)");
  }
}

// Silent unless debug is on. Warnings that must reach the user call util::say directly instead.
void PipelineState::log(const std::string& line) const {
  if (settings.debug) util::say(TAG + line);
}

// --- what the bases and other systems read ---

PipelineSettings Pipeline::settings() const {
  // Returns a copy, so editing the result changes nothing in the pipeline. The six haze values are
  // taken from the live members, since the stored settings still hold those given at construction.
  PipelineSettings s = _state->settings;
  s.atmo_haze_color = atmo_haze_color;
  s.atmo_sun_haze_color = atmo_sun_haze_color;
  s.atmo_sun_power = atmo_sun_power;
  s.atmo_density = atmo_density;
  s.atmo_scale_height = atmo_scale_height;
  s.atmo_base_height = atmo_base_height;
  return s;
}

bool Pipeline::atmosphere_enabled() const { return _state->settings.enable_atmosphere; }

const NodePath& Pipeline::sun_light_np() const { return _state->sun_light_np; }
const NodePath& Pipeline::sun_shadow_camera() const { return _state->sun_shadow_camera; }
const PostChain& Pipeline::post_chain() const { return _state->post; }
const engine::FilterManager* Pipeline::filter_manager() const { return _state->filters.get(); }
const std::vector<VisibilityQueryHandle>& Pipeline::visibility_queries() const { return _state->vis_queries; }
const std::vector<SceneCameraHandle>& Pipeline::scene_cameras() const { return _state->scene_cameras; }
const std::optional<std::pair<bool, bool>>& Pipeline::saved_main_clears() const {
  return _state->main_clears_saved;
}

const NodePath& Pipeline::_scene_root() const { return _state->settings.render_node; }
std::shared_ptr<engine::Texture> Pipeline::_brdf_lut_texture() const { return _state->brdf_lut; }
int Pipeline::_max_lights() const { return _state->settings.max_lights; }
bool Pipeline::_has_sun_light() const { return !_state->sun_light_np.is_empty(); }
bool Pipeline::_debug_enabled() const { return _state->settings.debug; }
std::optional<glm::vec4> Pipeline::_steady_light_color(const NodePath& light) const {
  return blink_steady_color(light);
}
double Pipeline::_frame_time() const { return _state->tasks->clock().frame_time(); }
bool Pipeline::_use_emission_maps() const { return _state->settings.use_emission_maps; }
bool Pipeline::_use_normal_maps() const { return _state->settings.use_normal_maps; }

// The common define set for the material shader and its variants. A setting listed here is fixed
// at compile time, so changing it takes effect only after a recompile; MAX_SKINNING_BONES is the
// resolved number, not the word "auto".
Defines Pipeline::pbr_defines() const {
  const PipelineSettings& s = _state->settings;
  return {
      {"MAX_LIGHTS", static_cast<long long>(s.max_lights)},
      {"USE_NORMAL_MAP", s.use_normal_maps},
      {"USE_EMISSION_MAP", s.use_emission_maps},
      {"ENABLE_SHADOWS", s.enable_shadows},
      {"ENABLE_FOG", s.enable_fog},
      {"USE_OCCLUSION_MAP", s.use_occlusion_maps},
      {"ENABLE_SKINNING", s.enable_hardware_skinning},
      {"MAX_SKINNING_BONES", static_cast<long long>(_state->skinning_palette())},
      {"CALC_NORMAL_Z", s.calculate_normalmap_blue},
      {"SUN_FROM_LIGHTSOURCE", s.sun_light_mode == "directional"},
      {"LOG_DEPTH", s.enable_log_depth},
      {"SHADOW_FILTER_SIZE", static_cast<long long>(s.shadow_filter_size)},
      {"ENABLE_ATMOSPHERE", s.enable_atmosphere},
      {"DOUBLE_SIDED_LIGHTING", s.double_sided_lighting},
      {"SPOT_EXPONENT", s.enable_spot_exponent},
  };
}

// --- compile and recompile ---

void PipelineState::recompile_pbr() {
  // Everything that can fail comes first, so a failure leaves the compiled state as it was.
  const std::string vs = util::read_text(shaders_folder() / "qor_pbr.vert");
  const std::string fs = util::read_text(shaders_folder() / "qor_pbr.frag");
  Defines defines = pipe.pbr_defines();
  // The shader text names its samplers by material role; these two defines map them to the texture
  // stage names the engine binds. compile_variant() must make the same mapping, or its programs
  // would read different inputs from the base one.
  set_define(defines, "p3d_TextureBaseColor", std::string("p3d_TextureModulate"));
  set_define(defines, "p3d_TextureMetalRoughness", std::string("p3d_TextureSelector"));
  auto shader =
      engine::Shader::make("qor_pbr", preprocess_shader(vs, defines), preprocess_shader(fs, defines));

  // The raw texts are kept because compile_variant() builds from them and not from disk, so
  // variants match the base shader even if a file has been edited since. They must be stored
  // before restamp_all(), which compiles variants again.
  pbr_vertex_text = vs;
  pbr_fragment_text = fs;
  pbr_shader = shader;
  const NodePath& root = settings.render_node;
  // The root's existing shader attribute is the starting point and its override priority is
  // carried over, so a recompile does not change how the root's shader ranks against others. A
  // root without one gets priority 0.
  const auto own = root.get_attrib(AttribKind::shader);
  auto attrib = own_shader_attrib(root)->with_shader(shader);
  if (settings.enable_hardware_skinning) attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, true);
  root.set_attrib(attrib, own ? own->override : 0);

  push_bias_inputs();
  pipe._push_environment();
  pipe._push_haze();
  restamp_all();
  restamp_halos();
}

// The extras are laid over the current material defines, so a variant follows the present settings
// and differs only where asked. The sampler mapping is applied after them.
std::shared_ptr<engine::Shader> PipelineState::compile_variant(const std::string& label,
                                                               const Defines& extra) {
  Defines defines = pipe.pbr_defines();
  for (const auto& [name, value] : extra) set_define(defines, name, value);
  set_define(defines, "p3d_TextureBaseColor", std::string("p3d_TextureModulate"));
  set_define(defines, "p3d_TextureMetalRoughness", std::string("p3d_TextureSelector"));
  return engine::Shader::make(label, preprocess_shader(pbr_vertex_text, defines),
                              preprocess_shader(pbr_fragment_text, defines));
}

// Each group follows the same pattern: empty the cache of programs built from the old shader, drop
// entries whose node is gone, then stamp the survivors. Clearing must come before stamping, or the
// nodes would be given the old programs again. The recorded lists are what let a recompile restore
// every registered variant without help from the caller.
void PipelineState::restamp_all() {
  pbr_variant_recipes.clear();
  // Glass: shader only; the transparency stays.
  glass_cache.reset();
  std::erase_if(glass_nodes, [](const GlassEntry& e) { return e.np.is_empty(); });
  for (const auto& e : glass_nodes) stamp_glass(e.np);
  // Alpha masks from their saved states.
  mask_cache.clear();
  std::erase_if(alpha_mask_entries, [](const MaskEntry& e) { return e.model.is_empty(); });
  for (const auto& e : alpha_mask_entries)
    for (const auto& g : e.geoms) stamp_mask(g, e.instanced);
  // Detail maps, with the valves trued up.
  detail_cache.clear();
  std::erase_if(detail_map_entries, [](const DetailEntry& e) { return e.model.is_empty(); });
  detail_full_refresh();
  restamp_terrain();
  // Instancing on its nodes, then GPU morphs on their geoms.
  instanced_cache.reset();
  std::erase_if(instanced_nodes, [](const NodePath& np) { return np.is_empty(); });
  for (const NodePath& np : instanced_nodes) stamp_instanced(np);
  gpu_morph_cache.reset();
  std::erase_if(gpu_morph_entries, [](const MorphEntry& e) { return e.model.is_empty(); });
  for (const auto& e : gpu_morph_entries)
    for (const auto& g : e.geoms) stamp_morph(g);
  // Vertex irradiance last: it composes over the stamps restored above.
  irradiance_cache.clear();
  irradiance_shaders.clear();
  std::erase_if(vertex_irradiance_entries, [](const IrradianceEntry& e) { return e.model.is_empty(); });
  // A model can outlive some of its geoms, so each geom is checked for itself even though the
  // entries of vanished models were erased just before.
  for (const auto& e : vertex_irradiance_entries)
    for (const auto& g : e.geoms)
      if (!g.geom_node.is_empty()) stamp_irradiance(g);
  restamp_orbitals();
}

// --- skinning palette ---

int Pipeline::auto_skinning_size(int largest_joints) {
  // Rounds up to a multiple of 32 from a floor of 100, then applies the cap. No rigs, or 100
  // joints, give (100 + 31) / 32 * 32 = 128, and 130 joints give 160. Rounding means small growth
  // in the largest rig often needs no recompile. A rig above the cap still does not fit, which the
  // audit reports.
  int n = std::max(largest_joints, 100);
  n = (n + 31) / 32 * 32;
  return std::min(n, AUTO_SKINNING_CAP);
}

// Walks the characters below the scene root and compares each with the palette in use at this
// moment. The flag controls the messages only; the returned list includes rigs that fit.
std::vector<Pipeline::SkinAudit> Pipeline::audit_skinning_budget(bool warn) {
  std::vector<SkinAudit> out;
  for (const NodePath& np : _scene_root().find_all_matches("**/+Character")) {
    const auto* character = np.node()->payload_as<engine::Character>();
    if (!character) continue;
    // The whole skeleton of the largest bundle: never fewer than the rows the rig indexes.
    int joints = 0;
    for (const auto& bundle : character->bundles())
      joints = std::max(joints, static_cast<int>(bundle->joints.size()));
    out.push_back({np.get_name(), joints, joints <= _state->skinning_palette()});
  }
  if (warn) {
    for (const auto& a : out) {
      if (a.fits) continue;
      util::say(
          fmt::format("{}Character \"{}\" has {} joints > palette {} — skin will render corrupted. Raise "
                      "max_skinning_bones (or \"auto\"), or reduce the rig; >{} needs the texture-palette "
                      "engine path (queued).",
                      TAG, a.name, a.joints, _state->skinning_palette(), AUTO_SKINNING_CAP));
    }
  }
  return out;
}

// The size is worked out before anything is stored, so a bad word throws and leaves the old
// palette and mode in place. A plain number is clamped to 4..1024, a wider range than "auto" may
// choose from.
void Pipeline::set_max_skinning_bones(const SkinningBones& count) {
  PipelineState& s = *_state;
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
  // Stored before the early return, since switching between a number and "auto" must be remembered
  // even when both give the same size. refresh_skinning_budget() reads it later.
  s.skinning_auto = automatic;
  if (size == s.skinning_palette()) return;
  s.recompile_change(s.settings.max_skinning_bones, SkinningBones(size));
  // The shadow program has the palette size compiled in as well, but recompiling the material
  // shader does not touch it.
  if (s.settings.enable_shadows) s.drop_caster_states();
}

// Removing the shader attribute is the signal: update_casters() skips cameras that have one, so
// the next frame builds the shadow program again and fits it to these cameras.
void PipelineState::drop_caster_states() {
  shadow_cache.reset();
  for (const NodePath& cam_np : shadow_cameras()) {
    auto* cam = engine::camera_of(cam_np);
    cam->set_initial_state(cam->initial_state()->without(AttribKind::shader));
  }
}

std::vector<Pipeline::SkinAudit> Pipeline::refresh_skinning_budget() {
  // Resizing first means the audit that follows warns only about rigs the new palette still cannot
  // hold. With a fixed number the palette stays and only the audit runs.
  if (_state->skinning_auto) set_max_skinning_bones(std::string("auto"));
  return audit_skinning_budget(true);
}

// --- per frame ---

std::vector<NodePath> PipelineState::shadow_cameras() const {
  std::vector<NodePath> out;
  engine::Graphics* graphics = settings.graphics;
  if (!graphics) {
    if (!sun_shadow_camera.is_empty() && engine::camera_of(sun_shadow_camera)->active)
      out.push_back(sun_shadow_camera);
    return out;
  }
  // Every camera of an output's active region that renders a light's shadow map.
  for (engine::GraphicsOutput* output : graphics->outputs()) {
    if (!output->is_active()) continue;
    for (const auto& region : output->active_display_regions()) {
      // The engine hangs a shadow camera under its light, so the parent tells whether a region
      // draws a shadow map. A camera shared by several regions is listed once.
      const NodePath light = region->camera.get_parent();
      if (!engine::light_of(light) || !graphics->is_shadow_caster(light)) continue;
      if (std::find(out.begin(), out.end(), region->camera) == out.end()) out.push_back(region->camera);
    }
  }
  return out;
}

// Built on first use and kept until the cache is reset. The defines are read at that moment,
// including whether any instanced node exists, so a change to one of them needs a reset and fresh
// camera states.
std::shared_ptr<engine::Shader> PipelineState::shadow_shader() {
  if (!shadow_cache) {
    shadow_cache = make_shader("shadow", "shadow.vert", "shadow.frag",
                               {{"ENABLE_SKINNING", settings.enable_hardware_skinning},
                                {"MAX_SKINNING_BONES", static_cast<long long>(skinning_palette())},
                                {"INSTANCING", !instanced_nodes.empty()}});
  }
  return shadow_cache;
}

// Runs every frame but does its work once per camera: the shader attribute it sets makes later
// passes skip that camera. A light that starts casting shadows is therefore picked up on the next
// update without being registered.
void PipelineState::update_casters() {
  for (const NodePath& cam_np : shadow_cameras()) {
    auto* cam = engine::camera_of(cam_np);
    if (cam->initial_state()->has(AttribKind::shader)) continue;
    auto attrib = ShaderAttrib::make(shadow_shader());
    if (settings.enable_hardware_skinning)
      attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, true);
    if (!instanced_nodes.empty()) attrib = attrib->with_flag(ShaderAttrib::F_hardware_instancing, true);
    // Both faces of every caster go into the map.
    cam->set_initial_state(
        cam->initial_state()
            ->with(attrib, CASTER_OVERRIDE)
            ->with(engine::CullFaceAttrib::make(engine::CullFaceMode::none), CASTER_OVERRIDE));
    // The tagged state uses the same shadow program but carries neither the skinning nor the
    // instancing flag, and it has its own override.
    if (shadow_tag_active) {
      cam->tag_state_key = SHADOW_TAG_KEY;
      cam->set_tag_state(SHADOW_TAG_STATE,
                         RenderState::make(ShaderAttrib::make(shadow_shader()), SHADOW_TAG_OVERRIDE));
    }
  }
}

// One frame of work, called by the task. Most steps are guarded by their own list or quad, so a
// feature that is not in use costs only a test. Shadow casters come first, and the camera position
// is written before the steps that place cards and cameras.
void PipelineState::update() {
  const PipelineSettings& s = settings;
  if (s.enable_shadows) update_casters();
  if (filters && !filters->buffers.empty()) {
    // The HDR background follows the application's background colour.
    filters->buffers.front()->set_clear_color(s.window->clear_color());
  }
  s.render_node.set_shader_input("camera_world_position", s.camera_node.get_pos(s.render_node));
  update_follow_cameras();
  if (!orbital_atmos.empty()) place_orbitals(s.camera_node.get_pos(s.render_node));
  if (!uv_scrolls.empty()) step_uv_scrolls(pipe._frame_time());
  if (!flipbooks.empty()) step_flipbooks(pipe._frame_time());
  if (pipe._has_blinks()) pipe._step_blinks(pipe._frame_time());
  if (!halo_nodes.empty()) step_halos();
  if (post.vis_buffer) step_visibility_queries();
  if (!effects.empty()) step_effects(pipe._frame_time());
  if (!terrain_water_anim.empty()) step_terrain_water();
  if (pipe._has_light_budgets()) pipe._step_light_budgets();
  if (!gpu_morph_entries.empty()) step_gpu_morphs();
  // Follows the lens each frame, so a changed far plane needs no extra call. A far of 1000 gives 1
  // / log2(1001), about 0.1003. The floor of 2 keeps the logarithm well above zero, and 1000
  // stands in when the node has no camera.
  if (s.enable_log_depth) {
    float far = 1000.0f;
    if (const auto* cam = engine::camera_of(s.camera_node)) far = cam->lens().get_far();
    s.render_node.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + std::max(2.0f, far)));
  }
  if (!post.ssao_quad.is_empty())
    for (const NodePath& q : {post.ssao_quad, post.ssao_blur_h_quad, post.ssao_blur_v_quad})
      push_ssao_lens_inputs(q);
  if (s.enable_taa && !post.taa_resolve_quad.is_empty()) step_taa_jitter();
}

// Snapshots go first, while the chain and scene are intact, and the task is removed before the
// things it steps are taken down. Unregistering edits the camera list, so the loop runs over a
// copy of it.
void Pipeline::cleanup() {
  release_snapshot_resources();
  PipelineState& s = *_state;
  if (s.task_added) s.tasks->remove(TASK_NAME);
  s.task_added = false;
  release_frame_captures();
  s.destroy_sun();
  // Viewmodels go as plain registrations: their camera masks are not restored.
  for (const auto& reg : std::vector(s.scene_cameras)) unregister_scene_camera(reg);
  // The temporal jitter shifts the lens's film offset, and the camera belongs to the scene and
  // lives on, so the shift is set back to zero.
  if (s.settings.enable_taa)
    if (auto* cam = engine::camera_of(s.settings.camera_node)) cam->lens().set_film_offset({0.0f, 0.0f});
  s.drop_vis_query_pass();
  if (s.filters) {
    s.filters->cleanup();
    s.scene.graphics().set_window_sort(0);
  }
  // A fresh chain lets go of the quads and textures, and its empty handles make the guards in
  // update() skip the post steps if it is called by hand.
  s.post = PostChain{};
}

}  // namespace qorlume
