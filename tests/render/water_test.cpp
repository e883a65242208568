/*
 * Checks the water's plain calculations with no pipeline or graphics context: the shallow tint,
 * the floor assumed outside the window and the softening of sunlight. Each is called directly with
 * small inputs, and the expected numbers are worked out by hand.
 */
#include "render/water.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qorlume {
namespace {

void expect_colour_near(const glm::vec3& got, const glm::vec3& want, float tol = 1e-4f) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tol) << "channel " << c;
}

TEST(WaterParams, shallow_tint_is_derived_from_the_deep_colour_unless_fixed) {
  WaterParams p;
  expect_colour_near(p.derived_shallow(), {0.116f, 0.36f, 0.628f});
  // Each channel is capped at 1.
  expect_colour_near(p.derived_shallow(glm::vec3(0.5f, 0.2f, 0.0f)), {1.0f, 0.6f, 0.1f});
  p.shallow_color = glm::vec3(0.3f, 0.2f, 0.1f);
  expect_colour_near(p.derived_shallow(glm::vec3(0.5f)), {0.3f, 0.2f, 0.1f});
}

TEST(WaterParams, uncovered_policy_by_name_or_number) {
  EXPECT_EQ(uncovered_dz(std::string("deep")), -40.0);
  EXPECT_EQ(uncovered_dz(std::string("dry")), 100.0);
  // A number is taken as the offset itself; only text is looked up, and an unknown name throws.
  EXPECT_EQ(uncovered_dz(7.5), 7.5);
  EXPECT_THROW(uncovered_dz(std::string("shallow")), std::out_of_range);
  WaterParams p;
  EXPECT_EQ(p.uncovered_dz(), -40.0);
}

TEST(WaterSun, tames_bright_light_and_keeps_its_hue) {
  struct Case {
    float grey, knee, want;
  };
  // Light is divided by 1 + knee * largest channel: 3.3 / 1.825 = 1.808. A knee of 0 changes
  // nothing.
  for (const Case& c : {Case{3.3f, 0.25f, 1.808f}, Case{1.9f, 0.25f, 1.288f}, Case{0.95f, 0.25f, 0.768f},
                        Case{3.3f, 0.0f, 3.3f}}) {
    const glm::vec3 got = water_sun(glm::vec3(c.grey), c.knee);
    expect_colour_near(got, glm::vec3(c.want), 1e-3f);
  }
  EXPECT_EQ(water_sun(glm::vec3(3.3f)), water_sun(glm::vec3(3.3f), 0.25f)) << "knee 0.25 by default";
  // The largest channel sets the scale for all three.
  expect_colour_near(water_sun({3.3f, 1.65f, 0.0f}), glm::vec3(3.3f, 1.65f, 0.0f) / 1.825f);
}

}  // namespace
}  // namespace qorlume
