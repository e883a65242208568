// The real game as an agent's long session finds it: offscreen at 320x180, view distance 2,
// the Build API on its own port, and a live client building a 6x6x6 box of stone on the chunk
// corner by the player and undoing it, as fast as the server answers, with a screenshot of it
// after every 25th build. Resident memory (VmRSS) as the game itself leaves it: at the start
// and after a warm-up of a tenth of the changes ("before"), then over the soak (its highest,
// and when the last change was answered) and after the ring has settled (its free heap handed
// back), and the same again after as many changes more. A session keeps nothing per change, so
// every figure stays within noise of the one before the soak, during the soak as after it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/live_builds.h"
#include "bench/log_to_stderr.h"
#include "bench/offscreen_game.h"
#include "bench/resident.h"
#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "util/alloc.h"

namespace {

namespace fs = std::filesystem;

const bool allocator_tuned = (util::tune_allocator(), true);

void BM_ResidentOverALiveBuildSession(benchmark::State& state) {
  using namespace qorvale;
  const int changes = int(state.range(0)), shot_every = int(state.range(1)), side = 6;
  const fs::path dir = fs::temp_directory_path() / ("qorvale_bench_soak_" + std::to_string(::getpid()));
  for (auto _ : state) {
    prepare_offscreen_game(dir, 7, 320, 180, "gl-version 3 2\n");
    ARGS.view_distance = 2;
    ARGS.api_port = 0;
    auto app = std::make_unique<Qorvale>();
    settle(*app);
    const double start = resident_mb();
    const auto box = box_by_the_player(*app, side);
    int settle_frames = 0;
    auto soak = [&](int count) {
      const LiveSession done = live_builds(*app, box, side, count, shot_every);
      settle_frames = std::max(settle_frames, settle(*app));
      return done;
    };
    soak(changes / 10);
    const double before = resident_mb();
    const LiveSession first = soak(changes);
    const double after = resident_mb();
    const LiveSession second = soak(changes);
    const double after_twice = resident_mb();
    state.counters["start_mb"] = start;
    state.counters["before_mb"] = before;
    state.counters["peak_mb"] = first.peak_mb;
    state.counters["at_end_mb"] = first.end_mb;
    state.counters["after_mb"] = after;
    state.counters["peak_twice_mb"] = second.peak_mb;
    state.counters["at_end_twice_mb"] = second.end_mb;
    state.counters["after_twice_mb"] = after_twice;
    state.counters["growth_mb"] = after - before;
    state.counters["growth_twice_mb"] = after_twice - before;
    state.counters["peak_growth_mb"] = std::max(first.peak_mb, second.peak_mb) - before;
    state.counters["growth_mb_goal"] = 32.0;
    // What waits at the end drains at the attach budget before the ring can settle.
    state.counters["settle_frames"] = settle_frames;
    state.counters["meshes_waiting_at_end"] = double(std::max(first.meshes_waiting, second.meshes_waiting));
    state.counters["changes"] = changes;
    state.counters["shots"] = first.shots + second.shots;
    state.counters["changes_per_s"] = (first.changes + second.changes) / (first.seconds + second.seconds);
    app.reset();
    engine::config_pages().remove_page("bench");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ResidentOverALiveBuildSession)
    ->Args({3000, 25})
    ->ArgNames({"changes", "shot_every"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
