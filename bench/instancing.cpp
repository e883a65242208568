// One frame of 10,000 instances of a 12-triangle rock, all in view: the main thread's CPU time
// for the cull, the uploads and the draws, drawn once per instance (arg 0) and through the
// instancing variant in one call (arg 1).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "bench/thread_cpu.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/instanced_node.h"
#include "render/pipeline.h"

namespace {

using engine::NodePath;

void BM_InstancedRocksFrame(benchmark::State& state) {
  OffscreenPipeline gl;
  auto& out = gl.out;
  auto& scene = gl.scene;
  auto& pipeline = gl.pipeline;
  NodePath rocks = scene.render.attach_new_node(std::make_unique<engine::InstancedNode>(), "rocks");
  engine::make_box("rock", 0.3f).reparent_to(rocks);
  auto* inst = rocks.node()->payload_as<engine::InstancedNode>();
  std::vector<engine::Instance> list;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j)
      list.push_back(
          {{i - 49.5f, j - 49.5f, 0.0f}, glm::angleAxis(0.1f * (i + j), glm::vec3(0, 0, 1)), 1.0f});
  inst->set_instances(std::move(list));
  if (state.range(0) == 1) pipeline.set_instanced(rocks);
  scene.camera.set_pos(0, 0, 200);
  scene.camera.look_at({0, 0, 0}, {0, 1, 0});
  for (int i = 0; i < 3; ++i) out.render_frame();  // shaders and buffers made once
  if (engine::cull_camera(scene.camera, 1.0f).items.size() != (state.range(0) == 1 ? 1u : 10000u))
    state.SkipWithError("not every rock is in view");
  std::vector<double> us, cull_us;
  engine::CullResult culled;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    out.render_frame();
    const double t1 = thread_cpu_us();
    engine::cull_camera(scene.camera, 1.0f, culled);
    cull_us.push_back(thread_cpu_us() - t1);
    us.push_back(t1 - t0);
  }
  std::sort(us.begin(), us.end());
  std::sort(cull_us.begin(), cull_us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p90_us"] = us[us.size() * 9 / 10];
  // The cull alone: the part of the frame that is the engine's own work before GL.
  state.counters["cull_median_us"] = cull_us[cull_us.size() / 2];
  state.counters["cull_p90_us"] = cull_us[cull_us.size() * 9 / 10];
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_InstancedRocksFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
