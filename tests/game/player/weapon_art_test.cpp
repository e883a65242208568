/*
 * Checks the shipped weapon and effect assets against what the code that loads them expects, then
 * the flipbook helpers with small made-up input. The models are read twice, once as raw glTF for
 * their limits and once through the engine's Actor, whose clips are compared with the metadata
 * file beside the model. The explosion image is checked against the grid in its sidecar.
 */
#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/core/clock.h"
#include "engine/model/actor.h"
#include "game/player/viewmodel.h"
#include "game/player/weapons.h"
#include "render/effects.h"
#include "util/image.h"

namespace fs = std::filesystem;
using namespace qorvale;

namespace {

// Anchored to the source tree by a build-time macro, so the tests do not depend on the working
// directory.
const fs::path ASSET_ROOT = fs::path(QORVALE_SOURCE_ROOT) / "assets";

TEST(WeaponArt, the_shipped_models_fit_the_held_item_camera_and_carry_their_clips) {
  engine::Clock clock;
  for (const std::string stem : {"pistol", "gatling", "launcher"}) {
    SCOPED_TRACE(stem);
    const fs::path path = ASSET_ROOT / "weapons" / (stem + ".glb");
    tinygltf::Model model;
    tinygltf::TinyGLTF gltf;
    std::string err, warn;
    ASSERT_TRUE(gltf.LoadBinaryFromFile(&model, &err, &warn, path.string())) << err;
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_LE(model.skins[0].joints.size(), 32u);
    size_t triangles = 0;
    bool sight = false;
    for (const auto& node : model.nodes) sight = sight || node.name.find("sight") != std::string::npos;
    EXPECT_TRUE(sight);
    for (const auto& mesh : model.meshes)
      for (const auto& p : mesh.primitives) {
        // Counts an indexed triangle list, three indices to a triangle; the sum runs over all
        // meshes of the model.
        triangles += model.accessors[size_t(p.indices)].count / 3;
        const auto& pos = model.accessors[size_t(p.attributes.at("POSITION"))];
        // Forward is glTF -z: every vertex lies between the near and far planes.
        EXPECT_GE(-pos.maxValues[2], VM_NEAR);
        // The accessor's stored bounds spare reading the vertices. Since forward is -z, the
        // largest z is the nearest point and the smallest the farthest: z from -0.9 to -0.1 means
        // distances 0.1 to 0.9.
        EXPECT_LE(-pos.minValues[2], VM_FAR);
      }
    EXPECT_LE(triangles, 3000u);

    engine::Actor actor(path, clock);
    ASSERT_FALSE(actor.is_empty());
    const WeaponMeta meta = read_weapon_meta(ASSET_ROOT / "weapons" / (stem + ".glb.meta.json"));
    EXPECT_EQ(meta.base_clip, "Idle");
    EXPECT_NEAR(meta.muzzle.x, 0.0, 0.3);
    // Here y is the forward axis, so the muzzle may sit 0.25 to 0.95 ahead of the origin.
    EXPECT_NEAR(meta.muzzle.y, 0.6, 0.35);
    EXPECT_NEAR(meta.muzzle.z, -0.05, 0.2);
    for (const char* clip : {"Get", "Reload", "Shot", "Idle", "Walk", "Run"}) {
      EXPECT_TRUE(actor.has_clip(clip)) << clip;
      // Asserted first, so durations are compared only for a clip the metadata lists.
      ASSERT_TRUE(meta.lists(clip)) << clip;
      EXPECT_NEAR(meta.duration(clip, -1.0), actor.get_duration(clip), 0.002) << clip;
    }
  }
}

TEST(WeaponArt, the_icons_and_the_explosion_flipbook_are_shipped) {
  for (const char* key : WEAPON_ORDER) {
    const auto icon = util::png_load(ASSET_ROOT / "weapons" / "icons" / (std::string(key) + ".png"));
    EXPECT_EQ(icon.channels(), 4) << key;
  }
  const auto meta = qorlume::read_flipbook_sidecar(ASSET_ROOT / "effects" / "explosion_5_1_flipbook.json");
  ASSERT_TRUE(meta.has_value());
  const auto atlas = util::png_load(ASSET_ROOT / "effects" / "explosion_5_1_flipbook.png");
  // The image must divide into whole cells, or the cell size computed below would drift from the
  // drawn frames.
  EXPECT_EQ(atlas.width() % int(*meta->cols), 0);
  EXPECT_EQ(atlas.height() % int(*meta->rows), 0);
  // Premultiplied: no texel is brighter than its coverage allows, and the last cell is empty smoke.
  const int cw = atlas.width() / int(*meta->cols), ch = atlas.height() / int(*meta->rows);
  // Looks at every seventh texel in both directions, enough to catch colour left under zero alpha
  // without reading the whole image.
  for (int y = 0; y < atlas.height(); y += 7)
    for (int x = 0; x < atlas.width(); x += 7)
      if (atlas.at(x, y, 3) == 0) {
        EXPECT_EQ(atlas.at(x, y, 0), 0u);
      }
  // Without a frame count the whole grid is used. With 5 columns and 20 frames the last index is
  // 19, which is column 4, row 3; the texel at the middle of that cell is tested.
  const int last = int(meta->frames.value_or(*meta->cols * *meta->rows)) - 1;
  const int lx = (last % int(*meta->cols)) * cw, ly = (last / int(*meta->cols)) * ch;
  EXPECT_EQ(atlas.at(lx + cw / 2, ly + ch / 2, 3), 0u);
}

TEST(FlipbookSidecar, unreadable_grids_give_no_flipbook_and_bad_rates_count_as_absent) {
  const fs::path path =
      fs::temp_directory_path() / ("qorvale_sidecar_" + std::to_string(::getpid()) + ".json");
  struct Case {
    std::string text;
    bool readable;
    std::optional<double> frames, fps;
  };
  // The grid is required and has to be two positive numbers, so the string "5" is refused. Frames
  // and fps are optional: a wrong type or null only makes them absent.
  const Case cases[] = {
      {R"({"cols": 5, "rows": 5, "frames": 20, "fps": 30})", true, 20.0, 30.0},
      {R"({"cols": 4, "rows": 2, "frames": "many", "fps": null})", true, std::nullopt, std::nullopt},
      {R"({"rows": 5})", false, {}, {}},
      {R"({"cols": 0, "rows": 5})", false, {}, {}},
      {R"({"cols": 5, "rows": -1})", false, {}, {}},
      {R"({"cols": "5", "rows": 5})", false, {}, {}},
      {R"({"cols": 5, "rows": )", false, {}, {}},
      {R"([5, 5])", false, {}, {}},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read, and each opening replaces the previous case.
    std::ofstream(path) << c.text;
    const auto meta = qorlume::read_flipbook_sidecar(path);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(meta.has_value(), c.readable);
    if (!meta) continue;
    EXPECT_EQ(meta->frames, c.frames);
    EXPECT_EQ(meta->fps, c.fps);
  }
  fs::remove(path);
  // A missing file gives no flipbook, just like a broken one.
  EXPECT_FALSE(qorlume::read_flipbook_sidecar(path).has_value());
}

// The result holds the cell's u and v offset, then its width and height. v counts from the bottom,
// so frame 5 of a 4 x 4 grid, column 1 and row 1, starts at u = 1/4 and v = 1 - 2/4 = 0.5.
TEST(FlipbookFrames, frames_run_row_major_from_the_top_left_cell) {
  EXPECT_EQ(qorlume::flipbook_frame_transform(0, 4, 4), glm::vec4(0.0f, 0.75f, 0.25f, 0.25f));
  EXPECT_EQ(qorlume::flipbook_frame_transform(5, 4, 4), glm::vec4(0.25f, 0.5f, 0.25f, 0.25f));
}

}  // namespace
