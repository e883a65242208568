// Cull and state sorting of 5,000 geom nodes with 20 distinct states, seen by the main
// camera and by a second, shadow-like camera with an orthographic lens and an initial state.
// CPU time only: no GL is needed for the cull.
#include <benchmark/benchmark.h>

#include "engine/gfx/scene_renderer.h"
#include "engine/scene/card_maker.h"

namespace {

// The root and both cameras are kept as members; the groups and pieces need no handles here
// because they hang under `render`.
struct Scene {
  engine::NodePath render{"render"};
  engine::NodePath main_cam;
  engine::NodePath shadow_cam;

  Scene() {
    main_cam = engine::make_camera(render, "camera");
    engine::camera_of(main_cam)->lens().set_near_far(0.5f, 500.0f);
    main_cam.set_pos(0, -20, 10);
    main_cam.look_at({0, 40, 0});

    // The near plane is negative, so the box reaches 200 units behind the camera as well as 200 in
    // front.
    auto lens = std::make_unique<engine::OrthographicLens>();
    lens->set_film_size(160.0f);
    lens->set_near_far(-200.0f, 200.0f);
    shadow_cam = engine::make_camera(render, "shadow", std::move(lens));
    shadow_cam.set_pos(0, 40, 60);
    shadow_cam.set_hpr(30, -60, 0);
    auto* sc = engine::camera_of(shadow_cam);
    // Bit 15 is this camera's whole mask, and the same bit is used below to hide some pieces.
    sc->camera_mask = 1u << 15;
    sc->set_initial_state(engine::RenderState::make(engine::ShaderAttrib::make_off(), 1));

    engine::CardMaker cm("piece");
    cm.set_frame(-0.4f, 0.4f, -0.4f, 0.4f);
    // The prototype is never attached under `render`, so only its copies can be culled.
    const engine::NodePath proto = cm.generate();
    engine::NodePath groups[20];
    // The colour alone makes the 20 states distinct. Groups 0, 4, 8, 12 and 16 are also
    // transparent, and 0, 5, 10 and 15 carry a shader input, so group 0 has both.
    for (int s = 0; s < 20; ++s) {
      groups[s] = render.attach_new_node("group");
      groups[s].set_color({s / 20.0f, 1.0f - s / 20.0f, 0.5f, 1.0f});
      if (s % 4 == 0) groups[s].set_transparency(engine::TransparencyMode::alpha);
      if (s % 5 == 0) groups[s].set_shader_input("k", static_cast<float>(s));
    }
    // A grid 100 wide and 50 deep, 250 pieces to a group. Neighbours in creation order differ in
    // state, which leaves the sort real work.
    for (int i = 0; i < 5000; ++i) {
      engine::NodePath piece = proto.copy_to(groups[i % 20]);
      piece.set_pos(static_cast<float>(i % 100) - 50.0f, static_cast<float>(i / 100) * 1.5f, 0.0f);
      // This hides 715 pieces, i = 0 to 4998 in sevens, leaving at most 4,285 for the shadow
      // camera.
      if (i % 7 == 0) piece.hide(1u << 15);
    }
  }
};

void BM_cull_main_camera(benchmark::State& state) {
  Scene scene;
  // One result serves all iterations; the item count is read from the last cull, after timing
  // ends.
  engine::CullResult result;
  for (auto _ : state) {
    engine::cull_camera(scene.main_cam, 640.0f / 360.0f, result);
    benchmark::DoNotOptimize(result.items.data());
  }
  const size_t items = result.items.size();
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_cull_main_camera)->Unit(benchmark::kMillisecond);

void BM_cull_shadow_camera(benchmark::State& state) {
  Scene scene;
  engine::CullResult result;
  for (auto _ : state) {
    engine::cull_camera(scene.shadow_cam, 1.0f, result);
    benchmark::DoNotOptimize(result.items.data());
  }
  const size_t items = result.items.size();
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_cull_shadow_camera)->Unit(benchmark::kMillisecond);

}  // namespace
