// The horizon ring over a generated world (seed 1234, around its spawn): a whole bake on the
// calling thread alone, the main thread's attach of a finished bake (the frame that lands it),
// reported apart from the first draw that uploads it, and one uncached flare gate. Goals: bake
// 400 ms, attach 10 ms, gate 20 us.

#include "game/env/farfield.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/scene/camera.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "util/alloc.h"

namespace {

const bool allocator_tuned = (util::tune_allocator(), true);

using namespace qorvale;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Land {
  TempSaves saves{"farfield"};
  World world{"far", 1234};
  Spawn spawn = world.gen().find_spawn();
  FarFieldBake bake = bake_arrays(world.gen(), spawn.wx, spawn.wy);
};

Land& land() {
  static Land l;
  return l;
}

void BM_FarFieldBake(benchmark::State& state) {
  Land& l = land();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bake_arrays(l.world.gen(), l.spawn.wx, l.spawn.wy));
    ms.push_back(ms_since(t0));
  }
  state.counters["columns"] = double(l.bake.meta.n) * l.bake.meta.n;
  report_percentiles(state, ms, "bake_", "_ms");
}

// The frame a finished bake lands on, with the worker answering at once, then the ring's first
// draw through its own camera region of the pipeline.
void BM_FarFieldAttach(benchmark::State& state) {
  Land& l = land();
  OffscreenPipeline gl(640, 360);
  FarFieldPeers peers;
  peers.pipeline = env_pipeline(gl.pipeline);
  peers.camera = gl.scene.camera;
  peers.haze_feed = [&gl] { return gl.pipeline.haze_feed(); };
  peers.generator = [&l] { return l.world.shared_gen(); };
  peers.bake = [&l](const WorldGen&, double, double) { return l.bake; };
  FarField ff(peers);
  const SkySample p = sample(10.5);
  const glm::vec3 sun = sun_direction(10.5);
  std::vector<double> attach_ms, draw_ms;
  double x = l.spawn.wx;
  for (auto _ : state) {
    // Far enough from the last centre to ask for a new bake every round.
    x += 1000.0;
    const glm::vec3 cam(float(x), float(l.spawn.wy), 200.0f);
    ff.update(0.0, p, sun, sun, glm::vec3(1.0f), cam);
    while (ff.bake_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto t0 = Clock::now();
    ff.update(0.0, p, sun, sun, glm::vec3(1.0f), cam);
    attach_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    gl.out.render_frame();
    draw_ms.push_back(ms_since(t0));
  }
  ff.cleanup();
  report_percentiles(state, attach_ms, "attach_", "_ms");
  report_percentiles(state, draw_ms, "first_draw_", "_ms");
}

void BM_FarFieldGateUncached(benchmark::State& state) {
  Land& l = land();
  std::vector<double> us;
  const glm::vec3 sun = glm::normalize(glm::vec3(0.8f, 0.5f, 0.05f));
  float z = 140.0f;
  for (auto _ : state) {
    const glm::vec3 cam(float(l.spawn.wx), float(l.spawn.wy), z);
    z += 0.01f;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(horizon_gate(l.bake.meta, cam, sun));
    us.push_back(ms_since(t0) * 1000.0);
  }
  report_percentiles(state, us, "gate_", "_us");
}

BENCHMARK(BM_FarFieldBake)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FarFieldAttach)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FarFieldGateUncached)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
