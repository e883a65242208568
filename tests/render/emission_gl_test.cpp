/*
 * Renders quads with emissive materials and compares pixel brightness to check that emission
 * scales and screens reach the image and can be undone. Controls takes its map settings from the
 * pipeline and writes to nodes under that pipeline's scene root, so a change shows after the next
 * frame call. Brightness must be read after that frame.
 */
#include <gtest/gtest.h>

#include "render/emission.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using testing_support::make_quad;
using testing_support::PipelineGl;

// The emission controls on a real pipeline's scene root.
struct Controls : EmissionControls {
  explicit Controls(const Pipeline& pipeline) : p(pipeline) {}
  // Held by reference, so the pipeline must outlive the controls; the settings are read at call
  // time.
  const Pipeline& p;
  // A constant clock is enough, as no test here sets a blink.
  double _frame_time() const override { return 0.0; }
  bool _use_emission_maps() const override { return p.settings().use_emission_maps; }
  bool _use_normal_maps() const override { return p.settings().use_normal_maps; }
};

TEST_F(PipelineGl, emission_scale_brightens_only_its_node) {
  Pipeline& p = make();
  Controls c(p);
  engine::Material glow;
  // A black base reflects nothing, so the measured brightness comes from emission alone.
  glow.base_color = {0, 0, 0, 1};
  glow.emission = {0.25f, 0.25f, 0.25f, 1.0f};
  NodePath left = make_quad("left", 0.8f);
  NodePath right = make_quad("right", 0.8f);
  // The loop copies the node handles, but a copy refers to the same node, so left and right are
  // changed.
  for (auto [np, x] : {std::pair{left, -1.2f}, std::pair{right, 1.2f}}) {
    np.reparent_to(p.settings().render_node);
    np.set_pos(x, 6, 0);
    np.set_material(glow);
  }
  frame();
  const double left_before = brightness_at({-1.2f, 6, 0});
  const double right_before = brightness_at({1.2f, 6, 0});
  EXPECT_GT(left_before, 20.0);
  EXPECT_NEAR(left_before, right_before, 1);

  c.set_emission_scale(left, 3.0);
  frame();
  const double left_scaled = brightness_at({-1.2f, 6, 0});
  EXPECT_GT(left_scaled, left_before + 30.0);
  EXPECT_NEAR(brightness_at({1.2f, 6, 0}), right_before, 1);

  // The same light as a material three times as bright: the scale is a plain factor.
  c.clear_emission(left);
  // 0.25 * 3 = 0.75, the emission the scaled left quad had.
  glow.emission = {0.75f, 0.75f, 0.75f, 1.0f};
  right.set_material(glow);
  frame();
  EXPECT_NEAR(brightness_at({-1.2f, 6, 0}), left_before, 1);
  EXPECT_NEAR(brightness_at({1.2f, 6, 0}), left_scaled, 2);

  c.set_emission_scale(left, 0.0);
  frame();
  EXPECT_LT(brightness_at({-1.2f, 6, 0}), 2);
}

TEST_F(PipelineGl, screen_glows_with_its_texture_and_clears_to_the_authored_look) {
  Pipeline& p = make();
  Controls c(p);
  NodePath card = make_quad("card", 1.0f);
  card.reparent_to(p.settings().render_node);
  card.set_pos(0, 4, 0);
  engine::Material authored;
  authored.base_color = {0, 0, 0, 1};
  authored.emission = {0.0f, 0.3f, 0.0f, 1.0f};
  card.set_material(authored);
  frame();
  const glm::ivec4 before = pixel(W / 2, H / 2);
  EXPECT_GT(before.g, 20);

  auto red = testing_support::solid_texture("red", {0.6f, 0.0f, 0.0f, 1.0f});
  c.set_screen(card, red, false);
  frame();
  const glm::ivec4 lit = pixel(W / 2, H / 2);
  EXPECT_GT(lit.r, 40);
  // The authored green is gone: the screen replaces the material's emission instead of adding to
  // it.
  EXPECT_LT(lit.g, 2);
  c.set_emission_scale(card, 0.0);
  frame();
  EXPECT_LT(pixel(W / 2, H / 2).r, 2);  // a black base shows only the emission

  // Both clears are needed: the scale of zero would keep the restored green material black, and
  // the screen would hide it.
  c.clear_emission(card);
  c.clear_screen(card);
  frame();
  EXPECT_EQ(pixel(W / 2, H / 2), before);
}

}  // namespace
}  // namespace qorlume
