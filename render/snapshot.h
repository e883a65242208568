#pragma once
// Offscreen snapshots: one frame of the scene from any camera pose, at any size, through a
// copy of the post chain (HDR scene, SSAO, bloom and flare, tonemapping) kept between shots
// of the same size and configuration. The window and the live chain are switched off for that
// one frame, so the player's view keeps its last picture. Main thread only.
#include <filesystem>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {
struct DisplayRegion;
class OffscreenBuffer;
class Texture;
}  // namespace engine

namespace qorlume {

class Pipeline;

// Render orders of the snapshot passes.
inline constexpr int _SORT_SCENE = 8000;
inline constexpr int _SORT_SSAO = 8010;
inline constexpr int _SORT_SSAO_BLUR = 8011;
inline constexpr int _SORT_EXTRACT = 8020;
inline constexpr int _SORT_DOWN = 8030;
inline constexpr int _SORT_UP = 8050;
inline constexpr int _SORT_FLARE = 8070;
inline constexpr int _SORT_TONEMAP = 8080;
inline constexpr int SNAPSHOT_MIN_SIDE = 8;
inline constexpr int SNAPSHOT_MAX_SIDE = 8192;

// What one shot asks for; nones take the main camera's lens and leave the shadows alone.
struct SnapshotRequest {
  glm::vec3 pos{0.0f};
  glm::vec3 hpr{0.0f};
  glm::dvec2 size{1280.0, 720.0};
  std::optional<double> fov, near, far;
  std::optional<glm::vec3> shadow_center;
  std::optional<float> shadow_extent;
  std::optional<std::filesystem::path> filename;
};

class SnapshotRenderer {
 public:
  explicit SnapshotRenderer(Pipeline& pipeline);
  ~SnapshotRenderer();
  SnapshotRenderer(const SnapshotRenderer&) = delete;
  SnapshotRenderer& operator=(const SnapshotRenderer&) = delete;

  // The picture as an 8-bit RGBA texture with its image in memory. Throws std::runtime_error
  // when a buffer cannot be made or the file cannot be written; the scene is restored first.
  std::shared_ptr<engine::Texture> render(const SnapshotRequest& request);
  // Frees the chain; harmless twice.
  void release();

  // (size, msaa, bloom, levels, flare, ssao, ao samples, log depth)
  using Signature = std::tuple<int, int, int, bool, int, bool, bool, int, bool>;
  const std::optional<Signature>& signature() const { return _signature; }
  const std::vector<std::shared_ptr<engine::OffscreenBuffer>>& buffers() const { return _buffers; }
  // How many times the chain was built; repeat shots of one configuration build it once.
  int builds() const { return _builds; }

  Pipeline& pl;

 private:
  Signature signature_now(int w, int h) const;
  void build(int w, int h);
  std::shared_ptr<engine::OffscreenBuffer> make_pass_buffer(const std::string& name, int w, int h, int sort,
                                                            bool float_color,
                                                            const std::shared_ptr<engine::Texture>& target,
                                                            bool to_ram = false);
  engine::NodePath make_pass(const std::string& name, int w, int h, int sort, bool float_color,
                             const std::shared_ptr<engine::Texture>& target, bool to_ram = false);
  void copy_scene_regions();

  std::vector<std::shared_ptr<engine::OffscreenBuffer>> _buffers;
  std::vector<engine::NodePath> _roots;
  std::optional<Signature> _signature;
  std::shared_ptr<engine::OffscreenBuffer> _scene_buf;
  std::shared_ptr<engine::Texture> _scene_tex, _depth_tex, _final_tex;
  engine::NodePath _cam_np;
  std::shared_ptr<engine::DisplayRegion> _scene_dr;
  std::vector<std::shared_ptr<engine::DisplayRegion>> _aux_regions;
  engine::NodePath _ssao_quad, _extract_quad, _flare_quad, _tonemap_quad;
  std::string _tonemap_variant;
  std::vector<engine::NodePath> _ssao_blur_quads;
  int _builds = 0;
};

}  // namespace qorlume
