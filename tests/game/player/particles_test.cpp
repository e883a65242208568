/*
 * Drives a Particles object by hand, calling burst and update with chosen time steps and then
 * reading its pool, live list and next_card directly. The tests share one AtlasSet, built once for
 * the suite, while each test makes its own Particles from peers(), with a fixed seed.
 */
#include "game/player/particles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "game/art/textures.h"
#include "game/world/blocks.h"

using namespace qorvale;

namespace {

class ParticlesTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running side by side from deleting each
  // other's folder.
  static void SetUpTestSuite() {
    // An empty asset folder: only the program's own painted tiles.
    empty = std::filesystem::temp_directory_path() / ("qorvale_particles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    atlas = std::make_unique<AtlasSet>(empty, block_defs());
  }
  static void TearDownTestSuite() {
    atlas.reset();
    std::filesystem::remove_all(empty);
  }

  ParticlePeers peers() {
    ParticlePeers p;
    p.scene_root = scene;
    p.seed = 42;
    return p;
  }

  static inline std::filesystem::path empty;
  static inline std::unique_ptr<AtlasSet> atlas;
  engine::NodePath scene{"render"};
};

TEST_F(ParticlesTest, nine_bursts_take_over_the_oldest_cards) {
  Particles p(peers(), *atlas, nullptr);
  ASSERT_EQ(p.pool.size(), 140u);
  // Nine bursts leave 144 chips, 16 each, for 140 cards, so the hand-out wraps and next_card ends
  // at 144 - 140 = 4.
  for (int i = 0; i < 9; ++i) p.burst({i, 0, 10}, block_id("stone"));
  EXPECT_EQ(p.live.size(), 144u);
  EXPECT_EQ(p.next_card, 4);
  // Cards 0..3 now carry chips 140..143, the newest burst's last four.
  const auto newest = p.live.back();
  EXPECT_EQ(newest.card, 3);
  const glm::vec3 before = p.pool[3].get_pos();
  const double dt = 0.01;
  p.update(dt);
  EXPECT_EQ(p.live.size(), 140u) << "the four stale chips are dropped";
  // Gravity is applied before the move, so the expected velocity already includes this step's loss
  // of 28.0 * 0.55 * 0.01 = 0.154.
  const glm::dvec3 v{newest.vel.x, newest.vel.y, newest.vel.z - 28.0 * 0.55 * dt};
  const glm::vec3 moved = p.pool[3].get_pos() - before;
  EXPECT_NEAR(moved.x, v.x * dt, 1e-5) << "moved once, by its newest chip";
  EXPECT_NEAR(moved.z, v.z * dt, 1e-5);
}

TEST_F(ParticlesTest, unknown_id_shows_nothing_and_chips_expire) {
  Particles p(peers(), *atlas, nullptr);
  p.burst({0, 0, 0}, MAX_ID + 100);
  EXPECT_TRUE(p.live.empty());
  EXPECT_EQ(p.next_card, 0);

  p.burst({0, 0, 0}, block_id("dirt"));
  for (const auto& c : p.live) {
    EXPECT_GE(c.life, 0.45);
    EXPECT_LE(c.life, 0.85);
    EXPECT_FALSE(p.pool[c.card].is_hidden());
  }
  // 86 steps of 0.01 make 0.86 s, just past the longest life of 0.85.
  for (int i = 0; i < 86; ++i) p.update(0.01);
  EXPECT_TRUE(p.live.empty());
  for (const auto& card : p.pool) EXPECT_TRUE(card.is_hidden());
}

TEST_F(ParticlesTest, a_chip_thrown_up_at_top_speed_rises_about_0_69) {
  Particles p(peers(), *atlas, nullptr);
  p.burst({0, 0, 0}, block_id("dirt"), 1);
  ASSERT_EQ(p.live.size(), 1u);
  p.live[0].vel = {0.0, 0.0, 4.6};
  p.live[0].life = 0.85;
  const float z0 = p.pool[0].get_pos().z;
  float top = z0;
  for (int i = 0; i < 800; ++i) {
    p.update(0.001);
    if (!p.live.empty()) top = std::max(top, p.pool[0].get_pos().z);
  }
  // Peak height is v² / 2g with g = 28.0 * 0.55 = 15.4, giving 21.16 / 30.8 = 0.687. The chip
  // peaks after about 0.3 s, well inside the 0.8 s simulated.
  EXPECT_NEAR(top - z0, 4.6 * 4.6 / (2 * 15.4), 0.01);
}

TEST_F(ParticlesTest, cleanup_removes_the_root_with_every_card) {
  Particles p(peers(), *atlas, nullptr);
  // Copied before cleanup, so the later check does not depend on what the pool still holds.
  const auto card = p.pool[0];
  p.cleanup();
  EXPECT_TRUE(p.root.is_empty());
  EXPECT_TRUE(card.is_empty());
  p.burst({0, 0, 0}, block_id("dirt"));  // after clean-up: harmless
  EXPECT_TRUE(p.live.empty());
}

}  // namespace
