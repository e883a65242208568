/*
 * Checks the values that emission overrides, blinks and screens write to scene nodes, without a
 * pipeline or a rendered frame. FakeEmission supplies the clock and the two map switches, and the
 * tests either set its time before a call or step the blinks to a given time. The written factor
 * is read back through the node's shader input, which falls back on the root's default of one. A
 * blink multiplies the override, so most cases check how the two combine and what a clear gives
 * back.
 */
#include "render/emission.h"

#include <gtest/gtest.h>

#include "engine/gfx/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/render_attribs.h"
#include "tests/support/console_capture.h"

namespace qorlume {
namespace {

using engine::NodePath;

// The using declarations make the blink functions public, so that tests can step time by hand
// instead of through frames.
struct FakeEmission : EmissionControls {
  double now = 0.0;
  bool emission_maps = true;
  bool normal_maps = false;
  double _frame_time() const override { return now; }
  bool _use_emission_maps() const override { return emission_maps; }
  bool _use_normal_maps() const override { return normal_maps; }
  using EmissionControls::_has_blinks;
  using EmissionControls::_step_blinks;
};

struct Emission : ::testing::Test {
  // Gives the scene the neutral factor that nodes without an override inherit.
  Emission() { root.set_shader_input("u_emission_factor", glm::vec3(1.0f)); }
  // Dereferences the lookup unchecked, which holds as long as the node hangs below root or has its
  // own value.
  glm::vec3 factor(const NodePath& np) const {
    return std::get<glm::vec3>(*np.get_shader_input("u_emission_factor"));
  }
  NodePath root{"render"};
  NodePath lamp = root.attach_new_node("lamp");
  FakeEmission e;
};

TEST_F(Emission, colour_times_scale_and_clear) {
  e.set_emission_color(lamp, {1.0f, 0.5f, 0.0f});
  e.set_emission_scale(lamp, 2.0);
  EXPECT_EQ(factor(lamp), glm::vec3(2.0f, 1.0f, 0.0f));
  // A child inherits the node's value: values replace, never multiply.
  NodePath bulb = lamp.attach_new_node("bulb");
  e.set_emission_scale(bulb, 0.5);
  // The bulb has no colour of its own, so white times 0.5 is the result; multiplying by the parent
  // would have given (1, 0.5, 0).
  EXPECT_EQ(factor(bulb), glm::vec3(0.5f));
  e.clear_emission(lamp);
  EXPECT_EQ(factor(lamp), glm::vec3(1.0f));
  // No override on this node: the clear raises nothing and leaves the default.
  NodePath plain = root.attach_new_node("plain");
  EXPECT_NO_THROW(e.clear_emission(plain));
  EXPECT_EQ(factor(plain), glm::vec3(1.0f));
  // Clearing must not leave an attribute of its own on the node, as that would block later changes
  // to the inherited value.
  EXPECT_FALSE(plain.has_attrib(engine::AttribKind::shader));
}

TEST_F(Emission, blink_envelope_is_half_open_and_floored) {
  struct Case {
    double t;
    double phase;
    float expected;
  };
  // Period 2 s, lit from 0.5 s for 0.25 s, 0.2 off.
  const Case cases[] = {
      {0.5, 0.0, 1.0f},  {0.6, 0.0, 1.0f}, {0.75, 0.0, 0.2f},   // start + duration is already dark
      {0.49, 0.0, 0.2f}, {2.6, 0.0, 1.0f}, {-1.4, 0.0, 1.0f},   // -1.4 mod 2 = 0.6
      {-3.5, 0.0, 1.0f}, {0.0, 0.5, 1.0f}, {-0.9, -0.5, 1.0f},  // negative clock plus phase
      {-0.1, 0.0, 0.2f},
  };
  for (const auto& c : cases) {
    e.now = c.t;
    // Setting a blink writes the factor for the current time at once, so no step is needed, and
    // each case replaces the blink before it. The phase is added to the clock before the wrap:
    // -0.9 - 0.5 = -1.4, which wraps to 0.6 and is lit, while -0.1 wraps to 1.9 and is dark.
    e.set_blink(lamp, 2.0, {{0.5, 0.25}}, c.phase, {}, 0.2);
    EXPECT_NEAR(factor(lamp).r, c.expected, 1e-6) << "t=" << c.t << " phase=" << c.phase;
  }
}

TEST_F(Emission, blink_steps_only_on_change_and_follows_a_new_override) {
  e.set_blink(lamp, 1.0, {{0.0, 0.5}}, 0.0, {}, 0.2);
  EXPECT_EQ(factor(lamp), glm::vec3(1.0f));
  e._step_blinks(0.7);
  EXPECT_NEAR(factor(lamp).r, 0.2f, 1e-6);
  // A hand-written value survives while the factor does not change.
  lamp.set_shader_input("u_emission_factor", glm::vec3(9.0f));
  e._step_blinks(0.8);
  EXPECT_EQ(factor(lamp), glm::vec3(9.0f));

  // While a blink runs, the blink is what writes the factor. The new scale forces a write at the
  // next step although the phase stays dark: 0.5 * 0.2 = 0.1.
  e.set_emission_scale(lamp, 0.5);
  EXPECT_EQ(factor(lamp), glm::vec3(9.0f));  // written at the next step, not now
  e._step_blinks(0.9);
  EXPECT_NEAR(factor(lamp).r, 0.1f, 1e-6);
  // 1.1 wraps to 0.1, which is lit again, so the full override of 0.5 comes through.
  e._step_blinks(1.1);
  EXPECT_NEAR(factor(lamp).r, 0.5f, 1e-6);
}

TEST_F(Emission, blink_drives_lights_and_clear_restores_them) {
  NodePath bulb = engine::make_light(root, "bulb", engine::Light::Type::point);
  engine::light_of(bulb)->color = {2.0f, 1.0f, 0.5f, 1.0f};
  e.set_emission_scale(lamp, 3.0);
  e.now = 0.7;  // dark phase
  e.set_blink(lamp, 1.0, {{0.0, 0.5}}, 0.0, {bulb}, 0.0);
  // The dark factor of zero scales the colour channels and leaves alpha at one.
  EXPECT_EQ(engine::light_of(bulb)->color, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(*e.blink_steady_color(bulb), glm::vec4(2.0f, 1.0f, 0.5f, 1.0f));
  // Set again with the same light: the first colour is kept, not the dimmed one.
  e.set_blink(lamp, 1.0, {{0.0, 0.5}}, 0.0, {bulb}, 0.0);
  EXPECT_EQ(*e.blink_steady_color(bulb), glm::vec4(2.0f, 1.0f, 0.5f, 1.0f));

  e.clear_blink(lamp);
  EXPECT_EQ(engine::light_of(bulb)->color, glm::vec4(2.0f, 1.0f, 0.5f, 1.0f));
  EXPECT_FALSE(e.blink_steady_color(bulb));
  // The node goes back to its scale of 3 and not to the root's default.
  EXPECT_EQ(factor(lamp), glm::vec3(3.0f));  // the override again

  NodePath sign = root.attach_new_node("sign");
  e.set_blink(sign);
  e.clear_blink(sign);
  EXPECT_FALSE(sign.has_attrib(engine::AttribKind::shader));  // the inherited default
}

TEST_F(Emission, removed_node_drops_its_blink_and_frees_its_lights) {
  NodePath bulb = engine::make_light(root, "bulb", engine::Light::Type::point);
  engine::light_of(bulb)->color = {0.5f, 0.5f, 0.5f, 1.0f};
  e.now = 0.7;  // dark
  e.set_blink(lamp, 1.0, {{0.0, 0.5}}, 0.0, {bulb});
  ASSERT_EQ(engine::light_of(bulb)->color, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  lamp.remove_node();
  // The step finds the node gone, drops the blink and gives the light its steady colour back,
  // though no clear was called.
  e._step_blinks(0.8);
  EXPECT_FALSE(e._has_blinks());
  EXPECT_EQ(engine::light_of(bulb)->color, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
  EXPECT_NO_THROW(e.clear_blink(lamp));
}

TEST_F(Emission, screen_set_twice_then_cleared_restores_the_node) {
  auto own = engine::Texture::make_2d("own", 1, 1, engine::Texture::Format::rgb8);
  // Texture and material get different override priorities, so that the restore can be checked for
  // the priority as well as for the attribute.
  lamp.set_texture(own, 2);
  engine::Material m;
  m.name = "authored";
  lamp.set_material(m, 0);
  const auto tex_before = lamp.get_attrib(engine::AttribKind::texture);
  const auto mat_before = lamp.get_attrib(engine::AttribKind::material);

  auto video = engine::Texture::make_2d("video", 4, 4, engine::Texture::Format::rgb8);
  e.set_screen(lamp, video);
  // The second call must not save the first screen as the node's own look, or clear_screen would
  // bring that screen back.
  e.set_screen(lamp, video, false, 2.0, {1.0f, 0.5f, 0.25f});
  const auto* mat = lamp.get_attrib_as<engine::MaterialAttrib>();
  ASSERT_TRUE(mat);
  EXPECT_EQ(mat->value.name, "qorlume_screen");
  EXPECT_EQ(mat->value.base_color, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // The emission is the colour times the scale: 2 * (1, 0.5, 0.25), with alpha kept at one.
  EXPECT_EQ(mat->value.emission, glm::vec4(2.0f, 1.0f, 0.5f, 1.0f));
  // One above the authored material's priority of 0.
  EXPECT_EQ(lamp.get_attrib(engine::AttribKind::material)->override, 1);
  const auto* tex = lamp.get_attrib_as<engine::TextureAttrib>();
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->find_mode(engine::TextureStage::Mode::modulate)->texture, video);
  EXPECT_EQ(tex->find_mode(engine::TextureStage::Mode::emission)->texture, video);
  EXPECT_TRUE(tex->find_mode(engine::TextureStage::Mode::selector));
  EXPECT_FALSE(tex->find_mode(engine::TextureStage::Mode::normal));  // no normal maps compiled

  e.clear_screen(lamp);
  const auto tex_after = lamp.get_attrib(engine::AttribKind::texture);
  const auto mat_after = lamp.get_attrib(engine::AttribKind::material);
  ASSERT_TRUE(tex_after && mat_after);
  EXPECT_EQ(tex_after->attrib, tex_before->attrib);
  // The own texture returns with the priority 2 it was set with.
  EXPECT_EQ(tex_after->override, 2);
  EXPECT_EQ(mat_after->attrib, mat_before->attrib);

  // A node with nothing of its own gets nothing back.
  NodePath bare = root.attach_new_node("bare");
  e.set_screen(bare, video);
  e.clear_screen(bare);
  EXPECT_FALSE(bare.has_attrib(engine::AttribKind::texture));
  EXPECT_FALSE(bare.has_attrib(engine::AttribKind::material));
}

TEST_F(Emission, screen_warns_once_without_emission_maps_and_binds_flat_normals_with_them) {
  e.emission_maps = false;
  auto video = engine::Texture::make_2d("video", 1, 1, engine::Texture::Format::rgb8);
  // The capture has to exist before the first set_screen, since the warning is printed during that
  // call.
  testsupport::ConsoleCapture console;
  e.set_screen(lamp, video);
  // A different node, yet the text compared below holds one line: the warning is given once per
  // controls object or wider, not once per node.
  e.set_screen(root.attach_new_node("other"), video);
  const std::string out = console.text();
  EXPECT_EQ(
      out,
      "[QorlumeRender] set_screen: pipeline built with use_emission_maps=False — screens will not glow\n");
  // The switch is read at the call, so setting the same screen again is enough to bind the flat
  // normal map.
  e.normal_maps = true;
  e.set_screen(lamp, video);
  const auto* tex = lamp.get_attrib_as<engine::TextureAttrib>();
  ASSERT_TRUE(tex->find_mode(engine::TextureStage::Mode::normal));
  EXPECT_EQ(tex->find_mode(engine::TextureStage::Mode::normal)->texture->name(), "qorlume_screen_flatnormal");
}

}  // namespace
}  // namespace qorlume
