/*
 * Times adding one chunk to a render pipeline and taking it out again while a chosen number of
 * others stay attached. A chunk here is a parent node with two single-quad children, textured from
 * one shared atlas, so the cost is in the scene graph and the pipeline's bookkeeping rather than
 * in geometry; no frame is drawn in the timed loop. Attach and detach are a pair: what one
 * switches on, the other must switch off before the node goes.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/texture_stage.h"
#include "render/pipeline.h"

namespace {

using engine::NodePath;

// Two triangles share the edge from row 0 to row 2. Only the row count is set, no vertex values,
// as the column layout is what matters here: the tangent flag gives the two children different
// formats.
NodePath quad(const char* name, bool tangent) {
  using namespace engine;
  VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  if (tangent) a.add_column("tangent", 4, NumericType::float32, ColumnContents::other);
  VertexArrayFormat b;
  b.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
  auto data = std::make_shared<VertexData>(name, VertexFormat::make({a, b}));
  data->set_num_rows(4);
  auto geom = std::make_shared<Geom>(data);
  geom->set_indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  return NodePath().attach_new_node(std::move(payload), name);
}

struct Chunk {
  NodePath node, opaque, cutout;
};

Chunk build_chunk(const std::shared_ptr<engine::Texture>& atlas) {
  // Static, so all chunks share the same two stage objects instead of each making its own.
  static const auto normal = engine::TextureStage::make("normal", engine::TextureStage::Mode::normal, 20);
  static const auto selector =
      engine::TextureStage::make("selector", engine::TextureStage::Mode::selector, 30);
  Chunk c{NodePath("chunk"), quad("opaque", true), quad("cutout", false)};
  c.opaque.reparent_to(c.node);
  c.cutout.reparent_to(c.node);
  for (const NodePath& p : {c.opaque, c.cutout}) {
    p.set_texture(atlas);
    p.set_texture(normal, atlas);
    p.set_texture(selector, atlas);
  }
  c.cutout.set_transparency(engine::TransparencyMode::binary);
  return c;
}

void attach(qorlume::Pipeline& p, const Chunk& c, const NodePath& root) {
  p.apply_alpha_masks(c.cutout);
  c.node.reparent_to(root);
  p.set_detail_maps(c.node);
  p.set_vertex_irradiance(c.node);
}

// The masks are cleared through the node's children, so this runs before remove_node, which comes
// last. The walk covers both children, though attach masks only the cutout.
void detach(qorlume::Pipeline& p, const Chunk& c) {
  p.set_detail_maps(c.node, false);
  p.set_vertex_irradiance(c.node, false);
  for (const NodePath& child : c.node.get_children()) p.apply_alpha_masks(child, false);
  c.node.remove_node();
}

// Attaching and detaching one chunk in the variant order while `range(0)` chunks stay
// registered: the cost should not grow with the resident count.
void BM_ChunkVariantAttachDetach(benchmark::State& state) {
  OffscreenPipeline gl;
  auto& scene = gl.scene;
  auto& pipeline = gl.pipeline;
  auto atlas = engine::Texture::make_2d("atlas", 1, 1, engine::Texture::Format::rgba8);
  NodePath root = scene.render.attach_new_node("chunks");
  std::vector<Chunk> resident;
  // With an argument of 0 nothing is resident, which gives the baseline for the 100 and 400 runs.
  for (int i = 0; i < state.range(0); ++i) {
    resident.push_back(build_chunk(atlas));
    attach(pipeline, resident.back(), root);
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Built with the timer paused, so only attach, detach and the release of the chunk's handles
    // are measured.
    Chunk c = build_chunk(atlas);
    state.ResumeTiming();
    attach(pipeline, c, root);
    detach(pipeline, c);
  }
  engine::config_pages().remove_page("bench");
}
BENCHMARK(BM_ChunkVariantAttachDetach)->Arg(0)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
