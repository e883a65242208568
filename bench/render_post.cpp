/*
 * Times a whole frame of a small lit scene at three levels of post-processing. The scene and
 * camera are set up once, then each frame ticks the clock, runs the tasks and renders the output,
 * in that order, and waits for the GPU. A few untimed frames go first by the same path, so that
 * one-time work is done before measuring.
 */
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/scene/lens.h"
#include "render/pipeline.h"

namespace {

using engine::NodePath;

NodePath cube(const char* name) { return engine::make_box(name); }

// A ground slab, a grid of blocks and one bright emitter, lit by the pipeline's sun.
void build_demo_scene(const NodePath& root) {
  NodePath ground = cube("ground");
  ground.reparent_to(root);
  ground.set_scale(60.0f, 60.0f, 1.0f);
  ground.set_pos(0, 20, -1.5f);
  engine::Material grass;
  grass.base_color = {0.25f, 0.5f, 0.2f, 1.0f};
  grass.roughness = 0.9f;
  ground.set_material(grass);
  engine::Material stone;
  stone.base_color = {0.6f, 0.6f, 0.6f, 1.0f};
  stone.roughness = 0.6f;
  // Nine columns by six rows make 54 blocks, from x = -10 to 10 and y = 6 to 21.
  for (int x = -4; x <= 4; ++x)
    for (int y = 0; y < 6; ++y) {
      NodePath block = cube("block");
      block.reparent_to(root);
      // Every third diagonal stands half a unit higher. Negative sums work too: x = -4, y = 1
      // gives -3, whose remainder is 0.
      block.set_pos(static_cast<float>(x) * 2.5f, 6.0f + static_cast<float>(y) * 3.0f,
                    (x + y) % 3 == 0 ? 0.0f : -0.5f);
      block.set_material(stone);
    }
  NodePath lamp = cube("lamp");
  lamp.reparent_to(root);
  lamp.set_pos(0, 10, 2);
  engine::Material glow;
  glow.base_color = {0.0f, 0.0f, 0.0f, 1.0f};
  glow.emission = {20.0f, 14.0f, 6.0f, 1.0f};
  lamp.set_material(glow);
}

// One frame of the demo scene at 640 x 360: the pipeline's task, the chain and the window,
// waited on so the figure is the rendering, not the queueing.
void BM_PostChainFrame(benchmark::State& state) {
  engine::ConfigPages pages;
  pages.load_page("bench",
                  "win-size 640 360\nwindow-type offscreen\nframebuffer-multisample 0\nmultisamples 0");
  // This page goes into the process-wide set, unlike the local one above, so it is removed at the
  // end to keep it from later benchmarks.
  engine::config_pages().load_page("bench-gl", "gl-version 3 2");
  engine::MainOutput out(pages);
  engine::SceneRenderer scene(out);
  // Time stands still at 0, so nothing driven by this clock changes between frames.
  engine::Clock clock([] { return 0.0; });
  engine::TaskManager tasks(clock);
  qorlume::PipelineSettings s;
  s.sun_light_mode = "directional";
  // The levels add up: 1 turns on bloom alone, 2 turns on bloom and SSAO.
  s.enable_bloom = state.range(0) >= 1;
  s.enable_ssao = state.range(0) >= 2;
  {
    qorlume::Pipeline pipeline(scene, tasks, s);
    pipeline.update_sun(glm::normalize(glm::vec3(0.3f, -0.4f, 0.8f)), {3.0f, 2.9f, 2.7f});
    build_demo_scene(pipeline.settings().render_node);
    if (auto* lens = engine::camera_of(scene.camera)->lens_as<engine::PerspectiveLens>()) {
      lens->set_fov(75.0f);
      lens->set_near_far(0.1f, 500.0f);
    }
    scene.camera.set_pos(0, -4, 3);
    scene.camera.look_at({0.0f, 12.0f, 0.0f});
    // Compile every shader before timing.
    for (int i = 0; i < 3; ++i) {
      clock.tick();
      tasks.run_frame();
      out.render_frame();
    }
    // Drains the warm-up frames, so the first timed frame does not wait for their work.
    glFinish();
    for (auto _ : state) {
      clock.tick();
      tasks.run_frame();
      out.render_frame();
      glFinish();
    }
  }
  engine::config_pages().remove_page("bench-gl");
}
BENCHMARK(BM_PostChainFrame)
    ->ArgName("chain")  // 0: scene buffer + tonemap, 1: with bloom, 2: bloom + SSAO
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
