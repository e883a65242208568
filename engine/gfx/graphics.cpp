/*
 * Runs offscreen rendering, shadow maps and pixel readback around the main output's frame. The
 * begin hook resizes window-relative buffers, refreshes shadow matrices, starts the window's
 * readback and renders the buffers that sort below the window; the end hook renders the rest,
 * copies RAM textures and polls the readbacks. A screenshot request waits on its output as
 * `_pending`, becomes a `Transfer` in `start_transfer` and completes in `finish_transfers` in a
 * later frame. Buffers have to leave through `remove_buffer`, which keeps `_buffers`, `_casters`
 * and the lights' shadow maps in step.
 */
#include "engine/gfx/graphics.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "engine/core/threads.h"
#include "engine/gfx/gl_objects.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"

namespace engine {

namespace {

// Reads the colour of a single-sample framebuffer into a texture's RAM image.
void copy_to_ram(unsigned framebuffer, int width, int height, Texture& texture) {
  if (texture.width() != width || texture.height() != height || texture.format() != Texture::Format::rgba8)
    texture.setup_2d(width, height, Texture::Format::rgba8);
  // The read binding is saved and put back at the end, so a copy in the middle of a frame doesn't
  // disturb its surroundings.
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Rows are packed without padding. With an alignment of 8, a row of 3 pixels (12 bytes) would be
  // padded to 16 and no longer fit the tight RAM image.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<uint8_t>& ram = texture.modify_ram_image();
  ram.resize(texture.expected_ram_size());
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, ram.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}

}  // namespace

// Presents the main output as a `GraphicsOutput`, so that screenshots, readbacks and RAM copies
// treat the window like a buffer. It keeps no size or active state of its own; both are forwarded.
// Reads use the resolved framebuffer, as glReadPixels can't read a multisampled one.
class Graphics::Window : public GraphicsOutput {
 public:
  Window(MainOutput& output, SceneRenderer& scene)
      : GraphicsOutput("window", 0), _output(output), _scene(scene) {}
  bool is_active() const override { return _output.is_active(); }
  void set_active(bool active) override { _output.set_active(active); }
  int width() const override { return _output.width(); }
  int height() const override { return _output.height(); }
  std::vector<std::shared_ptr<DisplayRegion>> display_regions() const override {
    return _scene.display_regions();
  }

 protected:
  unsigned read_framebuffer() const override { return _output.resolved_framebuffer(); }

 private:
  MainOutput& _output;
  SceneRenderer& _scene;
};

// --- shadow cameras ---

NodePath light_camera(const NodePath& light) {
  const Light* l = light_of(light);
  if (!l) return {};
  // The camera is found again by its name, which lets `begin_frame` call this each frame without
  // adding children. Renaming the light breaks the match, and the next call makes a new camera.
  for (const NodePath& child : light.get_children())
    if (camera_of(child) && child.get_name() == light.get_name() + "_shadow_camera") return child;
  std::unique_ptr<Lens> lens;
  // A directional light's rays are parallel, so its view has no perspective.
  if (l->type == Light::Type::directional) {
    lens = std::make_unique<OrthographicLens>();
  } else {
    lens = std::make_unique<PerspectiveLens>();
  }
  return make_camera(light, light.get_name() + "_shadow_camera", std::move(lens));
}

// `buffer` is null only briefly inside `remove_buffer`, which erases such entries before it
// returns.
struct Graphics::Caster {
  NodePath light;
  std::shared_ptr<OffscreenBuffer> buffer;
};

// --- readback ---

struct Graphics::Transfer {
  // A transfer keeps the request and the size but no link to its output, so that output may be
  // resized or removed while the copy is pending.
  std::shared_ptr<AsyncReadback> request;
  GLuint pbo = 0;
  GLsync fence = nullptr;
  int width = 0;
  int height = 0;
  uint64_t frame = 0;  // the frame it was issued in
  // The names above are deleted only while this is still the current generation.
  uint64_t generation = 0;
};

// --- the engine ---

Graphics::Graphics(MainOutput& output, SceneRenderer& scene)
    : _output(output), _scene(scene), _window(std::make_unique<Window>(output, scene)) {
  _begin_hook = output.add_hook(FrameStage::begin, INT_MIN, [this] { begin_frame(); });
  _end_hook = output.add_hook(FrameStage::end, INT_MIN, [this] { end_frame(); });
}

Graphics::~Graphics() {
  // The hooks capture `this`, so they go before the state they work on.
  _begin_hook.reset();
  _end_hook.reset();
  for (Transfer& t : _transfers) {
    if (t.generation == gl_generation()) {
      glDeleteSync(t.fence);
      glDeleteBuffers(1, &t.pbo);
    }
    // Whoever still holds the request sees it end, without a result.
    t.request->_done = true;
  }
  _transfers.clear();
  // Iterates over a copy, because `remove_buffer` erases from `_buffers`.
  for (const auto& buffer : std::vector(_buffers)) remove_buffer(buffer);
  end_requests(*_window);
}

std::shared_ptr<OffscreenBuffer> Graphics::make_buffer(std::string name, int width, int height,
                                                       const FrameBufferProps& props, int sort) {
  _output.make_current();
  auto buffer = std::make_shared<OffscreenBuffer>(OffscreenBuffer::Key{}, std::move(name), sort, width,
                                                  height, 0, props);
  // A buffer that fails to build is never registered, so the frame code doesn't meet it.
  if (!buffer->build()) return nullptr;
  _buffers.push_back(buffer);
  return buffer;
}

std::shared_ptr<OffscreenBuffer> Graphics::make_window_buffer(std::string name, int divisor,
                                                              const FrameBufferProps& props, int sort) {
  _output.make_current();
  // A divisor of 0 marks a fixed size, which `begin_frame` skips; clamping to 1 keeps this buffer
  // following the window.
  divisor = std::max(divisor, 1);
  auto buffer = std::make_shared<OffscreenBuffer>(OffscreenBuffer::Key{}, std::move(name), sort,
                                                  _output.width() / divisor, _output.height() / divisor,
                                                  divisor, props);
  if (!buffer->build()) return nullptr;
  _buffers.push_back(buffer);
  return buffer;
}

void Graphics::remove_buffer(const std::shared_ptr<OffscreenBuffer>& buffer) {
  // Null or already removed buffers are ignored, so removing twice is harmless. The caller's
  // reference must not be to an element of `_casters` or `_buffers`: both are changed below, while
  // `buffer` is still needed for the release at the end.
  if (!buffer || std::find(_buffers.begin(), _buffers.end(), buffer) == _buffers.end()) return;
  std::erase(_buffers, buffer);
  buffer->_valid = false;
  end_requests(*buffer);
  for (Caster& c : _casters)
    if (c.buffer == buffer) {
      // The light lets go of the map too, or it would go on offering a shadow that is no longer
      // drawn.
      if (Light* l = light_of(c.light)) l->shadow_map.reset();
      c.buffer.reset();
    }
  std::erase_if(_casters, [](const Caster& c) { return !c.buffer; });
  _output.make_current();
  buffer->release();
}

GraphicsOutput& Graphics::window() { return *_window; }

void Graphics::set_window_sort(int sort) { _window->_sort = sort; }

std::vector<std::shared_ptr<OffscreenBuffer>> Graphics::buffers() const { return _buffers; }

std::vector<std::shared_ptr<OffscreenBuffer>> Graphics::sorted_buffers() const {
  // Sorts a copy, stably: buffers with equal sort values render in the order they were made.
  auto out = _buffers;
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->sort() < b->sort(); });
  return out;
}

std::vector<GraphicsOutput*> Graphics::outputs() const {
  std::vector<GraphicsOutput*> out;
  bool window_placed = false;
  for (const auto& b : sorted_buffers()) {
    // A buffer whose sort equals the window's comes after it, the same split as in
    // `render_buffers`.
    if (!window_placed && b->sort() >= _window->sort()) {
      out.push_back(_window.get());
      window_placed = true;
    }
    out.push_back(b.get());
  }
  if (!window_placed) out.push_back(_window.get());
  return out;
}

bool Graphics::set_shadow_caster(const NodePath& light, bool casting, int size) {
  Light* l = light_of(light);
  if (!l) return false;
  const auto it =
      std::find_if(_casters.begin(), _casters.end(), [&](const Caster& c) { return c.light == light; });
  if (!casting) {
    // Passes a copy of the handle, since `remove_buffer` resets the one inside the caster. `it` is
    // invalid afterwards.
    if (it != _casters.end()) remove_buffer(std::shared_ptr<OffscreenBuffer>(it->buffer));
    return true;
  }
  if (l->type != Light::Type::directional || size <= 0) return false;
  if (it != _casters.end()) {
    // Asking for the present size keeps the buffer. Going from 1024 to 2048 removes it and builds
    // a new one; if that build fails, the light is left without a shadow.
    if (it->buffer->width() == size) return true;
    remove_buffer(std::shared_ptr<OffscreenBuffer>(it->buffer));
  }
  _output.make_current();
  auto buffer = std::make_shared<OffscreenBuffer>(OffscreenBuffer::Key{}, light.get_name() + "_shadow",
                                                  SHADOW_BUFFER_SORT, size, size, 0, FrameBufferProps{});
  // Depth only. This and the `_depth` attachment must be set before `build`.
  buffer->_has_color = false;
  auto map = Texture::make_2d(light.get_name() + "_shadow_map", size, size, Texture::Format::depth24);
  // Linear filtering lets the depth comparison blend its neighbours; clamped, so nothing
  // beyond the map's edge repeats the far side's shadow.
  map->min_filter = map->mag_filter = Texture::Filter::linear;
  map->set_wrap(Texture::Wrap::clamp);
  buffer->_depth = {map, RenderTextureMode::bind};
  if (!buffer->build()) return false;
  buffer->make_display_region(light_camera(light), 0);
  _buffers.push_back(buffer);
  _casters.push_back({light, buffer});
  l->shadow_map = map;
  return true;
}

bool Graphics::is_shadow_caster(const NodePath& light) const {
  return !light.is_empty() &&
         std::any_of(_casters.begin(), _casters.end(), [&](const Caster& c) { return c.light == light; });
}

std::shared_ptr<OffscreenBuffer> Graphics::shadow_buffer(const NodePath& light) const {
  for (const Caster& c : _casters)
    if (!light.is_empty() && c.light == light) return c.buffer;
  return nullptr;
}

std::optional<util::Image> Graphics::screenshot(const GraphicsOutput& output) const {
  if (!output.is_valid()) return std::nullopt;
  // Zero means there is nothing to read.
  const unsigned fbo = output.read_framebuffer();
  if (fbo == 0) return std::nullopt;
  _output.make_current();
  return read_framebuffer(fbo, output.width(), output.height());
}

bool Graphics::save_screenshot(const GraphicsOutput& output, const std::string& path) const {
  const auto image = screenshot(output);
  if (!image) return false;
  try {
    util::png_save(path, *image);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::shared_ptr<AsyncReadback> Graphics::get_async_screenshot(GraphicsOutput& output) {
  // Calls made before the transfer starts share one request; once `start_transfer` has taken it,
  // the next call makes a new one.
  if (!output._pending) {
    output._pending = std::make_shared<AsyncReadback>();
    // Nothing will ever render on a removed output: end the request at once.
    if (!output.is_valid()) {
      auto ended = std::move(output._pending);
      ended->_done = true;
      return ended;
    }
  }
  return output._pending;
}

void Graphics::end_requests(GraphicsOutput& output) {
  if (output._pending) {
    output._pending->_done = true;
    output._pending.reset();
  }
}

void Graphics::begin_frame() {
  drain_releases();
  const int win_w = _output.width();
  const int win_h = _output.height();
  for (const auto& b : _buffers) {
    if (b->_divisor <= 0) continue;
    // A 1280x720 window with divisor 2 gives 640x360. The lower bound of 1 covers a window smaller
    // than the divisor, where 3 / 4 would give 0.
    const int w = std::max(win_w / b->_divisor, 1);
    const int h = std::max(win_h / b->_divisor, 1);
    if (w == b->_width && h == b->_height) continue;
    b->_width = w;
    b->_height = h;
    b->build();
  }
  // Iterates over a copy, because `remove_buffer` erases casters whose light or camera is gone.
  for (const Caster& c : std::vector(_casters)) {
    Light* l = light_of(c.light);
    const NodePath cam = l ? light_camera(c.light) : NodePath();
    if (!l || cam.is_empty()) {
      remove_buffer(c.buffer);
      continue;
    }
    glm::mat4 to_texture(0.5f);
    // Together with the 0.5 diagonal this maps clip space to texture space: x becomes 0.5x + 0.5,
    // so -1 lands on 0 and 1 on 1. The product below is recomputed each frame, before the buffers
    // render, so a moving light and its shadow agree.
    to_texture[3] = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    l->shadow_matrix =
        to_texture * camera_of(cam)->lens().projection() * glm::inverse(cam.get_net_transform());
    l->shadow_map = c.buffer->texture(RenderTexturePlane::depth);
  }
  // The window is read before this frame draws over it: the previous frame's pixels.
  start_transfer(*_window);
  render_buffers(true);
}

void Graphics::end_frame() {
  render_buffers(false);
  // Passes false because the window's request is started in `begin_frame`; only the RAM copies are
  // made here.
  if (_window->is_active()) after_render(*_window, false);
  finish_transfers();
  // Counted after polling: a transfer issued in frame 7 is passed over at the end of 7 and first
  // polled at the end of 8.
  ++_frames;
}

void Graphics::render_buffers(bool before_window) {
  for (const auto& b : sorted_buffers()) {
    if ((b->sort() < _window->sort()) != before_window || !b->is_active()) continue;
    b->render(_scene);
    after_render(*b, true);
  }
  // Rendering a buffer may leave another framebuffer bound; the window's drawing expects its own.
  glBindFramebuffer(GL_FRAMEBUFFER, _output.framebuffer());
}

void Graphics::after_render(GraphicsOutput& output, bool read_pending) {
  // RAM copies read straight into client memory, so they wait for the GPU, unlike the transfers.
  const unsigned fbo = output.read_framebuffer();
  if (fbo != 0)
    for (const auto& tex : output._ram_copies) copy_to_ram(fbo, output.width(), output.height(), *tex);
  if (read_pending) start_transfer(output);
}

void Graphics::start_transfer(GraphicsOutput& output) {
  if (!output._pending) return;
  std::shared_ptr<AsyncReadback> request = std::move(output._pending);
  const unsigned fbo = output.read_framebuffer();
  const int w = output.width();
  const int h = output.height();
  if (fbo == 0 || w <= 0 || h <= 0) {
    request->_done = true;
    return;
  }
  // Clears older errors, so that the check after the fence judges this transfer alone.
  drop_gl_errors();
  Transfer t{std::move(request), 0, nullptr, w, h, _frames, gl_generation()};
  glGenBuffers(1, &t.pbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, t.pbo);
  // Four bytes per BGRA pixel: 1280x720 takes 3,686,400. While this buffer is bound, the null
  // pointer given to glReadPixels means offset 0 in it.
  glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(w) * h * 4, nullptr, GL_STREAM_READ);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Into the pixel buffer: the copy runs on the GPU's time, not this frame's.
  glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  // Left bound, it would make `copy_to_ram` write into this buffer instead of RAM.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  t.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (glGetError() != GL_NO_ERROR || !t.fence) {
    if (t.fence) glDeleteSync(t.fence);
    glDeleteBuffers(1, &t.pbo);
    t.request->_done = true;
    return;
  }
  _transfers.push_back(std::move(t));
}

void Graphics::finish_transfers() {
  // From the head only, so requests complete in the order they were made.
  size_t finished = 0;
  for (Transfer& t : _transfers) {
    // The sync and buffer belonged to an older context, so they are dropped without GL calls.
    if (t.generation != gl_generation()) {
      t.request->_done = true;
      ++finished;
      continue;
    }
    if (t.frame >= _frames) break;  // give the copy at least until the next frame
    // A timeout of 0 only polls. The flush bit makes sure the fence reaches the GPU, so that it
    // can signal by a later frame.
    const GLenum status = glClientWaitSync(t.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) break;
    auto pixels = std::make_shared<FramePixels>();
    pixels->width = t.width;
    pixels->height = t.height;
    pixels->bytes.resize(static_cast<size_t>(t.width) * t.height * 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, t.pbo);
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0,
                                          static_cast<GLsizeiptr>(pixels->bytes.size()), GL_MAP_READ_BIT);
    // If mapping fails, the request still ends, with no result.
    if (mapped) {
      std::memcpy(pixels->bytes.data(), mapped, pixels->bytes.size());
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      t.request->_result = std::move(pixels);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteSync(t.fence);
    glDeleteBuffers(1, &t.pbo);
    // Set after `_result`, so a finished request already has its pixels.
    t.request->_done = true;
    ++finished;
  }
  // The loop either counts an entry or stops, so the finished ones are exactly the first
  // `finished`.
  _transfers.erase(_transfers.begin(), _transfers.begin() + static_cast<std::ptrdiff_t>(finished));
}

}  // namespace engine
