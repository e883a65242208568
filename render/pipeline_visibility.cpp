// Visibility queries: how much of a disc around a node's projected origin the scene depth
// leaves open, measured by a k x 1 pass and read back asynchronously in the next frame.
// The pass renders only while a query is registered.

#include <algorithm>
#include <stdexcept>

#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "render/pipeline_internal.h"
#include "util/console.h"

namespace qorlume {

using engine::NodePath;
using engine::Texture;

using namespace detail;

namespace {

constexpr int VIS_TAPS = 16;
// A slot holds u, v, camera-space depth and a radius in pixels. A slot in use has a depth above
// zero, so the -1 cannot be mistaken for a real query.
const glm::vec4 EMPTY_SLOT{0.0f, 0.0f, -1.0f, 0.0f};
// Starting value of vis_far, in place until step_visibility_queries writes a query's own limit
// into its slot.
constexpr float OPEN_SKY_DEFAULT = 1e30f;

}  // namespace

// The query's position in vis_queries is also its slot in the shader arrays and its texel in the
// result row. The returned handle shares ownership with the list, and step_visibility_queries
// writes visibility and valid through it.
VisibilityQueryHandle Pipeline::add_visibility_query(const NodePath& np, double radius_px,
                                                     std::optional<double> max_occluder_depth) {
  PipelineState& s = *_state;
  if (!s.settings.enable_visibility_query)
    throw std::runtime_error(
        "add_visibility_query needs enable_visibility_query=True (init kwarg or set_enable_visibility_query) "
        "— the "
        "scene depth target is rebuild-class, like SSAO");
  const int slots = s.settings.max_visibility_queries;
  // The result row has one texel per allowed query, so a further query would have nowhere to be
  // measured. With a limit of 8 the ninth call throws and leaves the list unchanged.
  if (static_cast<int>(s.vis_queries.size()) >= slots)
    throw std::runtime_error("all " + std::to_string(slots) +
                             " visibility-query slots in use (raise max_visibility_queries at init)");
  auto q = std::make_shared<VisibilityQuery>();
  q->np = np;
  q->radius_px = radius_px;
  q->max_occluder_depth = max_occluder_depth;
  s.vis_queries.push_back(q);
  return q;
}

// Handles are compared by pointer, so one that is not registered changes nothing. A handle the
// caller still holds keeps its last visibility and valid, since later steps no longer reach it.
void Pipeline::remove_visibility_query(const VisibilityQueryHandle& query) {
  std::erase(_state->vis_queries, query);
}

// The answer covers all queries at once. With no scene cameras it is true, and a depth-clearing
// region whose sort is 0 or lower does not count.
bool Pipeline::visibility_query_valid() const {
  const PipelineState& s = *_state;
  if (!s.settings.enable_visibility_query) return false;
  // A region drawn after the world that clears depth wipes the scene depth full-screen.
  return std::none_of(s.scene_cameras.begin(), s.scene_cameras.end(),
                      [](const SceneCameraHandle& r) { return r->sort > 0 && r->clear_depth; });
}

// The members of post are assigned at the very end, so a throw on the way leaves no half-built
// pass in them. The card gets vis_slots and vis_far as shared pointers, and
// step_visibility_queries updates those same vectors in place.
void PipelineState::build_vis_query_pass() {
  const int k = settings.max_visibility_queries;
  if (!vis_slots) {
    vis_slots = std::make_shared<std::vector<glm::vec4>>(static_cast<size_t>(k), EMPTY_SLOT);
    vis_far = std::make_shared<std::vector<float>>(static_cast<size_t>(k), OPEN_SKY_DEFAULT);
  }
  // Chain sorts of -30 and -20 give -30 here, and the query buffer then gets -40. Without chain
  // buffers it gets -10.
  int smallest = 0;
  if (filters && !filters->buffers.empty()) {
    smallest = filters->buffers.front()->sort();
    for (const auto& b : filters->buffers) smallest = std::min(smallest, b->sort());
  }
  engine::FrameBufferProps props;
  props.depth = false;
  // Before every chain buffer: it reads the depth the previous frame left in the scene buffer.
  auto buffer = scene.graphics().make_buffer("qorlume_vis_query", k, 1, props, smallest - 10);
  if (!buffer) throw std::runtime_error(std::string(TAG) + "Failed to make the visibility-query buffer");
  auto tex = std::make_shared<Texture>("qorlume_vis_query");
  // Neighbouring texels belong to different queries, so filtering must not blend them.
  tex->min_filter = tex->mag_filter = Texture::Filter::nearest;
  if (!buffer->add_render_texture(tex, engine::RenderTexturePlane::color, engine::RenderTextureMode::bind)) {
    scene.graphics().remove_buffer(buffer);
    throw std::runtime_error(std::string(TAG) + "Failed to make the visibility-query buffer");
  }
  // Red is the channel read back, so a texel that is only cleared counts as visibility 0.
  buffer->set_clear_color({0.0f, 0.0f, 0.0f, 1.0f});
  buffer->set_active(!vis_queries.empty());

  NodePath root("qorlume_vis_query_root");
  engine::CardMaker cm("qorlume_vis_query_card");
  cm.set_frame(-1.0f, 1.0f, -1.0f, 1.0f);
  NodePath card = cm.generate();
  card.reparent_to(root);
  card.set_two_sided(true);
  card.set_depth_test(false);
  card.set_depth_write(false);
  // The 2 by 2 film matches the card's -1 to 1 frame, and the camera's 5 units of distance lie
  // inside the -10 to 10 depth range, so the card fills the whole target.
  auto lens = std::make_unique<engine::OrthographicLens>();
  lens->set_film_size(glm::vec2(2.0f, 2.0f));
  lens->set_near_far(-10.0f, 10.0f);
  NodePath cam = engine::make_camera(root, "qorlume_vis_query_cam", std::move(lens));
  cam.set_pos(0.0f, -5.0f, 0.0f);
  engine::camera_of(cam)->scene = root;
  buffer->make_display_region(cam, 0);

  card.set_shader(make_shader("vis_query", "post.vert", "vis_query.frag",
                              {{"LOG_DEPTH", settings.enable_log_depth},
                               {"VIS_MAX_QUERIES", static_cast<long long>(k)},
                               {"VIS_TAPS", static_cast<long long>(VIS_TAPS)}}));
  card.set_shader_input("depth_tex", post.scene_depth);
  // A width or height of 0 is treated as 1 to keep the division finite; 1920 by 1080 gives 1/1920
  // and 1/1080.
  card.set_shader_input("u_texel",
                        glm::vec2(1.0f / static_cast<float>(std::max(1, settings.window->width())),
                                  1.0f / static_cast<float>(std::max(1, settings.window->height()))));
  card.set_shader_input("u_queries", vis_slots);
  card.set_shader_input("u_query_far", vis_far);
  push_ssao_lens_inputs(card);

  post.vis_buffer = buffer;
  post.vis_texture = tex;
  post.vis_root = root;
  post.vis_quad = card;
}

// Tolerates a pass that was never built or is already dropped. Pending readbacks go with the
// buffer they were requested from, while vis_queries stays, so registered queries carry on after a
// rebuild.
void PipelineState::drop_vis_query_pass() {
  if (post.vis_buffer) scene.graphics().remove_buffer(post.vis_buffer);
  if (!post.vis_root.is_empty()) post.vis_root.remove_node();
  post.vis_buffer.reset();
  vis_readbacks.clear();
  post.vis_texture.reset();
  post.vis_root = {};
  post.vis_quad = {};
}

// Needs a built pass, as post.vis_buffer is used without a null test. Queries on empty nodes are
// erased first, so the slot indexes below count live ones only. Finished readbacks are taken
// before a new one is queued.
void PipelineState::step_visibility_queries() {
  std::erase_if(vis_queries, [](const VisibilityQueryHandle& q) { return q->np.is_empty(); });
  // Nobody reads the pass without a query: it neither renders nor reads back.
  const bool wanted = !vis_queries.empty();
  post.vis_buffer->set_active(wanted);
  if (!wanted) vis_readbacks.clear();
  // The newest finished readback; earlier ones are superseded by it.
  scene.graphics().collect_readbacks();
  std::shared_ptr<const engine::FramePixels> latest;
  // The scan stops at the first unfinished request, which keeps results in order. A finished
  // request without pixels is dropped but does not displace an older good result.
  while (!vis_readbacks.empty() && vis_readbacks.front()->is_done()) {
    if (vis_readbacks.front()->result()) latest = vis_readbacks.front()->result();
    vis_readbacks.pop_front();
  }
  if (wanted && pipe.visibility_query_valid()) {
    // This frame's pass, read without waiting: it arrives in a later frame.
    auto request = scene.graphics().get_async_screenshot(*post.vis_buffer);
    if (vis_readbacks.empty() || vis_readbacks.back() != request) vis_readbacks.push_back(std::move(request));
  }
  if (!pipe.visibility_query_valid()) {
    // The flag limits the message to one per invalid spell and later triggers the recovery
    // message. The zeros are rewritten on each step, so queries registered meanwhile fail closed
    // too.
    if (!vis_invalid_printed) {
      vis_invalid_printed = true;
      util::say(std::string(TAG) +
                "visibility queries INVALID: a post-main region clears the scene depth (viewmodel "
                "depth_mode=\"clear\"?) — all queries fail closed (visibility 0.0, .valid False) until it is "
                "unregistered");
    }
    for (const auto& q : vis_queries) {
      q->visibility = 0.0;
      q->valid = false;
    }
    return;
  }
  if (vis_invalid_printed) {
    vis_invalid_printed = false;
    util::say(std::string(TAG) + "visibility queries valid again — depth source restored");
  }
  // This reports the state of the depth source, not the arrival of a result: a new query gets it
  // before its first readback is in.
  for (const auto& q : vis_queries) q->valid = true;

  // A readback whose width differs from k is ignored and the queries keep their previous value. A
  // byte of 51 becomes 51 / 255 = 0.2.
  const int k = settings.max_visibility_queries;
  // BGRA rows: texel i's red channel is byte 4 i + 2 of the single row.
  if (latest && latest->width == k && latest->bytes.size() >= static_cast<size_t>(k) * 4)
    for (size_t i = 0; i < vis_queries.size() && i < static_cast<size_t>(k); ++i)
      vis_queries[i]->visibility = latest->bytes[i * 4 + 2] / 255.0;

  const auto* cam = engine::camera_of(settings.camera_node);
  const float far = cam ? cam->lens().get_far() : 1000.0f;
  auto& slots = *vis_slots;
  auto& open_sky = *vis_far;
  for (size_t i = 0; i < static_cast<size_t>(k); ++i) {
    if (i >= vis_queries.size()) {
      slots[i] = EMPTY_SLOT;
      continue;
    }
    const VisibilityQuery& q = *vis_queries[i];
    // Written first, so a missing camera, a node behind it or an origin that projects off screen
    // leaves the slot empty.
    slots[i] = EMPTY_SLOT;
    if (cam) {
      const glm::vec3 p = q.np.get_pos(settings.camera_node);  // x right, y forward, z up
      // Film coordinates from -1 to 1 map to 0 to 1, so film x -0.5 gives u 0.25. The depth is
      // stored half a percent nearer: p.y 200 becomes 199.
      const auto film = cam->lens().project(p);
      if (film && std::abs(film->x) <= 1.0f && std::abs(film->y) <= 1.0f && p.y > 0.0f)
        slots[i] = {film->x * 0.5f + 0.5f, film->y * 0.5f + 0.5f, p.y * 0.995f,
                    static_cast<float>(q.radius_px)};
    }
    // A limit given by the caller is used as it is; otherwise a far plane of 5000 gives 4995.
    open_sky[i] = q.max_occluder_depth ? static_cast<float>(*q.max_occluder_depth) : 0.999f * far;
  }
  push_ssao_lens_inputs(post.vis_quad);
}

}  // namespace qorlume
