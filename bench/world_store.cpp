// World store hot paths: saving modified chunks, loading a chunk file, assembling a mesh
// region and a copy-on-write edit of a chunk a reader holds.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "bench/temp_saves.h"
#include "game/world/world.h"
#include "game/world/world_files.h"

namespace fs = std::filesystem;
using namespace qorvale;

namespace {

// Only save() is timed: the edits run while the clock is paused, and the 10 x 10 chunks exist
// before the first pass.
void BM_save_100_modified_chunks(benchmark::State& state) {
  TempSaves saves("world");
  World world("bench", 1);
  for (int cx = 0; cx < 10; ++cx)
    for (int cy = 0; cy < 10; ++cy) world.obtain_blocks(cx, cy);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The first pass writes glass, the second stone, and so on, so a pass puts down a different
    // block from the one before and save() has a real change in each chunk.
    const BlockId id = (++n % 2) ? block_id("glass") : block_id("stone");
    for (int cx = 0; cx < 10; ++cx)
      for (int cy = 0; cy < 10; ++cy) world.set_block(cx * 16, cy * 16, 300, id);
    state.ResumeTiming();
    benchmark::DoNotOptimize(world.save());
  }
}
BENCHMARK(BM_save_100_modified_chunks)->Unit(benchmark::kMillisecond);

void BM_load_chunk_file(benchmark::State& state) {
  TempSaves saves("world");
  fs::path path;
  {
    // The scope ends this world before the loop, which then needs only the path copied out of it.
    // `saves` outlives both, so the file is still there to read.
    World world("bench", 1);
    world.obtain_blocks(0, 0);
    world.set_block(1, 1, 300, block_id("glass"));
    world.save();
    path = world.chunk_dir / chunk_file_name(0, 0);
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_chunk_file(path));
}
BENCHMARK(BM_load_chunk_file)->Unit(benchmark::kMicrosecond);

void BM_region_for(benchmark::State& state) {
  TempSaves saves("world");
  World world("bench", 1);
  // Chunk (0, 0) and its eight neighbours are obtained up front, which keeps their generation out
  // of the timing.
  for (int cx = -1; cx <= 1; ++cx)
    for (int cy = -1; cy <= 1; ++cy) world.obtain_blocks(cx, cy);
  for (auto _ : state) benchmark::DoNotOptimize(world.region_for(0, 0));
}
BENCHMARK(BM_region_for)->Unit(benchmark::kMicrosecond);

void BM_set_block_on_a_shared_chunk(benchmark::State& state) {
  TempSaves saves("world");
  World world("bench", 1);
  world.obtain_blocks(0, 0);
  int n = 0;
  for (auto _ : state) {
    // Taken anew in each pass and held across the edit, so set_block() meets a chunk that is
    // shared every time.
    const ChunkArray reader = world.get_blocks(0, 0);
    benchmark::DoNotOptimize(world.set_block(5, 5, 300, (++n % 2) ? block_id("glass") : AIR));
  }
}
BENCHMARK(BM_set_block_on_a_shared_chunk)->Unit(benchmark::kMicrosecond);

}  // namespace
