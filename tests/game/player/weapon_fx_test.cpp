#include "game/player/weapon_fx.h"

#include <gtest/gtest.h>

#include "engine/gfx/texture.h"

namespace {

TEST(RadialGlow, falls_from_centre_to_rim_and_is_cached) {
  auto tex = game::radial_glow_tex(64, 2.0f);
  ASSERT_EQ(tex->width(), 64);
  ASSERT_EQ(tex->height(), 64);
  EXPECT_EQ(game::radial_glow_tex(64, 2.0f), tex);
  EXPECT_NE(game::radial_glow_tex(64, 1.5f), tex);

  const auto centre = *tex->read_texel(32, 32);
  EXPECT_FLOAT_EQ(centre.r, 1.0f);
  EXPECT_GT(centre.a, 0.98f);
  // Half way out: 1 - 0.5^2 = 0.75, within the dither's 1 %.
  EXPECT_NEAR(tex->read_texel(48, 32)->a, 0.75f, 0.015f);
  EXPECT_EQ(tex->read_texel(0, 0)->a, 0.0f);
  EXPECT_EQ(tex->read_texel(32, 0)->a, 0.0f);
  // A steeper power keeps more light toward the rim.
  EXPECT_GT(game::radial_glow_tex(64, 4.0f)->read_texel(48, 32)->a, 0.9f);
}

}  // namespace
