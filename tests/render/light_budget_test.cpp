/*
 * Checks which of a receiver node's candidate lights get enabled when they are ranked by
 * brightness over attenuated distance to an anchor node. A test places lamps, hands them to
 * set_light_budget, then moves the camera, removes nodes or advances the clock and calls
 * _step_light_budgets, because the selection follows such changes at a step. Results are read from
 * the receiver's LightAttrib, which plain set_light calls write as well. The last test turns to a
 * model's own lights, activated with a scale and later put back to their colours.
 */
#include "render/light_budget.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/scene/light.h"
#include "engine/scene/render_attribs.h"
#include "render/emission.h"

namespace qorlume {
namespace {

using engine::Light;
using engine::NodePath;

// Both mixins with the hooks the pipeline gives them; a blinking light is scored by the
// colour its blink recorded.
struct FakeLights : LightBudgets, EmissionControls {
  NodePath root{"render"};
  int max_lights = 8;
  bool sun = false;
  const NodePath& _scene_root() const override { return root; }
  int _max_lights() const override { return max_lights; }
  bool _has_sun_light() const override { return sun; }
  bool _debug_enabled() const override { return false; }
  std::optional<glm::vec4> _steady_light_color(const NodePath& light) const override {
    return blink_steady_color(light);
  }
  double _frame_time() const override { return now; }
  bool _use_emission_maps() const override { return true; }
  bool _use_normal_maps() const override { return false; }
  // Time that _frame_time reports; a test sets it before set_blink to choose the phase in which
  // the blink starts.
  double now = 0.0;
  using EmissionControls::_step_blinks;
  using LightBudgets::_has_light_budgets;
  using LightBudgets::_step_light_budgets;
};

struct Budget : ::testing::Test {
  // With attenuation {1, 0, q} a lamp scores brightness / (1 + q * d^2), so by default one at
  // distance 2 scores 1 / 5. Alpha stays 1 even for a brightness of 0.
  NodePath lamp(const std::string& name, glm::vec3 pos, float brightness = 1.0f, float quadratic = 1.0f) {
    NodePath l = engine::make_light(lamps, name, Light::Type::point);
    l.set_pos(pos);
    auto* light = engine::light_of(l);
    light->color = glm::vec4(glm::vec3(brightness), 1.0f);
    light->attenuation = {1.0f, 0.0f, quadratic};
    return l;
  }
  bool on(const NodePath& l) const {
    const auto* a = chunks.get_attrib_as<engine::LightAttrib>();
    return a && a->has_on(l.node());
  }
  int count_on() const {
    const auto* a = chunks.get_attrib_as<engine::LightAttrib>();
    return a ? static_cast<int>(a->on_lights().size()) : 0;
  }

  // Must come before the nodes below: members initialise in declaration order, and their
  // initialisers attach to p.root.
  FakeLights p;
  NodePath chunks = p.root.attach_new_node("chunks");
  NodePath lamps = p.root.attach_new_node("lamps");
  NodePath camera = p.root.attach_new_node("camera");
};

TEST_F(Budget, equal_lights_the_nearest_win) {
  const NodePath far = lamp("far", {9, 0, 0});
  const NodePath near = lamp("near", {2, 0, 0});
  const NodePath mid = lamp("mid", {0, 5, 0});
  // Listed farthest first, so list order alone would pick the wrong pair; the distances are 9, 2
  // and 5.
  p.set_light_budget(chunks, {far, near, mid}, 2, camera);
  EXPECT_TRUE(on(near));
  EXPECT_TRUE(on(mid));
  EXPECT_FALSE(on(far));
  // The camera moves: the selection follows at the next step.
  camera.set_pos(9, 1, 0);
  // From (9, 1, 0) the squared distances are 1 to far, 50 to near and 97 to mid, so mid loses its
  // slot.
  p._step_light_budgets();
  EXPECT_TRUE(on(far));
  EXPECT_EQ(count_on(), 2);
}

TEST_F(Budget, brightness_against_distance) {
  struct Case {
    float bright_at, bright;
    float dim_at, dim;
    bool bright_wins;
  };
  const Case cases[] = {
      {3.0f, 9.0f, 1.0f, 1.0f, true},     // 9 / 10 beats 1 / 2
      {5.0f, 9.0f, 1.0f, 1.0f, false},    // 9 / 26 loses to 1 / 2
      {10.0f, 500.0f, 2.0f, 2.0f, true},  // 500 / 101 beats 2 / 5
  };
  for (const auto& c : cases) {
    NodePath bright = lamp("bright", {c.bright_at, 0, 0}, c.bright);
    NodePath dim = lamp("dim", {-c.dim_at, 0, 0}, c.dim);
    // Radius 0 and factor 1.0 leave the bare score to decide, and dim comes first, so bright can't
    // win by a tie.
    p.set_light_budget(chunks, {dim, bright}, 1, camera, 0.0, 1.0);
    EXPECT_EQ(on(bright), c.bright_wins) << c.bright_at;
    EXPECT_EQ(on(dim), !c.bright_wins) << c.bright_at;
    p.clear_light_budget(chunks);
    EXPECT_EQ(count_on(), 0);
    bright.remove_node();
    dim.remove_node();
  }
}

TEST_F(Budget, hysteresis_keeps_the_enabled_light_against_a_close_rival) {
  // Scores at the anchor: a = 1 / (1 + d^2).
  const NodePath a = lamp("a", {0, 0, 0});
  const NodePath b = lamp("b", {2, 0, 0});
  // At the start a scores 1 and b 1 / 5, so a gets the slot; from then on the factor 1.3 is
  // applied to a's score as the enabled light.
  p.set_light_budget(chunks, {a, b}, 1, camera, 0.0, 1.3);
  ASSERT_TRUE(on(a));
  // Halfway b is as near as a: a keeps its slot.
  camera.set_pos(1, 0, 0);
  p._step_light_budgets();
  EXPECT_TRUE(on(a));
  // At 1.1, b scores 1 / 1.81 = 0.552 against a's 1.3 / 2.21 = 0.588: a still holds.
  camera.set_pos(1.1f, 0, 0);
  p._step_light_budgets();
  EXPECT_TRUE(on(a));
  // At 1.3, b scores 1 / 1.49 = 0.671 against 1.3 / 2.69 = 0.483: b takes over.
  camera.set_pos(1.3f, 0, 0);
  p._step_light_budgets();
  EXPECT_TRUE(on(b));
  EXPECT_FALSE(on(a));
  // Reconfiguring keeps the enabled set, so the hysteresis favours b at once.
  camera.set_pos(0.9f, 0, 0);
  // At 0.9 a scores 1 / 1.81 = 0.552 and b 1.3 / 2.21 = 0.588; had the call forgotten the enabled
  // set, a would win.
  p.set_light_budget(chunks, {a, b}, 1, camera, 0.0, 1.3);
  EXPECT_TRUE(on(b));
}

TEST_F(Budget, zero_budget_black_lights_radius_and_the_sun_slot) {
  std::vector<NodePath> all;
  for (int i = 0; i < 6; ++i) all.push_back(lamp("l" + std::to_string(i), {static_cast<float>(i + 1), 0, 0}));
  const NodePath black = lamp("black", {0, 0, 0}, 0.0f);
  all.push_back(black);

  p.max_lights = 4;
  // With nullopt the limit comes from _max_lights, and a sun takes one of those slots, giving 4
  // and then 3.
  p.set_light_budget(chunks, all, std::nullopt, camera);
  EXPECT_EQ(count_on(), 4);
  EXPECT_FALSE(on(black));  // nearest of all, but it scores 0
  p.sun = true;
  p._step_light_budgets();
  EXPECT_EQ(count_on(), 3);

  // An explicit count is not cut to max_lights, still 4 here: all six lit lamps come on.
  p.set_light_budget(chunks, all, 20, camera);
  EXPECT_EQ(count_on(), 6);
  EXPECT_FALSE(on(black));

  p.set_light_budget(chunks, all, 0, camera);
  EXPECT_EQ(count_on(), 0);
  p.set_light_budget(chunks, all, -3, camera);
  EXPECT_EQ(count_on(), 0);

  // Inside the radius every light is at distance 0: candidate order decides the tie.
  p.set_light_budget(chunks, {all[5], all[0]}, 1, camera, 10.0, 1.0);
  // all[5] is at x = 6 and all[0] at x = 1, so true distance would have picked the other.
  EXPECT_TRUE(on(all[5]));
}

TEST_F(Budget, a_blinking_light_is_scored_by_its_steady_colour) {
  const NodePath flasher = lamp("flasher", {1, 0, 0}, 2.0f);
  const NodePath steady = lamp("steady", {3, 0, 0}, 1.0f);
  NodePath beacon = p.root.attach_new_node("beacon");
  p.now = 0.7;  // dark: the flasher's light is black now
  p.set_blink(beacon, 1.0, {{0.0, 0.5}}, 0.0, {flasher});
  ASSERT_EQ(engine::light_of(flasher)->color, glm::vec4(0, 0, 0, 1));
  // The recorded colour gives the flasher 2 / 2 = 1 against 1 / 10 for steady; its current black
  // would score 0 and lose.
  p.set_light_budget(chunks, {steady, flasher}, 1, camera);
  EXPECT_TRUE(on(flasher));
  // The blink is lit at 0.1 and 1.2 and dark at 0.6 and 1.9, and the choice must not follow it.
  for (double t : {0.1, 0.6, 1.2, 1.9}) {
    p._step_blinks(t);
    p._step_light_budgets();
    EXPECT_TRUE(on(flasher)) << t;
  }
}

TEST_F(Budget, removed_anchor_and_root) {
  const NodePath near_root = lamp("near_root", {0, 0, 0});
  const NodePath near_anchor = lamp("near_anchor", {20, 0, 0});
  NodePath anchor = p.root.attach_new_node("anchor");
  anchor.set_pos(20, 0, 0);
  // Measured from x = 20, near_anchor scores 1 and near_root 1 / 401; from the root the two swap.
  p.set_light_budget(chunks, {near_root, near_anchor}, 1, anchor, 0.0, 1.0);
  EXPECT_TRUE(on(near_anchor));
  anchor.remove_node();
  p._step_light_budgets();  // the root (at the origin) measures now
  EXPECT_TRUE(on(near_root));

  // A removed candidate is skipped.
  near_root.remove_node();
  p._step_light_budgets();
  EXPECT_TRUE(on(near_anchor));

  chunks.remove_node();
  // The step drops the entry of a removed receiver; clearing it afterwards finds nothing and must
  // not throw.
  p._step_light_budgets();
  EXPECT_FALSE(p._has_light_budgets());
  EXPECT_NO_THROW(p.clear_light_budget(chunks));
}

TEST_F(Budget, directional_candidates_are_refused_before_any_change) {
  const NodePath a = lamp("a", {1, 0, 0});
  p.set_light_budget(chunks, {a}, 1, camera);
  const NodePath sun = engine::make_light(lamps, "sun", Light::Type::directional);
  const NodePath sky = engine::make_light(lamps, "sky", Light::Type::ambient);
  for (const auto& bad : {sun, sky}) {
    try {
      p.set_light_budget(chunks, {bad}, 1, camera);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "set_light_budget: '" + bad.get_name() +
                    "' is directional/ambient — pass point/spot lights only (the pipeline "
                    "owns the sun)");
    }
  }
  // A plain node without a light is refused too, and the throwing calls leave the earlier
  // selection in place.
  EXPECT_THROW(p.set_light_budget(chunks, {lamps}, 1, camera), std::invalid_argument);
  EXPECT_TRUE(on(a));
}

TEST_F(Budget, clear_leaves_lights_enabled_by_others) {
  const NodePath mine = lamp("mine", {1, 0, 0});
  const NodePath theirs = lamp("theirs", {2, 0, 0});
  // theirs is enabled directly and is no candidate, so clearing the budget must not take it off.
  chunks.set_light(theirs);
  p.set_light_budget(chunks, {mine}, 1, camera);
  EXPECT_TRUE(on(mine));
  p.clear_light_budget(chunks);
  EXPECT_FALSE(on(mine));
  EXPECT_TRUE(on(theirs));
  EXPECT_FALSE(p._has_light_budgets());
}

TEST_F(Budget, model_lights_activate_once_and_deactivate_to_their_colours) {
  NodePath model = p.root.attach_new_node("model");
  NodePath part = model.attach_new_node("part");
  const NodePath bulb = engine::make_light(part, "bulb", Light::Type::point);
  const NodePath spot = engine::make_light(model, "spot", Light::Type::spot);
  const NodePath sunlike = engine::make_light(model, "sunlike", Light::Type::directional);
  engine::light_of(bulb)->color = {1.0f, 0.5f, 0.25f, 0.75f};

  const auto first = p.activate_model_lights(model, chunks, 2.0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], bulb);  // point lights first, then spots
  EXPECT_EQ(first[1], spot);
  EXPECT_FALSE(on(sunlike));
  // The scale multiplies red, green and blue but leaves alpha. A second activation returns nothing
  // and doesn't scale again, or red would reach 4.
  EXPECT_EQ(engine::light_of(bulb)->color, glm::vec4(2.0f, 1.0f, 0.5f, 0.75f));
  EXPECT_TRUE(p.activate_model_lights(model, chunks, 2.0).empty());
  EXPECT_EQ(engine::light_of(bulb)->color, glm::vec4(2.0f, 1.0f, 0.5f, 0.75f));

  // Only what lies under the given node is undone.
  p.deactivate_model_lights(part);
  EXPECT_FALSE(on(bulb));
  EXPECT_TRUE(on(spot));
  EXPECT_EQ(engine::light_of(bulb)->color, glm::vec4(1.0f, 0.5f, 0.25f, 0.75f));
  p.deactivate_model_lights(model);
  EXPECT_EQ(count_on(), 0);

  // Without a receiver the model lights itself; directional lights only when asked.
  const auto own = p.activate_model_lights(model, {}, 1.0, true);
  EXPECT_EQ(own.size(), 3u);
  EXPECT_TRUE(model.get_attrib_as<engine::LightAttrib>()->has_on(sunlike.node()));
}

}  // namespace
}  // namespace qorlume
