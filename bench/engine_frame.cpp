#include <benchmark/benchmark.h>

#include "engine/app/app.h"
#include "engine/core/config_pages.h"

// One empty frame: clock, input poll, task pass, clear, resolve. Offscreen, so the figure
// is the engine's fixed cost per frame without vsync or a display.
static void BM_EmptyFrameOffscreen(benchmark::State& state) {
  engine::config_pages().load_page("bench", "window-type offscreen\nwin-size 640 360\nsync-video 0");
  engine::App app;
  for (auto _ : state) app.step();
  state.counters["frames"] = static_cast<double>(app.clock().frame_count());
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_EmptyFrameOffscreen)->Unit(benchmark::kMicrosecond);
