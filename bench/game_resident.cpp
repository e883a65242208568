// The real game opened offscreen at 320x180 on a new world at view distance 10, with every
// system of a world start (pipeline, far field, sea, animals, traffic, interiors, minimap):
// resident memory (VmRSS) once the ring has settled, beside its 1 GiB goal, and the frames
// from the world start to the loading gate and to the settled ring. Settled: `built` has not
// risen for 30 frames with no job in flight or waiting (whole-game frames are slow on a
// software rasterizer, and the ring's free memory goes back on its first quiet frame).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/log_to_stderr.h"
#include "bench/offscreen_game.h"
#include "bench/resident.h"
#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/world/config.h"
#include "tests/game/app/app_folders.h"
#include "util/alloc.h"

namespace {

namespace fs = std::filesystem;

const bool allocator_tuned = (util::tune_allocator(), true);

void BM_GameResidentAtViewDistance10(benchmark::State& state) {
  using namespace qorvale;
  const fs::path dir = fs::temp_directory_path() / ("qorvale_bench_resident_" + std::to_string(::getpid()));
  for (auto _ : state) {
    prepare_offscreen_game(dir, 1234, 320, 180, "gl-version 3 2\n");
    ARGS.view_distance = 10;
    auto app = std::make_unique<Qorvale>();
    const double start_mb = resident_mb();
    long long frame = 0, gate_frame = -1, settled_frame = 0, last_built = -1;
    int quiet = 0;
    while (quiet < 30 && frame < 20000) {
      app->step();
      ++frame;
      if (gate_frame < 0 && !app->player->frozen) gate_frame = frame;
      const ChunkManager& chunks = *app->chunkman;
      if (chunks.stats.built != last_built) {
        last_built = chunks.stats.built;
        settled_frame = frame;
        quiet = 0;
      } else if (chunks.stats.inflight == 0 && chunks.mesh_results().empty()) {
        ++quiet;
      }
    }
    state.counters["resident_mb"] = resident_mb();
    state.counters["resident_mb_goal"] = 1024.0;
    state.counters["resident_at_start_mb"] = start_mb;
    state.counters["gate_frames"] = double(gate_frame);
    state.counters["settled_frames"] = double(settled_frame);
    state.counters["built"] = double(last_built);
    state.counters["resident_chunks"] = double(app->chunkman->stats.resident);
    app.reset();
    engine::config_pages().remove_page("bench");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_GameResidentAtViewDistance10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
