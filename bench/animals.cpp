// Animals: building one from a shipped model, the first time (a parse) and again (a copy
// from the loader's cache), and one behaviour step of a walking animal on flat ground.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/core/clock.h"
#include "engine/model/model.h"
#include "game/living/animal.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvale;

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

double since_us(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// A host with nobody around: no player reactions, calls or pushes to pay for.
class QuietHost : public AnimalHost {
 public:
  explicit QuietHost(const World& w) : _world(w) {}
  engine::NodePath animal_root() const override { return root; }
  const engine::Clock& clock() const override { return _clock; }
  const World& world() const override { return _world; }
  fs::path assets_root() const override { return ASSETS; }
  bool player_hidden() const override { return false; }
  bool is_night() const override { return false; }
  const std::vector<std::shared_ptr<Animal>>& animals() const override { return list; }
  void call_now(Animal&, double, double) override {}
  void disturb(const Point2&, double) override {}
  void on_death(Animal&) override {}
  void set_shadow_casting(const engine::NodePath&, bool) override {}
  bool has_irradiance_push() const override { return false; }
  void push_irradiance(const engine::NodePath&, const glm::vec3&) override {}
  bool player_dead() const override { return false; }
  void hurt_player(double, const std::array<double, 3>&, const std::string&) override {}
  bool has_sanctuary() const override { return false; }
  std::optional<Point2> claim_at(double, double) const override { return std::nullopt; }
  void flash(const std::string&) override {}

  engine::NodePath root{"animals"};
  std::vector<std::shared_ptr<Animal>> list;

 private:
  const World& _world;
  engine::Clock _clock{[] { return 0.0; }};
};

struct Scene {
  Scene() : saves("animals"), world("bench", 1234) {
    // Flat stone ground at 140 so the walk is never refused by water or a cliff.
    const BlockId stone = block_id("stone");
    for (int cx = -1; cx <= 1; ++cx)
      for (int cy = -1; cy <= 1; ++cy)
        world.edit_chunk(cx, cy, [&](ChunkCells& cells) {
          cells.ids.fill(AIR);
          for (int x = 0; x < CHUNK; ++x)
            for (int y = 0; y < CHUNK; ++y)
              for (int z = 0; z < 140; ++z) cells.at(x, y, z) = stone;
        });
    host = std::make_unique<QuietHost>(world);
  }
  TempSaves saves;
  World world;
  std::unique_ptr<QuietHost> host;
  fs::path cow = ASSETS / "animals" / "Farm" / "Cow_01.glb";
  std::shared_ptr<HerdPlan> plan =
      std::make_shared<HerdPlan>(HerdPlan{{}, "neutral", {"Cow"}, {8.5, 8.5}, 12.0});
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_BuildFirst(benchmark::State& state) {
  auto& s = scene();
  std::vector<double> us;
  for (auto _ : state) {
    engine::clear_model_cache();
    const auto t0 = std::chrono::steady_clock::now();
    auto a = Animal::build(*s.host, s.cow, {8.5, 8.5, 150.0}, 0.0, s.plan);
    us.push_back(since_us(t0));
    if (!a) state.SkipWithError("the cow did not load");
    if (a) a->cleanup();
  }
  report(state, us);
}
BENCHMARK(BM_BuildFirst)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_BuildRepeated(benchmark::State& state) {
  auto& s = scene();
  engine::clear_model_cache();
  Animal::build(*s.host, s.cow, {8.5, 8.5, 150.0}, 0.0, s.plan)->cleanup();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto a = Animal::build(*s.host, s.cow, {8.5, 8.5, 150.0}, 0.0, s.plan);
    us.push_back(since_us(t0));
    a->cleanup();
  }
  report(state, us);
}
BENCHMARK(BM_BuildRepeated)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_UpdateWalking(benchmark::State& state) {
  auto& s = scene();
  seed_unseeded_rng(7);
  auto a = Animal::build(*s.host, s.cow, {8.5, 8.5, 150.0}, 0.0, s.plan);
  std::vector<double> us;
  int restarts = 0;
  for (auto _ : state) {
    // Keep it walking: a fresh target whenever a walk has ended.
    if (a->state != Animal::WALK) {
      ++restarts;
      a->pos = {8.5, 8.5};
      a->_place(true);
      a->target = Point2{a->pos[0] + 6.0, a->pos[1] + 6.0};
      a->state = Animal::WALK;
      a->state_time = 30.0;
      a->set_anim(a->_move_clip(false));
    }
    const auto t0 = std::chrono::steady_clock::now();
    a->update(1.0 / 60.0, {-200.0, -200.0});
    us.push_back(since_us(t0));
  }
  a->cleanup();
  report(state, us);
  // How often a walk ended (arrived or blocked) and had to be set up again.
  state.counters["restarts"] = restarts;
}
BENCHMARK(BM_UpdateWalking)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
