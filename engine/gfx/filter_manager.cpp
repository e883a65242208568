/*
 * Builds a post-processing chain by moving the main camera into an offscreen buffer and drawing
 * full-screen quads in its place. render_scene_into makes the scene buffer and points the window
 * region at a quad's camera, while render_quad_into adds a buffer that draws a quad of its own.
 * Both advance nextsort only once the buffer has its textures, so a failed call leaves the chain
 * as it was. cleanup undoes the whole chain and resets the sort, after which it can be built
 * again.
 */
#include "engine/gfx/filter_manager.h"

#include <string>

#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"

namespace engine {

FilterManager::FilterManager(SceneRenderer& scene, NodePath camera)
    : _scene(scene), _main_camera(camera.is_empty() ? scene.camera : std::move(camera)) {}

FilterManager::~FilterManager() { cleanup(); }

FilterManager::Quad FilterManager::make_quad(const std::string& name) {
  Quad q;
  q.root = NodePath(name + "_root");
  q.root.set_depth_test(false);
  q.root.set_depth_write(false);
  q.root.set_two_sided(true);
  CardMaker cm(name + "_quad");
  cm.set_frame_fullscreen_quad();
  q.card = cm.generate();
  q.card.reparent_to(q.root);
  auto lens = std::make_unique<OrthographicLens>();
  lens->set_film_size({2.0f, 2.0f});
  lens->set_near_far(-1000.0f, 1000.0f);
  q.camera = make_camera(q.root, name + "_camera", std::move(lens));
  // The quad hangs under a root of its own, so its camera has to be pointed at that root to draw
  // it.
  camera_of(q.camera)->scene = q.root;
  return q;
}

NodePath FilterManager::render_scene_into(std::shared_ptr<Texture> color, std::shared_ptr<Texture> depth,
                                          const FrameBufferProps& props) {
  const auto& window_region = _scene.main_region();
  auto buffer = _scene.graphics().make_window_buffer("filter-base", 1, props, nextsort);
  if (!buffer) return {};
  if ((color && !buffer->add_render_texture(color, RenderTexturePlane::color)) ||
      (depth && !buffer->add_render_texture(depth, RenderTexturePlane::depth))) {
    _scene.graphics().remove_buffer(buffer);
    return {};
  }
  ++nextsort;
  buffer->set_clear_color(_scene.output().clear_color());
  // The region takes over the window region's clear settings, so the scene starts from the same
  // background offscreen.
  const auto region = buffer->make_display_region(_main_camera, 0);
  region->clear_color_active = window_region->clear_color_active;
  region->clear_color = window_region->clear_color;
  region->clear_depth_active = window_region->clear_depth_active;
  buffers.push_back(buffer);

  Quad q = make_quad("filter-base");
  if (color) q.card.set_texture(color);
  q.card.set_shader_off();
  window_region->camera = q.camera;
  _window_quad_camera = q.camera;
  _quads.push_back(q);
  return q.card;
}

NodePath FilterManager::render_quad_into(std::shared_ptr<Texture> color, int div,
                                         const FrameBufferProps& props) {
  const std::string name = "filter-stage-" + std::to_string(buffers.size());
  auto buffer = _scene.graphics().make_window_buffer(name, div, props, nextsort);
  if (!buffer) return {};
  if (color && !buffer->add_render_texture(color, RenderTexturePlane::color)) {
    _scene.graphics().remove_buffer(buffer);
    return {};
  }
  // With FIRST_SORT at -9, the scene buffer built first takes -9 and the next two stages -8 and
  // -7, which is also the order they were made in.
  ++nextsort;
  Quad q = make_quad(name);
  buffer->make_display_region(q.camera, 0);
  buffers.push_back(buffer);
  _quads.push_back(q);
  return q.card;
}

void FilterManager::cleanup() {
  for (const auto& b : buffers) _scene.graphics().remove_buffer(b);
  buffers.clear();
  // Only while the region still draws our quad: a newer manager may own it by now.
  const auto& window_region = _scene.main_region();
  if (!_window_quad_camera.is_empty() && window_region->camera == _window_quad_camera)
    window_region->camera = _main_camera;
  _window_quad_camera = NodePath();
  for (const Quad& q : _quads) q.root.remove_node();
  _quads.clear();
  nextsort = FIRST_SORT;
}

}  // namespace engine
