// Chunk streaming from a cold start: a world opened offscreen at 320x180, view distance 10,
// two workers. The clock starts once the atlas set exists. Frames are paced at 60 Hz, as the
// game's are with vsync, so frame counts are a player's frames and the workers, not the speed of
// an empty frame, decide how many settling takes. Reported: frames and seconds until
// the loading gate's 3 x 3 chunks are built and until `built` stops rising (edge chunks lack
// neighbours and are never built), each beside its goal; per frame while streaming (median,
// p90 and worst) the main thread's CPU time of the whole frame (the streaming update and
// `app.step()`: cull, draw and the first upload of new geometry), and the wall time of the
// update and of the step apart; the peak resident memory and the resident memory once settled.
// The whole game's figure is bench/game_resident's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/log_to_stderr.h"
#include "bench/resident.h"
#include "bench/thread_cpu.h"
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

// The loading gate's goal: half a second of frames at 60 Hz.
constexpr double GATE_GOAL_FRAMES = 30.0;
constexpr auto FRAME = std::chrono::microseconds(16667);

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

    // Per streaming frame: main-thread CPU of the whole frame, wall time of the update and of
    // the engine's step.
    std::vector<double> main_ms, update_ms, step_ms;
    long long gate_frame = -1, settled_frame = 0, frame = 0, last_built = 0;
    double gate_s = 0.0, settled_s = 0.0;
    int quiet = 0;
    double worst_ms = 0.0;
    long long worst_frame = 0;
    std::vector<double> mesh_ms;
    double last_mesh_ms = 0.0;
    // Settled: `built` has not risen for 120 frames with no job in flight or waiting.
    while (quiet < 120 && frame < 20000) {
      const double cpu0 = thread_cpu_us();
      const auto t0 = Clock::now();
      chunks.update(pos);
      lights.update(1.0 / 60.0, chunks.root, scene.camera);
      const auto t1 = Clock::now();
      app.step();
      const double update = std::chrono::duration<double, std::milli>(t1 - t0).count();
      const double step = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
      const double ms = (thread_cpu_us() - cpu0) / 1000.0;
      std::this_thread::sleep_until(t0 + FRAME);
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
      if (quiet == 0) {
        main_ms.push_back(ms);
        update_ms.push_back(update);
        step_ms.push_back(step);
      }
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
    const double settled_mb = resident_mb();
    chunks.cleanup();
    lights.cleanup();

    // Settling cannot beat the attach budget: the ring's chunks at that many a frame.
    const double attach_floor =
        std::ceil(static_cast<double>(chunks.ring().size()) / std::max(1, ATTACH_PER_FRAME.load()));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["construct_s"] = construct_s;
    state.counters["gate_frames"] = double(gate_frame);
    state.counters["gate_frames_goal"] = GATE_GOAL_FRAMES;
    state.counters["gate_s"] = gate_s;
    state.counters["settled_frames"] = double(settled_frame);
    state.counters["settled_frames_goal"] = 2.0 * attach_floor;
    state.counters["settled_s"] = settled_s;
    state.counters["built"] = double(last_built);
    for (auto [name, v] :
         {std::pair{"main_cpu_ms", &main_ms}, {"update_ms", &update_ms}, {"step_ms", &step_ms}}) {
      std::sort(v->begin(), v->end());
      const std::string n = name;
      state.counters[n + "_median"] = v->empty() ? 0.0 : (*v)[v->size() / 2];
      state.counters[n + "_p90"] = v->empty() ? 0.0 : (*v)[std::min(v->size() - 1, v->size() * 9 / 10)];
      state.counters[n + "_worst"] = v->empty() ? 0.0 : v->back();
    }
    state.counters["main_cpu_ms_goal"] = 4.0;
    std::sort(mesh_ms.begin(), mesh_ms.end());
    state.counters["worst_frame"] = double(worst_frame);
    state.counters["mesh_job_ms_median"] = mesh_ms.empty() ? 0.0 : mesh_ms[mesh_ms.size() / 2];
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["peak_rss_mb_goal"] = 1024.0;
    state.counters["resident_settled_mb"] = settled_mb;
  }
  std::filesystem::remove_all(saves);
  SAVES = saved_saves;
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_StreamingColdStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
