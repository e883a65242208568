/*
 * Drives the rain and snow effect frame by frame and checks its per-drop arrays, its scene node
 * and its vertex data. The tests build the effect through a rig that supplies the scene root, a
 * random source and a replaceable lookup for a column's highest solid block. Successive updates
 * matter, because the pool of 320 drops fills by at most 12 a frame and drops live on between
 * frames.
 */
#include "game/env/precip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/scene/geom.h"

using namespace qorvale;

namespace {

const glm::vec3 CAM(100.0f, -40.0f, 150.0f);

// The lookup handed to the effect captures this rig's address, so the rig must outlive the effect
// and must not move.
struct PrecipRig {
  engine::NodePath scene{"render"};
  TerrainRng rng{5};
  std::function<std::optional<int>(int, int)> roof;  // empty: no chunk resident anywhere

  PrecipFX make() {
    PrecipPeers p;
    p.scene_root = scene;
    p.highest_solid = [this](int x, int y) { return roof ? roof(x, y) : std::nullopt; };
    return PrecipFX(std::move(p), rng);
  }
};

TEST(Precip, starts_hidden_with_one_vertex_block_of_four_rows_a_drop) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  EXPECT_TRUE(fx.node.is_hidden());
  EXPECT_EQ(fx.active_count(), 0);
  EXPECT_EQ(fx.vdata->num_rows(), 4u * 320u);
  EXPECT_EQ(fx.vdata->usage, engine::UsageHint::dynamic_draw);
  EXPECT_TRUE(fx.vdata->keep_ram);
  for (const float o : fx.sway_offset) {
    EXPECT_GE(o, 0.0f);
    EXPECT_LT(o, 6.2832f);
  }
}

TEST(Precip, a_trace_of_rain_stays_hidden_and_a_little_more_aims_at_six_drops) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  // A strength of 0.01 would come to 3 drops out of 320, yet nothing shows, while 0.02 gives 320 *
  // 0.02 = 6.4, cut to 6.
  fx.update(0.016, 0.01, false, CAM, 0.0);
  EXPECT_TRUE(fx.node.is_hidden());
  EXPECT_EQ(fx.active_count(), 0);
  for (int i = 0; i < 5; ++i) fx.update(0.016, 0.02, false, CAM, 0.0);
  EXPECT_FALSE(fx.node.is_hidden());
  EXPECT_EQ(fx.active_count(), 6);
  fx.update(0.016, 0.0, false, CAM, 0.0);
  EXPECT_TRUE(fx.node.is_hidden());
  EXPECT_EQ(fx.active_count(), 0) << "the drops go with the effect";
}

TEST(Precip, full_rain_grows_twelve_drops_a_frame_to_the_whole_pool) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  // No drop can land during this test: 29 updates of 0.016 s at the top speed of 26 cover about 12
  // m, and the kill height is 17 m below the lowest spawn. The counts thus show growth alone.
  for (int frame = 1; frame <= 26; ++frame) {
    fx.update(0.016, 1.0, false, CAM, 0.0);
    EXPECT_EQ(fx.active_count(), 12 * frame);
  }
  // From 312 another 12 would make 324, and a strength of 1.5 would ask for 480, but the pool ends
  // at 320.
  fx.update(0.016, 1.5, false, CAM, 0.0);
  EXPECT_EQ(fx.active_count(), 320);
  // Cut back only when more than twenty too many are alive.
  fx.update(0.016, 0.95, false, CAM, 0.0);
  EXPECT_EQ(fx.active_count(), 320) << "want 304: sixteen too many are kept";
  // The target is 280, so 40 are too many and the surplus goes in a single frame.
  fx.update(0.016, 0.875, false, CAM, 0.0);
  EXPECT_EQ(fx.active_count(), 280);
}

TEST(Precip, a_roof_above_the_spawn_height_refuses_the_drop) {
  PrecipRig rig;
  rig.roof = [](int, int) { return 400; };
  PrecipFX fx = rig.make();
  for (int i = 0; i < 30; ++i) fx.update(0.016, 1.0, false, CAM, 0.0);
  EXPECT_EQ(fx.active_count(), 0);
  // Every frame tries the same first twelve idle drops again, and the roof refuses them all.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(fx.position[3 * i + 2], -1000.0f);
}

TEST(Precip, a_drop_dies_at_the_top_face_of_its_columns_highest_block) {
  PrecipRig rig;
  const int top = int(CAM.z) - 4;
  rig.roof = [top](int, int) { return top; };
  PrecipFX fx = rig.make();
  // Four seconds at 19 m/s or more is at least 76 m, while a spawn lies 6 to 14 m above the face
  // at 147, so the drops pass through several lives.
  for (int i = 0; i < 80; ++i) {
    fx.update(0.05, 1.0, false, CAM, 0.0);
    for (int d = 0; d < fx.pool; ++d) {
      if (!fx.active[d]) continue;
      EXPECT_EQ(fx.kill_height[d], float(top + 1));
      EXPECT_GE(fx.position[3 * d + 2], float(top + 1)) << "respawned once below the face";
    }
  }
  EXPECT_EQ(fx.active_count(), 320);
}

TEST(Precip, open_columns_fall_to_fourteen_below_the_camera_at_rain_or_snow_speed) {
  for (const bool snow : {false, true}) {
    PrecipRig rig;
    PrecipFX fx = rig.make();
    // A step of zero seconds leaves the drops where they spawned, so the ranges below are those of
    // the spawn itself.
    fx.update(0.0, 1.0, snow, CAM, 0.0);
    ASSERT_EQ(fx.active_count(), 12);
    for (int d = 0; d < 12; ++d) {
      EXPECT_EQ(fx.kill_height[d], CAM.z - 14.0f);
      EXPECT_GE(fx.speed[d], snow ? 1.6f : 19.0f);
      EXPECT_LE(fx.speed[d], snow ? 3.0f : 26.0f);
      const float r = std::hypot(fx.position[3 * d] - CAM.x, fx.position[3 * d + 1] - CAM.y);
      EXPECT_GE(r, 2.0f - 1e-4f);
      EXPECT_LE(r, 10.0f + 1e-4f);
      EXPECT_GE(fx.position[3 * d + 2], CAM.z + 3.0f);
      EXPECT_LE(fx.position[3 * d + 2], CAM.z + 11.0f);
    }
  }
}

TEST(Precip, a_camera_jump_of_seventeen_metres_respawns_the_drops_left_behind) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  for (int i = 0; i < 30; ++i) fx.update(0.016, 1.0, true, CAM, 0.0);
  ASSERT_EQ(fx.active_count(), 320);
  const glm::vec3 moved = CAM + glm::vec3(17.0f, 0.0f, 0.0f);
  std::vector<int> behind;
  // A drop is left behind when it is more than 16 m off along an axis; the extra 0.05 skips
  // borderline ones that the update's own motion could bring back inside.
  for (int d = 0; d < fx.pool; ++d)
    if (moved.x - fx.position[3 * d] > 16.05f) behind.push_back(d);
  ASSERT_GT(behind.size(), 100u);
  fx.update(0.016, 1.0, true, moved, 0.0);
  EXPECT_EQ(fx.active_count(), 320);
  for (int d = 0; d < fx.pool; ++d) {
    EXPECT_LE(std::abs(fx.position[3 * d] - moved.x), 16.0f);
    EXPECT_LE(std::abs(fx.position[3 * d + 1] - moved.y), 16.0f);
  }
  for (const int d : behind)
    EXPECT_LE(std::hypot(fx.position[3 * d] - moved.x, fx.position[3 * d + 1] - moved.y), 10.01f);
}

TEST(Precip, rain_turning_to_snow_restarts_the_pool_as_flakes) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  for (int i = 0; i < 30; ++i) fx.update(0.016, 1.0, false, CAM, 0.0);
  ASSERT_EQ(fx.active_count(), 320);
  // The same update clears the 320 raindrops and grows the first 12 flakes.
  fx.update(0.016, 1.0, true, CAM, 0.0);
  EXPECT_TRUE(fx.snow);
  EXPECT_EQ(fx.active_count(), 12);
  for (int d = 0; d < 12; ++d) EXPECT_LE(fx.speed[d], 3.0f);
}

TEST(Precip, each_drop_is_a_card_facing_the_camera_with_its_bottom_at_the_drop) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  fx.update(0.0, 0.5, false, CAM, 90.0);  // heading 90: the right vector is +y
  const auto v = fx.vertices();
  ASSERT_EQ(v.size(), 320u * 4u * 7u);
  const auto row = [&](int r) { return v.subspan(std::size_t(r) * 7, 7); };
  const float px = fx.position[0], py = fx.position[1], pz = fx.position[2];
  EXPECT_NEAR(row(0)[0], px, 1e-4);
  EXPECT_NEAR(row(0)[1], py - 0.016f, 1e-4);
  EXPECT_NEAR(row(1)[1], py + 0.016f, 1e-4);
  EXPECT_NEAR(row(0)[2], pz, 1e-4);
  EXPECT_NEAR(row(2)[2], pz + 0.62f, 1e-4);
  EXPECT_NEAR(row(3)[1], py - 0.016f, 1e-4);
  EXPECT_NEAR(row(3)[6], 0.36f * 0.5f, 1e-6);
  EXPECT_NEAR(row(3)[3], 0.62f, 1e-6);
  // An idle drop's card is parked far below the world.
  EXPECT_EQ(row(4 * 300)[2], -1000.0f);
  // The block reaches the vertex data in one write.
  const auto bytes = std::as_const(*fx.vdata).array_bytes(0);
  ASSERT_EQ(bytes.size(), v.size() * 4);
  EXPECT_EQ(std::memcmp(bytes.data(), v.data(), bytes.size()), 0);
}

TEST(Precip, cleanup_removes_the_node) {
  PrecipRig rig;
  PrecipFX fx = rig.make();
  ASSERT_EQ(rig.scene.find("**/precip").is_empty(), false);
  fx.cleanup();
  EXPECT_TRUE(fx.node.is_empty());
  EXPECT_TRUE(rig.scene.find("**/precip").is_empty());
}

}  // namespace
