// Furnished interiors: stamping and flattening the shipped hall with the loader's cache warm
// (goal 8 ms, one build a frame must not hitch), and the manager's evaluation away from every
// building (goal 2 us) and inside a building of 16 rooms (goal 50 us). Main-thread CPU time; no
// GL (nodes are only built, never drawn).
#include "game/living/interiors.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "util/json.h"

namespace {

using qorvale::World;
using util::Json;

struct Town {
  TempSaves saves{"interiors"};
  World world{"bench", 4321};
  engine::NodePath render{"render"};
  glm::dvec3 eye{5000.0, 5000.0, 100.0};
  std::unique_ptr<qorvale::InteriorManager> mgr;

  // Building "b" over x 0..191, y 0..31 at level 300 with 16 halls in a row, and 40 more
  // buildings elsewhere.
  Town() {
    for (int cx = 0; cx < 12; ++cx)
      for (int cy = 0; cy < 2; ++cy) world.obtain_blocks(cx, cy);
    Json rooms = Json::array();
    for (int i = 0; i < 16; ++i) {
      const int x = 1 + 12 * i;
      rooms.push_back(
          {{"room", "hall"}, {"anchor", {x, 2, 301}}, {"doors", {{x + 4, 15, 301}}}, {"gate", "always"}});
      for (int dx = 0; dx < 9; ++dx)
        for (int dy = 0; dy < 13; ++dy) world.set_block(x + dx, 2 + dy, 300, qorvale::block_id("stone"));
    }
    Json index = {{"version", 1},
                  {"buildings", {{"b", {{"bbox", {{0, 0, 300}, {191, 31, 306}}}, {"label", "b"}}}}}};
    for (int i = 0; i < 40; ++i)
      index["buildings"]["far" + std::to_string(i)] = {
          {"bbox", {{1000 + 40 * i, 1000, 70}, {1030 + 40 * i, 1020, 80}}}};
    const auto dir = world.dir / "interiors";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "index.json") << util::dumps(index, 1);
    std::ofstream(dir / "b.json") << util::dumps(Json{{"rooms", rooms}}, 1);
    qorvale::InteriorPeers p;
    p.render = render;
    p.assets_root = qorvale::ASSETS;
    p.player_eye = [this] { return eye; };
    mgr = std::make_unique<qorvale::InteriorManager>(std::move(p), world);
  }
};

void BM_StampHall(benchmark::State& state) {
  TempSaves saves{"interiors_stamp"};
  World world{"bench", 1};
  qorvale::RoomPeers peers;
  peers.world = &world;
  peers.render = engine::NodePath("render");
  peers.assets_root = qorvale::ASSETS;
  const auto plan = qorvale::load_plan("hall");
  if (!plan) {
    state.SkipWithError("no shipped plan 'hall'");
    return;
  }
  qorvale::Room(peers, *plan, {0, 0, 70}, {}, 0, true).remove();  // warms the loader's cache
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    qorvale::Room room(peers, *plan, {0, 0, 70}, {}, 0, true);
    ms.push_back((thread_cpu_us() - t0) / 1000.0);
    room.remove();
  }
  report_percentiles(state, ms, "", "_ms");
}
BENCHMARK(BM_StampHall)->Unit(benchmark::kMillisecond);

void BM_EvaluateAway(benchmark::State& state) {
  Town town;
  std::vector<double> us;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    town.mgr->update(0.5);  // an evaluation is due at every call
    us.push_back(thread_cpu_us() - t0);
  }
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_EvaluateAway)->Unit(benchmark::kMicrosecond);

void BM_EvaluateInside(benchmark::State& state) {
  Town town;
  town.eye = {6.0, 20.0, 302.6};
  // Every room built first (one a frame), then only evaluations are measured.
  for (int i = 0; i < 40; ++i) town.mgr->update(0.5);
  std::vector<double> us;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    town.mgr->update(0.5);
    us.push_back(thread_cpu_us() - t0);
  }
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_EvaluateInside)->Unit(benchmark::kMicrosecond);

}  // namespace
