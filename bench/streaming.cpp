// Chunk streaming from a cold start: a world opened offscreen at 320x180, view distance 10,
// two workers. The clock starts once the atlas set exists. Reported: frames and seconds until
// the loading gate's 3 x 3 chunks are built, frames and seconds until `built` stops rising
// (edge chunks lack neighbours and are never built), main-thread milliseconds per frame while
// streaming (median and worst, the engine's render and present left out) and the peak
// resident memory after settling.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/log_to_stderr.h"
#include "engine/app/app.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/scene_renderer.h"
#include "game/art/textures.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "util/alloc.h"

namespace {

// The game's own allocator settings, so the figures are the game's.
const bool allocator_tuned = (util::tune_allocator(), true);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_StreamingColdStart(benchmark::State& state) {
  using namespace qorvale;
  engine::config_pages().load_page("bench", "window-type offscreen\nwin-size 320 180\nsync-video 0");
  const auto saves =
      std::filesystem::temp_directory_path() / ("qorvale_bench_streaming_" + std::to_string(::getpid()));
  const auto saved_saves = SAVES;
  SAVES = saves;
  const AtlasSet atlas;  // in memory: the bench writes nothing into the generated folder

  for (auto _ : state) {
    std::filesystem::remove_all(saves);
    engine::App app;
    engine::SceneRenderer scene(app.win());
    const auto start = Clock::now();
    World world("bench", 1234);
    LightManager lights(world, scene.render);
    ChunkManager chunks(world, atlas, scene.render, &lights);
    chunks.set_view_distance(10);
    // The manager's own build (the four atlas textures above all) counts toward the gate.
    const double construct_s = seconds_since(start);
    const glm::dvec3 pos(8.0, 8.0, 160.0);

    std::vector<double> frame_ms;
    long long gate_frame = -1, settled_frame = 0, frame = 0, last_built = 0;
    double gate_s = 0.0, settled_s = 0.0;
    int quiet = 0;
    double worst_ms = 0.0;
    long long worst_frame = 0;
    std::vector<double> mesh_ms;
    double last_mesh_ms = 0.0;
    // Settled: `built` has not risen for 120 frames with no job in flight or waiting.
    while (quiet < 120 && frame < 20000) {
      const auto t0 = Clock::now();
      chunks.update(pos);
      lights.update(1.0 / 60.0, chunks.root, scene.camera);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      app.step();
      ++frame;
      if (gate_frame < 0 && chunks.loaded_near(0, 0)) {
        gate_frame = frame;
        gate_s = seconds_since(start);
      }
      if (chunks.stats.built != last_built) {
        last_built = chunks.stats.built;
        settled_frame = frame;
        settled_s = seconds_since(start);
        quiet = 0;
      } else if (chunks.stats.inflight == 0 && chunks.mesh_results().empty()) {
        ++quiet;
      }
      if (quiet == 0) frame_ms.push_back(ms);
      if (ms > worst_ms) {
        worst_ms = ms;
        worst_frame = frame;
      }
      // One sample per finished mesh job that changed the figure; frames without one add nothing.
      if (chunks.stats.meshed_ms != last_mesh_ms) {
        last_mesh_ms = chunks.stats.meshed_ms;
        mesh_ms.push_back(last_mesh_ms);
      }
    }
    chunks.cleanup();
    lights.cleanup();

    std::sort(frame_ms.begin(), frame_ms.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["construct_s"] = construct_s;
    state.counters["gate_frames"] = double(gate_frame);
    state.counters["gate_s"] = gate_s;
    state.counters["settled_frames"] = double(settled_frame);
    state.counters["settled_s"] = settled_s;
    state.counters["built"] = double(last_built);
    state.counters["main_ms_median"] = frame_ms.empty() ? 0.0 : frame_ms[frame_ms.size() / 2];
    state.counters["main_ms_worst"] = frame_ms.empty() ? 0.0 : frame_ms.back();
    std::sort(mesh_ms.begin(), mesh_ms.end());
    state.counters["worst_frame"] = double(worst_frame);
    state.counters["mesh_job_ms_median"] = mesh_ms.empty() ? 0.0 : mesh_ms[mesh_ms.size() / 2];
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
  }
  std::filesystem::remove_all(saves);
  SAVES = saved_saves;
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_StreamingColdStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
