/*
 * Builds pipelines on an offscreen output and checks what their settings leave behind: define
 * lines in the root shader, inputs on the root node, the sun light with its shadow camera, and
 * lines on the console. Tests call make(), which replaces the fixture's previous pipeline, then
 * use the setters and read the results back. Shader identity serves as the sign of a recompile:
 * the same shader object means that none took place. Work of the per-frame task, such as the
 * shadow caster state and the camera position, is checked after frame(). ShaderCopy lets a test
 * damage shader files without touching the package's own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "engine/scene/light.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"
#include "tests/support/console_capture.h"

namespace qorlume {
namespace {

using engine::AttribKind;
using engine::NodePath;
using testing_support::input_float;
using testing_support::PipelineGl;

// The newlines on both sides force a whole-line match, so "#define MAX_LIGHTS 8" is not found
// inside "#define MAX_LIGHTS 80". Flags without a value end in a space in the generated source,
// and the caller has to include it.
bool has_line(const std::string& src, const std::string& line) {
  return src.find("\n" + line + "\n") != std::string::npos;
}

// A copy of the package's shader files that a test may break.
struct ShaderCopy {
  // The process id keeps test processes that run side by side apart. A leftover folder is removed
  // first, because copy() without options reports an error for a file that already exists. The
  // switch comes last, so the files are taken from the folder that was in use before.
  ShaderCopy() {
    dir = std::filesystem::temp_directory_path() / ("qorlume_pipeline_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::copy(shaders_folder(), dir);
    set_shaders_folder(dir);
  }
  // Clears the folder setting before deleting the copy, so that it does not name a deleted folder.
  // The fixture's pipeline outlives a ShaderCopy declared in a test body; it is destroyed later,
  // in TearDown().
  ~ShaderCopy() {
    set_shaders_folder({});
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(PipelineGl, define_set_follows_the_settings) {
  struct Case {
    PipelineSettings settings;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  PipelineSettings game;
  game.max_lights = 16;
  game.enable_shadows = true;
  game.sun_light_mode = "directional";
  game.enable_atmosphere = true;
  // "auto" starts at 128 bones, while the default is a fixed 100, hence the different
  // MAX_SKINNING_BONES lines in the first two cases.
  game.max_skinning_bones = std::string("auto");
  PipelineSettings filtered;
  filtered.shadow_filter_size = 3;
  filtered.enable_log_depth = false;
  filtered.enable_hardware_skinning = false;
  filtered.use_emission_maps = false;
  const Case cases[] = {
      {{},
       {"#define MAX_LIGHTS 8", "#define USE_EMISSION_MAP ", "#define ENABLE_SKINNING ",
        "#define MAX_SKINNING_BONES 100", "#define CALC_NORMAL_Z ", "#define SHADOW_FILTER_SIZE 1"},
       {"#define ENABLE_SHADOWS ", "#define SUN_FROM_LIGHTSOURCE ", "#define LOG_DEPTH ",
        "#define USE_NORMAL_MAP "}},
      {game,
       {"#define MAX_LIGHTS 16", "#define ENABLE_SHADOWS ", "#define SUN_FROM_LIGHTSOURCE ",
        "#define MAX_SKINNING_BONES 128", "#define ENABLE_ATMOSPHERE "},
       {"#define ENABLE_FOG "}},
      {filtered,
       {"#define SHADOW_FILTER_SIZE 3"},
       {"#define LOG_DEPTH ", "#define ENABLE_SKINNING ", "#define USE_EMISSION_MAP "}},
  };
  for (const auto& c : cases) {
    make(c.settings);
    const std::string src = root_fragment();
    for (const auto& l : c.present) EXPECT_TRUE(has_line(src, l)) << l;
    for (const auto& l : c.absent) EXPECT_FALSE(has_line(src, l)) << l;
    // Define lines come in the fixed order, right after the version line.
    EXPECT_EQ(src.rfind("#version 330\n#define MAX_LIGHTS ", 0), 0u);
  }
}

TEST_F(PipelineGl, keywords_are_normalised) {
  // Apart from the caster mask, these values are out of range or unknown, and the constructor has
  // to repair them instead of throwing. Numbers move to the nearest limit, such as ao_samples from
  // 100 to 64; unknown names and the filter size 2 fall back to a fixed choice and print a line.
  PipelineSettings s;
  s.bloom_levels = 1;
  s.ao_samples = 100;
  s.max_visibility_queries = 0;
  s.atmo_density = -1.0;
  s.atmo_scale_height = 0.0;
  s.ao_near_band = {5.0f, 5.0f};
  s.radial_blur_strength = 2.0;
  s.shadow_caster_mask = 15;
  s.shadow_filter_size = 2;
  s.tonemap_operator = "filmic";
  s.sun_light_mode = "sky";
  s.max_skinning_bones = 2;
  testsupport::ConsoleCapture console;
  Pipeline& p = make(s);
  const std::string printed = console.text();
  EXPECT_EQ(p.settings().bloom_levels, 2);
  EXPECT_EQ(p.settings().ao_samples, 64);
  EXPECT_EQ(p.settings().max_visibility_queries, 1);
  EXPECT_EQ(p.atmo_density, 0.0);
  EXPECT_EQ(p.atmo_scale_height, 0.000001);
  // The band {5, 5} has no width, so its far end is moved to 5.001.
  EXPECT_FLOAT_EQ(p.settings().ao_near_band.y, 5.001f);
  EXPECT_EQ(p.settings().radial_blur_strength, 1.0);
  // A plain integer is a bit number, so 15 becomes the mask 1 << 15. A BitMask is the mask itself,
  // as 0b1111 shows further down.
  EXPECT_EQ(p.settings().shadow_caster_mask, CasterMask(BitMask{1u << 15}));
  EXPECT_EQ(p.settings().shadow_filter_size, 1);
  EXPECT_EQ(p.settings().tonemap_operator, "aces");
  EXPECT_EQ(p.settings().sun_light_mode, "uniforms");
  EXPECT_EQ(std::get<int>(p.settings().max_skinning_bones), 4);
  // The fallback lines come in a fixed order.
  const auto filter = printed.find("[QorlumeRender] Unsupported shadow_filter_size 2, falling back to 1");
  const auto tonemap =
      printed.find("[QorlumeRender] Unknown tonemap operator \"filmic\", falling back to \"aces\"");
  const auto sun =
      printed.find("[QorlumeRender] Unknown sun_light_mode \"sky\", falling back to \"uniforms\"");
  ASSERT_NE(filter, std::string::npos);
  ASSERT_NE(tonemap, std::string::npos);
  ASSERT_NE(sun, std::string::npos);
  EXPECT_LT(filter, tonemap);
  EXPECT_LT(tonemap, sun);

  PipelineSettings whole;
  whole.shadow_caster_mask = BitMask{0b1111};
  whole.bloom_levels = 12;
  whole.max_skinning_bones = 5000;
  // This destroys the first pipeline, so p must not be used from here on. The upper limits are
  // tested now: 12 bloom levels become 8 and 5000 bones become 1024, where the lower limits above
  // were 2 and 4.
  Pipeline& q = make(whole);
  EXPECT_EQ(q.settings().shadow_caster_mask, CasterMask(BitMask{0b1111u}));
  EXPECT_EQ(q.settings().bloom_levels, 8);
  EXPECT_EQ(std::get<int>(q.settings().max_skinning_bones), 1024);
}

TEST_F(PipelineGl, settings_report_the_values_the_setters_left) {
  Pipeline& p = make();
  EXPECT_EQ(p.settings().render_node, scene->render);
  EXPECT_EQ(p.settings().camera_node, scene->camera);
  // Arguments given as nullopt leave their settings alone; the last one here is the density.
  p.set_atmosphere_params(glm::vec3(0.1f, 0.2f, 0.3f), std::nullopt, std::nullopt, 0.01);
  p.set_shadow_caster_mask(15);
  p.set_exposure(1.5);
  const PipelineSettings s = p.settings();
  EXPECT_EQ(s.atmo_haze_color, glm::vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(s.atmo_density, 0.01);
  EXPECT_EQ(s.shadow_caster_mask, CasterMask(BitMask{1u << 15}));
  EXPECT_EQ(s.exposure, 1.5);
  // monostate means that no mask is set, which is not the same as a mask without bits.
  p.set_shadow_caster_mask(std::monostate{});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p.settings().shadow_caster_mask));
}

TEST_F(PipelineGl, diagnostics_report_the_chain_settings) {
  PipelineSettings s;
  s.debug = true;
  s.enable_bloom = true;
  s.bloom_strength = 0.55;
  testsupport::ConsoleCapture console;
  make(s);
  EXPECT_NE(console.text().find("[QorlumeRender] Pipeline initialized (bloom=ON "
                                "strength=0.55 intensity=1.0 levels=5, tonemap=aces, "
                                "glsl=330)\n"),
            std::string::npos);
  // An empty variable counts as unset, so the quiet half of the test still runs then.
  const char* env = std::getenv("QORLUME_RENDER_DEBUG");
  if (env && *env) return;  // the environment turns the lines on for every pipeline
  testsupport::ConsoleCapture quiet;
  make();
  EXPECT_EQ(quiet.text().find("Pipeline initialized"), std::string::npos);
}

TEST_F(PipelineGl, gl_version_warning_and_engine_configuration) {
  auto& pages = engine::config_pages();
  struct Case {
    const char* version;
    bool warns;
  };
  // The limit is 3.2: "3 1" and an empty version warn, "3 2" and "4 1" do not. The gltest page is
  // loaded after the fixture's own page, which asks for 3 2, and has to win over it for the last
  // two cases to warn.
  for (const Case c : {Case{"4 1", false}, Case{"3 2", false}, Case{"3 1", true}, Case{"", true}}) {
    pages.load_page("gltest", std::string("gl-version ") + c.version);
    testsupport::ConsoleCapture console;
    make();
    const std::string printed = console.text();
    EXPECT_EQ(printed.find("[QorlumeRender] WARNING:") != std::string::npos, c.warns) << c.version;
    pages.remove_page("gltest");
  }
  pages.load_page("gltest", "gl-version 4 5");
  // A version that is already configured, here 4 5, has to survive this call. The pages are
  // removed afterwards so that later tests do not inherit them.
  configure_prc();
  EXPECT_EQ(pages.get_words("gl-version"), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(pages.get("textures-power-2"), "none");
  pages.remove_page("qorlume_render");
  pages.remove_page("gltest");
}

TEST_F(PipelineGl, construction_sets_the_root_inputs_and_the_fallback_material) {
  Pipeline& p = make();
  const NodePath root = p.settings().render_node;
  EXPECT_EQ(root.get_attrib_as<engine::MaterialAttrib>()->value.name, "qorlume-render-fallback");
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_sun_dir_world")), glm::vec3(0, 1, 0));
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_sun_color")), glm::vec3(1.2f, 1.15f, 1.0f));
  EXPECT_EQ(std::get<glm::vec4>(*root.get_shader_input("u_uv_transform")), glm::vec4(0, 0, 1, 1));
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_node_irradiance")), glm::vec3(0));
  EXPECT_FLOAT_EQ(input_float(root, "u_shadow_texel"), 1.0f / 2048.0f);
  EXPECT_FLOAT_EQ(input_float(root, "global_shadow_bias"), 0.005f);
  EXPECT_TRUE(root_shader()->get_flag(engine::ShaderAttrib::F_hardware_skinning));
  EXPECT_TRUE(tasks->has_task("qorlume_render_update"));
  // The shipped table: scale near 1 and bias near 0 for a smooth surface seen head-on.
  const auto lut = std::get<std::shared_ptr<engine::Texture>>(*root.get_shader_input("brdf_lut"));
  // In this table x grows towards a head-on view and y towards a rough surface; red holds the
  // scale and green the bias. Clamping keeps a sample at one edge from blending with the opposite
  // edge.
  ASSERT_EQ(lut->width(), 128);
  EXPECT_EQ(lut->wrap_u, engine::Texture::Wrap::clamp);
  EXPECT_EQ(lut->wrap_v, engine::Texture::Wrap::clamp);
  const glm::vec4 smooth_head_on = lut->read_texel(127, 0).value();
  EXPECT_GT(smooth_head_on.r, 0.9f);
  EXPECT_LT(smooth_head_on.g, 0.05f);
  EXPECT_LT(lut->read_texel(127, 127)->r, smooth_head_on.r - 0.2f);  // rough surfaces reflect less
}

TEST_F(PipelineGl, recompile_keeps_root_inputs_and_equal_values_do_nothing) {
  Pipeline& p = make();
  // Both values differ from what construction leaves, so the checks after the recompile can tell
  // kept inputs from fresh defaults: the sun direction starts as (0, 1, 0) and is (0, 0, 1) here.
  p.update_sun({0, 0, 1}, {2, 2, 2});
  p.set_debug_lighting(11);
  const auto before = root_shader()->shader();
  p.set_shadow_filter_size(1);  // the current value
  EXPECT_EQ(root_shader()->shader(), before);
  p.set_enable_shadows(true);
  EXPECT_NE(root_shader()->shader(), before);
  EXPECT_TRUE(has_line(root_fragment(), "#define ENABLE_SHADOWS "));
  EXPECT_EQ(std::get<glm::vec3>(*p.settings().render_node.get_shader_input("u_sun_dir_world")),
            glm::vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(input_float(p.settings().render_node, "u_debug_lighting"), 11.0f);

  testsupport::ConsoleCapture console;
  // The setter treats a bad size differently from the constructor: it ignores the call and keeps
  // the current value instead of falling back to 1. Both give 1 here, so it is the message that
  // tells them apart.
  p.set_shadow_filter_size(2);
  EXPECT_EQ(console.text(), "[QorlumeRender] Unsupported shadow filter size 2, ignoring\n");
  EXPECT_EQ(p.settings().shadow_filter_size, 1);
}

// A setter that has to recompile is all or nothing. When it throws, the setting, the root shader
// and the sun light are as before, so the same call can be made again once the files are good.
TEST_F(PipelineGl, failed_recompile_keeps_the_old_value_and_can_be_repaired) {
  ShaderCopy copy;
  Pipeline& p = make();
  const auto before = root_shader()->shader();
  std::filesystem::rename(copy.dir / "qor_pbr.frag", copy.dir / "aside.frag");
  EXPECT_THROW(p.set_shadow_filter_size(3), std::system_error);
  EXPECT_EQ(p.settings().shadow_filter_size, 1);
  EXPECT_EQ(root_shader()->shader(), before);
  EXPECT_THROW(p.set_sun_light_mode("directional"), std::system_error);
  EXPECT_EQ(p.settings().sun_light_mode, "uniforms");
  EXPECT_TRUE(p.sun_light_np().is_empty());

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next recompile. The file can be opened again, so the failure that follows is about its content
  // and not about a missing file.
  std::ofstream(copy.dir / "qor_pbr.frag") << "void main() {}\n";
  EXPECT_THROW(p.set_enable_log_depth(true), std::runtime_error);
  EXPECT_FALSE(p.settings().enable_log_depth);

  // Renaming onto the existing name replaces the stub written above.
  std::filesystem::rename(copy.dir / "aside.frag", copy.dir / "qor_pbr.frag");
  p.set_shadow_filter_size(3);
  EXPECT_EQ(p.settings().shadow_filter_size, 3);
  EXPECT_TRUE(has_line(root_fragment(), "#define SHADOW_FILTER_SIZE 3"));
}

TEST_F(PipelineGl, construction_names_a_missing_shader_file) {
  ShaderCopy copy;
  // Shadows are off in the default settings, yet the file is needed at construction, so a broken
  // installation shows up there and not when shadows are first turned on.
  std::filesystem::remove(copy.dir / "shadow.vert");
  try {
    make();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("shadow.vert"), std::string::npos) << e.what();
  }
}

TEST_F(PipelineGl, sun_aims_along_its_travel_and_keeps_aim_for_a_zero_direction) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  Pipeline& p = make(s);
  ASSERT_FALSE(p.sun_light_np().is_empty());
  const auto* light = engine::light_of(p.sun_light_np());
  EXPECT_EQ(light->priority, 1 << 20);
  EXPECT_TRUE(p.settings().render_node.get_attrib_as<engine::LightAttrib>()->has_on(p.sun_light_np().node()));

  // This vector points from the scene to the sun, while the light node's forward axis, +Y, follows
  // the light as it travels, hence the minus sign in the check.
  const glm::vec3 toward = glm::normalize(glm::vec3(1, -2, 3));
  p.update_sun(toward, {3, 2, 1});
  const glm::vec3 forward = p.sun_light_np().get_quat(p.settings().render_node) * glm::vec3(0, 1, 0);
  EXPECT_NEAR(glm::distance(forward, -toward), 0.0f, 1e-5f);
  // A zero vector gives no direction to aim along, so the node keeps its old aim, but the new
  // colour is still taken over.
  p.update_sun({0, 0, 0}, {1, 1, 1});
  const glm::vec3 kept = p.sun_light_np().get_quat(p.settings().render_node) * glm::vec3(0, 1, 0);
  EXPECT_NEAR(glm::distance(kept, -toward), 0.0f, 1e-5f);
  EXPECT_EQ(light->color, glm::vec4(1, 1, 1, 1));
  EXPECT_EQ(std::get<glm::vec3>(*p.settings().render_node.get_shader_input("u_sun_color")), glm::vec3(1));

  p.set_sun_light_mode("uniforms");
  EXPECT_TRUE(p.sun_light_np().is_empty());
  EXPECT_FALSE(has_line(root_fragment(), "#define SUN_FROM_LIGHTSOURCE "));
}

TEST_F(PipelineGl, shadow_frustum_snaps_to_texels_without_drift) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  s.shadow_map_size = 4096;
  Pipeline& p = make(s);
  p.update_sun(glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f)), {1, 1, 1});
  p.set_shadow_texel_snap(true);
  const glm::vec3 centre(10.013f, -4.21f, 3.3f);
  p.set_shadow_extent(110.0f, 500.0f, centre);
  const glm::vec3 first = p.sun_light_np().get_pos(p.settings().render_node);
  // Repeating the call has to give exactly the same position. A snap that started from the last
  // snapped place could creep a little each time.
  p.set_shadow_extent(110.0f, 500.0f, centre);
  EXPECT_EQ(p.sun_light_np().get_pos(p.settings().render_node), first);

  const glm::quat q = p.sun_light_np().get_quat(p.settings().render_node);
  // The first argument of set_shadow_extent() is half the width: 110 makes a film of 220, and over
  // 4096 texels one texel is about 0.0537 units. Along the light's right and up axes the position
  // must be a whole number of these, which keeps shadow edges from crawling when the frustum
  // moves.
  const float texel = 220.0f / 4096.0f;
  for (const glm::vec3 axis : {q * glm::vec3(1, 0, 0), q * glm::vec3(0, 0, 1)}) {
    const float k = glm::dot(first, axis) / texel;
    EXPECT_NEAR(k, std::round(k), 2e-3f);
  }
  // Moving along the light's forward axis only leaves the film-plane position.
  p.set_shadow_extent(110.0f, 500.0f, centre + q * glm::vec3(0, 7.5f, 0));
  const glm::vec3 moved = p.sun_light_np().get_pos(p.settings().render_node);
  for (const glm::vec3 axis : {q * glm::vec3(1, 0, 0), q * glm::vec3(0, 0, 1)})
    EXPECT_NEAR(glm::dot(moved, axis), glm::dot(first, axis), 1e-3f);

  p.set_shadow_texel_snap(false);
  EXPECT_NEAR(
      glm::distance(p.sun_light_np().get_pos(p.settings().render_node), centre + q * glm::vec3(0, 7.5f, 0)),
      0.0f, 1e-4f);
  const auto* lens = engine::camera_of(p.sun_shadow_camera())->lens_as<engine::OrthographicLens>();
  EXPECT_EQ(lens->get_film_size(), glm::vec2(220.0f));
  // The depth of 500 is split evenly around the light node, which stands at the given centre. The
  // negative near plane keeps casters behind the node inside the box.
  EXPECT_EQ(lens->get_near(), -250.0f);
  EXPECT_EQ(lens->get_far(), 250.0f);
}

TEST_F(PipelineGl, shadow_biases_follow_the_frustum_depth) {
  Pipeline& p = make();
  // In uniforms mode the frustum is stored for a later sun.
  p.set_shadow_bias(0.35, true);
  p.set_shadow_normal_bias(0.3);
  p.set_shadow_extent(110.0f, 500.0f);
  // With world units on, the shader gets the bias divided by the frustum depth: 0.35 / 500 =
  // 0.0007 and 0.3 / 500 = 0.0006. A depth of 1000 halves the first to 0.00035, so a new extent
  // has to write the inputs again.
  EXPECT_FLOAT_EQ(input_float(p.settings().render_node, "global_shadow_bias"), 0.0007f);
  EXPECT_FLOAT_EQ(input_float(p.settings().render_node, "u_shadow_normal_bias"), 0.0006f);
  p.set_shadow_extent(110.0f, 1000.0f);
  EXPECT_FLOAT_EQ(input_float(p.settings().render_node, "global_shadow_bias"), 0.00035f);
  // Without the second argument the number goes to the shader as it is, and the world setting is
  // turned off.
  p.set_shadow_bias(0.01);
  EXPECT_FALSE(p.settings().shadow_bias_world);
  EXPECT_FLOAT_EQ(input_float(p.settings().render_node, "global_shadow_bias"), 0.01f);

  // The stored extent now shapes the new sun's lens: the width is 2 * 110 = 220 and the far plane
  // is half of the last depth, 1000 / 2 = 500.
  p.set_sun_light_mode("directional");
  const auto* lens = engine::camera_of(p.sun_shadow_camera())->lens_as<engine::OrthographicLens>();
  EXPECT_EQ(lens->get_film_size(), glm::vec2(220.0f));
  EXPECT_EQ(lens->get_far(), 500.0f);
}

TEST_F(PipelineGl, caster_mask_and_shadow_exclusion) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  Pipeline& p = make(s);
  NodePath water = p.settings().render_node.attach_new_node("water");
  // Exclusion hides a node from the caster mask's bit. While no mask is set there is no bit to
  // hide it from, so both calls throw.
  EXPECT_THROW(p.exclude_from_shadows(water), std::invalid_argument);
  EXPECT_THROW(p.include_in_shadows(water), std::invalid_argument);
  // Without a mask the shadow camera sees every bit but the reserved two.
  EXPECT_EQ(engine::camera_of(p.sun_shadow_camera())->camera_mask, ~((1u << 29) | (1u << 30)));

  p.set_shadow_caster_mask(15);
  EXPECT_EQ(engine::camera_of(p.sun_shadow_camera())->camera_mask, 1u << 15);
  p.exclude_from_shadows(water);
  EXPECT_TRUE(water.is_hidden(1u << 15));
  EXPECT_FALSE(water.is_hidden(1u << 0));
  // The main camera carries every bit, the caster bit among them, and still draws it.
  EXPECT_FALSE(water.is_hidden(engine::camera_of(p.settings().camera_node)->camera_mask));
  p.include_in_shadows(water);
  EXPECT_FALSE(water.is_hidden(1u << 15));

  testsupport::ConsoleCapture console;
  // Bit 29 is one of the reserved two. The call only warns; the mask is still applied.
  p.set_shadow_caster_mask(29);
  EXPECT_NE(console.text().find("reserved for pipeline overlay/viewmodel"), std::string::npos);
  EXPECT_EQ(engine::camera_of(p.sun_shadow_camera())->camera_mask, 1u << 29);
}

TEST_F(PipelineGl, caster_state_is_installed_while_shadows_are_on) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  Pipeline& p = make(s);
  // The pointer is used to the end of the test, so the setters below have to keep this camera and
  // change only its initial state.
  auto* cam = engine::camera_of(p.sun_shadow_camera());
  frame();
  EXPECT_TRUE(cam->initial_state()->is_empty());  // shadows off: nothing changes

  p.set_enable_shadows(true);
  frame();
  const auto* e = cam->initial_state()->get(AttribKind::shader);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->override, 1);
  const auto* sa = static_cast<const engine::ShaderAttrib*>(e->attrib.get());
  EXPECT_EQ(sa->shader()->name(), "shadow");
  EXPECT_TRUE(sa->shader()->compile()) << sa->shader()->error();
  EXPECT_TRUE(has_line(sa->shader()->vertex_source(), "#define MAX_SKINNING_BONES 100"));
  EXPECT_TRUE(sa->get_flag(engine::ShaderAttrib::F_hardware_skinning));

  // A new palette drops the state; the next frame builds it with the new size.
  p.set_max_skinning_bones(160);
  // A state kept here would go on drawing casters with the 100-bone program although the setting
  // is now 160.
  EXPECT_FALSE(cam->initial_state()->has(AttribKind::shader));
  frame();
  const auto* rebuilt = cam->initial_state()->get_attrib<engine::ShaderAttrib>();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(has_line(rebuilt->shader()->vertex_source(), "#define MAX_SKINNING_BONES 160"));
}

// The pipeline's own depth program reads nothing but matrices, so a still scene keeps its
// sun shadow map instead of drawing it every frame.
TEST_F(PipelineGl, a_still_scene_keeps_its_sun_shadow_map) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  s.enable_shadows = true;
  s.shadow_map_size = 256;
  Pipeline& p = make(s);
  NodePath ground = testing_support::make_quad("ground", 6.0f);
  ground.reparent_to(p.settings().render_node);
  ground.set_p(-90);
  NodePath cube = testing_support::make_cube("cube");
  cube.reparent_to(p.settings().render_node);
  cube.set_pos(0, 0, 1.0f);
  p.update_sun(glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f)), {3.0f, 3.0f, 3.0f});
  p.set_shadow_extent(8.0f, 30.0f, glm::vec3(0.0f));
  // The first frame has to draw the map, so several are run to reach one before which nothing has
  // changed.
  for (int i = 0; i < 3; ++i) frame();
  const auto map = graphics->shadow_buffer(p.sun_light_np());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->last_depth_draw(), engine::OffscreenBuffer::DepthDraw::kept);
  cube.set_pos(1.0f, 0, 1.0f);
  frame();
  EXPECT_NE(map->last_depth_draw(), engine::OffscreenBuffer::DepthDraw::kept);
}

TEST_F(PipelineGl, skinning_palette_sizes) {
  // Sizes go up in steps of 32, from 128 to a cap of 240: 129 becomes 5 * 32 = 160, 224 = 7 * 32
  // stays, and 300 would be 320 but stops at 240.
  EXPECT_EQ(Pipeline::auto_skinning_size(0), 128);
  EXPECT_EQ(Pipeline::auto_skinning_size(128), 128);
  EXPECT_EQ(Pipeline::auto_skinning_size(129), 160);
  EXPECT_EQ(Pipeline::auto_skinning_size(224), 224);
  EXPECT_EQ(Pipeline::auto_skinning_size(300), 240);

  Pipeline& p = make();
  EXPECT_EQ(std::get<int>(p.settings().max_skinning_bones), 100);
  p.set_max_skinning_bones(std::string("auto"));
  EXPECT_EQ(std::get<int>(p.settings().max_skinning_bones), 128);
  const auto before = root_shader()->shader();
  p.set_max_skinning_bones(128);  // the current size: no recompile
  EXPECT_EQ(root_shader()->shader(), before);
  p.set_max_skinning_bones(2);
  EXPECT_EQ(std::get<int>(p.settings().max_skinning_bones), 4);
  // A fixed size turns auto off; a refresh then only audits.
  p.refresh_skinning_budget();
  EXPECT_EQ(std::get<int>(p.settings().max_skinning_bones), 4);
  // An unknown word is refused with an exception, unlike a number out of range, which is clamped.
  EXPECT_THROW(p.set_max_skinning_bones(std::string("many")), std::invalid_argument);
}

TEST_F(PipelineGl, srgb_inputs_convert_colour_stages_once_and_restore) {
  Pipeline& p = make();
  NodePath card = testing_support::make_quad("card");
  card.reparent_to(p.settings().render_node);
  auto base = testing_support::solid_texture("base", glm::vec4(1));
  auto glow = testing_support::solid_texture("glow", glm::vec4(1), engine::Texture::Format::rgb8);
  auto orm = testing_support::solid_texture("orm", glm::vec4(1));
  card.set_texture(base);
  card.set_texture(engine::TextureStage::make("emission", engine::TextureStage::Mode::emission, 10), glow);
  card.set_texture(engine::TextureStage::make("selector", engine::TextureStage::Mode::selector, 30), orm);
  // The result counts converted textures: base and glow hold colour, while the one on the selector
  // stage must keep its format. A second call returns 0 because nothing is left to convert.
  EXPECT_EQ(p.set_srgb_inputs(true), 2);
  EXPECT_EQ(base->format(), engine::Texture::Format::srgb8_alpha8);
  EXPECT_EQ(glow->format(), engine::Texture::Format::srgb8);
  EXPECT_EQ(orm->format(), engine::Texture::Format::rgba8);
  EXPECT_EQ(p.set_srgb_inputs(true), 0);
  EXPECT_EQ(p.set_srgb_inputs(false), 2);
  EXPECT_EQ(base->format(), engine::Texture::Format::rgba8);
  EXPECT_EQ(glow->format(), engine::Texture::Format::rgb8);
  EXPECT_EQ(p.set_srgb_inputs(false), 0);

  // The standalone conversion touches base-colour stages only, each texture once.
  NodePath twin = testing_support::make_quad("twin");
  twin.reparent_to(card);
  // The texture now hangs on two nodes but is one object, so the count below is 1 and not 2.
  twin.set_texture(base);
  EXPECT_EQ(make_base_color_textures_srgb(card), 1);
  EXPECT_EQ(base->format(), engine::Texture::Format::srgb8_alpha8);
  EXPECT_EQ(glow->format(), engine::Texture::Format::rgb8);
  EXPECT_EQ(make_base_color_textures_srgb(card), 0);
}

TEST_F(PipelineGl, frame_step_follows_the_camera) {
  Pipeline& p = make();
  p.settings().camera_node.set_pos(3, -4, 5);
  frame();
  EXPECT_EQ(std::get<glm::vec3>(*p.settings().render_node.get_shader_input("camera_world_position")),
            glm::vec3(3, -4, 5));
  // A task left in the manager would call into this pipeline on a later frame.
  p.cleanup();
  EXPECT_FALSE(tasks->has_task("qorlume_render_update"));
}

// The cube of make_box with only its positions: vertex data without a normal column.
NodePath box_without_normals(const std::string& name, float half) {
  using namespace engine;
  // This node has to live until the function ends, because src and rows are references into its
  // geometry.
  const NodePath box = make_box(name, half);
  const Geom& src = *box.node()->payload_as<GeomNode>()->get_geom(0);
  const VertexData& rows = *src.vertex_data();
  VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  auto data = std::make_shared<VertexData>(name, VertexFormat::make({a}));
  // Rows are copied one to one and in order, so the box's indices fit the new data unchanged; only
  // their 16 or 32 bit type has to be matched below.
  data->set_num_rows(rows.num_rows());
  for (size_t r = 0; r < rows.num_rows(); ++r) data->set_value("vertex", r, *rows.get_value("vertex", r));
  auto geom = std::make_shared<Geom>(data);
  if (src.index_type() == IndexType::u16)
    geom->set_indices(std::vector<uint16_t>(src.indices16()));
  else
    geom->set_indices(std::vector<uint32_t>(src.indices32()));
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  return NodePath().attach_new_node(std::move(payload), name);
}

// Vertex data without normals reads the default normal, up: from a camera high above, a grey
// cube without them shows the same lit top as one with face normals, under sun and sky alike.
TEST_F(PipelineGl, vertex_data_without_normals_is_lit_as_facing_up) {
  Pipeline& p = make();
  p.set_hemisphere_ambient({0.32f, 0.42f, 0.62f}, {0.29f, 0.26f, 0.22f});
  const NodePath& root = p.settings().render_node;
  NodePath with = testing_support::make_cube("with_normals", 2.0f);
  NodePath without = box_without_normals("without_normals", 2.0f);
  engine::Material grey;
  grey.base_color = {0.5f, 0.5f, 0.5f, 1.0f};
  for (NodePath np : {with, without}) {
    np.reparent_to(root);
    np.set_material(grey);
  }
  with.set_pos(-3, 0, 0);
  without.set_pos(3, 0, 0);
  // From 200 units up and through a 5 degree view, both tops are seen at nearly the same angle.
  // Light that depends on the view then differs little between them, which allows the tight
  // tolerance of 2.
  p.settings().camera_node.set_pos(0, -20, 200);
  p.settings().camera_node.look_at({0, 0, 0});
  auto* cam = engine::camera_of(p.settings().camera_node);
  cam->lens().set_near_far(1.0f, 500.0f);
  cam->lens_as<engine::PerspectiveLens>()->set_fov(5.0f);
  for (const glm::vec3 sun : {glm::vec3(0.3f, -0.2f, 1.0f), glm::vec3(0.0f)}) {
    // Normalising a zero vector would divide by zero and give NaNs, so it is passed on as it is.
    p.update_sun(sun == glm::vec3(0.0f) ? sun : glm::normalize(sun), {3.0f, 3.0f, 3.0f});
    frame();
    // With a half size of 2 the top lies at z = 2, and the sample averages 3 by 3 pixels around
    // its middle. The demand for more than 20 rules out two black patches, which would agree as
    // well.
    const double lit = brightness_at({-3, 0, 2});
    EXPECT_GT(lit, 20.0);
    EXPECT_NEAR(brightness_at({3, 0, 2}), lit, 2.0) << "sun " << sun.x << " " << sun.y << " " << sun.z;
  }
}

}  // namespace
}  // namespace qorlume
