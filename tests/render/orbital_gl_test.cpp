/*
 * Checks orbital atmospheres on an offscreen pipeline in two ways: through the registered entry
 * with its card nodes and shader inputs, and through the pixels of drawn frames. A test calls
 * setup() for a pipeline and a planet node, registers the planet with set_orbital_atmosphere() and
 * reads the entry back from orbital_atmospheres(). The pipeline's per-frame task places the cards
 * and drops removed planets, so tests of those call frame() before they look. OrbitalPicture adds
 * a camera position, a disc and a sun, and compares screenshots with and without the atmosphere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/gfx/graphics.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/lens.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using testing_support::make_cube;
using testing_support::PipelineGl;

// The four-iterator form of std::equal compares lengths too, so pictures with different sample
// counts are unequal and neither range is read past its end.
bool same_pixels(const util::Image& a, const util::Image& b) {
  const auto x = a.samples8();
  const auto y = b.samples8();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The input has to exist and be stored as a float; std::get throws for another type, which fails
// the test.
float f_in(const NodePath& np, const char* name) { return std::get<float>(*np.get_shader_input(name)); }
glm::vec3 v3_in(const NodePath& np, const char* name) {
  return std::get<glm::vec3>(*np.get_shader_input(name));
}

class Orbital : public PipelineGl {
 protected:
  // make() destroys any earlier pipeline, so a reference from a previous call is dead afterwards.
  // The near plane of 1 is what makes "two near planes" 2 units in the placement tests, and the
  // far plane of 20000 keeps a planet 5000 units away in range.
  Pipeline& setup(PipelineSettings s = {}) {
    Pipeline& p = make(s);
    root = p.settings().render_node;
    planet = root.attach_new_node("planet");
    auto* lens = engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>();
    lens->set_near_far(1.0f, 20000.0f);
    return p;
  }
  // Searches the scene graph by name instead of asking the pipeline's list, so a node left behind
  // after its entry is gone still counts.
  int holders() const { return static_cast<int>(root.find_all_matches("**/qorlume_orbital_atmo").size()); }

  NodePath root, planet;
};

TEST_F(Orbital, defaults_follow_the_radius) {
  Pipeline& p = setup();
  p.set_orbital_atmosphere(planet, 1000.0);
  ASSERT_EQ(p.orbital_atmospheres().size(), 1u);
  const OrbitalAtmosphere& e = p.orbital_atmospheres()[0];
  // Radius 1000 gives a scale height of 20, 2% of the radius, and a top of 1120, which is six
  // scale heights above the surface. The shader gets the inverse, 1 / 20 = 0.05.
  EXPECT_DOUBLE_EQ(e.resolved_scale_height(), 20.0);
  EXPECT_DOUBLE_EQ(e.top, 1120.0);
  EXPECT_NEAR(e.resolved_density(), 0.011284, 1e-6);
  EXPECT_FLOAT_EQ(f_in(e.holder, "u_orb_planet_radius"), 1000.0f);
  EXPECT_FLOAT_EQ(f_in(e.holder, "u_orb_top_radius"), 1120.0f);
  EXPECT_FLOAT_EQ(f_in(e.holder, "u_orb_inv_scale_height"), 0.05f);
  EXPECT_FLOAT_EQ(f_in(e.holder, "u_orb_intensity"), 1.0f);
  const glm::vec3 beta = v3_in(e.holder, "u_orb_beta");
  EXPECT_NEAR(beta.x, 0.0019747, 1e-6);
  EXPECT_NEAR(beta.y, 0.0046264, 1e-6);
  EXPECT_NEAR(beta.z, 0.011284, 1e-6);
  // Given values replace the defaults; heights, thicknesses and densities are clamped.
  p.set_orbital_atmosphere(planet, std::nullopt, -5.0, 0.0, -1.0, glm::vec3(1.0f), 2.0);
  // The update changes the entry in place, so the reference taken above shows the new values.
  // Scale height and thickness stop at 1e-6 and not at zero, which keeps an inverse finite, while
  // density may reach 0 and then makes beta zero.
  EXPECT_DOUBLE_EQ(*e.scale_height, 1e-6);
  EXPECT_DOUBLE_EQ(*e.thickness, 1e-6);
  EXPECT_DOUBLE_EQ(*e.density, 0.0);
  EXPECT_EQ(v3_in(e.holder, "u_orb_beta"), glm::vec3(0.0f));
  EXPECT_FLOAT_EQ(f_in(e.holder, "u_orb_intensity"), 2.0f);
  EXPECT_DOUBLE_EQ(e.radius, 1000.0);
}

TEST_F(Orbital, cards_sit_in_front_of_the_shell_and_cover_it) {
  Pipeline& p = setup();
  struct Case {
    float camera_y;
    double q;
    double half;
  };
  // The cards stand 1.05 * 1120 = 1176 in front of the planet's centre, so from 5000 away q =
  // 3824. The half size is the shell's tangent cone at that distance plus a tenth: 1.1 * 3824 *
  // tan(asin(0.224)), about 967.
  const double far_q = 5000.0 - 1.05 * 1120.0;
  const Case cases[] = {
      {-5000.0f, far_q, 1.1 * far_q * std::tan(std::asin(1120.0 / 5000.0))},
      {-1100.0f, 2.0, 12.0},  // inside 1.05 x top: two near planes away, filling the view
  };
  p.set_orbital_atmosphere(planet, 1000.0);
  const OrbitalAtmosphere& e = p.orbital_atmospheres()[0];
  for (const Case& c : cases) {
    scene->camera.set_pos(0.0f, c.camera_y, 0.0f);
    frame();
    const glm::vec3 pos = e.holder.get_pos(root);
    EXPECT_NEAR(pos.y, c.camera_y + c.q, 1e-2 * c.q) << c.camera_y;
    EXPECT_NEAR(pos.x, 0.0, 1e-3);
    EXPECT_NEAR(e.holder.get_scale().x, c.half, 1e-3 * c.half) << c.camera_y;
    // The cards face the camera: the holder's forward axis points away from it.
    const glm::vec3 forward = glm::vec3(e.holder.get_mat(root)[1]);
    EXPECT_GT(glm::normalize(forward).y, 0.999f);
  }
  EXPECT_EQ(v3_in(e.holder, "u_orb_center"), glm::vec3(0.0f));
  // A planet that moves is followed.
  planet.set_pos(10.0f, 0.0f, 0.0f);
  frame();
  EXPECT_EQ(v3_in(e.holder, "u_orb_center"), glm::vec3(10.0f, 0.0f, 0.0f));
  // The snapshot's form: placed for another camera and back.
  p.place_orbital_atmospheres(glm::vec3(10.0f, -5000.0f, 0.0f));
  // The planet is now at x = 10, so this camera is again 5000 away and the cards land at y = -5000
  // + 3824 = -1176, with no frame drawn in between.
  EXPECT_NEAR(e.holder.get_pos(root).y, -5000.0 + far_q, 1.0);
}

TEST_F(Orbital, registration_makes_two_fixed_cards_and_sorts_are_never_reused) {
  Pipeline& p = setup();
  NodePath other = root.attach_new_node("other");
  p.set_orbital_atmosphere(planet, 1000.0);
  p.set_orbital_atmosphere(other, 500.0);
  const auto& list = p.orbital_atmospheres();
  ASSERT_EQ(list.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const OrbitalAtmosphere& e = list[k];
    EXPECT_EQ(e.holder.get_name(), "qorlume_orbital_atmo");
    EXPECT_EQ(e.holder.get_parent(), root);
    EXPECT_TRUE(e.holder.is_hidden(1u << Pipeline::ORBITAL_HIDE_BIT));
    EXPECT_FALSE(e.holder.is_hidden(1u << 15));  // the sun's shadow camera still draws them
    const auto children = e.holder.get_children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], e.ext_np);
    EXPECT_EQ(children[1], e.ins_np);
    EXPECT_EQ(e.ext_np.get_name(), "qorlume_orbital_quad");
    const auto* ext_bin = e.ext_np.get_attrib_as<engine::BinAttrib>();
    const auto* ins_bin = e.ins_np.get_attrib_as<engine::BinAttrib>();
    ASSERT_TRUE(ext_bin && ins_bin);
    EXPECT_EQ(ext_bin->value.name, "fixed");
    EXPECT_EQ(ext_bin->value.sort, 1000 + 2 * k);
    EXPECT_EQ(ins_bin->value.sort, 1001 + 2 * k);
    const auto* ext_blend = e.ext_np.get_attrib_as<engine::BlendAttrib>();
    const auto* ins_blend = e.ins_np.get_attrib_as<engine::BlendAttrib>();
    ASSERT_TRUE(ext_blend && ins_blend);
    // dst_color with zero multiplies the picture by the card's output; one with one adds to it.
    // The multiplying card has the lower sort of the pair, so that it does not dim the light the
    // other card adds.
    EXPECT_EQ(ext_blend->value.src, engine::BlendFactor::dst_color);
    EXPECT_EQ(ext_blend->value.dst, engine::BlendFactor::zero);
    EXPECT_EQ(ins_blend->value.src, engine::BlendFactor::one);
    EXPECT_EQ(ins_blend->value.dst, engine::BlendFactor::one);
    EXPECT_FALSE(e.ext_np.get_attrib_as<engine::DepthWriteAttrib>()->value);
    EXPECT_EQ(e.ext_np.get_attrib_as<engine::ShaderAttrib>()->shader()->name(), "qor_orbital_ext");
    EXPECT_EQ(e.ins_np.get_attrib_as<engine::ShaderAttrib>()->shader()->name(), "qor_orbital_ins");
  }
  p.clear_orbital_atmosphere(planet);
  p.set_orbital_atmosphere(planet, 1000.0);
  // The first planet had 1000 and 1001 and the other node still holds 1002 and 1003. The freed
  // pair is not handed out again, so the new entry starts at 1004.
  EXPECT_EQ(p.orbital_atmospheres().back().sort_base, 1004);
}

TEST_F(Orbital, bad_radius_or_number_registers_nothing) {
  Pipeline& p = setup();
  try {
    // The other defaults are derived from the radius, so a first registration has to give one;
    // later updates may leave it out.
    p.set_orbital_atmosphere(planet);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "set_orbital_atmosphere needs planet_radius on first registration");
  }
  struct Case {
    double radius;
    std::string named;
  };
  // NaN fails every comparison, so a plain "radius <= 0" check would let it through, and infinity
  // would pass it too. Each message must name both the argument and the refused value.
  const Case cases[] = {{0.0, "0.0"},
                        {-3.0, "-3.0"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  for (const Case& c : cases) {
    try {
      p.set_orbital_atmosphere(planet, c.radius);
      FAIL() << c.named;
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("planet_radius"), std::string::npos) << what;
      EXPECT_NE(what.find(c.named), std::string::npos) << what;
    }
  }
  EXPECT_THROW(p.set_orbital_atmosphere(planet, 1000.0, std::numeric_limits<double>::quiet_NaN()),
               std::invalid_argument);
  EXPECT_TRUE(p.orbital_atmospheres().empty());
  EXPECT_EQ(holders(), 0);
  // No sort pair was spent on the refused calls.
  p.set_orbital_atmosphere(planet, 1000.0);
  EXPECT_EQ(p.orbital_atmospheres()[0].sort_base, 1000);
  // An update with a bad value changes nothing either.
  EXPECT_THROW(p.set_orbital_atmosphere(planet, -1.0), std::invalid_argument);
  EXPECT_DOUBLE_EQ(p.orbital_atmospheres()[0].radius, 1000.0);
}

TEST_F(Orbital, clearing_leaves_the_scene_as_before) {
  Pipeline& p = setup();
  const auto root_state = root.get_state();
  const auto planet_state = planet.get_state();
  const size_t children = root.get_children().size();
  p.set_orbital_atmosphere(planet, 1000.0);
  // Both cards hang under one holder, so a registration adds a single child to the root.
  EXPECT_EQ(root.get_children().size(), children + 1);
  p.clear_orbital_atmosphere(planet);
  p.clear_orbital_atmosphere(planet);  // a second clear does nothing
  EXPECT_EQ(root.get_children().size(), children);
  EXPECT_EQ(root.get_state(), root_state);
  EXPECT_EQ(planet.get_state(), planet_state);
  EXPECT_TRUE(p.orbital_atmospheres().empty());
  // A removed planet takes its cards with it at the next frame.
  p.set_orbital_atmosphere(planet, 1000.0);
  planet.remove_node();
  frame();
  EXPECT_TRUE(p.orbital_atmospheres().empty());
  EXPECT_EQ(holders(), 0);
}

TEST_F(Orbital, recompile_gives_the_cards_a_new_pair_honouring_log_depth) {
  Pipeline& p = setup();
  p.set_orbital_atmosphere(planet, 1000.0);
  const OrbitalAtmosphere& e = p.orbital_atmospheres()[0];
  const auto before = e.ext_np.get_attrib_as<engine::ShaderAttrib>()->shader();
  EXPECT_EQ(before->fragment_source().find("#define LOG_DEPTH"), std::string::npos);
  p.set_enable_log_depth(true);
  const auto after = e.ext_np.get_attrib_as<engine::ShaderAttrib>()->shader();
  EXPECT_NE(after, before);
  EXPECT_NE(after->fragment_source().find("#define LOG_DEPTH"), std::string::npos);
  EXPECT_NE(e.ins_np.get_attrib_as<engine::ShaderAttrib>()->shader()->fragment_source().find(
                "#define ORB_INSCATTER"),
            std::string::npos);
  frame();  // both passes compile and draw with log depth
}

// A planet 5000 units ahead: its disc (a card well inside the radius) on a black sky.
class OrbitalPicture : public Orbital {
 protected:
  // open() throws away the scene and the pipeline, so the larger output has to be opened before
  // setup() stores nodes in root and planet.
  void SetUp() override {
    Orbital::SetUp();
    open(128, 96);
  }
  Pipeline& scene_with_planet() {
    Pipeline& p = setup();
    auto* lens = engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>();
    lens->set_fov(40.0f);
    scene->camera.set_pos(0.0f, -5000.0f, 0.0f);
    engine::CardMaker cm("disc");
    // The corners lie 650 * sqrt(2), about 919, from the centre, so the disc stays inside the
    // radius of 1000 and does not reach the ring that rim() samples.
    cm.set_frame(-650.0f, 650.0f, -650.0f, 650.0f);
    NodePath disc = cm.generate();
    disc.reparent_to(planet);
    engine::Material grey;
    grey.base_color = {0.2f, 0.2f, 0.2f, 1.0f};
    disc.set_material(grey);
    p.update_sun(glm::normalize(glm::vec3(1.0f, -1.0f, 0.5f)), {3.0f, 3.0f, 3.0f});
    return p;
  }
  // Mean brightness of a thin ring just outside the planet's limb (radius 1000 to 1080).
  double rim() const {
    // Takes 64 points at radius 1040 in the plane y = 0; a = 16 is a quarter turn and gives (0, 0,
    // 1040). The three channels are summed, so a rise of 20 in the result is about 7 per channel.
    double sum = 0.0;
    int n = 0;
    for (int a = 0; a < 64; ++a) {
      const double t = a * 6.28318530718 / 64.0;
      const glm::vec3 world(static_cast<float>(1040.0 * std::cos(t)), 0.0f,
                            static_cast<float>(1040.0 * std::sin(t)));
      const glm::ivec2 px = screen_of(world);
      sum += pixel(px.x, px.y).x + pixel(px.x, px.y).y + pixel(px.x, px.y).z;
      ++n;
    }
    return sum / n;
  }
};

TEST_F(OrbitalPicture, rim_glows_with_density_and_density_zero_changes_nothing) {
  Pipeline& p = scene_with_planet();
  frame();
  const util::Image bare = *shot;
  const double bare_rim = rim();
  p.set_orbital_atmosphere(planet, 1000.0);
  frame();
  EXPECT_GT(rim(), bare_rim + 20.0);
  // Set ORB_DUMP to a file path to keep the picture with the atmosphere as a PNG.
  if (const char* dump = std::getenv("ORB_DUMP")) util::png_save(dump, *shot);
  // Density 0 makes beta zero: the cards stay in the scene but must multiply by one and add
  // nothing, exact to the pixel.
  p.set_orbital_atmosphere(planet, std::nullopt, std::nullopt, std::nullopt, 0.0);
  frame();
  EXPECT_TRUE(same_pixels(*shot, bare));
  p.clear_orbital_atmosphere(planet);
  frame();
  EXPECT_TRUE(same_pixels(*shot, bare));
}

TEST_F(Orbital, registered_planet_leaves_the_shadow_map_unchanged) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  s.enable_shadows = true;
  s.shadow_map_size = 256;
  Pipeline& p = setup(s);
  NodePath ground = testing_support::make_quad("ground", 6.0f);
  ground.reparent_to(root);
  ground.set_p(-90);
  NodePath cube = make_cube("cube");
  cube.reparent_to(root);
  cube.set_pos(0, 0, 1.0f);
  // The eye stands on the planet's surface, inside the shell: the cards sit two near planes
  // in front of it, inside the shadow box.
  planet.set_pos(0.0f, 0.0f, -1000.0f);
  // The planet's surface passes through the origin, and the eye is about 1006 from its centre.
  // That is less than 1176, so the cards take the inside placement, 2 units ahead.
  scene->camera.set_pos(0, -7, 6);
  scene->camera.look_at({0, 0, 0});
  p.update_sun(glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f)), {3.0f, 3.0f, 3.0f});
  p.set_shadow_extent(8.0f, 30.0f, glm::vec3(0.0f));
  // The checks inside use EXPECT and not ASSERT, because an ASSERT macro returns without a value
  // and this lambda has to return the map.
  auto read_map = [&] {
    frame();
    auto buffer = graphics->shadow_buffer(p.sun_light_np());
    EXPECT_TRUE(buffer);
    auto depth = buffer->texture(engine::RenderTexturePlane::depth);
    EXPECT_TRUE(depth && depth->extract_ram_image());
    return depth->ram_image();
  };
  const auto without = read_map();
  p.set_orbital_atmosphere(planet, 1000.0);
  const auto with = read_map();
  // Two empty maps would be equal and prove nothing.
  ASSERT_FALSE(without.empty());
  EXPECT_TRUE(with == without);
  // The cards really are in the shadow box, in front of the eye.
  const OrbitalAtmosphere& e = p.orbital_atmospheres()[0];
  EXPECT_LT(glm::length(e.holder.get_pos(root) - scene->camera.get_pos(root)), 3.0f);
}

}  // namespace
}  // namespace qorlume
