#include "render/capture.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/percentiles.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"

// 300 frames of a 1280 x 720 offscreen buffer: without capture, with a capture polled every
// frame, and with a synchronous screenshot every frame. Each frame is waited on, so the figure
// is the frame's whole cost and not its queueing. The buffer only clears: what is measured is
// the readback on top of a frame.
namespace {

constexpr int FRAMES = 300;

struct Rig {
  Rig() {
    pages.load_page("bench", "window-type offscreen\nwin-size 320 180\nsync-video 0\nmultisamples 0");
    output = std::make_unique<engine::MainOutput>(pages);
    scene = std::make_unique<engine::SceneRenderer>(*output);
    engine::FrameBufferProps props;
    buffer = scene->graphics().make_buffer("capture_bench", 1280, 720, props, -10);
  }
  engine::ConfigPages pages;
  std::unique_ptr<engine::MainOutput> output;
  std::unique_ptr<engine::SceneRenderer> scene;
  std::shared_ptr<engine::OffscreenBuffer> buffer;
};

using Clock = std::chrono::steady_clock;
double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void report(benchmark::State& state, const char* name, std::vector<double>& us) {
  report_percentiles(state, us, std::string(name) + "_", "_us");
}

enum Mode { OFF, POLL, SYNC };

void BM_CaptureFrames(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const int bound = static_cast<int>(state.range(1));
  Rig rig;
  qorlume::FrameCapture capture(*rig.scene, rig.buffer, bound);
  std::vector<double> frame_us, poll_us;
  int64_t delivered = 0;
  for (auto _ : state) {
    for (int f = 0; f < FRAMES; ++f) {
      const auto t0 = Clock::now();
      rig.output->render_frame();
      if (mode == POLL) {
        const auto p0 = Clock::now();
        delivered += static_cast<int64_t>(capture.poll().size());
        poll_us.push_back(since_us(p0));
      } else if (mode == SYNC) {
        benchmark::DoNotOptimize(rig.scene->graphics().screenshot(*rig.buffer));
      }
      glFinish();
      frame_us.push_back(since_us(t0));
    }
  }
  delivered += static_cast<int64_t>(capture.drain().size());
  report(state, "frame", frame_us);
  if (mode == POLL) {
    report(state, "poll", poll_us);
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["dropped"] = static_cast<double>(capture.dropped);
  }
  capture.stop();
}
BENCHMARK(BM_CaptureFrames)
    ->ArgNames({"mode", "max_in_flight"})
    ->Args({OFF, 3})
    ->Args({POLL, 1})
    ->Args({POLL, 3})
    ->Args({SYNC, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
