/*
 * Checks the block datasheet that build_datasheet makes from the block registry, and what is
 * derived from it: the Markdown text, the brief and the list of differences between two sheets.
 * Tile art comes in through a callback, so the sheet tests pass one that returns an empty sample,
 * while face_record gets small images whose colours can be worked out by hand. Blocks are mostly
 * picked by their properties, which keeps the tests independent of ids. Changes are made to copies
 * of a sheet, so the untouched one stays as the reference.
 */
#include "game/buildapi/datasheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "game/world/blocks.h"

namespace qorvale::testing {
namespace {

util::Image solid_art(int w, int h, std::array<std::uint8_t, 4> rgba) {
  util::Image img(w, h, 4);
  auto px = img.samples8();
  // The samples are one flat run with four channels to a pixel, hence the step of 4.
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + i);
  return img;
}

// Art-less tiles keep the sheet fast; the colour rules are checked on their own below.
PlanJson sheet_without_art(const SheetConfig& config = SheetConfig::live()) {
  return build_datasheet([](const std::string&) { return TileSample{}; }, config);
}

// Takes the first registry block that pick accepts and finds its entry by id. The reference points
// into sheet, which has to outlive it; no match throws, so the test fails with a message.
const PlanJson& entry(const PlanJson& sheet, const std::function<bool(const Block&)>& pick) {
  for (const Block* b : block_defs())
    if (pick(*b))
      for (const PlanJson& e : sheet["blocks"])
        if (e["id"] == b->bid) return e;
  throw std::runtime_error("no such block in the registry");
}

TEST(DatasheetFace, colours_from_visible_pixels_and_quadrants) {
  // With alpha 0 no pixel is visible, so the colour is null and not black, and the quadrant
  // colours are left out altogether.
  EXPECT_TRUE(face_record("glass", {solid_art(4, 4, {9, 9, 9, 0})})["rgb"].is_null());
  EXPECT_FALSE(face_record("glass", {solid_art(4, 4, {9, 9, 9, 0})}).contains("rgb4"));
  EXPECT_TRUE(face_record("none", {})["rgb"].is_null());

  // One pixel cannot be split into quadrants, so rgb4 is absent. The roughness of 0.5 stays as it
  // is, while 0.126 is rounded to two decimals, 0.13.
  const PlanJson one = face_record("dot", {solid_art(1, 1, {255, 16, 1, 255}), 0.5, 0.126});
  EXPECT_EQ(one["rgb"], "#ff1001");
  EXPECT_FALSE(one.contains("rgb4"));
  EXPECT_EQ(one["rough"], 0.5);
  EXPECT_EQ(one["metal"], 0.13);

  // 5 x 5: quadrants of 2 x 2 leave out the last row and column; transparent pixels count
  // in a quadrant but not in the mean colour.
  util::Image art = solid_art(5, 5, {200, 200, 200, 255});
  auto set = [&](int x, int y, std::array<std::uint8_t, 4> v) {
    std::copy(v.begin(), v.end(), art.samples8().begin() + (y * 5 + x) * 4);
  };
  for (int i = 0; i < 5; ++i) {
    set(4, i, {0, 0, 0, 255});
    set(i, 4, {0, 0, 0, 255});
  }
  set(0, 0, {0, 0, 0, 0});
  const PlanJson quads = face_record("q", {art}, "pack_01");
  // The first quadrant holds three pixels of 200 and the transparent one, which counts as 0: 600 /
  // 4 = 150, or 0x96. The other three are 200 throughout, or 0xc8.
  EXPECT_EQ(quads["rgb4"], PlanJson::parse(R"(["#969696", "#c8c8c8", "#c8c8c8", "#c8c8c8"])"));
  EXPECT_EQ(quads["rgb"], "#7d7d7d");  // 15 pixels of 200 over 24 visible ones: 125
  EXPECT_EQ(quads["source"], "pack_01");
  // "metal" and "rgb" would sort before "tile", so this shows that the keys keep the order in
  // which they were added.
  EXPECT_EQ(quads.begin().key(), "tile");
}

TEST(Datasheet, entries_follow_the_registry_words) {
  const PlanJson sheet = sheet_without_art();
  EXPECT_EQ(sheet["format"], 6);
  EXPECT_EQ(sheet["blocks"].size(), block_defs().size());
  EXPECT_EQ(sheet["world"]["buildable_z"], PlanJson::parse("[1, 383]"));

  const PlanJson& bedrock = entry(sheet, [](const Block& b) { return b.name == "bedrock"; });
  EXPECT_FALSE(bedrock["physics"]["mineable"].get<bool>());
  EXPECT_NE(build_markdown(sheet).find("| `bedrock` | — | cube | y | -1 |"), std::string::npos);

  const PlanJson& slab = entry(sheet, [](const Block& b) { return b.shape == "slab" && b.facing == "top"; });
  // The collision word joins shape and facing, so upper slabs can be told from other slabs.
  EXPECT_EQ(slab["physics"]["collision"], "slab-top");
  EXPECT_EQ(slab["facing"], "top");

  const PlanJson& open_door = entry(sheet, [](const Block& b) { return b.shape == "door" && !b.solid; });
  // The registry calls both states "door"; the sheet derives "door-open" from the block not being
  // solid.
  EXPECT_EQ(open_door["shape"], "door-open");
  EXPECT_EQ(open_door["gameplay"]["support"], "door-pair");

  const PlanJson& plant =
      entry(sheet, [](const Block& b) { return b.plant && !b.tree && b.placement == "ground"; });
  EXPECT_EQ(plant["faces"].size(), 1u);
  EXPECT_TRUE(plant["faces"].contains("sprite"));
  EXPECT_TRUE(plant["gameplay"]["requires_ground"].get<bool>());
  EXPECT_EQ(plant["gameplay"]["placement"], "ground");

  const PlanJson& tree = entry(sheet, [](const Block& b) { return b.tree; });
  // Trees are plants with their own rule: they still state a placement but do not require ground,
  // unlike the plant above.
  EXPECT_FALSE(tree["gameplay"]["requires_ground"].get<bool>());
  EXPECT_TRUE(tree["gameplay"].contains("placement"));
  EXPECT_TRUE(tree["tree"]["trunk_cells"].is_number_integer());

  for (const PlanJson& e : sheet["blocks"]) {
    // A negative hardness, such as the -1 of bedrock, means that a block cannot be mined, while 0
    // still counts as mineable.
    EXPECT_EQ(e["physics"]["mineable"], e["physics"]["hardness"].get<double>() >= 0);
    EXPECT_EQ(e["gameplay"]["placeable"], !e["gameplay"]["item"].get<bool>());
  }

  const PlanJson brief = build_brief(sheet);
  EXPECT_EQ(brief["blocks"].size(), sheet["blocks"].size());
  // The brief lifts the collision out of the nested physics part and keeps the blocks in the same
  // order.
  EXPECT_EQ(brief["blocks"][0]["collision"], sheet["blocks"][0]["physics"]["collision"]);
}

TEST(Datasheet, rules_carry_the_live_constants) {
  SheetConfig c = SheetConfig::live();
  const std::string shapes = sheet_without_art(c)["semantics"]["shapes"];
  EXPECT_NE(shapes.find("up to 0.55 automatically"), std::string::npos);
  // Altering the config has to alter the text, which shows that the sentence is built from the
  // value and not written out with 0.55.
  c.step_height = 0.75;
  c.world_h = 256;
  const PlanJson other = sheet_without_art(c);
  EXPECT_NE(other["semantics"]["shapes"].get<std::string>().find("up to 0.75 automatically"),
            std::string::npos);
  EXPECT_EQ(other["world"]["world_height"], 256);
  EXPECT_NE(other["semantics"]["support_collapse"].get<std::string>().find("over 120 blocks"),
            std::string::npos);
}

TEST(Datasheet, drift_lines_and_unregistered_categories) {
  const PlanJson sheet = sheet_without_art();
  EXPECT_TRUE(diff_names(sheet, sheet).empty());

  PlanJson renamed = sheet;
  // Blocks are matched by name, so a rename reads as one new block and one removed. The newer
  // sheet is the first argument.
  renamed["blocks"][1]["name"] = "renamed_block";
  const std::string old_name = sheet["blocks"][1]["name"];
  EXPECT_EQ(diff_names(renamed, sheet), (std::vector<std::string>{"block `renamed_block` is NEW",
                                                                  "block `" + old_name + "` was REMOVED"}));

  PlanJson drifted = sheet;
  drifted["blocks"][2]["desc"] = "changed";
  drifted["blocks"][2]["shape"] = "odd";
  drifted["format"] = 7;
  // Changed sections come before blocks, and a block gets one line however many of its fields
  // differ.
  EXPECT_EQ(diff_names(drifted, sheet),
            (std::vector<std::string>{
                "section `format` changed",
                "block `" + sheet["blocks"][2]["name"].get<std::string>() + "` drifted (desc, shape)"}));

  drifted["blocks"][3]["category"] = "zzz";
  const std::string md = build_markdown(drifted);
  const auto unregistered = md.find("\n### (unregistered category: zzz)\n");
  ASSERT_NE(unregistered, std::string::npos);
  // The last heading in the text is the unknown category, so such blocks are put after the known
  // ones and not dropped.
  EXPECT_EQ(md.rfind("\n### "), unregistered);
  EXPECT_EQ(md.substr(md.size() - 3), "|\n\n");
}

}  // namespace
}  // namespace qorvale::testing
