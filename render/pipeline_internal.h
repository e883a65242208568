#pragma once

// Shared by the pipeline's source files only.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/scene/geom.h"
#include "engine/scene/node_path.h"
#include "engine/scene/render_attribs.h"
#include "render/pipeline.h"

namespace engine {
class AsyncReadback;
class Shader;
}  // namespace engine

namespace qorlume::detail {

using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;

inline constexpr const char* TAG = "[QorlumeRender] ";
inline constexpr double BINARY_CUTOFF = 0.5;
inline constexpr int SKIN_VALVE_OVERRIDE = 2;
inline constexpr const char* SHADOW_TAG_KEY = "qorlume_shadow";
inline constexpr const char* SHADOW_TAG_STATE = "shadow";
inline constexpr int SHADOW_TAG_OVERRIDE = 3;
inline constexpr int CASTER_OVERRIDE = 1;
inline constexpr int AUTO_SKINNING_CAP = 240;
inline constexpr const char* BLOCKLIGHT_COLUMN = "blocklight";
inline constexpr int SUN_PRIORITY = 1 << 20;
inline constexpr const char* TASK_NAME = "qorlume_render_update";

// The files of the shaders built here; construction checks that each exists.
inline constexpr const char* REQUIRED_SHADERS[] = {"qor_pbr.vert",    "qor_pbr.frag", "shadow.vert",
                                                   "shadow.frag",     "post.vert",    "tonemap.frag",
                                                   "passthrough.frag"};

// --- variant registries: what each opt-in saved, so its opt-out restores it exactly ---

struct GeomSlot {
  NodePath geom_node;
  int index = 0;
  std::shared_ptr<const RenderState> saved;
  // Rows without joint columns take a variant without the palette code: they read an
  // identity palette, and a software rasteriser would still fetch four joints per vertex.
  bool jointed = true;
};
struct GlassEntry {
  NodePath np;
  std::optional<engine::AttribEntry> transparency;
  std::optional<engine::AttribEntry> shader;
};
struct MaskGeom : GeomSlot {
  double cutoff = 0.5;
};
struct MaskEntry {
  NodePath model;
  std::vector<MaskGeom> geoms;
  bool instanced = false;
};
struct DetailGeom : GeomSlot {
  bool normal = false;
  bool occlusion = false;
};
struct DetailEntry {
  NodePath model;
  std::vector<DetailGeom> geoms;
  bool normal = false;
  bool occlusion = false;
};
// A skinning valve: a node whose own hardware-skinning flag rides at SKIN_VALVE_OVERRIDE.
struct Valve {
  NodePath np;
  std::optional<bool> flag;
};
// The defines of a material-shader variant as sorted (name, text) pairs.
using RecipeKey = std::vector<std::pair<std::string, std::string>>;
struct IrradianceGeom : GeomSlot {
  RecipeKey key;
};
struct IrradianceEntry {
  NodePath model;
  std::vector<IrradianceGeom> geoms;
};

// A geom converted to GPU morphs, with its delta texture.
struct MorphGeom : GeomSlot {
  std::shared_ptr<engine::Texture> texture;
  glm::vec2 texel{0.0f};
};
struct MorphSlider {
  int row = 0;
  std::string name;
};
struct MorphEntry {
  NodePath model;
  std::vector<MorphGeom> geoms;
  NodePath character;  // whose slider values drive the rows
  std::vector<MorphSlider> sliders;
  std::shared_ptr<std::vector<glm::vec2>> slots;  // the shared `u_morphs` array
  std::optional<std::vector<std::pair<int, float>>> last_pushed;
  bool warned = false;
  bool reused = false;
};
inline constexpr int MORPH_LIVE_SLOTS = 16;
inline constexpr float MORPH_EPS = 0.0001f;

// Everything the pipeline keeps besides its bases, with the steps its operations share.
// `pipe` is the pipeline that owns this state.
struct PipelineState {
  PipelineState(Pipeline& owner, engine::SceneRenderer& scene_renderer, engine::TaskManager& task_manager);
  ~PipelineState();
  PipelineState(const PipelineState&) = delete;
  PipelineState& operator=(const PipelineState&) = delete;

  // --- construction, in its order ---
  // Defaults the engine handles to the application's and sets the diagnostic flag.
  void take_engine_handles();
  // Normalises the keywords in place; prints the fallback lines in their fixed order.
  void normalise_keywords();
  void warn_on_old_gl_version() const;
  // Throws std::runtime_error naming the first required shader file that is missing.
  void check_shader_files() const;
  void load_brdf_table();
  // Automatic antialiasing and a fallback material, so every geom feeds the material inputs.
  void set_root_defaults();
  void create_filter_manager();
  // The no-op value of every root input the material shader declares.
  void set_root_input_defaults();
  void add_frame_task();
  void report_initialized() const;

  // --- material shader ---
  // Compiles and applies the material shader; throws before changing anything.
  void recompile_pbr();
  // Runs a recompile-class change: on failure the old value and shaders stay, then it throws.
  template <class T>
  void recompile_change(T& field, T value);
  std::shared_ptr<engine::Shader> compile_variant(const std::string& label, const Defines& extra);
  void restamp_all();
  // The palette size in use.
  int skinning_palette() const { return std::get<int>(settings.max_skinning_bones); }

  // --- post chain ---
  // Runs a rebuild-class change: on failure the chain is built again from the old value.
  template <class T>
  void rebuild_change(T& field, T value);
  void setup_tonemapping();
  void rebuild_tonemapping();
  NodePath tonemap_target() const;
  void push_ao_uniforms();
  void push_ao_uniforms(const NodePath& quad) const;
  void push_ssao_lens_inputs(const NodePath& quad) const;
  void apply_warp_distortion_inputs();
  void apply_warp_distortion_inputs(const NodePath& target) const;
  void apply_lens_dirt_inputs();
  void apply_lens_dirt_inputs(const NodePath& quad) const;
  void step_taa_jitter();

  // --- visibility queries ---
  void build_vis_query_pass();
  void drop_vis_query_pass();
  void step_visibility_queries();

  // --- scene cameras ---
  void attach_scene_camera(SceneCameraRegistration& reg);
  void detach_scene_camera(SceneCameraRegistration& reg);
  void update_main_region_clears();
  void reattach_scene_cameras();
  void update_follow_cameras();
  std::shared_ptr<engine::DisplayRegion> main_region() const;

  // --- variants ---
  std::shared_ptr<engine::Shader> glass_shader();
  std::shared_ptr<engine::Shader> alpha_mask_shader(double cutoff, bool instanced, bool jointed);
  std::shared_ptr<engine::Shader> detail_shader(bool normal, bool occlusion, bool jointed);
  std::shared_ptr<engine::Shader> irradiance_shader(const RecipeKey& key);
  void stamp_glass(const NodePath& np);
  void stamp_mask(const MaskGeom& g, bool instanced);
  // Returns the valve used, if any.
  std::optional<NodePath> stamp_detail(const DetailGeom& g);
  void stamp_irradiance(const IrradianceGeom& g);
  // Writes a saved pre-variant state back, keeping an irradiance stamp above it consistent.
  void restore_under_irradiance(const GeomSlot& g);
  void detail_full_refresh();
  void true_up_caster_tags();
  std::shared_ptr<engine::Shader> instanced_shader();
  void stamp_instanced(const NodePath& np);
  std::shared_ptr<engine::Shader> gpu_morph_shader();
  void stamp_morph(const MorphGeom& g);
  void step_gpu_morphs();
  // Makes every shadow caster rebuild its shader state at the next frame.
  void drop_caster_states();

  // --- terrain splat ---
  std::shared_ptr<engine::Shader> terrain_shader(const TerrainSplatConfig& c);
  void apply_terrain(const TerrainNode& e);
  void rebuild_terrain_water_anim();
  void step_terrain_water();
  void restamp_terrain();

  // --- orbital atmosphere ---
  const std::pair<std::shared_ptr<engine::Shader>, std::shared_ptr<engine::Shader>>& orbital_shaders();
  void write_orbital_inputs(OrbitalAtmosphere& e);
  void place_orbital(const OrbitalAtmosphere& e, const glm::vec3& camera_pos);
  void place_orbitals(const glm::vec3& camera_pos);
  void restamp_orbitals();

  // --- sun and shadows ---
  void create_sun();
  void destroy_sun();
  void set_sun_shadows(bool on);
  void place_sun();
  void apply_caster_mask();
  void push_probe_matrix();
  void push_bias_inputs();
  // The caster mask's bits; none without a mask.
  std::optional<uint32_t> caster_bits() const;
  std::vector<NodePath> shadow_cameras() const;
  std::shared_ptr<engine::Shader> shadow_shader();
  void update_casters();

  // The per-frame step; the game's task has moved the camera, the sun and every node before.
  void update();
  void log(const std::string& line) const;

  Pipeline& pipe;
  // The haze keywords here are only the constructor's: the haze lives in AmbientAtmosphere.
  PipelineSettings settings;
  NodePath sun_light_np;
  NodePath sun_shadow_camera;

  engine::SceneRenderer& scene;
  engine::TaskManager* tasks;
  bool task_added = false;

  glm::vec3 last_sun_dir{0.0f, 1.0f, 0.0f};
  glm::vec3 last_sun_color{1.2f, 1.15f, 1.0f};
  float shadow_extent = 800.0f;
  float shadow_depth = 4000.0f;
  glm::vec3 shadow_center{0.0f};
  // Whether the sRGB conversion is applied; `settings.srgb_inputs` follows the last request.
  bool srgb_applied = false;
  std::vector<std::pair<std::shared_ptr<engine::Texture>, int>> srgb_converted;

  // --- effects (pipeline_effects.cpp) ---
  struct UvScroll {
    NodePath np;
    double du = 0.0, dv = 0.0;
  };
  struct Flipbook {
    NodePath np;
    int cols = 1, rows = 1, n = 1;
    double fps = 12.0;
    bool loop = true;
    double t0 = 0.0;
    int frame = -1;
  };
  struct Effect {
    NodePath np;
    std::optional<double> end;  // none while looping
    double fade = 0.0;
    double fade_k = 1.0;
  };
  struct Halo {
    NodePath np, quad;
  };
  std::vector<UvScroll> uv_scrolls;
  std::vector<Flipbook> flipbooks;
  std::vector<Effect> effects;
  std::vector<Halo> halo_nodes;
  std::shared_ptr<engine::Shader> halo_shader;
  std::optional<double> halo_vp_h;
  void step_uv_scrolls(double now);
  void step_flipbooks(double now);
  void step_halos();
  void step_effects(double now);
  // After a recompile: a fresh halo shader on every remaining halo card.
  void restamp_halos();
  double window_height() const;
  bool skinning_auto = false;

  std::shared_ptr<engine::Texture> brdf_lut;

  // Sources read by the last successful compile; variants are built from them.
  std::string pbr_vertex_text;
  std::string pbr_fragment_text;
  std::shared_ptr<engine::Shader> pbr_shader;
  std::map<const engine::Shader*, Defines> pbr_variant_recipes;

  std::shared_ptr<engine::Shader> glass_cache;
  std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<engine::Shader>> mask_cache;
  std::map<std::tuple<bool, bool, bool>, std::shared_ptr<engine::Shader>> detail_cache;
  std::map<RecipeKey, std::shared_ptr<engine::Shader>> irradiance_cache;
  std::vector<const engine::Shader*> irradiance_shaders;
  std::shared_ptr<engine::Shader> shadow_cache;

  std::vector<GlassEntry> glass_nodes;
  std::vector<MaskEntry> alpha_mask_entries;
  std::vector<DetailEntry> detail_map_entries;
  std::vector<Valve> skinning_valves;
  std::vector<NodePath> detail_tagged_valves;
  bool shadow_tag_active = false;
  std::vector<IrradianceEntry> vertex_irradiance_entries;
  std::shared_ptr<engine::Shader> instanced_cache;
  std::vector<NodePath> instanced_nodes;
  std::shared_ptr<engine::Shader> gpu_morph_cache;
  std::vector<MorphEntry> gpu_morph_entries;

  std::unique_ptr<engine::FilterManager> filters;
  PostChain post;
  bool flare_warned = false;
  std::shared_ptr<engine::Texture> lens_dirt;
  double lens_dirt_strength = 1.0;

  std::vector<VisibilityQueryHandle> vis_queries;
  std::shared_ptr<std::vector<glm::vec4>> vis_slots;
  std::shared_ptr<std::vector<float>> vis_far;
  bool vis_invalid_printed = false;
  // Readbacks of the query pass in flight, oldest first.
  std::deque<std::shared_ptr<engine::AsyncReadback>> vis_readbacks;

  std::vector<SceneCameraHandle> scene_cameras;
  std::optional<std::pair<bool, bool>> main_clears_saved;

  // Keyed by the six feature flags as bits.
  std::map<unsigned, std::shared_ptr<engine::Shader>> terrain_cache;
  std::vector<TerrainNode> terrain_nodes;
  std::vector<std::pair<NodePath, TerrainWater>> terrain_water_anim;

  std::vector<OrbitalAtmosphere> orbital_atmos;
  std::optional<std::pair<std::shared_ptr<engine::Shader>, std::shared_ptr<engine::Shader>>>
      orbital_shader_pair;
  int orbital_sort_next = 1000;

  std::vector<std::shared_ptr<FrameCapture>> frame_captures;
};

// The tonemap operator's index in the shader, -1 for an unknown name.
int operator_number(const std::string& name);

// Gives `quad` the tonemap program the settings call for: bloom, SSAO, the curve in use, the radial
// blur and chromatic aberration only while their strength is above 0. `variant` remembers
// which program the quad has, so one is built only when that changes.
void fit_tonemap_program(const NodePath& quad, const PipelineSettings& s, bool flare, std::string& variant);

inline std::shared_ptr<const ShaderAttrib> own_shader_attrib(const RenderState::Ptr& state) {
  if (const auto* e = state->get(AttribKind::shader))
    return std::static_pointer_cast<const ShaderAttrib>(e->attrib);
  return ShaderAttrib::make_empty();
}

inline std::shared_ptr<const ShaderAttrib> own_shader_attrib(const NodePath& np) {
  if (const auto e = np.get_attrib(AttribKind::shader))
    return std::static_pointer_cast<const ShaderAttrib>(e->attrib);
  return ShaderAttrib::make_empty();
}

// The model node itself first (when it holds geoms), then every geom node below in order.
inline void collect_geom_nodes(const NodePath& np, std::vector<NodePath>& out) {
  if (np.node()->payload_as<engine::GeomNode>()) out.push_back(np);
  for (const NodePath& c : np.get_children()) collect_geom_nodes(c, out);
}

// The geom's state as the model would draw it, ignoring everything above the model node.
inline RenderState::Ptr composed_state(const NodePath& model, const NodePath& geom_node, int index) {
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

inline engine::GeomNode* geom_node_of(const NodePath& np) {
  return np.is_empty() ? nullptr : np.node()->payload_as<engine::GeomNode>();
}

inline void write_geom_state(const NodePath& np, int index, RenderState::Ptr state) {
  if (auto* gn = geom_node_of(np); gn && index < gn->get_num_geoms())
    gn->set_geom_state(index, std::move(state));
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
inline std::string recipe_word(std::string define) {
  std::transform(define.begin(), define.end(), define.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (define.starts_with("use_")) define = define.substr(4);
  return define.substr(0, define.find('_'));
}

inline std::string define_text(const DefineValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "";
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return float_literal(static_cast<float>(*d));
  return std::to_string(std::get<long long>(v));
}

// A caster mask as bits; `has` is false for none.
inline uint32_t mask_of(const CasterMask& mask, bool& has) {
  has = true;
  if (const int* bit = std::get_if<int>(&mask)) {
    if (*bit < 0 || *bit > 31) throw std::invalid_argument("shadow_caster_mask bit index must be 0..31");
    return 1u << *bit;
  }
  if (const BitMask* m = std::get_if<BitMask>(&mask)) return m->bits;
  has = false;
  return 0;
}

// A caster mask as the pipeline keeps it: none, or the whole mask.
inline CasterMask normalised_mask(const CasterMask& mask) {
  bool has = false;
  const uint32_t bits = mask_of(mask, has);
  return has ? CasterMask(BitMask{bits}) : CasterMask();
}

template <class T>
void PipelineState::recompile_change(T& field, T value) {
  if (field == value) return;
  T old = field;
  field = std::move(value);
  try {
    recompile_pbr();
  } catch (...) {
    field = std::move(old);
    throw;
  }
}

template <class T>
void PipelineState::rebuild_change(T& field, T value) {
  if (field == value) return;
  T old = field;
  field = std::move(value);
  try {
    rebuild_tonemapping();
  } catch (...) {
    // The old chain is gone already: build it again from the old value, then report.
    field = std::move(old);
    rebuild_tonemapping();
    throw;
  }
}

// RGB to sRGB, RGBA to sRGB with alpha; false for any other format (already converted too).
bool to_srgb(engine::Texture& tex);

}  // namespace qorlume::detail
