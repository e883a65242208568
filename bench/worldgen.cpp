// Chunk generation per chunk over an 8 x 8 block around spawn, and the column query.
#include "game/worldgen/worldgen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/percentiles.h"

using namespace qorvale;

namespace {

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "", "_ms"); }

// warm: one generator, so the tree caches hold the neighbours as streaming sees them;
// cold: a fresh generator for every chunk.
void chunks(benchmark::State& state, bool warm) {
  // A generator of its own for the spawn search, so that the search does not warm the caches of
  // `shared` before the first sample.
  WorldGen probe(1);
  const Spawn s = probe.find_spawn();
  // The shift divides by 16 rounding down, for negative positions too: wx = 100 gives chunk 6 and
  // a range of 2 to 9, wx = -1 gives chunk -1 and a range of -5 to 2.
  const std::int64_t cx0 = (s.wx >> 4) - 4, cy0 = (s.wy >> 4) - 4;
  std::vector<double> ms;
  auto shared = std::make_unique<WorldGen>(1);
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        std::unique_ptr<WorldGen> fresh;
        if (!warm) {
          // Building the generator stays out of the benchmark's own time; the samples in `ms`
          // leave it out anyway, since t0 is taken later.
          state.PauseTiming();
          fresh = std::make_unique<WorldGen>(1);
          state.ResumeTiming();
        }
        const WorldGen& g = warm ? *shared : *fresh;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(g.generate_chunk(cx0 + i, cy0 + j));
        // One sample per chunk, 64 per pass, while the benchmark's own figure covers all 64
        // together.
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
  }
  report(state, ms);
}

void BM_GenerateChunkWarm(benchmark::State& state) { chunks(state, true); }
void BM_GenerateChunkCold(benchmark::State& state) { chunks(state, false); }

void BM_ColumnInfoChunkRing(benchmark::State& state) {
  WorldGen g(1);
  std::vector<std::int64_t> xs, ys;
  for (int x = 0; x < 18; ++x)
    for (int y = 0; y < 18; ++y) {
      // Coordinates run from -1 to 16: a 16 x 16 chunk plus a ring one column wide, 324 columns in
      // one query.
      xs.push_back(x - 1);
      ys.push_back(y - 1);
    }
  for (auto _ : state) benchmark::DoNotOptimize(g.column_info(xs, ys));
}

void BM_ColumnInfoSingle(benchmark::State& state) {
  WorldGen g(1);
  const std::int64_t x[] = {123}, y[] = {-45};
  for (auto _ : state) benchmark::DoNotOptimize(g.column_info(x, y));
}

}  // namespace

// Three passes over the same 64 chunks give 192 samples; only the first pass starts with a new
// generator.
BENCHMARK(BM_GenerateChunkWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GenerateChunkCold)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ColumnInfoChunkRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnInfoSingle)->Unit(benchmark::kMicrosecond);
