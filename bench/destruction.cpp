// The main-thread cost of destruction on a generated world with its chunks resident and
// nothing drawn: a bullet burst (all the hits that burst one ground block), a launcher
// crater, sphere carves of radius 5 and 20 with their support checks (the nuke's one-frame
// hitch), and the collapse of a 120-block slab whose only pillar is mined. The world is put
// back between runs, untimed. Each reports the median and the 90th percentile.

#include "game/player/destruction.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "engine/scene/render_attribs.h"
#include "game/art/textures.h"
#include "game/world/blocks.h"
#include "game/world/world.h"
#include "util/alloc.h"

namespace {

const bool allocator_tuned = (util::tune_allocator(), true);

using namespace qorvale;

struct BenchWorld {
  TempSaves saves{"destruction"};
  World world{"bench", 1234};
  AtlasSet atlas;
  engine::NodePath scene{"render"};
  std::unique_ptr<Destruction> d;
  int remeshes = 0;

  BenchWorld() {
    for (int cx = -3; cx <= 3; ++cx)
      for (int cy = -3; cy <= 3; ++cy) world.obtain_blocks(cx, cy);
    DestructionPeers p;
    p.scene_root = scene;
    p.seed = 1;
    p.remesh = [this](const DirtySet&) { ++remeshes; };
    d = std::make_unique<Destruction>(std::move(p), world, atlas, nullptr, engine::Material{});
  }
  ~BenchWorld() { d->cleanup(); }

  int ground(int x, int y) const { return world.highest_solid(x, y).value_or(150); }
};

BenchWorld& bench_world() {
  static BenchWorld w;
  return w;
}

// The ids of a box, to put back after a run.
struct Snapshot {
  Cell lo, hi;
  std::vector<int> ids;
  Snapshot(const World& world, const Cell& lo_, const Cell& hi_) : lo(lo_), hi(hi_) {
    for (int x = lo[0]; x <= hi[0]; ++x)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int z = lo[2]; z <= hi[2]; ++z) ids.push_back(world.block_at(x, y, z));
  }
  void restore(World& world) const {
    std::size_t i = 0;
    for (int x = lo[0]; x <= hi[0]; ++x)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int z = lo[2]; z <= hi[2]; ++z, ++i)
          if (world.block_at(x, y, z) != ids[i]) world.set_block(x, y, z, BlockId(ids[i]));
  }
};

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "ms_", ""); }

// Times `op` at the column (x, y) whose ground is `g`; `setup` runs untimed first. The box
// around the column is put back and the effects run out afterwards.
void run(benchmark::State& state, int reach, const std::function<void(BenchWorld&, int, int, int)>& setup,
         const std::function<void(BenchWorld&, int, int, int)>& op) {
  auto& w = bench_world();
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const int x = -24 + (i % 7) * 8, y = -24 + (i / 7 % 7) * 8;
    ++i;
    const int g = w.ground(x, y);
    const Snapshot snap(w.world, {x - reach, y - reach, std::max(0, g - reach)},
                        {x + reach, y + reach, g + reach + 16});
    setup(w, x, y, g);
    const double t0 = thread_cpu_us();
    op(w, x, y, g);
    ms.push_back((thread_cpu_us() - t0) / 1000.0);
    state.PauseTiming();
    for (int k = 0; k < 40; ++k) w.d->update(0.1);
    snap.restore(w.world);
    state.ResumeTiming();
  }
  report(state, ms);
}

void none(BenchWorld&, int, int, int) {}

void BM_bullet_burst(benchmark::State& state) {
  run(state, 2, none, [](BenchWorld& w, int x, int y, int g) {
    for (int k = 0; k < 16 && w.world.block_at(x, y, g) != AIR; ++k)
      w.d->bullet_hit({x, y, g}, {0, 0, 1}, {x + 0.5, y + 0.5, g + 1.0}, {0.0, 0.0, -1.0});
  });
}

void BM_launcher_crater(benchmark::State& state) {
  run(state, 4, none, [](BenchWorld& w, int x, int y, int g) {
    w.d->crater({x + 0.5, y + 0.5, g + 1.0}, Cell{x, y, g}, Cell{0, 0, 1});
  });
}

void BM_sphere_carve(benchmark::State& state) {
  const double radius = double(state.range(0));
  run(state, int(radius) + 3, none, [radius](BenchWorld& w, int x, int y, int g) {
    w.d->crater({x + 0.5, y + 0.5, g + 1.0}, Cell{x, y, g}, Cell{0, 0, 1}, radius);
  });
}

// A 10 x 12 slab in clear air high over the ground on one pillar; mining the pillar's top
// drops it.
void BM_slab_collapse(benchmark::State& state) {
  const BlockId stone = block_id("stone");
  run(
      state, 12,
      [stone](BenchWorld& w, int x, int y, int g) {
        for (int sx = x - 5; sx <= x + 6; ++sx)
          for (int sy = y - 6; sy <= y + 7; ++sy)
            for (int z = g + 16; z <= g + 24; ++z) w.world.set_block(sx, sy, z, AIR);
        for (int z = g + 1; z <= g + 19; ++z) w.world.set_block(x, y, z, stone);
        for (int sx = x - 4; sx <= x + 5; ++sx)
          for (int sy = y - 5; sy <= y + 6; ++sy) w.world.set_block(sx, sy, g + 20, stone);
      },
      [&state](BenchWorld& w, int x, int y, int g) {
        DirtySet dirty = w.world.set_block(x, y, g + 19, AIR);
        w.d->forget_cell({x, y, g + 19});
        w.d->check_support({{x, y, g + 19}}, dirty);
        // The figure means nothing unless the slab came down.
        if (w.d->falls.empty()) state.SkipWithError("the slab stayed up");
      });
}

BENCHMARK(BM_bullet_burst)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_launcher_crater)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sphere_carve)->Arg(5)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sphere_carve)->Arg(20)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_slab_collapse)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
