// Meshing one chunk on one thread, over 64 regions cut from generated terrain of the default
// archetype: the whole mesh_chunk, and the sky and block floods on their own. Half the runs
// place a few torches in the region, as a lit house or a cave would. Forest chunks (the
// generated chunks with the most trees) and village chunks (fences, stairs, slabs, doors,
// lamps and garden plants built on the terrain) are meshed with the shipped flora models. The
// edit benchmark follows one player edit on the main thread to its chunk's new nodes.
#include "game/mesh/mesher.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/log_to_stderr.h"
#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "game/art/flora.h"
#include "game/mesh/mesher_light.h"
#include "game/stream/mesher_geom.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "util/alloc.h"

using namespace qorvale;

namespace {

// The game's own allocator settings, so the figures are the game's.
const bool allocator_tuned = (util::tune_allocator(), true);

struct Regions {
  std::vector<ChunkRegion> plain, lit, forest, village;
};

// Every tile name gets its own cell: meshing does not care which.
TileUV fake_uv(std::string_view name) {
  const double step = 1.0 / 64;
  const auto h = std::hash<std::string_view>{}(name) % 4096;
  return TileUV{(h % 64) * step, (h / 64) * step, step, step};
}

UVTables& tables() {
  static UVTables t(fake_uv);
  return t;
}

UVTables& flora_tables() {
  static UVTables t(fake_uv, std::make_shared<const FloraSet>());
  return t;
}

int surface(const ChunkRegion& r, int x, int y) {
  int z = WORLD_H - 1;
  while (z > 0 && r.at(x, y, z - 1) == AIR) --z;
  return z;
}

int tree_bases(const ChunkRegion& r) {
  int n = 0;
  for (int x = r.pad; x < r.pad + CHUNK; ++x)
    for (int y = r.pad; y < r.pad + CHUNK; ++y)
      for (int z = 1; z < WORLD_H; ++z) {
        const BlockId id = r.at(x, y, z);
        n += TREE()[id] && r.at(x, y, z - 1) != id;
      }
  return n;
}

// A fenced yard with a stepped house, a door, street lamps and a garden on the terrain.
void build_village(ChunkRegion& r) {
  const int g = r.pad;
  auto set = [&](int x, int y, int z, std::string_view name) {
    r.ids[r.index(g + x, g + y, z)] = block_id(name);
  };
  const int z0 = surface(r, g + 8, g + 8);
  for (int x = 0; x < CHUNK; ++x)
    for (int y = 0; y < CHUNK; ++y) {
      for (int z = z0; z < WORLD_H && z < z0 + 12; ++z) r.ids[r.index(g + x, g + y, z)] = AIR;
      set(x, y, z0 - 1, "cobblestone");
    }
  for (int i = 0; i < CHUNK; ++i) {
    set(i, 0, z0, "fence_wood");
    set(i, 15, z0, "fence_wood");
    set(0, i, z0, "fence_wood");
    set(15, i, z0, "fence_wood");
  }
  set(7, 0, z0, "gate_wood");
  for (int x = 3; x <= 10; ++x)
    for (int y = 3; y <= 9; ++y)
      for (int z = z0; z < z0 + 4; ++z)
        if (x == 3 || x == 10 || y == 3 || y == 9)
          set(x, y, z, z == z0 + 2 && x % 3 == 0 ? "glass" : "bricks");
  set(6, 3, z0, "door_wood");
  set(6, 3, z0 + 1, "door_wood");
  for (int x = 2; x <= 11; ++x) {
    for (int y = 2; y <= 5; ++y) set(x, y, z0 + 4 + (y - 2) / 2, "oak_stairs");
    for (int y = 6; y <= 10; ++y) set(x, y, z0 + 4 + (10 - y) / 2, "oak_stairs_s");
  }
  for (int x = 3; x <= 10; ++x) set(x, 2, z0, "cobblestone_slab");
  for (const auto& [x, y] : {std::pair{1, 1}, {14, 1}, {1, 14}, {14, 14}}) set(x, y, z0, "streetlamp_road");
  for (int x = 2; x <= 13; ++x)
    for (int y = 11; y <= 14; ++y)
      set(x, y, z0, (x + y) % 3 == 0 ? "poppy" : (x + y) % 3 == 1 ? "tall_grass" : "pumpkin");
}

void add_torches(ChunkRegion& r) {
  const int g = r.pad;
  for (const auto& [x, y] : {std::pair{g + 2, g + 3}, {g + 9, g + 12}, {g + 14, g + 5}, {g - 6, g + 8}})
    r.ids[r.index(x, y, surface(r, x, y))] = block_id("torch");
}

const Regions& regions() {
  static const Regions all = [] {
    const auto saves =
        std::filesystem::temp_directory_path() / ("qorvale_bench_mesher_" + std::to_string(::getpid()));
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
          ChunkRegion v = r;
          build_village(v);
          out.village.push_back(std::move(v));
          add_torches(r);
          out.lit.push_back(std::move(r));
        }
      // The 16 chunks with the most mesh trees in a 25 x 25 square around the spawn.
      std::vector<std::tuple<std::size_t, int, int>> wooded;
      for (int i = -12; i <= 12; ++i)
        for (int j = -12; j <= 12; ++j) {
          const int cx = cx0 + 4 + i, cy = cy0 + 4 + j;
          wooded.emplace_back(world.gen().chunk_mesh_trees(cx, cy)->size(), cx, cy);
        }
      std::stable_sort(wooded.begin(), wooded.end(),
                       [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
      for (std::size_t k = 0; k < 16; ++k) {
        const auto [n, cx, cy] = wooded[k];
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) world.obtain_blocks(cx + i, cy + j);
        out.forest.push_back(*world.region_for(cx, cy));
      }
    }
    std::filesystem::remove_all(saves);
    return out;
  }();
  return all;
}

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "", "_ms"); }

// Wall time per item, and the thread's own CPU time beside it ("cpu_median_ms"): on a
// shared machine the gap between the two is time the thread was not running.
template <class T, class F>
void per_item(benchmark::State& state, const std::vector<T>& set, F&& work) {
  std::vector<double> ms, cpu_ms;
  for (auto _ : state)
    for (const T& r : set) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = thread_cpu_us();
      work(r);
      cpu_ms.push_back((thread_cpu_us() - c0) / 1000.0);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  report(state, ms);
  report_percentiles(state, cpu_ms, "cpu_", "_ms");
}

// `reused`: one set of buffers kept across the chunks, as a chunk worker keeps its own;
// otherwise every chunk starts from fresh ones.
void mesh_set(benchmark::State& state, const std::vector<ChunkRegion>& set, const UVTables& uvt,
              bool reused) {
  MeshBuffers buffers;
  if (reused)
    per_item(state, set, [&](const ChunkRegion& r) {
      benchmark::DoNotOptimize(&mesh_chunk(r, uvt, {0, 0}, buffers));
    });
  else
    per_item(state, set, [&](const ChunkRegion& r) { benchmark::DoNotOptimize(mesh_chunk(r, uvt)); });
}

void BM_MeshChunk(benchmark::State& state) { mesh_set(state, regions().plain, tables(), state.range(0)); }
void BM_MeshChunkWithTorches(benchmark::State& state) {
  mesh_set(state, regions().lit, tables(), state.range(0));
}

void BM_MeshForestChunk(benchmark::State& state) {
  flora_tables();
  int trees = 0;
  for (const ChunkRegion& r : regions().forest) trees += tree_bases(r);
  state.counters["trees"] = double(trees) / double(regions().forest.size());
  double rows = 0;
  for (const ChunkRegion& r : regions().forest)
    if (const ChunkMesh m = mesh_chunk(r, flora_tables()); const MeshPart* p = m.find("cutout"))
      rows += double(p->num_rows());
  state.counters["cutout_rows"] = rows / double(regions().forest.size());
  mesh_set(state, regions().forest, flora_tables(), state.range(0));
}

void BM_MeshVillageChunk(benchmark::State& state) {
  mesh_set(state, regions().village, flora_tables(), state.range(0));
}

// A player's edit on the main thread, from the cell written to the chunk's new geometry nodes:
// `set_block`, the region taken and assembled, the mesh, the hand-off arrays and the nodes
// (what the chunk manager's `remesh` does for the edited chunk before it attaches them).
// Edits alternate between placing and breaking a block on the surface of the spawn chunk.
// Argument "reused": the main thread's kept buffers, or fresh ones per edit.
void BM_EditRemesh(benchmark::State& state) {
  const bool reused = state.range(0);
  const auto saves =
      std::filesystem::temp_directory_path() / ("qorvale_bench_edit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(saves);
  SAVES = saves;
  std::vector<double> ms;
  {
    World world("edit", 1);
    const Spawn s = world.gen().find_spawn();
    const int cx = int(s.wx >> 4), cy = int(s.wy >> 4);
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j) world.obtain_blocks(cx + i, cy + j);
    const ChunkRegion start = *world.region_for(cx, cy);
    const int lx = 5, ly = 9;
    const int z = surface(start, start.pad + lx, start.pad + ly);
    const BlockId stone = block_id("stone");
    MeshBuffers buffers;
    bool place = true;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      world.set_block(CHUNK * cx + lx, CHUNK * cy + ly, z, place ? stone : AIR);
      place = !place;
      std::vector<engine::NodePath> nodes;
      if (reused) {
        assemble_region(*world.region_sources(cx, cy), buffers.region);
        for (const ChunkMesh::Pass& pass :
             mesh_chunk(buffers.region, tables(), {CHUNK * cx, CHUNK * cy}, buffers).passes)
          nodes.push_back(build_geomnode(pass.name, geom_arrays(pass.part)));
      } else {
        for (ChunkMesh::Pass& pass :
             mesh_chunk(*world.region_for(cx, cy), tables(), {CHUNK * cx, CHUNK * cy}).passes)
          nodes.push_back(build_geomnode(pass.name, geom_arrays(std::move(pass.part))));
      }
      benchmark::DoNotOptimize(nodes.data());
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::filesystem::remove_all(saves);
  state.counters["frame_60hz_ms"] = 1000.0 / 60.0;
  report(state, ms);
}

// A chunk's passes laid out as vertex arrays, as a worker hands them over: the columns'
// narrowing test and the copy into the narrowed rows, per chunk of the plain set.
void BM_LayOutChunkArrays(benchmark::State& state) {
  std::vector<ChunkMesh> meshes;
  for (const ChunkRegion& r : regions().plain) meshes.push_back(mesh_chunk(r, tables()));
  per_item(state, meshes, [](const ChunkMesh& mesh) {
    for (const ChunkMesh::Pass& pass : mesh.passes) benchmark::DoNotOptimize(geom_arrays(pass.part));
  });
}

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

// Argument "reused": 0 fresh buffers per chunk, 1 one set kept across chunks.
BENCHMARK(BM_MeshChunk)->ArgName("reused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshChunkWithTorches)->ArgName("reused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshForestChunk)->ArgName("reused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshVillageChunk)->ArgName("reused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditRemesh)->ArgName("reused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutChunkArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkyFlood)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFlood)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
