/*
 * Runs cull_camera on small scenes of cards and checks which are kept, in what order, and with
 * what state and model matrix. A card's name is also the name of its vertex data, so the result
 * can be compared as a list of names. Unless a test turns it, the camera sits at the origin
 * looking along +y, so a card's y is its distance ahead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/scene/card_maker.h"

namespace engine {
namespace {

// render is declared before cam because the camera is attached under it during construction.
struct World {
  NodePath render{"render"};
  NodePath cam = make_camera(render, "cam");
  NodePath card(const char* name, glm::vec3 pos) {
    NodePath c = CardMaker(name).generate();
    c.reparent_to(render);
    c.set_pos(pos);
    return c;
  }
  std::vector<std::string> drawn() {
    std::vector<std::string> names;
    const CullResult r = cull_camera(cam, 1.0f);
    for (const DrawItem& item : r.items) names.push_back(item.geom->vertex_data()->name());
    return names;
  }
};

using Names = std::vector<std::string>;

TEST(Cull, frustum_and_masks_decide_what_is_drawn) {
  World w;
  w.card("ahead", {0, 10, 0});
  w.card("behind", {0, -10, 0});
  w.card("aside", {100, 10, 0});
  NodePath hidden = w.card("masked", {0, 12, 0});
  EXPECT_EQ(w.drawn(), (Names{"ahead", "masked"}));
  camera_of(w.cam)->camera_mask = 1u << 15;
  hidden.hide(1u << 15);
  EXPECT_EQ(w.drawn(), (Names{"ahead"}));
  camera_of(w.cam)->camera_mask = 1u << 2;
  EXPECT_EQ(w.drawn(), (Names{"ahead", "masked"}));
  // A main camera sees everything a shadow mask hides: it has other bits.
  camera_of(w.cam)->camera_mask = ALL_CAMERAS;
  EXPECT_EQ(w.drawn(), (Names{"ahead", "masked"}));
  // A card is drawn while at least one bit of the camera's mask is not hidden on it. Bit 2 is
  // still open here; hiding it as well leaves none.
  camera_of(w.cam)->camera_mask = (1u << 15) | (1u << 2);
  EXPECT_EQ(w.drawn(), (Names{"ahead", "masked"}));
  hidden.hide(1u << 2);
  EXPECT_EQ(w.drawn(), (Names{"ahead"}));
  hidden.show();
  // An infinite bound is never culled, even far off to the side.
  NodePath sky = w.card("sky", {100, 10, 0});
  sky.set_bounds_infinite();
  EXPECT_EQ(w.drawn().size(), 3u);
}

TEST(Cull, bins_order_opaque_then_transparent_back_to_front_then_fixed_by_sort) {
  World w;
  w.card("near_glass", {0, 5, 0}).set_transparency(TransparencyMode::alpha);
  w.card("far_glass", {0, 20, 0}).set_transparency(TransparencyMode::alpha);
  w.card("fixed_late", {0, 8, 0}).set_bin("fixed", 44);
  w.card("fixed_early", {0, 9, 0}).set_bin("fixed", 40);
  w.card("wall", {0, 30, 0});
  w.card("sky", {0, 40, 0}).set_bin("background", 0);
  // The background bin leads, then the opaque wall, then glass at distance 20 before 5, then the
  // fixed bin with sort 40 before 44.
  EXPECT_EQ(w.drawn(), (Names{"sky", "wall", "far_glass", "near_glass", "fixed_early", "fixed_late"}));
  // Children inherit bin and sort.
  NodePath group = w.render.attach_new_node("group");
  group.set_bin("fixed", 10);
  w.render.find("wall").reparent_to(group);
  // Under the group the wall leaves the opaque items and joins the fixed bin, where its sort of 10
  // puts it ahead of 40 and 44.
  EXPECT_EQ(w.drawn(), (Names{"sky", "far_glass", "near_glass", "wall", "fixed_early", "fixed_late"}));
}

TEST(Cull, opaque_items_group_by_program_and_come_nearest_first) {
  World w;
  auto other = std::make_shared<Shader>("other", "", "");
  w.card("far", {0, 30, 0});
  w.card("near", {0, 5, 0});
  w.card("far_other", {0, 25, 0}).set_shader(other);
  w.card("mid", {0, 15, 0});
  w.card("near_other", {0, 8, 0}).set_shader(other);
  Names drawn = w.drawn();
  // A name that was not drawn gives the list's length, one past the last index.
  const auto at = [&](const char* name) {
    return std::find(drawn.begin(), drawn.end(), name) - drawn.begin();
  };
  EXPECT_LT(at("near"), at("mid"));
  EXPECT_LT(at("mid"), at("far"));
  EXPECT_LT(at("near_other"), at("far_other"));
  // One program's items stay together.
  EXPECT_EQ(std::abs(at("near_other") - at("far_other")), 1);
}

TEST(Cull, billboards_turn_to_the_camera_and_tag_states_apply_per_camera) {
  World w;
  w.cam.set_h(30);
  // Rotating the offset by the camera's own heading keeps the card 10 units straight ahead of it.
  NodePath b = w.card("board", glm::vec3(quat_from_hpr({30, 0, 0}) * glm::vec3(0, 10, 0)));
  b.set_scale(2);
  b.set_billboard_point_eye();
  b.set_tag("kind", "x");
  auto dark = RenderState::make(ColorScaleAttrib::make({0, 0, 0, 1}), 2);
  camera_of(w.cam)->tag_state_key = "kind";
  camera_of(w.cam)->set_tag_state("x", dark);
  const CullResult r = cull_camera(w.cam, 1.0f);
  ASSERT_EQ(r.items.size(), 1u);
  // Column 1 of the model matrix is the card's y axis, which must line up with the camera's.
  // Column 0 has length 2, so the turn keeps the node's scale.
  const glm::vec3 facing = glm::normalize(glm::vec3(r.items[0].model[1]));
  const glm::vec3 cam_forward = glm::normalize(glm::vec3(w.cam.get_net_transform()[1]));
  EXPECT_NEAR(glm::dot(facing, cam_forward), 1.0f, 1e-5f);
  EXPECT_NEAR(glm::length(glm::vec3(r.items[0].model[0])), 2.0f, 1e-5f);
  EXPECT_EQ(r.items[0].state->get_attrib<ColorScaleAttrib>()->value, glm::vec4(0, 0, 0, 1));

  // This camera has the same place and heading but no tag state, so the missing colour scale shows
  // that the dark state belongs to the first camera and not to the card.
  NodePath other = make_camera(w.render, "other");
  other.set_h(30);
  const CullResult plain = cull_camera(other, 1.0f);
  ASSERT_EQ(plain.items.size(), 1u);
  EXPECT_EQ(plain.items[0].state->get_attrib<ColorScaleAttrib>(), nullptr);
}

}  // namespace
}  // namespace engine
