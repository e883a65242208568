// The per-frame cost of the weapon effects: `WeaponFx::update` with the full 96 bolts in
// flight (tracers and lobs over a flat floor, respawned untimed as they land), and the
// pipeline's effect step with 20 live explosion flipbooks. Each reports the median and the
// 90th percentile in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/gfx/texture.h"
#include "game/player/weapon_fx.h"
#include "game/world/config_weapons.h"
#include "game/world/world.h"

namespace {

using namespace qorvale;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "ms_", ""); }

void BM_WeaponFxUpdate96Bolts(benchmark::State& state) {
  TempSaves saves{"weapons"};
  World world{"bench", 1234};
  // The 25 chunks from -2 to 2 on both axes are obtained here, before the loop, so this call's
  // cost stays out of the samples.
  for (int cx = -2; cx <= 2; ++cx)
    for (int cy = -2; cy <= 2; ++cy) world.obtain_blocks(cx, cy);
  engine::NodePath render{"render"};
  WeaponFxPeers p;
  p.scene_root = render;
  p.camera = render.attach_new_node("camera");
  p.camera.set_pos(0.0f, -5.0f, 120.0f);
  WeaponFx fx(p, world, render.attach_new_node("viewmodel_root"));
  const WeaponSpec& gatling = SPECS().at("gatling");
  const WeaponSpec& launcher = SPECS().at("launcher");
  auto refill = [&] {
    // Counting from the current size adds only the missing bolts. Parity of the index picks the
    // kind: with 94 left, 94 adds a lob and 95 a tracer, so the mix follows which slots were
    // empty.
    for (int i = int(fx.bolts.size()); i < MAX_BOLTS; ++i) {
      const double a = i * 0.37;
      // The heading turns 0.37 radians per index, and the fixed -0.3 tilts each shot downwards,
      // about 17 degrees below level.
      const glm::dvec3 dir = glm::normalize(glm::dvec3(std::cos(a), std::sin(a), -0.3));
      if (i % 2)
        fx.spawn_tracer(gatling, {0.0, 0.0, 120.0}, dir, 60.0);
      else
        fx.spawn_lob(launcher, {0.0, 0.0, 120.0}, dir,
                     [](const glm::dvec3&, std::optional<Cell>, std::optional<Cell>) {});
    }
  };
  std::vector<double> ms;
  for (auto _ : state) {
    // Refilling before the update gives each sample a full start; the pause keeps it out of the
    // library's own time, and `t0` is taken after it.
    state.PauseTiming();
    refill();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    fx.update(1.0 / 60.0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  fx.cleanup();
  report(state, ms);
}
// 600 updates of 1/60 s cover 10 simulated seconds.
BENCHMARK(BM_WeaponFxUpdate96Bolts)->Unit(benchmark::kMicrosecond)->Iterations(600);

void BM_EffectStep20Live(benchmark::State& state) {
  OffscreenPipeline op;
  auto atlas = engine::Texture::make_2d("atlas", 640, 640, engine::Texture::Format::rgba8);
  qorlume::EffectOptions o;
  o.cols = 5;
  o.rows = 5;
  o.loop = true;  // live for the whole run
  for (int i = 0; i < 20; ++i) {
    // One options object serves all 20 spawns; only x changes, from 0 to 19.
    o.pos = glm::vec3(float(i), 10.0f, 0.0f);
    op.pipeline.spawn_effect(atlas, o);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    // Time advances by a fixed 1/60 s before the tick, whatever the real frame took.
    op.now += 1.0 / 60.0;
    op.clock.tick();
    const auto t0 = Clock::now();
    op.tasks.run_frame();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  report(state, ms);
}
BENCHMARK(BM_EffectStep20Live)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
