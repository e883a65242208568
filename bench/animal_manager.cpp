// The animal manager on seed 1234 at the spawn, with nothing drawn: one frame step with the
// cap of 56 animals spread from 0 to 120 m (so some animate, some only step, some hide), the
// ring scan with every plan cached and its herd materialized, and the ring scan from an empty
// plan cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/core/clock.h"
#include "game/living/animals.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"

namespace {

using namespace qorvale;

double since_us(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The world and manager the benchmarks share. Member order matters: the save folder precedes the
// world, and the render root, clock and player precede the manager, so all exist before the
// constructor body builds it and outlive it at destruction.
struct Scene {
  Scene() : saves("animal_manager"), world("bench", 1234) {
    const auto spawn = world.gen().find_spawn();
    player.pos = {spawn.wx + 0.5, spawn.wy + 0.5, spawn.height + 1.0};
    // A shift by 4 divides by the chunk width of 16: x = 37.5 becomes cell 37, then chunk 2.
    const int pcx = static_cast<int>(player.pos.x) >> 4, pcy = static_cast<int>(player.pos.y) >> 4;
    // Obtains the 5 by 5 chunks around the player up front, so no benchmark times their
    // generation.
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) world.obtain_blocks(pcx + dx, pcy + dy);
    AnimalPeers p;
    p.scene_root = render;
    p.clock = &clock;
    p.assets = ASSETS;
    p.sounds = SOUNDS;
    // The lambda holds this, so the Scene must stay at one address; the static in scene() ensures
    // that.
    p.camera_pos = [this] { return player.pos + glm::dvec3(0.0, 0.0, 1.6); };
    p.hour = [] { return std::optional<double>(10.0); };
    mgr = std::make_unique<AnimalManager>(std::move(p), world);
  }
  // Runs while the world, render root and clock still exist, since members are destroyed only
  // after this body.
  ~Scene() { mgr->cleanup(); }
  TempSaves saves;
  World world;
  engine::NodePath render{"render"};
  engine::Clock clock{[] { return 0.0; }};
  PlayerPose player;
  std::unique_ptr<AnimalManager> mgr;
};

// Built on first call and then reused, so whatever one benchmark leaves in the manager is seen by
// the next.
Scene& scene() {
  static Scene s;
  return s;
}

void BM_UpdateFullHerds(benchmark::State& state) {
  auto& s = scene();
  auto& m = *s.mgr;
  seed_unseeded_rng(11);
  const auto& cows = m.species_files.at("Cow");
  auto plan = std::make_shared<HerdPlan>(
      HerdPlan{PlanKey{false, 9999, 9999}, "neutral", {"Cow"}, {s.player.pos.x, s.player.pos.y}, 12.0});
  for (int i = 0; i < ANIMAL_MAX; ++i) {
    // Distance grows linearly with i: with a cap of 56, i = 1 stands about 2.2 m away and i = 55
    // at 120 m.
    const double d = 120.0 * i / (ANIMAL_MAX - 1), a = i * 2.399963;  // golden-angle spread
    const double x = s.player.pos.x + d * std::cos(a), y = s.player.pos.y + d * std::sin(a);
    if (auto animal = Animal::build(m, cows.front(), {x, y, s.player.pos.z}, 0.0, plan))
      m._animals.push_back(std::move(animal));
  }
  std::vector<double> us;
  for (auto _ : state) {
    // Set again before every update and ahead of t0, so the reset is not timed.
    m._scan_t = 1e9;  // the scan has benchmarks of its own
    const auto t0 = std::chrono::steady_clock::now();
    m.update(1.0 / 60.0, s.player);
    us.push_back(since_us(t0));
  }
  state.counters["active"] = m.stats["active"];
  state.counters["animated"] = m.stats["animated"];
  // Takes the hand-placed animals out of the shared manager, after the counters have been read.
  for (const auto& a : m._animals) a->cleanup();
  m._animals.clear();
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_UpdateFullHerds)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ScanWarm(benchmark::State& state) {
  auto& s = scene();
  auto& m = *s.mgr;
  const Point2 ppos{s.player.pos.x, s.player.pos.y};
  // An untimed scan fills the plan cache; null plans stay cached but get no herd entry below.
  m._scan(ppos);
  // Every ring herd counts as materialized; the walk then only looks them up.
  for (const auto& [key, plan] : m._plans)
    if (plan) m.herds[key];
  m._spawn_queue.clear();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    m._scan(ppos);
    us.push_back(since_us(t0));
  }
  state.counters["plans"] = static_cast<double>(m._plans.size());
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_ScanCold(benchmark::State& state) {
  auto& s = scene();
  auto& m = *s.mgr;
  const Point2 ppos{s.player.pos.x, s.player.pos.y};
  std::vector<double> us;
  for (auto _ : state) {
    // Keys are copied first, so _despawn may erase from m.herds without invalidating the loop.
    std::vector<ChunkKey> keys;
    for (const auto& [key, members] : m.herds) keys.push_back(key);
    for (const auto& key : keys) m._despawn(key);
    // Emptied in every iteration, before the clock starts; otherwise only the first scan would be
    // cold.
    m._plans.clear();
    const auto t0 = std::chrono::steady_clock::now();
    m._scan(ppos);
    us.push_back(since_us(t0));
  }
  state.counters["plans"] = static_cast<double>(m._plans.size());
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace
