#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gfx/shader.h"
#include "engine/model/actor.h"
#include "engine/model/character.h"
#include "engine/model/gltf_fixture.h"
#include "engine/model/model.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr int W = 64;
constexpr int H = 64;

// Skins like the material shader: four weighted palette rows, identity when the weights
// sum to nothing. The colour shows the skinned normal.
constexpr const char* SKIN_VERT = R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
layout(std140) uniform p3d_TransformTable { mat4 joints[8]; };
in vec4 p3d_Vertex;
in vec3 p3d_Normal;
in vec4 transform_index;
in vec4 transform_weight;
out vec3 v_normal;
void main() {
  vec4 p = p3d_Vertex;
  vec3 n = p3d_Normal;
  float total = dot(transform_weight, vec4(1.0));
  if (total > 0.0) {
    mat4 skin = mat4(0.0);
    for (int i = 0; i < 4; ++i) skin += transform_weight[i] * joints[int(transform_index[i] + 0.5)];
    skin /= total;
    p = skin * p;
    n = mat3(skin) * n;
  }
  v_normal = n;
  gl_Position = p3d_ModelViewProjectionMatrix * p;
})";
constexpr const char* NORMAL_FRAG = R"(#version 330
in vec3 v_normal;
out vec4 colour;
void main() { colour = vec4(abs(normalize(v_normal)) * 0.8 + 0.2, 1.0); })";
// The caster pass: depth as grey.
constexpr const char* DEPTH_FRAG = R"(#version 330
in vec3 v_normal;
out vec4 colour;
void main() { colour = vec4(vec3(gl_FragCoord.z), 1.0); })";

class SkinningGl : public testing::Test {
 protected:
  void SetUp() override {
    // One folder per test and process: ctest runs the tests of this suite side by side.
    dir = fs::temp_directory_path() /
          ("qor_skinning_gl_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Without the weight channel: the hardware path leaves sliders to the pipeline's GPU
    // morphs, the engine path applies them, so only an unmorphed pose draws alike.
    auto bar = test::two_bone_bar();
    bar.doc["animations"][0]["channels"].erase(1);
    bar.write_glb(dir / "bar.glb");
    out = testsupport::open_offscreen(64, 64);
    r = std::make_unique<SceneRenderer>(*out);
    actor = Actor(dir / "bar.glb", clock);
    ASSERT_FALSE(actor.is_empty());
    actor.reparent_to(r->render);
    actor.set_pos(0.5f, 5.0f, -1.0f);
    actor.set_shader(Shader::make("skin", SKIN_VERT, NORMAL_FRAG));
  }
  void TearDown() override {
    actor.cleanup();
    r.reset();
    out.reset();
    clear_model_cache();
    fs::remove_all(dir);
  }

  util::Image frame() {
    out->render_frame();
    auto shot = screenshot(*out);
    EXPECT_TRUE(shot.has_value());
    return shot ? *shot : util::Image();
  }

  fs::path dir;
  double now = 0.0;
  Clock clock{[this] { return now; }};
  std::unique_ptr<MainOutput> out;
  std::unique_ptr<SceneRenderer> r;
  Actor actor;
};

int differing_pixels(const util::Image& a, const util::Image& b, int tolerance) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(static_cast<int>(a.at(x, y, c)) - static_cast<int>(b.at(x, y, c))) > tolerance) {
          ++n;
          break;
        }
  return n;
}

TEST_F(SkinningGl, the_bent_bar_looks_the_same_skinned_on_the_cpu_and_the_gpu) {
  actor.set_shader_flag(ShaderAttrib::F_hardware_skinning, true);
  const util::Image rest = frame();
  actor.pose("Bend", 1.0f);
  const util::Image gpu = frame();
  actor.set_shader_flag(ShaderAttrib::F_hardware_skinning, false);
  const util::Image cpu = frame();
  EXPECT_GT(differing_pixels(rest, gpu, 8), 30);  // the bend shows
  EXPECT_EQ(differing_pixels(gpu, cpu, 2), 0);
  const Character* c = actor.find("**/+Character").node()->payload_as<Character>();
  EXPECT_EQ(c->palette().size(), 2u);
}

TEST_F(SkinningGl, characters_drawn_in_one_pass_each_read_their_own_palette) {
  Actor other(dir / "bar.glb", clock);
  other.reparent_to(r->render);
  other.set_pos(-0.7f, 5.0f, -1.0f);
  other.set_shader(Shader::make("skin", SKIN_VERT, NORMAL_FRAG));
  actor.pose("Bend", 1.0f);  // the other one stays at rest
  for (Actor* a : {&actor, &other}) a->set_shader_flag(ShaderAttrib::F_hardware_skinning, true);
  const util::Image gpu = frame();
  for (Actor* a : {&actor, &other}) a->set_shader_flag(ShaderAttrib::F_hardware_skinning, false);
  const util::Image cpu = frame();
  EXPECT_EQ(differing_pixels(gpu, cpu, 2), 0);
  other.hide();
  EXPECT_GT(differing_pixels(frame(), cpu, 8), 30);  // both were in the picture
  other.cleanup();
}

TEST_F(SkinningGl, casters_skin_by_their_own_flag_and_a_valve_outranks_them) {
  const auto depth = Shader::make("caster", SKIN_VERT, DEPTH_FRAG);
  NodePath caster = make_camera(r->render, "caster");
  camera_of(caster)->scene = r->render;
  r->main_region()->camera = caster;
  const auto caster_state = [&](bool gpu) {
    camera_of(caster)->set_initial_state(
        RenderState::make(ShaderAttrib::make(depth)->with_flag(ShaderAttrib::F_hardware_skinning, gpu), 1));
  };
  actor.pose("Bend", 1.0f);
  caster_state(true);
  const util::Image gpu = frame();
  caster_state(false);
  EXPECT_EQ(differing_pixels(gpu, frame(), 2), 0);
  actor.pose("Stand", 0.0f);
  EXPECT_GT(differing_pixels(gpu, frame(), 8), 30);  // the caster drew the bent bar

  // With the bulge half out only the engine path morphs, which shows which path ran.
  actor.stash();
  test::two_bone_bar().write_glb(dir / "bulge.glb");
  Actor bulge(dir / "bulge.glb", clock);
  bulge.reparent_to(r->render);
  bulge.set_pos(0.5f, 5.0f, -1.0f);
  bulge.pose("Bend", 1.0f);
  caster_state(true);
  const util::Image hardware = frame();
  caster_state(false);
  const util::Image engine_path = frame();
  EXPECT_GT(differing_pixels(hardware, engine_path, 8), 5);
  // A valve at override 2 outranks the casters' override 1, either way.
  const NodePath rig = bulge.find("**/+Character");
  caster_state(true);
  rig.set_shader_flag(ShaderAttrib::F_hardware_skinning, false, 2);
  EXPECT_EQ(differing_pixels(engine_path, frame(), 2), 0);
  caster_state(false);
  rig.set_shader_flag(ShaderAttrib::F_hardware_skinning, true, 2);
  EXPECT_EQ(differing_pixels(hardware, frame(), 2), 0);
  bulge.cleanup();
}

}  // namespace
}  // namespace engine
