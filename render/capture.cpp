/*
 * Turns a stream of rendered frames into a queue of asynchronous readbacks. poll takes finished
 * requests off the head of _pending and then adds one at the tail, so frames leave in the order
 * they were asked for and the queue length stays within max_in_flight. drain and stop render extra
 * frames to let the rest finish, drain handing the pixels out and stop discarding them.
 */
#include "render/capture.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "engine/core/clock.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"

namespace qorlume {

namespace {

// Either pointer may be null, which has_output and has_engine report. request and render_frame
// dereference without a check: the FrameCapture constructor refuses a source without an output,
// and drain and stop ask has_engine before rendering through it.
class EngineSource : public CaptureSource {
 public:
  EngineSource(engine::SceneRenderer* scene, std::shared_ptr<engine::GraphicsOutput> output)
      : _scene(scene), _output(std::move(output)) {}
  bool has_output() const override { return _output != nullptr; }
  bool output_valid() const override { return _output && _output->is_valid(); }
  std::shared_ptr<engine::AsyncReadback> request() override {
    return _scene->graphics().get_async_screenshot(*_output);
  }
  bool has_engine() const override { return _scene != nullptr; }
  void render_frame() override { _scene->output().render_frame(); }
  int64_t frame_count() const override {
    return _scene ? static_cast<int64_t>(_scene->graphics().frame_count()) : 0;
  }

 private:
  engine::SceneRenderer* _scene;
  std::shared_ptr<engine::GraphicsOutput> _output;
};

}  // namespace

bool frame_capture_supported() { return true; }

std::string CapturedFrame::str() const {
  char text[128];
  std::snprintf(text, sizeof text, "CapturedFrame(%dx%d, %d comps, frame %lld)", width, height,
                num_components, static_cast<long long>(frame_number));
  return text;
}

std::unique_ptr<CaptureSource> engine_capture_source(engine::SceneRenderer* scene,
                                                     std::shared_ptr<engine::GraphicsOutput> output) {
  return std::make_unique<EngineSource>(scene, std::move(output));
}

std::shared_ptr<engine::GraphicsOutput> borrowed_output(engine::GraphicsOutput& output) {
  // The aliasing constructor with an empty owner gives a non-null pointer that counts no
  // references and deletes nothing, so has_output is true while the caller keeps ownership.
  return {std::shared_ptr<void>(), &output};
}

FrameCapture::FrameCapture(std::unique_ptr<CaptureSource> source, int max_in_flight,
                           const engine::Clock* clock)
    : _source(std::move(source)), _max_in_flight(max_in_flight), _clock(clock) {
  if (!frame_capture_supported())
    throw std::runtime_error(
        "async framebuffer readback requires the Qorlume engine (GraphicsOutput.get_async_screenshot is "
        "absent — this is stock Panda3D 1.10); check qorlume_render.capture.frame_capture_supported()");
  if (!_source || !_source->has_output()) throw std::invalid_argument("FrameCapture needs a GraphicsOutput");
  if (max_in_flight < 1) throw std::invalid_argument("max_in_flight must be >= 1");
}

FrameCapture::FrameCapture(engine::SceneRenderer& scene, std::shared_ptr<engine::GraphicsOutput> output,
                           int max_in_flight, const engine::Clock* clock)
    : FrameCapture(engine_capture_source(&scene, std::move(output)), max_in_flight, clock) {}

int64_t FrameCapture::now_frame() const { return _clock ? _clock->frame_count() : _source->frame_count(); }

std::vector<CapturedFrame> FrameCapture::poll() {
  std::vector<CapturedFrame> out;
  if (_stopped) return out;
  // Retiring first frees slots for this frame's request: with a limit of 3 and 3 pending, one
  // finished head leaves 2 and the request goes out; with none finished the frame counts as
  // dropped.
  retire(out);
  if (in_flight() < _max_in_flight) {
    request_frame();
  } else {
    ++dropped;
  }
  return out;
}

void FrameCapture::request_frame() {
  auto req = _source->request();
  if (!req) return;
  // The engine hands out one request per output and frame; asking twice is not a new frame.
  if (!_pending.empty() && _pending.back().request == req) {
    ++repeat_polls;
    return;
  }
  // Numbered at request time, since the pixels arrive some time later.
  _pending.push_back({now_frame(), std::move(req)});
  ++requested;
}

void FrameCapture::retire(std::vector<CapturedFrame>& out) {
  // From the head only: a request done early waits behind an earlier one still in flight.
  while (!_pending.empty() && _pending.front().request->is_done()) {
    Pending head = std::move(_pending.front());
    _pending.pop_front();
    std::shared_ptr<const engine::FramePixels> pixels = head.request->result();
    // A readback that finished without pixels counts as dropped and does not hold up those behind
    // it.
    if (!pixels || pixels->bytes.empty()) {
      ++dropped;
      continue;
    }
    CapturedFrame f;
    // The span points into the FramePixels object; moving the shared_ptr into texture below leaves
    // that object where it is, so the view stays good.
    f.data = std::span<const uint8_t>(pixels->bytes);
    f.width = pixels->width;
    f.height = pixels->height;
    f.num_components = pixels->components;
    f.frame_number = head.frame_number;
    f.texture = std::move(pixels);
    out.push_back(std::move(f));
    ++delivered;
  }
}

std::vector<CapturedFrame> FrameCapture::drain(int timeout_frames, std::function<void()> step) {
  std::vector<CapturedFrame> out;
  if (!step && _source->has_engine()) step = [this] { _source->render_frame(); };
  retire(out);
  int rendered = 0;
  // With no step and no engine nothing is rendered, and just what had already finished is
  // returned; a timeout of 0 does the same. The capture is not stopped, so poll may go on
  // afterwards.
  while (!_pending.empty() && rendered < timeout_frames && step) {
    if (!_source->output_valid()) break;
    step();
    ++rendered;
    retire(out);
  }
  return out;
}

void FrameCapture::stop(int drain_frames) {
  if (drain_frames > 0 && _source->has_engine()) {
    int rendered = 0;
    while (!_pending.empty() && rendered < drain_frames) {
      if (!_source->output_valid()) break;
      try {
        _source->render_frame();
      } catch (const std::exception&) {
        break;
      }
      ++rendered;
      // Finished requests go from anywhere in the queue, as order does not matter for frames that
      // are discarded; the counters stay as they are.
      std::erase_if(_pending, [](const Pending& p) { return p.request->is_done(); });
      // The copy lands a little after the frame on the engine's side.
      if (!_pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  _stopped = true;
  _pending.clear();
}

std::string FrameCapture::str() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "FrameCapture(in_flight=%d/%d, requested=%lld, delivered=%lld, dropped=%lld)", in_flight(),
                _max_in_flight, static_cast<long long>(requested), static_cast<long long>(delivered),
                static_cast<long long>(dropped));
  return text;
}

}  // namespace qorlume
