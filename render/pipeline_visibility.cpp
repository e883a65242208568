// Visibility queries: how much of a disc around a node's projected origin the scene depth
// leaves open, measured by a k x 1 pass and read back a frame later.

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "render/pipeline_internal.h"

namespace qorlume {

using engine::NodePath;
using engine::Texture;

using namespace detail;

namespace {

constexpr int VIS_TAPS = 16;
const glm::vec4 EMPTY_SLOT{0.0f, 0.0f, -1.0f, 0.0f};
constexpr float OPEN_SKY_DEFAULT = 1e30f;

}  // namespace

VisibilityQueryHandle Pipeline::add_visibility_query(const NodePath& np, double radius_px,
                                                     std::optional<double> max_occluder_depth) {
  if (!enable_visibility_query)
    throw std::runtime_error(
        "add_visibility_query needs enable_visibility_query=True (init kwarg or set_enable_visibility_query) "
        "— the "
        "scene depth target is rebuild-class, like SSAO");
  if (static_cast<int>(_vis_queries.size()) >= max_visibility_queries)
    throw std::runtime_error("all " + std::to_string(max_visibility_queries) +
                             " visibility-query slots in use (raise max_visibility_queries at init)");
  auto q = std::make_shared<VisibilityQuery>();
  q->np = np;
  q->radius_px = radius_px;
  q->max_occluder_depth = max_occluder_depth;
  _vis_queries.push_back(q);
  return q;
}

void Pipeline::remove_visibility_query(const VisibilityQueryHandle& query) {
  std::erase(_vis_queries, query);
}

bool Pipeline::visibility_query_valid() const {
  if (!enable_visibility_query) return false;
  // A region drawn after the world that clears depth wipes the scene depth full-screen.
  return std::none_of(_scene_cameras.begin(), _scene_cameras.end(),
                      [](const SceneCameraHandle& r) { return r->sort > 0 && r->clear_depth; });
}

void Pipeline::_build_vis_query_pass() {
  const int k = max_visibility_queries;
  if (!_vis_slots) {
    _vis_slots = std::make_shared<std::vector<glm::vec4>>(static_cast<size_t>(k), EMPTY_SLOT);
    _vis_far = std::make_shared<std::vector<float>>(static_cast<size_t>(k), OPEN_SKY_DEFAULT);
  }
  int smallest = 0;
  if (_filters && !_filters->buffers.empty()) {
    smallest = _filters->buffers.front()->sort();
    for (const auto& b : _filters->buffers) smallest = std::min(smallest, b->sort());
  }
  engine::FrameBufferProps props;
  props.depth = false;
  // Before every chain buffer: it reads the depth the previous frame left in the scene buffer.
  auto buffer = _scene.graphics().make_buffer("qorlume_vis_query", k, 1, props, smallest - 10);
  if (!buffer) throw std::runtime_error(std::string(TAG) + "Failed to make the visibility-query buffer");
  auto tex = std::make_shared<Texture>("qorlume_vis_query");
  tex->min_filter = tex->mag_filter = Texture::Filter::nearest;
  if (!buffer->add_render_texture(tex, engine::RenderTexturePlane::color,
                                  engine::RenderTextureMode::copy_ram)) {
    _scene.graphics().remove_buffer(buffer);
    throw std::runtime_error(std::string(TAG) + "Failed to make the visibility-query buffer");
  }
  buffer->set_clear_color({0.0f, 0.0f, 0.0f, 1.0f});

  NodePath root("qorlume_vis_query_root");
  engine::CardMaker cm("qorlume_vis_query_card");
  cm.set_frame(-1.0f, 1.0f, -1.0f, 1.0f);
  NodePath card = cm.generate();
  card.reparent_to(root);
  card.set_two_sided(true);
  card.set_depth_test(false);
  card.set_depth_write(false);
  auto lens = std::make_unique<engine::OrthographicLens>();
  lens->set_film_size(glm::vec2(2.0f, 2.0f));
  lens->set_near_far(-10.0f, 10.0f);
  NodePath cam = engine::make_camera(root, "qorlume_vis_query_cam", std::move(lens));
  cam.set_pos(0.0f, -5.0f, 0.0f);
  engine::camera_of(cam)->scene = root;
  buffer->make_display_region(cam, 0);

  card.set_shader(make_shader("vis_query", "post.vert", "vis_query.frag",
                              {{"LOG_DEPTH", enable_log_depth},
                               {"VIS_MAX_QUERIES", static_cast<long long>(k)},
                               {"VIS_TAPS", static_cast<long long>(VIS_TAPS)}}));
  card.set_shader_input("depth_tex", _post.scene_depth);
  card.set_shader_input("u_texel", glm::vec2(1.0f / static_cast<float>(std::max(1, window->width())),
                                             1.0f / static_cast<float>(std::max(1, window->height()))));
  card.set_shader_input("u_queries", _vis_slots);
  card.set_shader_input("u_query_far", _vis_far);
  _push_ssao_lens_inputs(card);

  _post.vis_buffer = buffer;
  _post.vis_texture = tex;
  _post.vis_root = root;
  _post.vis_quad = card;
}

void Pipeline::_drop_vis_query_pass() {
  if (_post.vis_buffer) _scene.graphics().remove_buffer(_post.vis_buffer);
  if (!_post.vis_root.is_empty()) _post.vis_root.remove_node();
  _post.vis_buffer.reset();
  _post.vis_texture.reset();
  _post.vis_root = {};
  _post.vis_quad = {};
}

void Pipeline::_step_visibility_queries() {
  std::erase_if(_vis_queries, [](const VisibilityQueryHandle& q) { return q->np.is_empty(); });
  if (!visibility_query_valid()) {
    if (!_vis_invalid_printed) {
      _vis_invalid_printed = true;
      std::cout
          << TAG
          << "visibility queries INVALID: a post-main region clears the scene depth (viewmodel "
             "depth_mode=\"clear\"?) — all queries fail closed (visibility 0.0, .valid False) until it is "
             "unregistered"
          << std::endl;
    }
    for (const auto& q : _vis_queries) {
      q->visibility = 0.0;
      q->valid = false;
    }
    return;
  }
  if (_vis_invalid_printed) {
    _vis_invalid_printed = false;
    std::cout << TAG << "visibility queries valid again — depth source restored" << std::endl;
  }
  for (const auto& q : _vis_queries) q->valid = true;

  const int k = max_visibility_queries;
  const auto& tex = _post.vis_texture;
  if (tex && tex->has_ram_image() && tex->width() == k)
    for (size_t i = 0; i < _vis_queries.size(); ++i)
      if (const auto texel = tex->read_texel(static_cast<int>(i), 0)) _vis_queries[i]->visibility = texel->r;

  const auto* cam = engine::camera_of(camera_node);
  const float far = cam ? cam->lens().get_far() : 1000.0f;
  auto& slots = *_vis_slots;
  auto& open_sky = *_vis_far;
  for (size_t i = 0; i < static_cast<size_t>(k); ++i) {
    if (i >= _vis_queries.size()) {
      slots[i] = EMPTY_SLOT;
      continue;
    }
    const VisibilityQuery& q = *_vis_queries[i];
    slots[i] = EMPTY_SLOT;
    if (cam) {
      const glm::vec3 p = q.np.get_pos(camera_node);  // x right, y forward, z up
      const auto film = cam->lens().project(p);
      if (film && std::abs(film->x) <= 1.0f && std::abs(film->y) <= 1.0f && p.y > 0.0f)
        slots[i] = {film->x * 0.5f + 0.5f, film->y * 0.5f + 0.5f, p.y * 0.995f,
                    static_cast<float>(q.radius_px)};
    }
    open_sky[i] = q.max_occluder_depth ? static_cast<float>(*q.max_occluder_depth) : 0.999f * far;
  }
  _push_ssao_lens_inputs(_post.vis_quad);
}

}  // namespace qorlume
