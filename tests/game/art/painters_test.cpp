/*
 * Runs the tile painters and the emission masks and compares their pixels with fixed expectations.
 * A painter takes no input and returns a 16 x 16 RGBA tile; a mask takes finished art and returns
 * the glow image for it, so tests feed masks either painted tiles or flat synthetic art that makes
 * the arithmetic visible. Whole tiles are compared through SHA-1 digests, single features through
 * pixel probes. The tables are walked by name, so a new tile is picked up by the general checks
 * and may need an entry in their exception lists.
 */
#include "game/art/painters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/game/art/image_digest.h"

namespace qorvale {
namespace {

// Reads the fourth sample, so the image must have four channels.
bool all_alpha(const util::Image& img, int alpha) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (pixel(img, x, y)[3] != alpha) return false;
  return true;
}

bool has_alpha(const util::Image& img, int alpha) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (pixel(img, x, y)[3] == alpha) return true;
  return false;
}

// Throws on an unknown name, so a misspelt tile fails the test instead of yielding a blank image.
util::Image paint(const std::string& name) { return TILE_PAINTERS().at(name)(); }

// The counts have to be raised along with the tables. A glow entry without a painter would be a
// mask with no built-in art to work on.
TEST(Painters, tables_name_every_painted_and_glowing_tile) {
  EXPECT_EQ(TILE_PAINTERS().size(), 77u);
  EXPECT_EQ(EMISSION().size(), 13u);
  for (const auto& [name, mask] : EMISSION()) EXPECT_TRUE(TILE_PAINTERS().contains(name)) << name;
}

// Paints the table forwards, then backwards. A painter that drew on random state shared with
// others would give different bytes in the second pass.
TEST(Painters, same_key_gives_same_bytes_whatever_the_order) {
  std::vector<std::string> names;
  std::map<std::string, std::string> forward;
  for (const auto& [name, painter] : TILE_PAINTERS()) {
    names.push_back(name);
    const util::Image tile = painter();
    ASSERT_EQ(tile.width(), 16) << name;
    ASSERT_EQ(tile.height(), 16) << name;
    ASSERT_EQ(tile.channels(), 4) << name;
    forward[name] = digest(tile);
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) EXPECT_EQ(digest(paint(*it)), forward[*it]) << *it;
}

TEST(Painters, distinct_tiles_differ_except_declared_twins) {
  // Lit curtains share their unlit twin's art; flora_glow shares flora_white's.
  auto twin = [](const std::string& name) {
    // Drops the four characters of "_lit", so curtain_glass_blue_lit and curtain_glass_blue share
    // one group name.
    if (name.ends_with("_lit")) return name.substr(0, name.size() - 4);
    if (name == "flora_glow") return std::string("flora_white");
    return name;
  };
  std::map<std::string, std::string> by_digest;
  for (const auto& [name, painter] : TILE_PAINTERS()) {
    const std::string d = digest(painter());
    // emplace keeps the first entry for a digest, so on a repeat the iterator shows the earlier
    // tile's group. The repeat is allowed only when both groups match.
    auto [it, fresh] = by_digest.emplace(d, twin(name));
    EXPECT_TRUE(fresh || it->second == twin(name)) << name << " paints the same as " << it->second;
  }
}

// Pins the painted art: a change here must come with a new atlas cache version, or
// machines holding a cache keep the old images.
TEST(Painters, golden_digest_of_all_tiles) {
  // Names are hashed along with pixels, so renaming a tile or changing the table's order alters
  // the digest even when no art changed.
  util::Sha1 sha;
  for (const auto& [name, painter] : TILE_PAINTERS()) sha.update(name).update(painter().samples8());
  EXPECT_EQ(sha.hex_digest(), "f05385b0a4c0474b9c7954a5fd461d1b9e94decc");
}

TEST(Painters, lit_curtain_albedo_equals_its_twin_but_glows) {
  for (const char* colour : {"blue", "dark", "green", "bronze"}) {
    const std::string unlit = std::string("curtain_glass_") + colour;
    const util::Image art = paint(unlit + "_lit");
    EXPECT_EQ(digest(art), digest(paint(unlit))) << colour;
    EXPECT_FALSE(EMISSION().contains(unlit));
    // The mask sees the lit tile's art, which equals the unlit one. The glow therefore comes from
    // the entry under the "_lit" name, not from a difference in the picture.
    const util::Image glow = EMISSION().at(unlit + "_lit")(art);
    EXPECT_EQ(pixel(glow, 0, 0)[0], 0);  // frame stays dark
    EXPECT_EQ(pixel(glow, 15, 7)[1], 0);
    EXPECT_EQ(pixel(glow, 5, 9)[0], 155);  // inside: the lit colour
    EXPECT_EQ(pixel(glow, 5, 9)[1], 149);
    EXPECT_EQ(pixel(glow, 5, 9)[2], 109);
  }
}

TEST(Painters, ores_keep_stone_where_no_cluster_was_drawn) {
  const util::Image stone = paint("stone");
  // Two colours are allowed per ore; a changed pixel with any other value fails.
  const std::map<std::string, std::set<std::array<int, 3>>> ores{
      {"coal_ore", {{44, 44, 44}, {28, 28, 28}}},
      {"iron_ore", {{216, 175, 147}, {176, 140, 116}}},
      {"gold_ore", {{250, 234, 80}, {206, 188, 62}}},
      {"diamond_ore", {{98, 226, 218}, {72, 186, 180}}},
  };
  for (const auto& [name, colours] : ores) {
    const util::Image ore = paint(name);
    int changed = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const std::uint8_t* p = pixel(ore, x, y);
        // Compares all four samples with plain stone at the same place, which also proves that the
        // ore is painted over the very same stone pattern.
        if (std::equal(p, p + 4, pixel(stone, x, y))) continue;
        ++changed;
        EXPECT_TRUE(colours.contains({p[0], p[1], p[2]})) << name << " at " << x << "," << y;
        // Clusters sit at 2..13, so their arms never reach the outer ring.
        EXPECT_TRUE(x >= 1 && x <= 14 && y >= 1 && y <= 14) << name;
      }
    EXPECT_GT(changed, 0) << name;
    EXPECT_LE(changed, 25) << name;
  }
}

TEST(Painters, stone_brick_joints_win_at_corners) {
  const util::Image t = paint("stone_bricks");
  // These are the outer rows and columns of the two 8-pixel halves of the tile, so the 16 probes
  // land where a horizontal joint meets a vertical one.
  for (int y : {0, 7, 8, 15})
    for (int x : {0, 7, 8, 15}) {
      EXPECT_EQ(pixel(t, x, y)[0], 92) << x << "," << y;
      EXPECT_EQ(pixel(t, x, y)[2], 92) << x << "," << y;
    }
}

TEST(Painters, transparency_follows_each_recipe) {
  // A tile absent from this set must be fully opaque, water aside, so a new tile with holes has to
  // be listed here.
  const std::set<std::string> cut_out{
      "glass",         "window_glass", "net_mesh",     "iron_grille",   "tall_grass",   "flower_red",
      "flower_yellow", "torch",        "pennant_red",  "pennant_gold",  "pennant_blue", "pennant_green",
      "bush",          "mushroom",     "tapestry_red", "tapestry_gold", "door_shop_top"};
  for (const auto& [name, painter] : TILE_PAINTERS()) {
    const util::Image t = painter();
    if (name == "water")
      EXPECT_TRUE(all_alpha(t, 168));
    else if (cut_out.contains(name))
      EXPECT_TRUE(has_alpha(t, 0) && has_alpha(t, 255)) << name;
    else
      EXPECT_TRUE(all_alpha(t, 255)) << name;
  }
  const util::Image shop = paint("door_shop_top");
  EXPECT_EQ(pixel(shop, 3, 3)[3], 0);    // glazing
  EXPECT_EQ(pixel(shop, 0, 0)[3], 255);  // frame
  const util::Image tapestry = paint("tapestry_red");
  // The lowest row is clear across the full width, so the cloth ends above the tile's edge.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(tapestry, x, 15)[3], 0);
}

TEST(Painters, scaling_masks_drop_the_fraction) {
  util::Image art(4, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = pixel(art, x, y);
      p[0] = 205, p[1] = 100, p[2] = 255, p[3] = 200;
    }
  struct Case {
    const char* tile;
    int r, g, b;
  };
  // The expected values fit factors of 0.85, 0.3 and 0.9 with the fraction cut off. For lava, 255
  // * 0.85 = 216.75 gives 216, where rounding would give 217.
  for (const Case& c :
       {Case{"lava", 174, 85, 216}, Case{"banner", 61, 30, 76}, Case{"glowstone", 184, 90, 229}}) {
    const util::Image out = EMISSION().at(c.tile)(art);
    EXPECT_EQ(pixel(out, 1, 2)[0], c.r) << c.tile;
    EXPECT_EQ(pixel(out, 1, 2)[1], c.g) << c.tile;
    EXPECT_EQ(pixel(out, 1, 2)[2], c.b) << c.tile;
    EXPECT_EQ(pixel(out, 1, 2)[3], 200) << c.tile;  // alpha kept
  }
}

// The flame box is defined on a 16-pixel grid and grows with the art. At 128 pixels k is 8, so it
// covers rows 32 to 47 and columns 48 to 79.
TEST(Painters, torch_glow_only_in_the_flame_at_any_art_size) {
  for (int size : {16, 32, 128}) {
    util::Image art(size, size, 4);
    // The art is uniformly bright, so a dark pixel in the result can only come from the mask.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) std::fill(pixel(art, x, y), pixel(art, x, y) + 4, 250);
    const util::Image glow = EMISSION().at("torch")(art);
    ASSERT_EQ(glow.width(), size);
    const int k = size / 16;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const bool flame = y >= 4 * k && y < 6 * k && x >= 6 * k && x < 10 * k;
        EXPECT_EQ(pixel(glow, x, y)[0], flame ? 250 : 0) << size << ": " << x << "," << y;
      }
  }
}

// Probes bright and dark spots of real painted art, so a change to these tiles can break the masks
// even if the mask code is untouched.
TEST(Painters, lamp_masks_pick_the_lit_pixels) {
  const util::Image lantern = paint("lantern");
  const util::Image glow = EMISSION().at("lantern")(lantern);
  EXPECT_EQ(pixel(glow, 2, 2)[0], 250);  // lit window
  EXPECT_EQ(pixel(glow, 7, 2)[0], 0);    // mullion
  EXPECT_EQ(pixel(glow, 0, 0)[0], 0);    // case
  const util::Image beacon = EMISSION().at("home_beacon")(paint("home_beacon"));
  EXPECT_EQ(pixel(beacon, 8, 9)[0], 225);  // core of the glyph
  EXPECT_EQ(pixel(beacon, 1, 14)[2], 0);   // plain face
  const util::Image glow_art = EMISSION().at("flora_glow")(paint("flora_glow"));
  EXPECT_EQ(pixel(glow_art, 3, 3)[1], 214);
}

}  // namespace
}  // namespace qorvale
