/*
 * Follows the target frame's state without drawing anything: which cell it sits on, how it scales
 * to the block, which face glints and how its brightness moves. set_target chooses the cell and
 * starts a flash when the target is new, and tick then lets the flash fade and writes the
 * brightness to the node's colour.
 */
#include "game/player/highlight.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/world/blocks.h"

using namespace qorvale;

namespace {

class HighlightTest : public ::testing::Test {
 protected:
  // Declared first, because the frame is built on this node.
  engine::NodePath scene{"render"};
  TargetHighlight hl{scene};
};

TEST_F(HighlightTest, retargeting_flashes_and_the_flash_decays) {
  EXPECT_TRUE(hl.is_hidden());
  hl.set_target({3, 4, 5}, {0, 0, 1}, block_id("stone"));
  EXPECT_FALSE(hl.is_hidden());
  EXPECT_EQ(hl.get_pos(), glm::vec3(3, 4, 5));
  // Brightness is worked out in tick, so a tick is needed, but one so short that the flash is
  // still nearly full.
  hl.tick(1e-6);
  EXPECT_NEAR(hl.brightness(), _PULSE_BASE + _FLASH_GAIN, 1e-3) << "about 1.6";
  for (int i = 0; i < 30; ++i) hl.tick(0.01);
  EXPECT_LT(hl.flash(), 0.02) << "gone within a few tenths of a second";
  EXPECT_FLOAT_EQ(hl.pulse.get_color_scale().r, float(hl.brightness()));

  hl.set_target({3, 4, 5}, {0, 0, 1}, block_id("stone"));
  EXPECT_LT(hl.flash(), 0.02) << "the same cell does not flash again";
  // Hiding forgets the target, so returning to the very same cell counts as new.
  hl.hide();
  hl.set_target({3, 4, 5}, {0, 0, 1}, block_id("stone"));
  EXPECT_EQ(hl.flash(), 1.0) << "back from the sky";
  hl.tick(0.5);
  hl.set_target({3, 4, 6}, {0, 0, 1}, block_id("stone"));
  EXPECT_EQ(hl.flash(), 1.0) << "another cell";
}

TEST_F(HighlightTest, frame_fits_the_block_and_the_glint_follows_the_face) {
  hl.set_target({0, 0, 0}, {0, 0, 1}, block_id("oak_slab"));
  EXPECT_EQ(hl.fit.get_pos(), glm::vec3(0, 0, 0));
  // A slab fills the lower half of its cell: the height halves while the origin stays put.
  EXPECT_EQ(hl.fit.get_scale(), glm::vec3(1, 1, 0.5f));
  EXPECT_FALSE(hl.glints.at({0, 0, 1}).is_hidden());
  EXPECT_TRUE(hl.glints.at({0, 0, -1}).is_hidden());

  hl.set_target({0, 0, 0}, {0, 0, -1}, block_id("stone"));
  EXPECT_EQ(hl.fit.get_scale(), glm::vec3(1, 1, 1));
  EXPECT_TRUE(hl.glints.at({0, 0, 1}).is_hidden());
  EXPECT_FALSE(hl.glints.at({0, 0, -1}).is_hidden());

  hl.set_target({0, 0, 0}, {0, 0, 0}, block_id("glass_pane"));
  EXPECT_EQ(hl.fit.get_pos(), glm::vec3(0, 0, 0));
  EXPECT_EQ(hl.fit.get_scale(), glm::vec3(1, 1, 1)) << "the union of the two crossing boards";
  // A zero face matches none of the six directions.
  for (const auto& [face, np] : hl.glints) EXPECT_TRUE(np.is_hidden()) << "a ray from inside shows no glint";
}

TEST_F(HighlightTest, stashed_it_neither_shows_nor_pulses) {
  hl.set_target({1, 1, 1}, {1, 0, 0}, block_id("stone"));
  hl.tick(0.1);
  const double before = hl.brightness();
  hl.stash();
  // Even a new cell, which would normally flash, must not bring a stashed frame back or move its
  // brightness.
  hl.set_target({2, 1, 1}, {1, 0, 0}, block_id("stone"));
  hl.tick(0.3);
  EXPECT_TRUE(hl.is_stashed());
  EXPECT_EQ(hl.brightness(), before);
}

}  // namespace
