// Submission cost of the scene renderer: 2,000 chunk-like items (the material shader, the
// chunk textures, eight point lights, twenty distinct states) drawn into a 64 x 36 window so
// that rasterising costs next to nothing. The per-draw figure is the main thread's CPU time
// of a frame, less that of the cull it contains, over the items drawn.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/light.h"
#include "engine/scene/texture_stage.h"
#include "util/alloc.h"

namespace {

using engine::NodePath;

// The game's own allocator settings, so the figures are the game's.
const bool allocator_tuned = (util::tune_allocator(), true);

constexpr int ITEMS = 2000;
constexpr int STATES = 20;
constexpr int LIGHTS = 8;

// A chunk's vertex layout: one array for the surface, one for the block light.
NodePath chunk_piece(int i) {
  using namespace engine;
  VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  a.add_column("tangent", 4, NumericType::float32, ColumnContents::other);
  VertexArrayFormat b;
  b.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
  auto data = std::make_shared<VertexData>("piece", VertexFormat::make({a, b}));
  data->set_num_rows(4);
  auto geom = std::make_shared<Geom>(data);
  geom->set_indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  NodePath np = NodePath().attach_new_node(std::move(payload), "piece");
  np.set_pos(static_cast<float>(i % 50) * 0.4f - 10.0f, 40.0f, static_cast<float>(i / 50) * 0.3f - 6.0f);
  return np;
}

void BM_DrawChunkItems(benchmark::State& state) {
  OffscreenPipeline gl(64, 36);
  auto& scene = gl.scene;
  auto atlas = engine::Texture::make_2d("atlas", 4, 4, engine::Texture::Format::rgba8);
  const auto normal = engine::TextureStage::make("normal", engine::TextureStage::Mode::normal, 20);
  const auto selector = engine::TextureStage::make("selector", engine::TextureStage::Mode::selector, 30);
  NodePath root = scene.render.attach_new_node("chunks");
  for (int l = 0; l < LIGHTS; ++l) {
    NodePath light = engine::make_light(scene.render, "lamp", engine::Light::Type::point);
    light.set_pos(static_cast<float>(l) * 3.0f - 12.0f, 35.0f, 2.0f);
    engine::light_of(light)->attenuation = {1.0f, 0.1f, 0.01f};
    root.set_light(light);
  }
  std::vector<NodePath> groups;
  for (int s = 0; s < STATES; ++s) {
    NodePath g = root.attach_new_node("group");
    g.set_color_scale({1.0f, static_cast<float>(s) / STATES, 0.5f, 1.0f});
    g.set_texture(atlas);
    g.set_texture(normal, atlas);
    g.set_texture(selector, atlas);
    groups.push_back(g);
  }
  for (int i = 0; i < ITEMS; ++i) chunk_piece(i).reparent_to(groups[static_cast<size_t>(i % STATES)]);

  engine::CullResult culled;
  std::vector<double> frame_us, cull_us, per_draw_us;
  size_t items = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_us();
    engine::cull_camera(scene.camera, 64.0f / 36.0f, culled);
    const double cull = thread_cpu_us() - t0;
    t0 = thread_cpu_us();
    gl.out.render_frame();
    const double frame = thread_cpu_us() - t0;
    state.PauseTiming();
    glFinish();  // the rasteriser's backlog is not this frame's submission
    state.ResumeTiming();
    items = culled.items.size();
    frame_us.push_back(frame);
    cull_us.push_back(cull);
    per_draw_us.push_back(items ? std::max(0.0, frame - cull) / static_cast<double>(items) : 0.0);
  }
  state.counters["items"] = static_cast<double>(items);
  report_percentiles(state, frame_us, "frame_", "_us");
  report_percentiles(state, cull_us, "cull_", "_us");
  report_percentiles(state, per_draw_us, "per_draw_", "_us");
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_DrawChunkItems)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
