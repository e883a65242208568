// Meshing one chunk on one thread, over 64 regions cut from generated terrain of the default
// archetype: the whole mesh_chunk, and the sky and block floods on their own. Half the runs
// place a few torches in the region, as a lit house or a cave would.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/mesher.h"
#include "game/world/mesher_light.h"
#include "game/world/world.h"
#include "game/world/worldgen.h"

using namespace qorvale;

namespace {

struct Regions {
  std::vector<ChunkRegion> plain, lit;
};

// Every tile name gets its own cell: meshing does not care which.
UVTables& tables() {
  static UVTables t([](std::string_view name) {
    const double step = 1.0 / 64;
    const auto h = std::hash<std::string_view>{}(name) % 4096;
    return TileUV{(h % 64) * step, (h / 64) * step, step, step};
  });
  return t;
}

void add_torches(ChunkRegion& r) {
  const int g = r.pad;
  for (const auto& [x, y] : {std::pair{g + 2, g + 3}, {g + 9, g + 12}, {g + 14, g + 5}, {g - 6, g + 8}}) {
    int z = WORLD_H - 1;
    while (z > 0 && r.at(x, y, z - 1) == AIR) --z;
    r.ids[r.index(x, y, z)] = block_id("torch");
  }
}

const Regions& regions() {
  static const Regions all = [] {
    const auto saves = std::filesystem::temp_directory_path() / ("qorvale_bench_mesher_" + std::to_string(::getpid()));
    std::filesystem::create_directories(saves);
    SAVES = saves;
    Regions out;
    {
      World world("bench", 1);
      const Spawn s = world.gen().find_spawn();
      const int cx0 = int(s.wx >> 4) - 4, cy0 = int(s.wy >> 4) - 4;
      for (int i = -1; i <= 8; ++i)
        for (int j = -1; j <= 8; ++j) world.obtain_blocks(cx0 + i, cy0 + j);
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
          ChunkRegion r = *world.region_for(cx0 + i, cy0 + j);
          out.plain.push_back(r);
          add_torches(r);
          out.lit.push_back(std::move(r));
        }
    }
    std::filesystem::remove_all(saves);
    return out;
  }();
  return all;
}

void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

template <class T, class F>
void per_item(benchmark::State& state, const std::vector<T>& set, F&& work) {
  std::vector<double> ms;
  for (auto _ : state)
    for (const T& r : set) {
      const auto t0 = std::chrono::steady_clock::now();
      work(r);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  report(state, ms);
}

void mesh(benchmark::State& state, bool lit) {
  const auto& set = lit ? regions().lit : regions().plain;
  tables();
  per_item(state, set, [](const ChunkRegion& r) { benchmark::DoNotOptimize(mesh_chunk(r, tables())); });
}

void BM_MeshChunk(benchmark::State& state) { mesh(state, false); }
void BM_MeshChunkWithTorches(benchmark::State& state) { mesh(state, true); }

// The floods on their own, on the cropped box the mesher hands them.
void BM_SkyFlood(benchmark::State& state) {
  std::vector<BlockView> views;
  for (const ChunkRegion& r : regions().plain) {
    const int off = r.pad - SKYLIGHT_PAD, side = CHUNK + 2 * SKYLIGHT_PAD;
    views.push_back(view_of(r, mesh_height(r)).crop(off, off, side, side, mesh_height(r)));
  }
  per_item(state, views, [](const BlockView& b) { benchmark::DoNotOptimize(compute_light(b)); });
}

void BM_BlockFlood(benchmark::State& state) {
  std::vector<BlockView> views;
  for (const ChunkRegion& r : regions().lit) views.push_back(view_of(r, mesh_height(r)));
  per_item(state, views, [](const BlockView& b) { benchmark::DoNotOptimize(compute_blocklight(b)); });
}

}  // namespace

BENCHMARK(BM_MeshChunk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshChunkWithTorches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkyFlood)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFlood)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
