#pragma once

// A pipeline on an offscreen main output, with small geometry builders.

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/standard_inputs.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/scene/render_attribs.h"
#include "render/pipeline.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/shader_inputs.h"

namespace qorlume::testing_support {

struct QuadColumns {
  bool tangent = false;
  bool blocklight = false;
  bool joints = false;  // every corner on joint 0 at full weight
};

// A quad in the X-Z plane facing -Y, `half` wide each way; blocklight lies in its own array.
inline engine::NodePath make_quad(const std::string& name, float half = 1.0f, QuadColumns cols = {}) {
  using namespace engine;
  VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  if (cols.tangent) a.add_column("tangent", 4, NumericType::float32, ColumnContents::other);
  if (cols.joints) {
    a.add_column(standard_inputs::TRANSFORM_INDEX, 4, NumericType::float32, ColumnContents::other);
    a.add_column(standard_inputs::TRANSFORM_WEIGHT, 4, NumericType::float32, ColumnContents::other);
  }
  std::vector<VertexArrayFormat> arrays{a};
  if (cols.blocklight) {
    VertexArrayFormat b;
    b.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
    arrays.push_back(b);
  }
  auto data = std::make_shared<VertexData>(name, VertexFormat::make(arrays));
  data->set_num_rows(4);
  const glm::vec3 corners[4] = {{-half, 0, -half}, {half, 0, -half}, {half, 0, half}, {-half, 0, half}};
  const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    data->set_value("vertex", i, glm::vec4(corners[i], 1.0f));
    data->set_value("normal", i, {0, -1, 0, 0});
    data->set_value("texcoord", i, glm::vec4(uvs[i], 0, 0));
    if (cols.tangent) data->set_value("tangent", i, {1, 0, 0, 1});
    if (cols.blocklight) data->set_value("blocklight", i, {1, 1, 1, 0});
    if (cols.joints) {
      data->set_value(standard_inputs::TRANSFORM_INDEX, i, {0, 0, 0, 0});
      data->set_value(standard_inputs::TRANSFORM_WEIGHT, i, {1, 0, 0, 0});
    }
  }
  auto geom = std::make_shared<Geom>(data);
  geom->set_indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  return NodePath().attach_new_node(std::move(payload), name);
}

// A unit cube (half size `half`) centred on its origin, with face normals.
inline engine::NodePath make_cube(const std::string& name, float half = 0.5f) {
  return engine::make_box(name, half);
}

inline std::shared_ptr<engine::Texture> solid_texture(
    const std::string& name, glm::vec4 rgba,
    engine::Texture::Format format = engine::Texture::Format::rgba8) {
  auto t = engine::Texture::make_2d(name, 1, 1, format);
  t->write_texel(0, 0, rgba);
  return t;
}

class PipelineGl : public ::testing::Test {
 protected:
  static constexpr int W = 96;
  static constexpr int H = 64;

  void SetUp() override {
    // As the game's start script configures it.
    engine::config_pages().load_page("render-tests", "gl-version 3 2");
    open(W, H);
  }

  void open(int width, int height) {
    pipeline.reset();
    scene.reset();
    out.reset();
    out = testsupport::open_offscreen(width, height);
    out->set_clear_color({0, 0, 0, 1});
    scene = std::make_unique<engine::SceneRenderer>(*out);
    graphics = &scene->graphics();
    tasks = std::make_unique<engine::TaskManager>(clock);
  }

  void TearDown() override {
    pipeline.reset();
    set_shaders_folder({});
    engine::config_pages().remove_page("render-tests");
  }

  Pipeline& make(PipelineSettings s = {}) {
    pipeline.reset();
    s.graphics = graphics;
    pipeline = std::make_unique<Pipeline>(*scene, *tasks, std::move(s));
    return *pipeline;
  }

  // One frame: the pipeline's task, then the drawing. `shot` is the scene as the materials
  // drew it (linear, clamped to 0..1, before the post chain); `display` is what the window shows.
  void frame() {
    clock.tick();
    tasks->run_frame();
    out->render_frame();
    display = engine::screenshot(*out);
    shot = display;
    if (const auto* filters = pipeline ? pipeline->filter_manager() : nullptr;
        filters && !filters->buffers.empty())
      shot = graphics->screenshot(*filters->buffers.front());
  }

  // The pixel a world point lands on, x from the left, y from the top.
  glm::ivec2 screen_of(const glm::vec3& world) const {
    const auto* cam = engine::camera_of(scene->camera);
    const glm::vec3 local =
        glm::vec3(glm::inverse(scene->camera.get_net_transform()) * glm::vec4(world, 1.0f));
    const auto film = cam->lens().project(local);
    EXPECT_TRUE(film.has_value());
    const glm::vec2 f = film.value_or(glm::vec2(0.0f));
    return {static_cast<int>((f.x + 1.0f) * 0.5f * out->width()),
            static_cast<int>((1.0f - f.y) * 0.5f * out->height())};
  }
  double brightness_at(const glm::vec3& world, int r = 1) const {
    const glm::ivec2 p = screen_of(world);
    return brightness(p.x - r, p.y - r, p.x + r + 1, p.y + r + 1);
  }

  // Mean of a channel-summed region, x from the left, y from the top.
  double brightness(int x0, int y0, int x1, int y1) const {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += shot->at(x, y, 0) + shot->at(x, y, 1) + shot->at(x, y, 2);
    return sum / ((x1 - x0) * (y1 - y0) * 3.0);
  }
  glm::ivec4 pixel(int x, int y) const {
    return {static_cast<int>(shot->at(x, y, 0)), static_cast<int>(shot->at(x, y, 1)),
            static_cast<int>(shot->at(x, y, 2)), static_cast<int>(shot->at(x, y, 3))};
  }

  const engine::ShaderAttrib* root_shader() const {
    return pipeline->settings().render_node.get_attrib_as<engine::ShaderAttrib>();
  }
  std::string root_fragment() const { return root_shader()->shader()->fragment_source(); }

  static std::shared_ptr<const engine::ShaderAttrib> geom_shader(const engine::NodePath& np, int i = 0) {
    const auto* gn = np.node()->payload_as<engine::GeomNode>();
    const auto* e = gn->get_geom_state(i)->get(engine::AttribKind::shader);
    if (!e) return nullptr;
    return std::static_pointer_cast<const engine::ShaderAttrib>(e->attrib);
  }
  static engine::RenderState::Ptr geom_state(const engine::NodePath& np, int i = 0) {
    return np.node()->payload_as<engine::GeomNode>()->get_geom_state(i);
  }

  double clock_now = 0.0;  // the frame clock's time source
  engine::Clock clock{[this] { return clock_now; }};
  std::unique_ptr<engine::MainOutput> out;
  std::unique_ptr<engine::SceneRenderer> scene;
  engine::Graphics* graphics = nullptr;  // the scene renderer's own: one list of outputs
  std::unique_ptr<engine::TaskManager> tasks;
  std::unique_ptr<Pipeline> pipeline;
  std::optional<util::Image> shot;
  std::optional<util::Image> display;
};

// The float shader input `name` that `np` holds or inherits.
inline float input_float(const engine::NodePath& np, const std::string& name) {
  return testsupport::shader_input<float>(np, name);
}

}  // namespace qorlume::testing_support
