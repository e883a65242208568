#pragma once

// Streaming readback of a window or offscreen buffer, one request per rendered frame, for a
// video recorder or a replay tool: frames come out in request order, memory is bounded by the
// requests in flight, and every skipped frame is counted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace engine {
class AsyncReadback;
class Clock;
class GraphicsOutput;
class SceneRenderer;
struct FramePixels;
}  // namespace engine

namespace qorlume {

// Whether the engine's outputs offer asynchronous readback; always so with this engine.
bool frame_capture_supported();

// One delivered frame: a view of the readback's pixels, BGRA with 8 bits per component and
// the bottom row first, as the framebuffer holds them. `texture` owns them, so the view stays
// valid as long as the record does.
struct CapturedFrame {
  std::span<const uint8_t> data;
  int width = 0;
  int height = 0;
  int num_components = 4;
  int64_t frame_number = 0;
  std::shared_ptr<const engine::FramePixels> texture;

  std::vector<uint8_t> tobytes() const { return {data.begin(), data.end()}; }
  size_t nbytes() const { return static_cast<size_t>(width) * height * num_components; }
  // "CapturedFrame(WxH, C comps, frame N)".
  std::string str() const;
};

// What a capture reads through: one output's readback requests and the engine frame that
// completes them. The engine's form is `engine_capture_source`; tests put stand-ins here.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // False when no output was given.
  virtual bool has_output() const = 0;
  // False once the output has been removed.
  virtual bool output_valid() const = 0;
  // The output's request for the frame it renders next; the same request until then.
  virtual std::shared_ptr<engine::AsyncReadback> request() = 0;
  // Whether an engine is known that can render frames.
  virtual bool has_engine() const = 0;
  // Renders one engine frame without running tasks.
  virtual void render_frame() = 0;
  // The engine's frame count: what numbers requests when no clock is given.
  virtual int64_t frame_count() const = 0;
};

// `output` on the scene renderer's engine; a null output makes a source without one. The
// scene renderer must outlive the source.
std::unique_ptr<CaptureSource> engine_capture_source(engine::SceneRenderer* scene,
                                                     std::shared_ptr<engine::GraphicsOutput> output);
// A handle on an output the caller owns for longer than the capture (the window).
std::shared_ptr<engine::GraphicsOutput> borrowed_output(engine::GraphicsOutput& output);

class FrameCapture {
 public:
  // Throws std::runtime_error without engine support and std::invalid_argument without an
  // output or with `max_in_flight` below 1, in that order. `clock`, when given, must outlive
  // the capture; its frame count numbers the requests.
  explicit FrameCapture(std::unique_ptr<CaptureSource> source, int max_in_flight = 3,
                        const engine::Clock* clock = nullptr);
  FrameCapture(engine::SceneRenderer& scene, std::shared_ptr<engine::GraphicsOutput> output,
               int max_in_flight = 3, const engine::Clock* clock = nullptr);
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // Once per rendered frame, after it: the frames completed since the last call, in request
  // order, then a request for the frame just rendered.
  std::vector<CapturedFrame> poll();
  // Every frame still deliverable, rendering up to `timeout_frames` more frames through
  // `step` (the engine's frame without tasks when empty) for the tail to complete.
  std::vector<CapturedFrame> drain(int timeout_frames = 8, std::function<void()> step = {});
  // Settles what is in flight without delivering it and stops; `poll` then returns nothing.
  void stop(int drain_frames = 8);

  int max_in_flight() const { return _max_in_flight; }
  int in_flight() const { return static_cast<int>(_pending.size()); }
  bool stopped() const { return _stopped; }
  int64_t requested = 0;
  int64_t delivered = 0;
  int64_t dropped = 0;
  int64_t repeat_polls = 0;
  // "FrameCapture(in_flight=P/B, requested=R, delivered=D, dropped=X)".
  std::string str() const;

 private:
  struct Pending {
    int64_t frame_number;
    std::shared_ptr<engine::AsyncReadback> request;
  };
  void request_frame();
  void retire(std::vector<CapturedFrame>& out);
  int64_t now_frame() const;

  std::unique_ptr<CaptureSource> _source;
  int _max_in_flight;
  const engine::Clock* _clock;
  std::deque<Pending> _pending;
  bool _stopped = false;
};

}  // namespace qorlume
