#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/display_region.h"
#include "engine/gfx/output.h"
#include "engine/scene/node_path.h"
#include "util/image.h"

namespace engine {

class SceneRenderer;
class Texture;

// What an offscreen buffer is made with. Colour is never sRGB.
struct FrameBufferProps {
  bool float_color = false;  // RGBA16F colour instead of RGBA8
  bool depth = true;         // a 24-bit depth buffer
  int multisamples = 0;      // 0 = none
};

enum class RenderTexturePlane : uint8_t { color, depth };
// `bind` renders into the texture on the GPU; `copy_ram` also fills its RAM image after
// every frame the output renders.
enum class RenderTextureMode : uint8_t { bind, copy_ram };

// Pixels read back from an output: BGRA, 8 bits per component, bottom row first.
struct FramePixels {
  int width = 0;
  int height = 0;
  int components = 4;
  std::vector<uint8_t> bytes;
};

// One asynchronous readback. It completes a frame or two after its output renders, in
// request order; a request on an output that goes away completes with no pixels.
class AsyncReadback {
 public:
  bool is_done() const { return _done; }
  // The pixels once done; null when the request ended without any.
  const std::shared_ptr<const FramePixels>& result() const { return _result; }
  // Ends the request with these pixels (null: none). Outputs that are not the engine's own
  // (stand-ins in tests) end their requests through it.
  void finish(std::shared_ptr<const FramePixels> pixels) {
    _result = std::move(pixels);
    _done = true;
  }

 private:
  friend class Graphics;
  bool _done = false;
  std::shared_ptr<const FramePixels> _result;
};

// The window (or offscreen main output) and offscreen buffers alike: something with a
// sort, an active flag and display regions, rendered once per frame in ascending sort.
class GraphicsOutput {
 public:
  virtual ~GraphicsOutput() = default;
  const std::string& name() const { return _name; }
  int sort() const { return _sort; }
  virtual bool is_active() const { return _active; }
  virtual void set_active(bool active) { _active = active; }
  // False once the output has been removed; handles kept by callers stay safe to ask.
  bool is_valid() const { return _valid; }
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Every region in draw order.
  virtual std::vector<std::shared_ptr<DisplayRegion>> display_regions() const = 0;
  // The regions that draw this frame: active, with an active camera.
  std::vector<std::shared_ptr<DisplayRegion>> active_display_regions() const;

  // Fills the texture's RAM image (RGBA8, bottom row first) with the output's colour after
  // every frame it renders; may be added and removed while running.
  void add_ram_copy(std::shared_ptr<Texture> texture);
  void remove_ram_copy(const std::shared_ptr<Texture>& texture);

 protected:
  GraphicsOutput(std::string name, int sort) : _name(std::move(name)), _sort(sort) {}
  void set_output_sort(int sort) { _sort = sort; }
  // The single-sample framebuffer holding the last finished frame's colour (0: none).
  virtual unsigned read_framebuffer() const = 0;

 private:
  friend class Graphics;
  std::string _name;
  int _sort;
  bool _active = true;
  bool _valid = true;
  std::vector<std::shared_ptr<Texture>> _ram_copies;
  std::shared_ptr<AsyncReadback> _pending;  // asked for, not yet copied
};

// An offscreen framebuffer sharing the main output's context.
class OffscreenBuffer : public GraphicsOutput {
  struct Key {
   private:
    friend class Graphics;
    Key() = default;
  };

 public:
  // Only `Graphics` makes buffers.
  OffscreenBuffer(Key, std::string name, int sort, int width, int height, int divisor,
                  const FrameBufferProps& props);
  ~OffscreenBuffer() override;
  int width() const override { return _width; }
  int height() const override { return _height; }
  int multisamples() const { return _props.multisamples; }
  const FrameBufferProps& props() const { return _props; }
  // 0 for a fixed size, else the window size divided by this (at least 1 x 1).
  int size_divisor() const { return _divisor; }
  void set_sort(int sort);
  // How a depth-only buffer (a shadow map) came by its last picture: kept from the frame
  // before, since nothing that decides it changed; its unchanged casters copied from a still
  // layer and the rest drawn over them; or drawn whole.
  enum class DepthDraw : uint8_t { whole, layered, kept };
  DepthDraw last_depth_draw() const { return _depth_draw; }
  bool has_still_layer() const { return _still_fbo != 0; }

  // Clears at the start of each render, before the regions draw.
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};
  bool clear_color_active = true;
  bool clear_depth_active = true;
  void set_clear_color(const glm::vec4& colour) { clear_color = colour; }

  // Renders the plane into the texture, which takes the buffer's size and format (a
  // multisampled buffer resolves into it). False when the buffer has no such plane or
  // the framebuffer cannot be made with it.
  bool add_render_texture(std::shared_ptr<Texture> texture, RenderTexturePlane plane,
                          RenderTextureMode mode = RenderTextureMode::bind);
  std::shared_ptr<Texture> texture(RenderTexturePlane plane) const;

  std::shared_ptr<DisplayRegion> make_display_region(const NodePath& camera, int sort = 0);
  void remove_display_region(const std::shared_ptr<DisplayRegion>& region);
  std::vector<std::shared_ptr<DisplayRegion>> display_regions() const override;

 protected:
  unsigned read_framebuffer() const override;

 private:
  friend class Graphics;
  struct Target {
    std::shared_ptr<Texture> texture;
    RenderTextureMode mode = RenderTextureMode::bind;
  };
  bool build();
  void release();
  void render(SceneRenderer& scene);
  void render_depth(SceneRenderer& scene);
  void clear_and_draw(SceneRenderer& scene);
  // Records what the regions would draw into `_drawn->next`; false when some item's depth
  // may hang on more than the record holds.
  bool record_depth();
  // The still layer's framebuffer, made at first use; false when the driver refuses it.
  bool make_still_layer();

  int _width;
  int _height;
  int _divisor;
  FrameBufferProps _props;
  bool _has_color = true;  // shadow buffers have depth alone
  Target _color;
  Target _depth;
  std::vector<std::shared_ptr<DisplayRegion>> _regions;
  struct DepthRecord;
  std::unique_ptr<DepthRecord> _drawn;  // depth-only buffers: what their last draw was made of
  DepthDraw _depth_draw = DepthDraw::whole;
  uint64_t _generation = 0;
  unsigned _draw_fbo = 0;
  unsigned _resolve_fbo = 0;
  unsigned _color_rb = 0;
  unsigned _depth_rb = 0;
  unsigned _resolve_color_rb = 0;  // a multisampled buffer's resolve target without a texture
  unsigned _still_fbo = 0;         // a depth-only buffer's still layer, made when first used
  unsigned _still_rb = 0;
};

// The camera a light casts its shadow map through: a child of the light node, so it follows
// the light's position and orientation. Made on first call, with an orthographic lens for a
// directional light and a perspective one otherwise.
NodePath light_camera(const NodePath& light);

// Every output of the main context: the main output and the offscreen buffers. Renders the
// buffers each frame around the main output, all in ascending sort (the main output is
// sort 0 unless moved), and serves readbacks.
class Graphics {
 public:
  // Shadow buffers render before every other output, so whatever samples them sees this
  // frame's map.
  static constexpr int SHADOW_BUFFER_SORT = -10000;

  Graphics(MainOutput& output, SceneRenderer& scene);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // A new buffer, or null when the driver refuses it (so a caller can retry without
  // multisampling).
  std::shared_ptr<OffscreenBuffer> make_buffer(std::string name, int width, int height,
                                               const FrameBufferProps& props, int sort);
  // A buffer that keeps the window size divided by `divisor` (at least 1 x 1).
  std::shared_ptr<OffscreenBuffer> make_window_buffer(std::string name, int divisor,
                                                      const FrameBufferProps& props, int sort);
  // Removing a buffer twice, or one of another engine, does nothing.
  void remove_buffer(const std::shared_ptr<OffscreenBuffer>& buffer);
  std::vector<std::shared_ptr<OffscreenBuffer>> buffers() const;

  GraphicsOutput& window();
  // The window's place among the outputs (0 unless set): buffers of a lower sort render
  // before it in a frame, the rest after it. A post chain whose last buffers have positive
  // sorts moves the window above them, so the window shows this frame's result.
  void set_window_sort(int sort);
  // The window and every buffer in render order.
  std::vector<GraphicsOutput*> outputs() const;

  // A directional light's shadow map: a square depth buffer of `size` drawn through
  // `light_camera`; the light's `shadow_map` and `shadow_matrix` follow it every frame.
  // False when the light is not directional or the buffer cannot be made. The buffer is
  // among `outputs()`, so a region's camera casts for a light when
  // `is_shadow_caster(camera.get_parent())`.
  bool set_shadow_caster(const NodePath& light, bool casting, int size = 1024);
  bool is_shadow_caster(const NodePath& light) const;
  std::shared_ptr<OffscreenBuffer> shadow_buffer(const NodePath& light) const;

  // The output's last finished frame, RGBA top row first; nothing on failure.
  std::optional<util::Image> screenshot(const GraphicsOutput& output) const;
  bool save_screenshot(const GraphicsOutput& output, const std::string& path) const;
  // The frame the output renders next (the window: the one it shows when the next frame
  // starts, so the previous frame). Asking again before then returns the same request.
  std::shared_ptr<AsyncReadback> get_async_screenshot(GraphicsOutput& output);
  // Completes now, without waiting, the readbacks of earlier frames whose copies are done
  // (each frame's end does so too), so a reader early in a frame has last frame's pixels.
  void collect_readbacks() { finish_transfers(); }

  // Frames rendered so far.
  uint64_t frame_count() const { return _frames; }

 private:
  class Window;
  struct Caster;
  struct Transfer;
  void begin_frame();
  void end_frame();
  void render_buffers(bool before_window);
  void after_render(GraphicsOutput& output, bool read_pending);
  void start_transfer(GraphicsOutput& output);
  void finish_transfers();
  void end_requests(GraphicsOutput& output);
  std::vector<std::shared_ptr<OffscreenBuffer>> sorted_buffers() const;

  MainOutput& _output;
  SceneRenderer& _scene;
  std::unique_ptr<Window> _window;
  std::vector<std::shared_ptr<OffscreenBuffer>> _buffers;  // in creation order
  std::vector<Caster> _casters;
  std::vector<Transfer> _transfers;  // in request order
  FrameHook _begin_hook;
  FrameHook _end_hook;
  uint64_t _frames = 0;
};

}  // namespace engine
