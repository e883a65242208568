#pragma once

#include <memory>
#include <vector>

#include "engine/gfx/graphics.h"
#include "engine/scene/node_path.h"

namespace engine {

class SceneRenderer;
class Texture;

// Post-processing on the window's main region: the main camera moves into an offscreen
// scene buffer, the window region draws a full-screen quad instead, and each pass is a
// buffer drawing one quad. The 2-D layers still draw on the window, above the last quad.
class FilterManager {
 public:
  // Buffers take sorts from here up, one per buffer, in creation order.
  static constexpr int FIRST_SORT = -9;

  // Wraps the window's main region for `camera` (empty: the renderer's own camera).
  explicit FilterManager(SceneRenderer& scene, NodePath camera = {});
  // Cleans up unless done already.
  ~FilterManager();
  FilterManager(const FilterManager&) = delete;
  FilterManager& operator=(const FilterManager&) = delete;

  // Moves the main camera into a new buffer of the window's size rendering into `color`
  // (and `depth` when given); the window then draws the returned quad, which shows `color`
  // until given a shader. Empty when the buffer cannot be made.
  NodePath render_scene_into(std::shared_ptr<Texture> color, std::shared_ptr<Texture> depth = nullptr,
                             const FrameBufferProps& props = {});
  // A buffer of the window's size divided by `div`, drawing one full-screen quad (vertex
  // position and texcoord 0..1) into `color`; returns that quad for its shader and inputs.
  // Empty when the buffer cannot be made.
  NodePath render_quad_into(std::shared_ptr<Texture> color, int div = 1, const FrameBufferProps& props = {});
  // Removes every buffer and gives the window region back to the main camera.
  void cleanup();

  std::vector<std::shared_ptr<OffscreenBuffer>> buffers;  // in creation order
  int nextsort = FIRST_SORT;

 private:
  struct Quad {
    NodePath root;
    NodePath camera;
    NodePath card;
  };
  static Quad make_quad(const std::string& name);

  SceneRenderer& _scene;
  NodePath _main_camera;
  std::vector<Quad> _quads;
  NodePath _window_quad_camera;  // the camera the window region draws through while wrapped
};

}  // namespace engine
