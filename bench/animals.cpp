// Animals: building one from a shipped model, the first time (a parse) and again (a copy
// from the loader's cache), one behaviour step of a walking animal on flat ground, and a
// frame of a herd of 24 of the heaviest shipped model: every member's step, then the frame
// that poses, culls and submits them through the render pipeline.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "engine/core/clock.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/model/model.h"
#include "engine/scene/geom.h"
#include "engine/scene/node.h"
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
  QuietHost(const World& w, const engine::Clock& clock, const engine::NodePath& parent)
      : root(parent.attach_new_node("animals")), _world(w), _shared_clock(&clock) {}
  engine::NodePath animal_root() const override { return root; }
  const engine::Clock& clock() const override { return _shared_clock ? *_shared_clock : _clock; }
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
  const engine::Clock* _shared_clock = nullptr;
};

// Flat stone ground at 140 over chunks -1..1, so a walk is never refused by water or a cliff.
void flat_ground(World& world) {
  const BlockId stone = block_id("stone");
  for (int cx = -1; cx <= 1; ++cx)
    for (int cy = -1; cy <= 1; ++cy)
      world.edit_chunk(cx, cy, [&](ChunkCells& cells) {
        cells.ids.fill(AIR);
        for (int x = 0; x < CHUNK; ++x)
          for (int y = 0; y < CHUNK; ++y)
            for (int z = 0; z < 140; ++z) cells.at(x, y, z) = stone;
      });
}

struct Scene {
  Scene() : saves("animals"), world("bench", 1234) {
    flat_ground(world);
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

int triangles_of(const engine::NodePath& model) {
  size_t n = 0;
  for (const auto& np : model.find_all_matches("**/+geom"))
    for (const auto& e : np.node()->payload_as<engine::GeomNode>()->entries())
      n += e.geom->num_vertices() / 3;
  return static_cast<int>(n);
}

// The shipped model with the most triangles, or the one QORVALE_BENCH_ANIMAL names by its
// file stem (to set one species' herd against another build of the same species).
fs::path heaviest_model(int& triangles) {
  fs::path best;
  triangles = -1;
  const char* named = std::getenv("QORVALE_BENCH_ANIMAL");
  if (named && !*named) named = nullptr;
  std::vector<fs::path> all;
  for (const auto& folder : fs::directory_iterator(ASSETS / "animals"))
    for (const auto& f : fs::directory_iterator(folder.path()))
      if (f.path().extension() == ".glb") all.push_back(f.path());
  std::sort(all.begin(), all.end());
  for (const auto& p : all) {
    const auto model = engine::load_model(p, ASSETS);
    if (model.is_empty() || (named && p.stem() != named)) continue;
    if (const int n = triangles_of(model); n > triangles) {
      triangles = n;
      best = p;
    }
  }
  return best;
}

// A herd of 24 standing 12 to 20 m in front of the camera in a window so small that
// rasterising costs next to nothing: the figures are the main thread's CPU time of the 24
// behaviour steps and of the frame that poses and submits them.
void BM_HerdOfHeaviest(benchmark::State& state) {
  constexpr int HERD = 24;
  TempSaves saves("animals_herd");
  World world("bench", 1234);
  flat_ground(world);
  OffscreenPipeline gl(64, 36);
  gl.pipeline.set_max_skinning_bones(std::string("auto"));
  QuietHost host(world, gl.clock, gl.scene.render);
  int triangles = 0;
  const fs::path model = heaviest_model(triangles);
  if (model.empty()) {
    state.SkipWithError("no animal model loads");
    return;
  }
  auto plan = std::make_shared<HerdPlan>(HerdPlan{{}, "neutral", {}, {8.0, 16.0}, 6.0});
  seed_unseeded_rng(5);
  for (int i = 0; i < HERD; ++i) {
    const double x = 2.0 + 2.5 * (i % 6), y = 12.0 + 2.5 * (i / 6);
    if (auto a = Animal::build(host, model, {x, y, 140.0}, 30.0 * i, plan)) host.list.push_back(std::move(a));
  }
  gl.pipeline.refresh_skinning_budget();
  gl.pipeline.set_srgb_inputs(true);
  gl.scene.camera.set_pos(8.0f, -2.0f, 143.0f);
  gl.scene.camera.look_at({8.0f, 16.0f, 140.5f});
  std::vector<double> update_us, frame_us;
  for (auto _ : state) {
    gl.now += 1.0 / 60.0;
    gl.clock.tick();
    double t0 = thread_cpu_us();
    for (const auto& a : host.list) a->update(1.0 / 60.0, {-200.0, -200.0});
    update_us.push_back(thread_cpu_us() - t0);
    t0 = thread_cpu_us();
    gl.out.render_frame();
    frame_us.push_back(thread_cpu_us() - t0);
    state.PauseTiming();
    glFinish();  // the rasteriser's backlog is not this frame's submission
    state.ResumeTiming();
  }
  state.SetLabel(model.stem().string());
  state.counters["drawn"] =
      static_cast<double>(engine::cull_camera(gl.scene.camera, 64.0f / 36.0f).items.size());
  state.counters["triangles"] = triangles;
  state.counters["herd"] = static_cast<double>(host.list.size());
  report_percentiles(state, update_us, "update_", "_us");
  report_percentiles(state, frame_us, "frame_", "_us");
  for (const auto& a : host.list) a->cleanup();
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_HerdOfHeaviest)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
