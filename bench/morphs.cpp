// The per-frame GPU-morph step for 100 models of 40 sliders each, every slider live and
// moving (each frame rewrites every live-slot array), measured as the pipeline task's frame.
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
#include "engine/model/character.h"
#include "render/pipeline.h"

namespace {

using engine::NodePath;

constexpr int SLIDERS = 40;

// A morph character of SLIDERS sliders over a triangle, driven by a looping clip that moves
// every weight.
NodePath morph_model(const engine::Clock& clock, int seed) {
  using namespace engine;
  auto bundle = std::make_shared<PartBundle>();
  VertexArrayFormat base, deltas;
  base.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  for (int t = 0; t < SLIDERS; ++t) {
    // The slider's position in this list is the index t that the clip's track refers to below, and
    // its name ties it to the two delta columns.
    bundle->sliders.push_back({"s" + std::to_string(t), 0.0f});
    deltas.add_column(std::string(MORPH_VERTEX_PREFIX) + "s" + std::to_string(t), 3, NumericType::float32,
                      ColumnContents::other);
    deltas.add_column(std::string(MORPH_NORMAL_PREFIX) + "s" + std::to_string(t), 3, NumericType::float32,
                      ColumnContents::other);
  }
  auto clip = std::make_shared<AnimClip>();
  clip->name = "Talk";
  clip->duration = 1.0f;
  AnimClip::SliderTracks tracks;
  tracks.weights.width = SLIDERS;
  tracks.weights.times = {0.0f, 1.0f};
  // Values go in key by key, 40 weights for time 0 and then 40 for time 1, matching the track's
  // width; the slider indices are pushed in the first pass only, as both keys share them.
  for (int k = 0; k < 2; ++k)
    for (int t = 0; t < SLIDERS; ++t) {
      if (k == 0) tracks.sliders.push_back(t);
      // Weights stay within 0.1 to 0.88, so no slider is ever at zero. For seed 0, slider 0 goes
      // from 0.1 to 0.24 (7 steps of 0.02), while slider 39 wraps from 0.88 to 0.22. Seeds 40
      // apart give the same weights.
      tracks.weights.values.push_back(0.1f + 0.02f * ((t + seed + 7 * k) % SLIDERS));
    }
  clip->sliders.push_back(std::move(tracks));
  NodePath model("face" + std::to_string(seed));
  auto character = std::make_unique<Character>(bundle, std::vector<std::shared_ptr<const AnimClip>>{clip});
  character->set_clock(&clock);
  AnimControl& c = character->controls().front();
  c.active = c.playing = c.looping = true;
  character->set_current(0);
  character->controls_changed();
  model.node()->set_payload(std::move(character));
  auto data = std::make_shared<VertexData>("face", VertexFormat::make({base, deltas}));
  data->keep_ram = true;
  data->set_num_rows(3);
  auto gn = std::make_unique<GeomNode>();
  gn->add_geom(std::make_shared<Geom>(data));
  model.attach_new_node(std::move(gn), "mesh");
  return model;
}

void BM_GpuMorphStep(benchmark::State& state) {
  OffscreenPipeline gl;
  auto& clock = gl.clock;
  auto& tasks = gl.tasks;
  auto& pipeline = gl.pipeline;
  double& now = gl.now;
  std::vector<NodePath> models;
  for (int i = 0; i < 100; ++i) {
    models.push_back(morph_model(clock, i));
    pipeline.set_gpu_morphs(models.back());
  }
  std::vector<double> us;
  for (auto _ : state) {
    // Simulated time moves by a fixed step, so 60 frames span the one-second clip however long
    // each takes to run.
    now += 1.0 / 60.0;
    clock.tick();
    // The sample starts after the clock's tick, so it holds only this thread's CPU time inside
    // run_frame.
    const double t0 = thread_cpu_us();
    tasks.run_frame();
    us.push_back(thread_cpu_us() - t0);
  }
  std::sort(us.begin(), us.end());
  // Both indices count from the sorted order and stay in range for one sample or more: 100 samples
  // give us[50] and us[90].
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p90_us"] = us[us.size() * 9 / 10];
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_GpuMorphStep)->Unit(benchmark::kMicrosecond);

}  // namespace
