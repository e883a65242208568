// A breach in a sea wall flooding a 64 x 64 basin dug below sea level, on hand-made resident
// chunks: the sea fills x 0..15 up to sea level, a two-cell wall stands at x 16..17 and the
// basin (x 18..81, y 8..71) lies four cells deep under sea level with open sky above. One
// iteration mines a one-cell-wide gap through the whole wall and ticks the water with the game's
// listeners attached (the seafloor map, water, lava) until every surface cell of the basin is
// a source. Reported: the main thread's CPU milliseconds of a water tick that used the whole
// budget (goal under 3 ms, since it runs inside the frame) and of each frame's two steps, the
// ticks until the surface is all sources, and the chunks queued for re-meshing per tick.

#include "game/env/fluids.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "engine/scene/node_path.h"
#include "game/art/textures.h"
#include "game/env/seafloor.h"
#include "game/stream/chunkman.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "util/alloc.h"
#include "util/fs.h"

namespace {

const bool allocator_tuned = (util::tune_allocator(), true);

using namespace qorvale;

constexpr int CHUNKS_X = 6, CHUNKS_Y = 5;
constexpr int WALL_X0 = 16, WALL_X1 = 17;
constexpr int BASIN_X0 = 18, BASIN_X1 = 81, BASIN_Y0 = 8, BASIN_Y1 = 71;
constexpr int BASIN_FLOOR = SEA_LEVEL - 4;  // the top solid cell under the basin
constexpr int LAND_TOP = SEA_LEVEL + 2;
constexpr int BREACH_Y = 40;

void report(benchmark::State& state, const std::string& name, std::vector<double> v) {
  report_percentiles(state, v, std::string(name) + "_", "");
}

BlockId cell_of(int wx, int wy, int z) {
  static const BlockId stone = block_id("stone"), water = block_id("water");
  const bool basin = wx >= BASIN_X0 && wx <= BASIN_X1 && wy >= BASIN_Y0 && wy <= BASIN_Y1;
  if (wx < WALL_X0) return z <= BASIN_FLOOR - 8 ? stone : z <= SEA_LEVEL ? water : AIR;
  if (basin) return z <= BASIN_FLOOR ? stone : AIR;
  return z <= LAND_TOP ? stone : AIR;
}

ChunkCells hand_made(int cx, int cy) {
  ChunkCells cells;
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      for (int z = 0; z < WORLD_H; ++z) cells.at(lx, ly, z) = cell_of(cx * CHUNK + lx, cy * CHUNK + ly, z);
  return cells;
}

bool surface_all_sources(const World& world) {
  const BlockId water = block_id("water");
  for (int x = BASIN_X0; x <= BASIN_X1; ++x)
    for (int y = BASIN_Y0; y <= BASIN_Y1; ++y)
      if (world.block_at(x, y, SEA_LEVEL) != water) return false;
  return true;
}

void BM_FluidSeaBreach(benchmark::State& state) {
  TempSaves saves("fluids");
  std::vector<std::vector<std::uint8_t>> files;
  for (int cx = 0; cx < CHUNKS_X; ++cx)
    for (int cy = 0; cy < CHUNKS_Y; ++cy) files.push_back(chunk_file_bytes(hand_made(cx, cy)));
  const AtlasSet atlas;
  const engine::NodePath render("render");
  std::vector<double> tick_ms, frame_ms, ticks_to_fill, queued_per_tick;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = SAVES / "breach" / "chunks";
    std::filesystem::remove_all(SAVES / "breach");
    std::filesystem::create_directories(dir);
    for (int cx = 0, i = 0; cx < CHUNKS_X; ++cx)
      for (int cy = 0; cy < CHUNKS_Y; ++cy) util::atomic_write(dir / chunk_file_name(cx, cy), files[i++]);
    World world("breach", 1);
    for (int cx = 0; cx < CHUNKS_X; ++cx)
      for (int cy = 0; cy < CHUNKS_Y; ++cy) world.obtain_blocks(cx, cy);
    ChunkManager chunks(world, atlas, render);
    SeafloorMap seafloor(world, [] { return 0.0; });
    const EditListener seafloor_listener =
        world.add_edit_listener([&](int wx, int wy, int wz) { seafloor.notify_edit(wx, wy, wz); });
    WaterFlow water(world, &chunks);
    LavaFlow lava(world, &chunks);
    state.ResumeTiming();

    for (int x = WALL_X0; x <= WALL_X1; ++x)
      for (int z = BASIN_FLOOR + 1; z <= LAND_TOP; ++z) world.set_block(x, BREACH_Y, z, AIR);
    int ticks = 0;
    while (!surface_all_sources(world) && ticks < 20000) {
      // One frame per water tick; the lava hears every write and ticks on its own period.
      const double t0 = thread_cpu_us();
      water.step(WaterFlow::PERIOD);
      const double t1 = thread_cpu_us();
      lava.step(WaterFlow::PERIOD);
      const double t2 = thread_cpu_us();
      ++ticks;
      if (water.queued() > 0) tick_ms.push_back((t1 - t0) / 1000.0);  // the budget ran out: a full tick
      frame_ms.push_back((t2 - t0) / 1000.0);
      queued_per_tick.push_back(double(chunks.pending_remesh.size()));
      chunks.pending_remesh.clear();
    }
    ticks_to_fill.push_back(ticks);

    state.PauseTiming();
    seafloor.cleanup();
    chunks.cleanup();
    state.ResumeTiming();
  }
  report(state, "full_tick_ms", tick_ms);
  report(state, "fluids_frame_ms", frame_ms);
  report(state, "ticks_to_fill", ticks_to_fill);
  report(state, "chunks_queued", queued_per_tick);
}
BENCHMARK(BM_FluidSeaBreach)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
