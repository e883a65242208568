// The door markers' 0.5 s tick with 200 registered doors (half in resident chunks, half in
// chunks that are not), and one frame step with 50 visible markers. Goals: 0.5 ms per tick,
// 20 us per step. Main-thread CPU time; no GL (nodes are only placed, never drawn).
#include "game/living/doormarkers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "game/world/blocks.h"
#include "game/world/world.h"

namespace {

using qorvale::DoorMarkers;
using qorvale::MetaJson;
using qorvale::World;

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

struct Town {
  TempSaves saves{"doormarkers"};
  World world{"bench", 1234};
  engine::NodePath render{"render"};
  glm::dvec3 player{40.0, 40.0, 100.0};
  std::unique_ptr<DoorMarkers> markers;

  // `resident` doors along streets of the four chunks around the player, `away` more listed in
  // chunks that are not loaded.
  Town(int resident, int away) {
    for (int cx = 0; cx < 5; ++cx)
      for (int cy = 0; cy < 5; ++cy) world.obtain_blocks(cx, cy);
    MetaJson list = MetaJson::array();
    const auto door = qorvale::block_id("door_wood");
    for (int i = 0; i < resident; ++i) {
      const int x = 2 + (i % 20) * 4, y = 2 + (i / 20) * 8, z = 150;
      world.set_block(x, y, z, door);
      list.push_back({{"cell", {x, y, z}}, {"label", "shop"}});
    }
    for (int i = 0; i < away; ++i) list.push_back({{"cell", {4000 + i * 3, 4000, 80}}});
    world.set_meta("door_markers", list);
    qorvale::DoorMarkersPeers p;
    p.render = render;
    p.player_pos = [this] { return player; };
    markers = std::make_unique<DoorMarkers>(std::move(p), world);
    markers->update(0.0);
  }
};

void BM_RefreshTick(benchmark::State& state) {
  Town town(100, 100);
  std::vector<double> us;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    town.markers->update(0.5);  // a tick is due at every call
    us.push_back(thread_cpu_us() - t0);
  }
  report(state, us);
}
BENCHMARK(BM_RefreshTick)->Unit(benchmark::kMicrosecond);

void BM_FrameStep(benchmark::State& state) {
  Town town(50, 0);
  std::vector<double> us;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    town.markers->update(1e-5);  // no tick for 50,000 calls: the step alone
    us.push_back(thread_cpu_us() - t0);
  }
  report(state, us);
}
BENCHMARK(BM_FrameStep)->Unit(benchmark::kMicrosecond);

}  // namespace
