/*
 * Drives flipbooks, UV scrolls, one-shot effects and light halos through a real pipeline and
 * checks the shader inputs, node state and rendered brightness they leave behind. A test sets the
 * fixture's clock through at, which also draws a frame, and the per-frame update inside that frame
 * moves the effects on. Expected transforms and lifetimes are worked out from the frame rate and
 * grid, so the order of at calls and effect calls decides the start times.
 */
#include <gtest/gtest.h>

#include "engine/scene/geom.h"
#include "render/effects.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using testing_support::make_quad;
using testing_support::PipelineGl;

// The lookup also finds a value inherited from a parent, so a card without its own transform
// reports the root's. The result is -1 in each component when no node on the way up has one.
glm::vec4 uv_of(const NodePath& np) {
  const auto v = np.get_shader_input("u_uv_transform");
  return v ? std::get<glm::vec4>(*v) : glm::vec4(-1.0f);
}

std::shared_ptr<engine::Texture> atlas(int w, int h) {
  return engine::Texture::make_2d("atlas", w, h, engine::Texture::Format::rgba8);
}

class EffectsGl : public PipelineGl {
 protected:
  // The clock must move before the frame is drawn, since the updates made during that frame are to
  // see time t.
  void at(double t) {
    clock_now = t;
    frame();
  }
};

TEST_F(EffectsGl, a_flipbook_writes_its_frame_transform_and_holds_the_last_frame) {
  Pipeline& p = make();
  NodePath card = make_quad("card");
  card.reparent_to(p.settings().render_node);
  at(0.0);
  p.play_flipbook(card, 4, 4, 20, 25.0, false);  // 20 frames of a 4 x 4 grid: 16
  // The transform holds the offset in xy and the scale in zw. Frames count from the top left while
  // v grows upwards, so frame 0 starts at v = 1 - 1/4 = 0.75.
  EXPECT_EQ(uv_of(card), glm::vec4(0.0f, 0.75f, 0.25f, 0.25f));
  at(0.2);  // frame 5
  // 0.2 s at 25 fps is frame 5, which is column 1 of row 1: u = 1/4, v = 1 - 2/4.
  EXPECT_EQ(uv_of(card), glm::vec4(0.25f, 0.5f, 0.25f, 0.25f));
  at(0.9);  // held on frame 15
  // 0.9 s would be frame 22, beyond the grid; frame 15 is column 3 of row 3, hence v = 0.
  EXPECT_EQ(uv_of(card), glm::vec4(0.75f, 0.0f, 0.25f, 0.25f));
  p.stop_flipbook(card);
  // Stopping takes away the card's own value, so the lookup reaches the root again.
  EXPECT_EQ(card.get_shader_input("u_uv_transform"),
            p.settings().render_node.get_shader_input("u_uv_transform"));
}

TEST_F(EffectsGl, a_scroll_wraps_negative_speeds_into_the_unit_range) {
  Pipeline& p = make();
  NodePath card = make_quad("card");
  card.reparent_to(p.settings().render_node);
  p.set_uv_scroll(card, -0.25, 0.5);
  at(1.0);
  // At 1.0 s the u offset is -0.25, which wraps to 0.75; v is 0.5 and the scale stays one.
  EXPECT_EQ(uv_of(card), glm::vec4(0.75f, 0.5f, 1.0f, 1.0f));
  p.clear_uv_scroll(card);
  at(2.0);
  EXPECT_EQ(uv_of(card), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));  // the root's no-op
}

TEST_F(EffectsGl, a_one_shot_effect_fades_over_its_last_half_second_and_removes_itself) {
  Pipeline& p = make();
  at(0.0);
  EffectOptions o;
  o.cols = 4;
  o.rows = 4;
  o.fade_out = 0.5;
  NodePath card = p.spawn_effect(atlas(256, 256), o);
  EXPECT_EQ(card.get_name(), "qorlume_effect");
  struct Step {
    double t;
    float alpha;
  };
  // 16 frames at the default 25 fps last 0.64 s, and alpha is the time left over 0.5, capped at
  // one: (0.64 - 0.39) / 0.5 = 0.5 and (0.64 - 0.6) / 0.5 = 0.08.
  for (const Step s : {Step{0.14, 1.0f}, Step{0.39, 0.5f}, Step{0.6, 0.08f}}) {
    at(s.t);
    ASSERT_FALSE(card.is_empty()) << s.t;
    EXPECT_NEAR(card.get_color_scale().a, s.alpha, 1e-4) << s.t;
  }
  EXPECT_EQ(uv_of(card), glm::vec4(0.75f, 0.0f, 0.25f, 0.25f));  // frame 15 from 0.6 s
  at(0.63);
  EXPECT_FALSE(card.is_empty());
  // The end time itself already counts as over: the card goes, and both the effect and its
  // flipbook entry go with it.
  at(0.64);
  EXPECT_TRUE(card.is_empty());
  EXPECT_EQ(p.effect_count(), 0u);
  EXPECT_EQ(p.flipbook_count(), 0u);
}

TEST_F(EffectsGl, meta_wins_over_the_arguments_and_looping_ignores_the_fade) {
  Pipeline& p = make();
  at(0.0);
  EffectOptions o;
  o.cols = 4;
  o.rows = 4;
  o.fps = 25.0;
  // Two rows from the meta and four columns from the argument give 8 frames, which at the meta's
  // 50 fps end after 0.16 s. The arguments alone would have kept the card until 0.64 s.
  o.meta = FlipbookMeta{std::nullopt, 2.0, std::nullopt, 50.0};  // no cols: the argument's 4
  NodePath fast = p.spawn_effect(atlas(256, 256), o);
  at(0.17);  // 8 frames at 50 fps
  EXPECT_TRUE(fast.is_empty());
  EffectOptions l;
  l.cols = 2;
  l.rows = 2;
  l.loop = true;
  l.fade_out = 0.5;
  NodePath looping = p.spawn_effect(atlas(64, 64), l);
  at(5.0);
  ASSERT_FALSE(looping.is_empty());
  EXPECT_EQ(looping.get_color_scale().a, 1.0f);
  p.remove_effect(looping);
  EXPECT_TRUE(looping.is_empty());
  // Removing an effect a second time must do nothing.
  p.remove_effect(looping);
  // Default options give no usable grid. The count checked next shows that the refused call left
  // no entry behind.
  EXPECT_THROW(p.spawn_effect(atlas(64, 64), {}), std::invalid_argument);
  EXPECT_EQ(p.effect_count(), 0u);
}

TEST_F(EffectsGl, a_card_takes_the_cell_aspect_and_a_card_removed_elsewhere_leaves_no_entry) {
  Pipeline& p = make();
  at(0.0);
  EffectOptions o;
  o.cols = 2;
  o.rows = 2;
  o.size = 2.0;
  o.loop = true;
  NodePath card = p.spawn_effect(atlas(512, 256), o);  // cells 256 x 128
  const auto* gn = card.node()->payload_as<engine::GeomNode>();
  ASSERT_NE(gn, nullptr);
  const auto& data = gn->get_geom(0)->vertex_data();
  // The box starts inside out so that the first vertex sets both corners. The card lies in the x-z
  // plane, so z is its height.
  glm::vec2 lo(1e9f), hi(-1e9f);
  for (size_t i = 0; i < 4; ++i) {
    const glm::vec4 v = *data->get_value("vertex", i);
    lo = glm::min(lo, glm::vec2(v.x, v.z));
    hi = glm::max(hi, glm::vec2(v.x, v.z));
  }
  // The size is the width; the height follows the cell, 2.0 * 128 / 256 = 1.0.
  EXPECT_EQ(hi - lo, glm::vec2(2.0f, 1.0f));
  // The node is removed behind the pipeline's back, so the next frame has to notice it and drop
  // both entries.
  card.remove_node();
  at(0.1);
  EXPECT_EQ(p.effect_count(), 0u);
  EXPECT_EQ(p.flipbook_count(), 0u);
}

// The atlas arrives after sRGB inputs were turned on, so the switch never saw it.
TEST_F(EffectsGl, an_atlas_spawned_while_srgb_inputs_are_on_is_flagged_and_restored_by_the_off_switch) {
  using Format = engine::Texture::Format;
  Pipeline& p = make();
  at(0.0);
  p.set_srgb_inputs(true);
  EffectOptions o;
  o.cols = 2;
  o.rows = 2;
  o.loop = true;
  const auto later = atlas(64, 64);
  p.spawn_effect(later, o);
  EXPECT_EQ(later->format(), Format::srgb8_alpha8);
  // The return value counts the textures switched back, here the one spawned after the inputs were
  // turned on.
  EXPECT_EQ(p.set_srgb_inputs(false), 1);
  EXPECT_EQ(later->format(), Format::rgba8);

  // With the inputs off, a new atlas keeps its linear format.
  const auto off = atlas(64, 64);
  p.spawn_effect(off, o);
  EXPECT_EQ(off->format(), Format::rgba8);
}

TEST_F(EffectsGl, halos_push_the_viewport_height_once_and_survive_a_recompile) {
  Pipeline& p = make();
  NodePath lamp = p.settings().render_node.attach_new_node("lamp");
  lamp.set_pos(0, 6, 0);
  NodePath quad = p.set_light_halo(lamp, {1.0f, 0.5f, 0.2f}, 0.4, 8.0, 3.0);
  EXPECT_EQ(p.set_light_halo(lamp), quad);  // the same card, new values
  // The second call passes no values, so the intensity is the default one again.
  EXPECT_EQ(std::get<float>(*quad.get_shader_input("u_halo_intensity")), 1.0f);
  const NodePath root = p.settings().render_node;
  EXPECT_EQ(std::get<float>(*root.get_shader_input("u_halo_vp_h")), float(H));
  // An impossible height serves as a marker: it stays in place as long as frames do not push the
  // value again.
  root.set_shader_input("u_halo_vp_h", -1.0f);  // a second write would overwrite this
  at(0.1);
  EXPECT_EQ(std::get<float>(*root.get_shader_input("u_halo_vp_h")), -1.0f);
  ASSERT_NE(quad.get_attrib_as<engine::ShaderAttrib>(), nullptr);
  const auto before = quad.get_attrib_as<engine::ShaderAttrib>()->shader();
  p.set_enable_log_depth(true);  // a recompile: the cached halo shader goes
  const auto after = quad.get_attrib_as<engine::ShaderAttrib>()->shader();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  at(0.2);
  // The lamp's position is still bright, so the replaced shader really draws.
  EXPECT_GT(brightness_at({0, 6, 0}), 10.0);
  p.clear_light_halo(lamp);
  EXPECT_TRUE(quad.is_empty());
}

}  // namespace
}  // namespace qorlume
