#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

#include "engine/core/config_pages.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"

// A 1280 x 720 frame read back every frame: synchronously, and through pixel buffers
// collected a few frames later, as a video capture does. Offscreen, so the figures are the
// copy's cost on top of an empty frame.
namespace {

struct Rig {
  Rig() {
    pages.load_page("bench", "window-type offscreen\nwin-size 1280 720\nsync-video 0\nmultisamples 0");
    output = std::make_unique<engine::MainOutput>(pages);
    scene = std::make_unique<engine::SceneRenderer>(*output);
  }
  engine::ConfigPages pages;
  std::unique_ptr<engine::MainOutput> output;
  std::unique_ptr<engine::SceneRenderer> scene;
};

void BM_FrameWithSyncReadback(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.output->render_frame();
    benchmark::DoNotOptimize(engine::screenshot(*rig.output));
  }
}
BENCHMARK(BM_FrameWithSyncReadback)->Unit(benchmark::kMicrosecond);

void BM_FrameWithAsyncReadback(benchmark::State& state) {
  Rig rig;
  std::deque<std::shared_ptr<engine::AsyncReadback>> pending;
  int64_t delivered = 0;
  for (auto _ : state) {
    pending.push_back(rig.scene->graphics().get_async_screenshot(rig.scene->graphics().window()));
    rig.output->render_frame();
    while (!pending.empty() && pending.front()->is_done()) {
      delivered += pending.front()->result() ? 1 : 0;
      pending.pop_front();
    }
  }
  state.counters["delivered"] = static_cast<double>(delivered);
}
BENCHMARK(BM_FrameWithAsyncReadback)->Unit(benchmark::kMicrosecond);

}  // namespace
