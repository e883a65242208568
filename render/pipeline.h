#pragma once

#include <cstdint>
#include <filesystem>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/scene/node_path.h"
#include "render/ambient.h"
#include "render/effects.h"
#include "render/emission.h"
#include "render/light_budget.h"
#include "render/orbital.h"
#include "render/shaderutils.h"
#include "render/terrain.h"

namespace engine {
struct DisplayRegion;
class FilterManager;
class Graphics;
class GraphicsOutput;
class MainOutput;
class OffscreenBuffer;
class SceneRenderer;
class TaskManager;
class Texture;
}  // namespace engine

namespace qorlume {

namespace detail {
struct PipelineState;
}

class FrameCapture;
class RigidClip;
class SnapshotRenderer;
struct SnapshotRequest;
using RigidClips = std::map<std::string, RigidClip>;
class WaterSurface;
struct WaterGeometry;
struct WaterParams;

inline constexpr const char* VERSION = "0.1.0";

// A draw mask given whole, as opposed to a bit index.
struct BitMask {
  uint32_t bits = 0;
  bool operator==(const BitMask&) const = default;
};
// None, a bit index, or a whole mask.
using CasterMask = std::variant<std::monostate, int, BitMask>;
// The joint palette size: a number, or "auto" to follow the loaded rigs.
using SkinningBones = std::variant<int, std::string>;

// Constructor keywords with their defaults; the pipeline keeps them, normalised, as its
// `settings()`.
struct PipelineSettings {
  engine::NodePath render_node;  // empty: the scene renderer's `render`
  engine::MainOutput* window = nullptr;
  engine::NodePath camera_node;  // empty: the scene renderer's camera
  // The engine's outputs; without them nothing renders a shadow map.
  engine::Graphics* graphics = nullptr;
  int msaa_samples = 4;
  int max_lights = 8;
  bool enable_shadows = false;
  bool use_normal_maps = false;
  bool use_emission_maps = true;
  bool use_occlusion_maps = false;
  bool enable_fog = false;
  double exposure = 0.0;
  double shadow_bias = 0.005;
  std::optional<double> shadow_bias_world;
  double shadow_normal_bias_world = 0.0;
  int shadow_filter_size = 1;
  CasterMask shadow_caster_mask;
  bool enable_hardware_skinning = true;
  bool calculate_normalmap_blue = true;
  bool enable_bloom = false;
  double bloom_strength = 1.0;
  double bloom_intensity = 1.0;
  int bloom_levels = 5;
  std::string tonemap_operator = "aces";
  bool enable_taa = false;
  bool debug = false;
  std::string sun_light_mode = "uniforms";
  int shadow_map_size = 2048;
  bool enable_log_depth = false;
  bool shadow_texel_snap = false;
  bool double_sided_lighting = false;
  bool enable_atmosphere = false;
  glm::vec3 atmo_haze_color{0.6f, 0.71f, 0.85f};
  std::optional<glm::vec3> atmo_sun_haze_color;
  double atmo_sun_power = 8.0;
  double atmo_density = 0.002;
  double atmo_scale_height = 60.0;
  double atmo_base_height = 0.0;
  double radial_blur_strength = 0.0;
  double chromatic_aberration_strength = 0.0;
  glm::vec2 radial_blur_center{0.5f, 0.5f};
  bool srgb_inputs = false;
  bool enable_ssao = false;
  double ao_radius = 1.0;
  double ao_intensity = 1.0;
  double ao_bias = 0.02;
  int ao_samples = 12;
  std::optional<double> ao_radius_near;
  glm::vec2 ao_near_band{2.5f, 10.0f};
  SkinningBones max_skinning_bones = 100;
  bool enable_lens_flare = false;
  double flare_strength = 1.0;
  bool enable_spot_exponent = false;
  bool enable_visibility_query = false;
  int max_visibility_queries = 8;
};

// How much of a small disc around a node's projected origin the scene leaves open, measured
// every frame from the scene depth. The caller keeps the handle; the pipeline writes
// `visibility` and `valid`.
struct VisibilityQuery {
  engine::NodePath np;
  double radius_px = 8.0;
  std::optional<double> max_occluder_depth;  // view depth at or beyond which depth is open sky
  double visibility = 0.0;
  bool valid = true;
};
using VisibilityQueryHandle = std::shared_ptr<VisibilityQuery>;

// A camera drawing into the scene buffer besides the main one. The pipeline re-creates its
// region after every rebuild of the post chain; the caller keeps the handle to unregister.
struct SceneCameraRegistration {
  engine::NodePath camera_np;
  int sort = -100;
  std::optional<glm::vec4> clear_color;  // none: no colour clear
  bool clear_depth = true;
  std::string name;
  std::optional<glm::vec2> depth_range;
  std::optional<std::string> follow;                      // "pose" or "hpr"
  std::shared_ptr<engine::DisplayRegion> display_region;  // empty while detached
  std::weak_ptr<engine::OffscreenBuffer> buffer;
  // The held-item view only.
  bool is_viewmodel = false;
  std::string requested_depth_mode;
  engine::NodePath vm_root;
  uint32_t prev_main_camera_mask = 0;
};
using SceneCameraHandle = std::shared_ptr<SceneCameraRegistration>;

// What one build of the post chain made; each part is empty while its feature is off.
struct PostChain {
  engine::NodePath final_quad;
  engine::NodePath ssao_quad, ssao_blur_h_quad, ssao_blur_v_quad;
  engine::NodePath bloom_extract_quad;
  std::vector<engine::NodePath> bloom_down_quads, bloom_up_quads;
  engine::NodePath flare_quad;
  engine::NodePath tonemap_quad;  // only with TAA; else the final quad tonemaps
  std::string tonemap_variant;    // the tonemap program's variant, see fit_tonemap_program
  engine::NodePath taa_resolve_quad, taa_copy_quad;
  std::shared_ptr<engine::Texture> scene_hdr, scene_depth;
  bool flare_active = false;
  int taa_frame = -1;
  int jitter_index = 0;
  // The visibility-query pass.
  std::shared_ptr<engine::OffscreenBuffer> vis_buffer;
  std::shared_ptr<engine::Texture> vis_texture;
  engine::NodePath vis_root, vis_quad;
};

// Sets the engine configuration the pipeline targets; call before the window opens.
void configure_prc();
// Switches the base-colour textures of a subtree to sRGB formats; returns how many changed.
int make_base_color_textures_srgb(const engine::NodePath& np);

// The renderer: the material shader on the scene root, its per-node variants and the sun.
// One per process, main thread only.
class Pipeline : public AmbientAtmosphere, public LightBudgets, public EmissionControls {
 public:
  static constexpr int VIEWMODEL_BIT = 29;
  static constexpr int ORBITAL_HIDE_BIT = 30;
  static constexpr glm::vec2 VIEWMODEL_DEPTH_RANGE{0.0f, 0.05f};

  // Throws when a shader file is missing or unreadable, or has no version line.
  Pipeline(engine::SceneRenderer& scene, engine::TaskManager& tasks, PipelineSettings settings = {});
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // --- sun and shadows ---
  void update_sun(const glm::vec3& sun_dir_world, const glm::vec3& sun_color);
  void set_sun_light_mode(const std::string& mode);
  void set_enable_shadows(bool enabled);
  void set_shadow_extent(float radius, std::optional<float> depth = std::nullopt,
                         std::optional<glm::vec3> center = std::nullopt);
  void set_shadow_texel_snap(bool enabled);
  void set_shadow_bias(double value, bool world_units = false);
  void set_shadow_normal_bias(double world_units);
  void set_shadow_filter_size(int size);
  void set_shadow_caster_mask(const CasterMask& mask);
  // Throw std::invalid_argument without a caster mask.
  void exclude_from_shadows(const engine::NodePath& np);
  void include_in_shadows(const engine::NodePath& np);
  int set_srgb_inputs(bool enabled);
  // The same conversion for one subtree that the switch may not reach (a stashed node), while
  // sRGB inputs are on; recorded, so switching them off restores it too. Returns how many changed.
  int apply_srgb_inputs(const engine::NodePath& np);
  void set_enable_log_depth(bool enabled);
  // Compiles the aerial haze in or out of the material shader.
  void set_enable_atmosphere(bool enabled);
  void set_double_sided_lighting(bool enabled);
  void set_enable_spot_exponent(bool enabled);
  void set_debug_lighting(double mode);

  // --- post chain: rebuild-class switches ---
  void set_enable_bloom(bool enabled);
  void set_enable_taa(bool enabled);
  void set_enable_ssao(bool enabled);
  void set_enable_lens_flare(bool enabled);
  void set_enable_visibility_query(bool enabled);
  // --- post chain: inputs only ---
  void set_flare_strength(double value);
  // Null clears the dirt.
  void set_lens_dirt(std::shared_ptr<engine::Texture> tex, double strength = 1.0);
  void set_ao_radius(double value);
  // Nothing switches the near band off and keeps the band.
  void set_ao_near(std::optional<double> radius_near, double z_full = 2.5, double z_off = 10.0);
  void set_ao_intensity(double value);
  void set_ao_bias(double value);
  void set_bloom_strength(double value);
  void set_bloom_intensity(double value);
  void set_tonemap_operator(const std::string& name);
  void set_exposure(double stops);
  void set_radial_blur(double value);
  void set_chromatic_aberration(double value);
  void set_radial_blur_center(double x, double y);
  const PostChain& post_chain() const;
  const engine::FilterManager* filter_manager() const;
  // The sort the window output draws at: after every buffer the chain can make.
  static constexpr int WINDOW_SORT = 100;

  // --- visibility queries ---
  // Throw std::runtime_error without the feature or with every slot in use.
  VisibilityQueryHandle add_visibility_query(const engine::NodePath& np, double radius_px = 8.0,
                                             std::optional<double> max_occluder_depth = std::nullopt);
  void remove_visibility_query(const VisibilityQueryHandle& query);
  bool visibility_query_valid() const;
  const std::vector<VisibilityQueryHandle>& visibility_queries() const;

  // --- scene and viewmodel cameras ---
  // Throws std::invalid_argument for a `follow` other than none, "pose" or "hpr".
  SceneCameraHandle register_scene_camera(
      const engine::NodePath& camera_np, int sort = -100,
      std::optional<glm::vec4> clear_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), bool clear_depth = true,
      const std::string& name = "aux_scene_camera", std::optional<std::string> follow = std::nullopt);
  // Harmless for a handle that is not (or no longer) registered.
  void unregister_scene_camera(const SceneCameraHandle& reg);
  // Throws std::invalid_argument for a bad mode, std::runtime_error for a degrade under "raise".
  SceneCameraHandle register_viewmodel_camera(const engine::NodePath& vm_root, double near = 0.02,
                                              double far = 8.0, std::optional<double> fov = std::nullopt,
                                              int sort = 100, const std::string& depth_mode = "clear",
                                              const std::string& name = "viewmodel",
                                              const std::string& on_depth_degrade = "warn");
  // Throws std::invalid_argument for a registration that is not a viewmodel.
  void unregister_viewmodel_camera(const SceneCameraHandle& reg);
  const std::vector<SceneCameraHandle>& scene_cameras() const;
  // The main region's colour and depth clear flags saved while a background camera is registered.
  const std::optional<std::pair<bool, bool>>& saved_main_clears() const;

  // --- variants ---
  void set_glass(const engine::NodePath& np, bool enabled = true);
  int apply_alpha_masks(const engine::NodePath& model, bool enabled = true, bool instanced = false);
  int set_detail_maps(const engine::NodePath& model, bool enabled = true, bool normal = true,
                      bool occlusion = true);
  void set_hardware_skinning(const engine::NodePath& np, bool enabled);
  void clear_hardware_skinning(const engine::NodePath& np);
  int set_vertex_irradiance(const engine::NodePath& model, bool enabled = true);
  void set_irradiance_scale(const engine::NodePath& np, float grey);
  void set_irradiance_scale(const engine::NodePath& np, const glm::vec3& rgb);
  void clear_irradiance_scale(const engine::NodePath& np);
  void set_node_irradiance(const engine::NodePath& np, const glm::vec3& rgb);
  void clear_node_irradiance(const engine::NodePath& np);

  // --- instancing, GPU morphs and rigid clips ---
  // One instanced draw per geom below an InstancedNode; its prototype's children must be
  // flattened first (engine/scene/flatten.h), and instances take rotation and uniform scale.
  void set_instanced(const engine::NodePath& np, bool enabled = true);
  // Applies a model's morph sliders in the vertex shader; returns the geoms converted (0
  // without sliders or delta columns). The model must stay on hardware skinning: on the CPU
  // path (a skinning valve set to false) its vertex data is morphed already and the deltas
  // would apply twice. Throws std::invalid_argument for a delta column that is not float32x3.
  int set_gpu_morphs(const engine::NodePath& model, bool enabled = true);
  // The rigid clips of a loaded model (render/rigid_clips.h).
  std::shared_ptr<const RigidClips> get_model_clips(const engine::NodePath& model_np,
                                                    std::optional<std::filesystem::path> path = std::nullopt);

  // --- UV animation, flipbooks, one-call effects and halos (render/effects.h) ---
  void set_uv_transform(const engine::NodePath& np, const glm::vec2& offset = {0.0f, 0.0f},
                        const glm::vec2& scale = {1.0f, 1.0f});
  void clear_uv_transform(const engine::NodePath& np);
  // The texture must wrap by repeating.
  void set_uv_scroll(const engine::NodePath& np, double du_dt, double dv_dt);
  void clear_uv_scroll(const engine::NodePath& np);
  // The caller binds the atlas first (normally with set_screen). No frame count: every cell.
  void play_flipbook(const engine::NodePath& np, double cols, double rows,
                     std::optional<double> num_frames = std::nullopt, double fps = 12.0, bool loop = true);
  void stop_flipbook(const engine::NodePath& np);
  // A camera-facing card playing a premultiplied atlas as pure emission, removed when done.
  // Throws std::invalid_argument, creating nothing, when no grid size is known.
  engine::NodePath spawn_effect(const std::shared_ptr<engine::Texture>& texture,
                                const EffectOptions& options = {});
  // A second call on a removed effect does nothing.
  void remove_effect(const engine::NodePath& effect_np);
  engine::NodePath set_light_halo(const engine::NodePath& np, const glm::vec3& color = {1.0f, 1.0f, 1.0f},
                                  double size_m = 0.5, double min_px = 6.0, double intensity = 1.0);
  void clear_light_halo(const engine::NodePath& np);
  size_t effect_count() const;
  size_t flipbook_count() const;

  // --- skinning palette ---
  struct SkinAudit {
    std::string name;
    int joints = 0;
    bool fits = false;
  };
  std::vector<SkinAudit> audit_skinning_budget(bool warn = true);
  void set_max_skinning_bones(const SkinningBones& count);
  std::vector<SkinAudit> refresh_skinning_budget();
  // The palette that fits rigs of up to `largest_joints` joints under "auto".
  static int auto_skinning_size(int largest_joints);

  // --- water surface (render/water.h) ---
  // A new sea plane at world height `water_z` under `parent`, animated by the frame clock.
  std::unique_ptr<WaterSurface> build_water_surface(const engine::NodePath& parent, double water_z,
                                                    const WaterParams& params, const WaterGeometry& geometry);

  // --- terrain splat (render/terrain.h) ---
  // Throws std::invalid_argument for a bad `hex_rotation` or `hex_offset` and for a number
  // that is not finite, changing nothing. A node registered again keeps its water.
  void set_terrain_splat(const engine::NodePath& np, std::shared_ptr<engine::Texture> albedo_array,
                         std::shared_ptr<engine::Texture> splat_map, const TerrainSplatOptions& options = {});
  void clear_terrain_splat(const engine::NodePath& np);
  // No `water_z` clears the water. Throws std::invalid_argument for a node without a splat
  // and for a number that is not finite.
  void set_terrain_water(const engine::NodePath& np, std::optional<double> water_z,
                         const TerrainWaterOptions& options = {});
  void clear_terrain_water(const engine::NodePath& np);
  const std::vector<TerrainNode>& terrain_nodes() const;
  // The nodes whose wet edge the per-frame task animates.
  std::vector<engine::NodePath> terrain_water_animated() const;

  // --- orbital atmosphere (render/orbital.h) ---
  // Nones leave a value as it is. Throws std::invalid_argument, registering nothing, on a
  // first call without `planet_radius`, for a radius that is not finite and positive and for
  // any number that is not finite.
  void set_orbital_atmosphere(const engine::NodePath& planet_np,
                              std::optional<double> planet_radius = std::nullopt,
                              std::optional<double> scale_height = std::nullopt,
                              std::optional<double> thickness = std::nullopt,
                              std::optional<double> density = std::nullopt,
                              std::optional<glm::vec3> scatter_tint = std::nullopt,
                              std::optional<double> intensity = std::nullopt);
  void clear_orbital_atmosphere(const engine::NodePath& planet_np);
  // Faces every planet's cards to a camera at `camera_pos` (relative to the scene root).
  void place_orbital_atmospheres(const glm::vec3& camera_pos);
  const std::vector<OrbitalAtmosphere>& orbital_atmospheres() const;

  // --- frame capture (render/capture.h) ---
  // A capture of `output`, by default the window (the final picture), kept until
  // `release_frame_captures`. Throws as the FrameCapture constructor does.
  std::shared_ptr<FrameCapture> begin_frame_capture(std::shared_ptr<engine::GraphicsOutput> output = nullptr,
                                                    int max_in_flight = 3);
  // Stops every capture handed out and forgets them.
  void release_frame_captures();

  // --- offscreen snapshots (render/snapshot.h) ---
  // One full-pipeline frame from `pos` with `hpr` (degrees) into offscreen buffers, without
  // disturbing the player's view; the size is clamped to 8..8192 a side. With a filename the
  // picture is also written there. Returns the 8-bit RGBA texture with its image in memory.
  std::shared_ptr<engine::Texture> render_snapshot(const SnapshotRequest& request);
  // Frees the snapshot chain; the next shot builds it again.
  void release_snapshot_resources();
  // The renderer behind the shots; null before the first.
  const SnapshotRenderer* snapshot_renderer() const { return _snapshot.get(); }

  // Removes the task, the sun, the camera registrations and the post chain; the game never
  // calls it.
  void cleanup();

  // The keywords as they stand now: normalised at construction and kept by every setter. The
  // engine handles are resolved, the caster mask is none or a `BitMask`, `max_skinning_bones`
  // is the palette size in use ("auto" resolved) and the haze values are the current ones.
  PipelineSettings settings() const;
  // `settings().enable_atmosphere` without the copy, for per-frame callers.
  bool atmosphere_enabled() const;
  // The directional sun and its shadow camera (the engine's light camera under the sun node);
  // both empty while the sun does not exist.
  const engine::NodePath& sun_light_np() const;
  const engine::NodePath& sun_shadow_camera() const;
  // The define set the material shader is compiled with now.
  Defines pbr_defines() const;

 private:
  friend struct detail::PipelineState;
  friend class SnapshotRenderer;

  // What the ambient, light-budget and emission bases ask of the pipeline.
  const engine::NodePath& _scene_root() const override;
  std::shared_ptr<engine::Texture> _brdf_lut_texture() const override;
  int _max_lights() const override;
  bool _has_sun_light() const override;
  bool _debug_enabled() const override;
  std::optional<glm::vec4> _steady_light_color(const engine::NodePath& light) const override;
  double _frame_time() const override;
  bool _use_emission_maps() const override;
  bool _use_normal_maps() const override;

  std::unique_ptr<detail::PipelineState> _state;
  // Declared after the state, so it is released while the state still stands.
  std::unique_ptr<SnapshotRenderer> _snapshot;
};

}  // namespace qorlume
