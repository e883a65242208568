/*
 * Exercises Destruction on a small flat world: bullets that crack and burst blocks, craters,
 * felled trees, and clusters that fall once their support is gone. make() builds it from recording
 * callbacks, so tests compare the world's cells with the remeshed chunks, broken cells, bursts and
 * sounds that were reported. Cells change within the call itself, while debris, falling bodies and
 * fading marks sit in lists that update(dt) advances and empties. SupportTest adds mining, where
 * the cell must become air before the support check runs.
 */
#include "game/player/destruction.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine/core/events.h"
#include "engine/gfx/texture.h"
#include "engine/scene/render_attribs.h"
#include "game/art/flora.h"
#include "game/art/textures.h"
#include "game/player/interact.h"
#include "game/world/blocklookup.h"
#include "game/world/config_flora.h"
#include "game/world/config_player.h"
#include "player_test_fixture.h"
#include "util/image.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

class DestructionTest : public PlayerWorldTest {
 protected:
  // SupportTest inherits this pair, so it runs once for each of the two suites, and the teardown
  // has to leave the statics ready to be filled again. The process id in the folder name keeps
  // test processes that run side by side from deleting each other's files.
  static void SetUpTestSuite() {
    // An empty asset folder: the program's own painted tiles only.
    assets = std::filesystem::temp_directory_path() / ("qorvale_destruction_" + std::to_string(::getpid()));
    std::filesystem::create_directories(assets / "cracks");
    atlas = std::make_unique<AtlasSet>(assets, block_defs());
    // Tiny images are enough, because the tests compare which texture an overlay holds and not its
    // pixels.
    for (int i = 0; i < 5; ++i)
      util::png_save(assets / "cracks" / ("crack_" + std::to_string(i) + ".png"), util::Image(2, 2, 4));
    flora = std::make_shared<const FloraSet>();
  }
  static void TearDownTestSuite() {
    atlas.reset();
    flora.reset();
    std::filesystem::remove_all(assets);
  }

  DestructionPeers peers(bool with_flora = false) {
    DestructionPeers p;
    p.scene_root = scene;
    p.crack_dir = assets / "cracks";
    if (with_flora) p.flora = flora;
    p.camera_pos = [] { return glm::dvec3(8.0, 0.0, 3.0); };
    p.remesh = [this](const DirtySet& keys) { remeshes.push_back(keys); };
    p.block_broken = [this](int x, int y, int z) { broken.push_back({x, y, z}); };
    p.burst = [this](const glm::dvec3& corner, BlockId, int n) { bursts.push_back({corner, n}); };
    p.play_at = [this](const std::string& bank, const glm::dvec3& pos, double, std::array<double, 2>) {
      banks.push_back({bank, pos});
    };
    // Keeps the block id found at the time of the call, which shows whether the claim is dropped
    // before the cell is cleared.
    p.sanctuary_remove = [this](const Cell& c) { unclaimed.push_back({c, id_at(c)}); };
    // Spared cells and scatter depend on the seed, so a fixed one makes a failure repeatable.
    p.seed = 7;
    return p;
  }
  // A second call builds the new object before the old one is destroyed, and references returned
  // earlier dangle from then on. The recording vectors belong to the fixture and are not cleared,
  // so they go on growing across calls.
  Destruction& make(DestructionPeers p) {
    d = std::make_unique<Destruction>(std::move(p), *world, *atlas, nullptr, engine::Material{});
    return *d;
  }
  Destruction& make(bool with_flora = false) { return make(peers(with_flora)); }

  int id_at(const Cell& c) const { return world->block_at(c[0], c[1], c[2]); }
  static int id(const std::string& name) { return block_id(name); }
  // Both corners are included.
  std::set<Cell> air_in(const Cell& lo, const Cell& hi) const {
    std::set<Cell> out;
    for (int x = lo[0]; x <= hi[0]; ++x)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int z = lo[2]; z <= hi[2]; ++z)
          if (id_at({x, y, z}) == AIR) out.insert({x, y, z});
    return out;
  }
  // Simulates at least the given time and overshoots by up to one step, so callers add a margin
  // instead of aiming at an exact moment.
  void run(Destruction& ds, double seconds, double dt = 1.0 / 60.0) {
    for (double t = 0.0; t < seconds; t += dt) ds.update(dt);
  }

  static inline std::filesystem::path assets;
  static inline std::unique_ptr<AtlasSet> atlas;
  static inline std::shared_ptr<const FloraSet> flora;
  engine::NodePath scene{"render"};
  std::unique_ptr<Destruction> d;
  std::vector<DirtySet> remeshes;
  std::vector<Cell> broken;
  struct Burst {
    glm::dvec3 corner;
    int n;
  };
  std::vector<Burst> bursts;
  struct Bank {
    std::string bank;
    glm::dvec3 pos;
  };
  std::vector<Bank> banks;
  struct Unclaim {
    Cell cell;
    int id_then;
  };
  std::vector<Unclaim> unclaimed;
};

TEST_F(DestructionTest, hits_needed_follows_the_hardness_table) {
  // The values fit six hits per unit of hardness, rounded with halves going to the even number and
  // kept within 1 to 12: 0.25 gives 1.5 and so 2, 0.75 gives 4.5 and so 4, 0.05 is raised to 1 and
  // 3.0 stops at 12.
  const std::map<double, int> table{{0.05, 1}, {0.1, 1}, {0.2, 1}, {0.25, 2}, {0.4, 2}, {0.45, 3}, {0.5, 3},
                                    {0.75, 4}, {0.8, 5}, {1.0, 6}, {1.2, 7},  {1.5, 9}, {2.0, 12}, {3.0, 12}};
  int checked = 0;
  for (const Block* b : block_defs()) {
    if (b->liquid || b->hardness < 0.0) {
      EXPECT_FALSE(Destruction::hits_needed(b->bid)) << b->name;
      continue;
    }
    for (const auto& [hardness, hits] : table)
      if (std::abs(b->hardness - hardness) < 1e-9) {
        EXPECT_EQ(Destruction::hits_needed(b->bid), hits) << b->name;
        ++checked;
      }
  }
  // Guards against a table that matches no block and so checks nothing.
  EXPECT_GT(checked, 20);
  EXPECT_FALSE(Destruction::hits_needed(AIR));
  EXPECT_FALSE(Destruction::hits_needed(60000));
  EXPECT_FALSE(Destruction::hits_needed(id("bedrock")));
  EXPECT_FALSE(Destruction::hits_needed(id("water")));
}

TEST_F(DestructionTest, hardness_one_cracks_five_times_and_bursts_on_the_sixth) {
  auto& ds = make();
  put(8, 4, 1, "oak_planks");
  const Cell c{8, 4, 1};
  for (int hit = 1; hit <= 5; ++hit) {
    // The shot travels towards +y and meets the face that looks towards -y; the hit point's y of
    // 4.0 lies on that face.
    ds.bullet_hit(c, {0, -1, 0}, {8.5, 4.0, 1.5}, {0, 1, 0});
    ASSERT_EQ(ds.damage[c], hit);
    ASSERT_EQ(ds._cracks.size(), 1u);
    const auto& overlay = ds.crack_pool[std::size_t(ds._cracks[0].overlay)];
    // The stage is floor(hit / needed * 5). With 6 needed, hits 1 to 5 give 0.83, 1.67, 2.5, 3.33
    // and 4.17, so the stages run from 0 to 4 without a gap.
    EXPECT_EQ(overlay.get_texture(), ds.crack_texs[std::size_t(hit - 1)]) << "stage " << hit - 1;
    EXPECT_FALSE(overlay.is_hidden());
  }
  EXPECT_EQ(id_at(c), id("oak_planks"));
  // Cracks are overlays, so the chunk mesh stays as it is until the block goes.
  EXPECT_TRUE(remeshes.empty());
  ds.bullet_hit(c, {0, -1, 0}, {8.5, 4.0, 1.5}, {0, 1, 0});
  EXPECT_EQ(id_at(c), AIR);
  EXPECT_FALSE(ds.damage.contains(c));
  EXPECT_TRUE(ds._cracks.empty()) << "the overlay goes with its block";
  EXPECT_TRUE(ds.decals.empty()) << "its marks go at once";
  EXPECT_EQ(ds.debris_live.size(), 8u);
  ASSERT_EQ(remeshes.size(), 1u);
  EXPECT_TRUE(remeshes[0].contains(ChunkKey{0, 0}));
  EXPECT_EQ(broken, (std::vector<Cell>{c}));
  // Debris flies back toward the shooter.
  double vy = 0.0;
  for (const auto& deb : ds.debris_live) vy += deb.vel.y;
  EXPECT_LT(vy / 8.0, -1.0);
}

TEST_F(DestructionTest, bullets_on_air_bedrock_and_water) {
  auto& ds = make();
  ds.bullet_hit({8, 4, 3}, {0, -1, 0}, {8.5, 4.0, 3.5}, {0, 1, 0});
  EXPECT_TRUE(ds.decals.empty());
  put(8, 4, 1, "bedrock");
  ds.bullet_hit({8, 4, 1}, {0, -1, 0}, {8.5, 4.0, 1.5}, {0, 1, 0});
  EXPECT_TRUE(ds.damage.empty());
  EXPECT_EQ(ds.decals.size(), 1u) << "bedrock still takes a mark";
  put(9, 4, 1, "water");
  ds.bullet_hit({9, 4, 1}, {0, -1, 0}, {9.5, 4.0, 1.5}, {0, 1, 0});
  EXPECT_TRUE(ds.damage.empty());
  // Still the bedrock's mark alone: water takes none.
  EXPECT_EQ(ds.decals.size(), 1u);
  EXPECT_EQ(id_at({9, 4, 1}), id("water"));
  EXPECT_TRUE(remeshes.empty());
}

TEST_F(DestructionTest, a_shot_plant_falls_as_a_prop_without_mark_or_crack) {
  auto& ds = make(true);
  // Without a template the poppy would go the debris way that the next test covers, and the checks
  // below would not apply.
  ASSERT_TRUE(ds._plant_meshes.contains(BlockId(id("poppy"))));
  put(8, 4, 1, "poppy");
  ds.bullet_hit({8, 4, 1}, {0, -1, 0}, {8.5, 4.0, 1.2}, {0, 1, 0});
  EXPECT_EQ(id_at({8, 4, 1}), AIR);
  EXPECT_EQ(ds.plant_props.size(), 1u);
  EXPECT_TRUE(ds.decals.empty());
  EXPECT_TRUE(ds._cracks.empty());
  EXPECT_TRUE(ds.debris_live.empty()) << "a plant with a model leaves no debris";
  EXPECT_EQ(remeshes.size(), 1u);
  run(ds, PLANT_PROP_LIFE + 0.05);
  EXPECT_TRUE(ds.plant_props.empty());
}

TEST_F(DestructionTest, without_flora_templates_a_plant_falls_without_a_prop) {
  auto& ds = make(false);
  put(9, 4, 1, "poppy");
  ds.bullet_hit({9, 4, 1}, {0, -1, 0}, {9.5, 4.0, 1.2}, {0, 1, 0});
  EXPECT_EQ(id_at({9, 4, 1}), AIR);
  EXPECT_TRUE(ds.plant_props.empty());
  // A plant leaves a single piece, against the 8 of a burst block.
  EXPECT_EQ(ds.debris_live.size(), 1u);
  // A mesh tree without templates still loses its whole column.
  fill(4, 4, 1, 4, 4, 3, "tree_oak");
  DirtySet dirty;
  EXPECT_EQ(ds.fell_mesh_tree({4, 4, 2}, BlockId(id("tree_oak")), std::nullopt, dirty).size(), 3u);
  EXPECT_TRUE(ds.tree_fells.empty());
}

TEST_F(DestructionTest, sprite_style_drops_a_flat_lily_square) {
  auto& ds = make(true);
  const FloraStyle before = FLORA_STYLE.load();
  FLORA_STYLE = FloraStyle::sprite;
  const BlockId lily = BlockId(id("water_lily"));
  ds.drop_plant({8, 4, 1}, lily);
  // The style is global, so it is put back before the first ASSERT, which would leave the function
  // early on failure and pass the sprite style on to later tests.
  FLORA_STYLE = before;
  ASSERT_EQ(ds.plant_props.size(), 1u);
  EXPECT_EQ(ds.plant_props[0].node.get_name(), "plantcard_" + std::to_string(lily));
}

TEST_F(DestructionTest, launcher_pattern_on_flat_ground_spares_ring_cells) {
  // Over many seeds: at most 14 cells, always the centre and the cell below it, a spared edge
  // keeps the cell behind it, and both spared corners and spared edges occur.
  bool corner_seen = false, edge_seen = false;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    // Refills what the previous seed's crater removed, so the seeds start from the same ground.
    fill(5, 5, 1, 11, 11, 4, "dirt");
    auto p = peers();
    p.seed = seed;
    auto& ds = make(p);
    ds.crater({8.5, 8.5, 5.0}, Cell{8, 8, 4}, Cell{0, 0, 1});
    const auto gone = air_in({5, 5, 1}, {11, 11, 4});
    // The full pattern is a 3 by 3 layer and a cross of 5 one cell deeper: 9 + 5 = 14.
    ASSERT_LE(gone.size(), 14u);
    ASSERT_GE(gone.size(), 10u);
    EXPECT_TRUE(gone.contains({8, 8, 4}) && gone.contains({8, 8, 3}));
    for (const Cell& c : gone) {
      EXPECT_TRUE(std::abs(c[0] - 8) <= 1 && std::abs(c[1] - 8) <= 1 && c[2] >= 3);
      if (c[2] == 3) {
        EXPECT_LE(std::abs(c[0] - 8) + std::abs(c[1] - 8), 1);
      }
    }
    for (int du = -1; du <= 1; ++du)
      for (int dv = -1; dv <= 1; ++dv) {
        if (gone.contains({8 + du, 8 + dv, 4})) continue;
        if (du != 0 && dv != 0) corner_seen = true;
        // True when exactly one offset is 0, which picks the four edge cells and leaves out the
        // centre and the corners.
        if ((du == 0) != (dv == 0)) {
          edge_seen = true;
          EXPECT_FALSE(gone.contains({8 + du, 8 + dv, 3})) << "a spared edge keeps the cell behind it";
        }
      }
    // The list grows over the loop, so this also proves that a crater asks for one remesh and not
    // one per cell.
    ASSERT_EQ(remeshes.size(), std::size_t(seed));
    EXPECT_EQ(banks.back().bank, "destruction/rubble");
  }
  EXPECT_TRUE(corner_seen);
  EXPECT_TRUE(edge_seen);
}

TEST_F(DestructionTest, air_burst_high_above_the_ground_removes_nothing) {
  auto& ds = make();
  fill(6, 6, 1, 10, 10, 1, "dirt");
  // With no hit cell given, the burst looks for ground straight below, three cells at most: from z
  // 6 it gets to 3 and carves 3 and 2, while the dirt is at 1.
  ds.crater({8.5, 8.5, 6.5});  // ground top at 2: the anchor stops at 3, the pattern reaches 2
  EXPECT_TRUE(air_in({6, 6, 1}, {10, 10, 1}).empty());
  EXPECT_TRUE(remeshes.empty());
  ds.crater({8.5, 8.5, 5.5});  // four above: the anchor reaches 2, one deeper is the dirt
  EXPECT_FALSE(air_in({6, 6, 1}, {10, 10, 1}).empty());
}

TEST_F(DestructionTest, wall_hit_carves_the_wall_plane) {
  auto& ds = make();
  fill(10, 3, 1, 12, 9, 8, "dirt");
  ds.crater({10.0, 6.5, 4.5}, Cell{10, 6, 4}, Cell{-1, 0, 0});
  const auto gone = air_in({10, 3, 1}, {12, 9, 8});
  EXPECT_TRUE(gone.contains({10, 6, 4}) && gone.contains({11, 6, 4}));
  for (const Cell& c : gone) {
    EXPECT_TRUE(c[0] == 10 || c[0] == 11);
    EXPECT_LE(std::abs(c[1] - 6), 1);
    EXPECT_LE(std::abs(c[2] - 4), 1);
    // The second layer holds just the cross behind the hit, as z 3 does for a hit on the ground;
    // the pattern turns with the face normal.
    if (c[0] == 11) {
      EXPECT_LE(std::abs(c[1] - 6) + std::abs(c[2] - 4), 1);
    }
  }
  EXPECT_GE(gone.size(), 10u);
}

TEST_F(DestructionTest, a_banner_in_a_crater_loses_its_claim_before_it_goes) {
  auto& ds = make();
  fill(6, 6, 1, 10, 10, 1, "dirt");
  put(8, 8, 2, "sanctuary_banner");
  ds.crater({8.5, 8.5, 3.0}, std::nullopt, std::nullopt, 2.0);
  ASSERT_EQ(unclaimed.size(), 1u);
  EXPECT_EQ(unclaimed[0].cell, (Cell{8, 8, 2}));
  EXPECT_EQ(unclaimed[0].id_then, id("sanctuary_banner"));
  EXPECT_EQ(id_at({8, 8, 2}), AIR);
}

TEST_F(DestructionTest, the_sixty_fifth_mark_fades_the_first) {
  auto& ds = make();
  // Bedrock cannot break, so no mark disappears with its block, and 16 x 5 = 80 cells give the 65
  // hits a cell each.
  fill(0, 4, 1, 15, 4, 5, "bedrock");
  for (int i = 0; i < DECAL_MAX + 1; ++i) {
    const int x = i % 16, z = 1 + i / 16;
    ds.bullet_hit({x, 4, z}, {0, -1, 0}, {x + 0.5, 4.0, z + 0.5}, {0, 1, 0});
  }
  ASSERT_EQ(ds.decals.size(), std::size_t(DECAL_MAX));
  ASSERT_EQ(ds._fading.size(), 1u);
  // A copied handle refers to the same node, so it still shows the removal after the entry has
  // left _fading.
  const auto first = ds._fading[0].node;
  EXPECT_EQ(ds.decals.front().cell, (Cell{1, 4, 1}));
  // Half strength after 0.2 s and gone after 0.41 s: the fade lasts 0.4 s.
  ds.update(0.2);
  EXPECT_NEAR(first.get_color_scale().a, 0.5, 0.02);
  ds.update(0.21);
  EXPECT_TRUE(ds._fading.empty());
  EXPECT_TRUE(first.is_empty()) << "removed after its fade";
  // A mark sits on the face and within it.
  for (const auto& m : ds.decals) {
    const glm::vec3 p = m.node.get_pos();
    EXPECT_NEAR(p.y, 4.0 - DECAL_LIFT, 1e-4);
    EXPECT_GT(p.x, float(m.cell[0]) + 0.02f);
    EXPECT_LT(p.x, float(m.cell[0]) + 0.98f);
  }
}

TEST_F(DestructionTest, marks_fade_with_distance_from_the_camera) {
  auto p = peers();
  glm::dvec3 cam{8.5, 0.0, 1.5};
  // Captured by reference, so assigning cam between updates moves the camera.
  p.camera_pos = [&cam] { return cam; };
  auto& ds = make(p);
  put(8, 4, 1, "bedrock");
  ds.bullet_hit({8, 4, 1}, {0, -1, 0}, {8.5, 4.0, 1.5}, {0, 1, 0});
  ds.update(0.01);
  EXPECT_NEAR(ds.decals[0].trans, 1.0, 1e-9) << "full strength within 30 blocks";
  // The mark at y 4 is now 94 blocks away.
  cam = {8.5, -90.0, 1.5};
  ds.update(0.2);
  EXPECT_NEAR(ds.decals[0].trans, 0.0, 1e-9) << "gone beyond 80";
  // The mark textures are premultiplied, so the colour has to be scaled down together with the
  // alpha; otherwise the mark would stay visible.
  EXPECT_NEAR(ds.decals[0].node.get_color_scale().r, 0.0, 1e-6);
}

TEST_F(DestructionTest, thirteen_damaged_blocks_recycle_the_oldest_overlay) {
  auto& ds = make();
  fill(0, 4, 1, 12, 4, 1, "stone");
  for (int x = 0; x <= 12; ++x) ds.bullet_hit({x, 4, 1}, {0, -1, 0}, {x + 0.5, 4.0, 1.5}, {0, 1, 0});
  ASSERT_EQ(ds._cracks.size(), std::size_t(CRACK_POOL));
  EXPECT_EQ(ds._cracks.front().cell, (Cell{1, 4, 1}));
  EXPECT_EQ(ds.damage[(Cell{0, 4, 1})], 1) << "the block keeps its hit count";
  // The first block needs an overlay again for its second hit. It joins at the back, and x 1, by
  // now the oldest, gives up its own.
  ds.bullet_hit({0, 4, 1}, {0, -1, 0}, {0.5, 4.0, 1.5}, {0, 1, 0});
  EXPECT_EQ(ds._cracks.back().cell, (Cell{0, 4, 1}));
  EXPECT_EQ(ds._cracks.front().cell, (Cell{2, 4, 1})) << "the next oldest lost its overlay";
  // The returning overlay shows the stage for 2 hits, taken from the kept count, and does not
  // start over at the first crack.
  const int needed = *Destruction::hits_needed(id("stone"));
  const int stage = std::min(4, int(std::floor(2.0 / needed * 5.0)));
  EXPECT_EQ(ds.crack_pool[std::size_t(ds._cracks.back().overlay)].get_texture(),
            ds.crack_texs[std::size_t(stage)]);
}

TEST_F(DestructionTest, more_than_the_pool_of_debris_takes_over_the_oldest_slots) {
  auto& ds = make();
  ds.spawn_debris({8.5, 8.5, 20.5}, BlockId(id("stone")), DEBRIS_POOL + 10);
  // Pieces whose slot was taken over stay listed until the next update.
  EXPECT_EQ(ds.debris_live.size(), std::size_t(DEBRIS_POOL + 10));
  EXPECT_EQ(ds._next, 10);
  // Slot 0 served the first piece and then the one after the pool wrapped, so its generation is 2.
  // An entry with an older number is stale and has to be dropped, or two pieces would steer one
  // node.
  EXPECT_EQ(ds._slot_gen[0], 2u);
  ds.update(0.01);
  EXPECT_EQ(ds.debris_live.size(), std::size_t(DEBRIS_POOL));
  for (const auto& deb : ds.debris_live) EXPECT_EQ(deb.gen, ds._slot_gen[std::size_t(deb.slot)]);
}

TEST_F(DestructionTest, debris_bounces_off_a_floor_and_comes_to_rest) {
  struct Case {
    double vz;
    bool bounces;
  };
  for (const Case& k : {Case{-5.0, true}, Case{-1.5, false}}) {
    auto& ds = make();
    ds.spawn_debris({8.5, 8.5, 1.001}, BlockId(id("stone")), 1);
    auto& deb = ds.debris_live[0];
    // Puts the piece 0.001 above the floor at z 1, clear of any scatter from spawning. In one step
    // of 0.001 s even the slow case moves 0.0015 down, so both cases meet the floor at once.
    ds.debris_pool[std::size_t(deb.slot)].set_pos(8.5f, 8.5f, 1.001f);
    deb.vel = {1.0, 0.0, k.vz};
    const double dt = 0.001;
    ds.update(dt);
    // Gravity is added before the contact test, so the bounce works on this speed and not on k.vz.
    const double vz = k.vz - GRAVITY * DEBRIS_GRAVITY * dt;
    EXPECT_NEAR(ds.debris_live[0].vel.z, k.bounces ? -DEBRIS_BOUNCE * vz : 0.0, 1e-9) << k.vz;
    EXPECT_NEAR(ds.debris_live[0].vel.x, k.bounces ? 0.55 : 0.0, 1e-9);
    EXPECT_NEAR(ds.debris_pool[std::size_t(deb.slot)].get_pos().z, 1.001f, 1e-6) << "stays where it is";
  }
}

TEST_F(DestructionTest, a_burst_log_fells_its_tree_within_the_search_bounds) {
  auto& ds = make();
  fill(4, 4, 1, 4, 4, 6, "oak_log");
  fill(4, 4, 7, 10, 4, 7, "oak_leaves");  // reaches 6 cells sideways
  // Stone holds up what the felling leaves, so nothing else collapses.
  fill(10, 4, 1, 10, 4, 6, "stone");
  fill(4, 5, 1, 4, 5, 47, "stone");
  put(4, 4, 47, "oak_leaves");
  fill(4, 4, 8, 4, 4, 46, "oak_log");  // 41 cells above the cut at the top
  ds.explode_block({4, 4, 2}, BlockId(id("oak_log")));
  EXPECT_EQ(id_at({4, 4, 1}), id("oak_log")) << "logs below the cut stay";
  EXPECT_EQ(id_at({4, 4, 3}), AIR);
  EXPECT_EQ(id_at({9, 4, 7}), AIR);
  EXPECT_EQ(id_at({10, 4, 7}), id("oak_leaves")) << "beyond the reach of 5";
  EXPECT_EQ(id_at({4, 4, 42}), AIR);
  EXPECT_EQ(id_at({4, 4, 43}), id("oak_log")) << "more than 40 above the cut";
  ASSERT_EQ(ds.fells.size(), 1u);
  EXPECT_EQ(ds.fells[0].root.get_name(), "felled_tree");
  // Logs at z 3 to 6 make 4, leaves at x 4 to 9 make 6, and logs at z 8 to 42 make 35. The cut log
  // itself burst and is not among them.
  EXPECT_EQ(ds.fells[0].parts.size(), 4u + 6u + 35u);
  EXPECT_EQ(banks[0].bank, "destruction/timber_crack");
  run(ds, FELL_SECONDS + 0.05);
  EXPECT_TRUE(ds.fells.empty());
  EXPECT_EQ(banks.back().bank, "destruction/timber_crash");

  // The search stops at 144 cells; a log with no tree above fells nothing.
  fill(0, 10, 1, 4, 14, 1, "stone");
  fill(0, 10, 2, 4, 14, 11, "oak_leaves");
  put(2, 12, 1, "oak_log");
  ds.explode_block({2, 12, 1}, BlockId(id("oak_log")));
  // The canopy has 5 x 5 x 10 = 250 leaves, more than the limit, and the stone base carries the
  // remainder, so the air cells are exactly those the search took.
  EXPECT_EQ(air_in({0, 10, 2}, {4, 14, 11}).size(), std::size_t(TREE_FELL_MAX));
  put(12, 12, 1, "oak_log");
  // The tree felled just before is still falling, so the count is compared with this and not with
  // 0.
  const auto rigs = ds.fells.size();
  ds.explode_block({12, 12, 1}, BlockId(id("oak_log")));
  EXPECT_EQ(ds.fells.size(), rigs);
}

TEST_F(DestructionTest, a_mesh_tree_column_goes_whole_from_any_cell) {
  const BlockId oak = BlockId(id("tree_oak"));
  for (int cut = 1; cut <= 3; ++cut) {
    auto& ds = make(true);
    fill(8, 8, 1, 8, 8, 3, "tree_oak");
    put(8, 8, 4, "stone");
    DirtySet dirty;
    const auto removed = ds.fell_mesh_tree({8, 8, cut}, oak, glm::dvec3(1.0, 0.0, 0.0), dirty);
    EXPECT_EQ(removed, (std::vector<Cell>{{8, 8, 1}, {8, 8, 2}, {8, 8, 3}})) << "cut at " << cut;
    EXPECT_EQ(id_at({8, 8, 4}), id("stone"));
    ASSERT_EQ(ds.tree_fells.size(), 1u);
    const auto& prop = ds.tree_fells[0];
    // The prop stands at the foot of the column whichever cell was cut.
    EXPECT_EQ(prop.root.get_pos(), glm::vec3(8.5f, 8.5f, 1.0f));
    // Heading 0 points towards +y, so a fall towards +x is a turn of -90 degrees.
    EXPECT_NEAR(prop.root.get_hpr().x, -90.0f, 1e-3) << "falls toward +x";
    run(ds, FELL_SECONDS + 0.3);
    // The fallen tree lies for a moment after the crash, so it is looked at once before its
    // removal and once after.
    EXPECT_TRUE(ds.tree_fells[0].crashed);
    run(ds, 0.35);
    EXPECT_TRUE(ds.tree_fells.empty()) << "gone 1.95 s after the cut";
  }
}

TEST_F(DestructionTest, crash_cells_use_the_floor_at_negative_coordinates) {
  auto& ds = make(true);
  fill(-3, -3, 1, -3, -3, 2, "tree_oak");
  DirtySet dirty;
  ds.fell_mesh_tree({-3, -3, 1}, BlockId(id("tree_oak")), glm::dvec3(0.0, 1.0, 0.0), dirty);
  run(ds, FELL_SECONDS + 0.02);
  ASSERT_FALSE(bursts.empty());
  // The tree's centre is at -2.5: the floor gives cell -3, where truncation would give -2.
  EXPECT_EQ(bursts.back().corner, glm::dvec3(-3.0, -3.0, 1.0));
  EXPECT_EQ(bursts.back().n, 10);

  fill(-5, -5, 1, -5, -5, 4, "oak_log");
  ds.explode_block({-5, -5, 1}, BlockId(id("oak_log")), glm::dvec3(0.0, 1.0, 0.0));
  ASSERT_EQ(ds.fells.size(), 1u);
  run(ds, FELL_SECONDS + 0.02);
  // Falling north, the parts keep x = -4.5: the crash cell is -5, not the truncated -4.
  ASSERT_EQ(banks.back().bank, "destruction/timber_crash");
  EXPECT_EQ(banks.back().pos.x, -5.0);
  // How far the crash lies to the north depends on the fall, so only its being a whole cell corner
  // is checked.
  EXPECT_EQ(banks.back().pos.y, std::floor(banks.back().pos.y));
}

class SupportTest : public DestructionTest {
 protected:
  // Mines a cell as the interaction system does: air, then the support check.
  void mine(Destruction& ds, const Cell& c) {
    // The set returned here is handed on to check_support, so the mined cell and whatever falls
    // after it share one DirtySet.
    DirtySet dirty = world->set_block(c[0], c[1], c[2], AIR);
    ds.forget_cell(c);
    ds.check_support({c}, dirty);
  }
};

TEST_F(SupportTest, a_slab_on_its_only_pillar_falls_by_its_smallest_free_fall) {
  struct Case {
    Cell lo, hi;  // the slab at z 5 over the pillar at (7, 7)
    bool falls;
  };
  // 10 x 12 = 120 cells fall; 11 x 11 = 121 stay; a beam reaching 11 cells out stays.
  for (const Case& k : {Case{{3, 2, 5}, {12, 13, 5}, true}, Case{{2, 2, 5}, {12, 12, 5}, false},
                        Case{{7, 7, 5}, {18, 7, 5}, false}}) {
    // The cases share one world, so the slab and stump of the case before must be cleared first.
    fill(-5, -5, 1, 20, 20, 10, "air");
    auto& ds = make();
    fill(7, 7, 1, 7, 7, 4, "stone");
    fill(k.lo[0], k.lo[1], 5, k.hi[0], k.hi[1], 5, "stone");
    mine(ds, {7, 7, 4});
    const bool fell = id_at({7, 7, 5}) == AIR;
    EXPECT_EQ(fell, k.falls) << k.hi[0] << " " << k.hi[1];
    if (!k.falls) {
      EXPECT_TRUE(ds.falls.empty());
      continue;
    }
    ASSERT_EQ(ds.falls.size(), 1u);
    EXPECT_EQ(ds.falls[0].parts.size(), 120u);
    // The body falls as one piece. Most of the slab has z 4 down to 1 free below it, but the cube
    // over the stump has only z 4, and the smallest gap wins.
    EXPECT_EQ(ds.falls[0].drop, 1.0) << "the cube over the pillar's stump hangs one cell up";
    EXPECT_EQ(banks.back().bank, "destruction/collapse");
    // A fall from rest over a distance d takes sqrt(2 d / g), here with d = 1; the margin covers
    // the frame steps.
    run(ds, std::sqrt(2.0 / GRAVITY) + 0.05);
    EXPECT_TRUE(ds.falls.empty()) << "shattered where it landed";
    EXPECT_FALSE(ds.debris_live.empty());
  }
}

TEST_F(SupportTest, free_fall_is_the_smallest_gap_below_the_body) {
  auto& ds = make();
  fill(3, 3, 1, 3, 3, 6, "stone");
  fill(4, 3, 6, 6, 3, 6, "stone");
  // This row sits below the arm, leaving z 2 to 5 free: a drop of 4, where bare ground would give
  // 5.
  fill(4, 3, 1, 6, 3, 1, "stone");
  mine(ds, {3, 3, 6});
  ASSERT_EQ(ds.falls.size(), 1u);
  EXPECT_EQ(ds.falls[0].drop, 4.0);
}

TEST_F(SupportTest, a_keel_or_the_depth_floor_holds_a_cluster_up) {
  {
    auto& ds = make();
    fill(3, 3, 1, 3, 3, 4, "stone");
    fill(3, 3, 5, 6, 6, 5, "stone");
    put(6, 6, 5, "keel");
    // Without the pillar's top the slab has no path to the ground, so the keel in its far corner
    // is all that holds it.
    mine(ds, {3, 3, 4});
    EXPECT_EQ(id_at({3, 3, 5}), id("stone"));
    EXPECT_TRUE(ds.falls.empty());
  }
  // A hanging arm whose only path dips to 14 below the removed cell counts as grounded; one
  // cell shallower it falls.
  struct Case {
    int bottom;
    bool falls;
  };
  for (const Case& k : {Case{6, false}, Case{7, true}}) {
    fill(-5, -5, 1, 20, 20, 30, "air");
    auto& ds = make();
    fill(3, 3, 1, 3, 3, 19, "stone");
    put(3, 3, 20, "stone");
    fill(3, 3, 21, 6, 3, 21, "stone");
    // The arm ends in mid-air at this height. With z 20 removed, 20 - 6 = 14 reaches the depth
    // floor and 20 - 7 = 13 does not.
    fill(6, 3, k.bottom, 6, 3, 20, "stone");
    mine(ds, {3, 3, 20});
    EXPECT_EQ(id_at({4, 3, 21}) == AIR, k.falls) << k.bottom;
  }
}

TEST_F(SupportTest, door_halves_and_fixtures_pop) {
  auto& ds = make();
  // Removing the sill pops both halves.
  fill(2, 2, 1, 2, 2, 1, "stone");
  fill(2, 2, 2, 2, 2, 3, "door_wood");
  mine(ds, {2, 2, 1});
  EXPECT_EQ(id_at({2, 2, 2}), AIR);
  EXPECT_EQ(id_at({2, 2, 3}), AIR);
  EXPECT_TRUE(ds.debris_live.empty()) << "popped doors leave no debris";
  // Removing the top half pops the base.
  fill(5, 2, 1, 5, 2, 2, "door_wood");
  mine(ds, {5, 2, 2});
  EXPECT_EQ(id_at({5, 2, 1}), AIR);
  // A top half on its base survives a removal beside it.
  fill(8, 2, 1, 8, 2, 2, "door_wood");
  put(9, 2, 2, "stone");
  mine(ds, {9, 2, 2});
  EXPECT_EQ(id_at({8, 2, 2}), id("door_wood"));
  EXPECT_EQ(id_at({8, 2, 1}), id("door_wood"));

  // A sconce with another wall beside it stays; a bell losing its ceiling pops.
  put(12, 2, 2, "stone");
  put(12, 4, 2, "stone");
  put(12, 3, 2, "wall_sconce");
  mine(ds, {12, 2, 2});
  EXPECT_EQ(id_at({12, 3, 2}), id("wall_sconce"));
  mine(ds, {12, 4, 2});
  EXPECT_EQ(id_at({12, 3, 2}), AIR);
  put(14, 2, 4, "stone");
  fill(14, 2, 1, 14, 2, 3, "stone");
  put(15, 2, 4, "stone");
  put(15, 2, 3, "bell");
  // The pillar at x 14 still touches the bell's side, but a bell hangs from the block above it,
  // unlike a sconce, which any wall beside it holds.
  mine(ds, {15, 2, 4});
  EXPECT_EQ(id_at({15, 2, 3}), AIR);
}

TEST_F(SupportTest, a_plant_on_a_falling_cluster_drops_and_a_tree_inside_is_felled) {
  auto& ds = make(true);
  fill(3, 3, 1, 3, 3, 4, "stone");
  fill(3, 3, 5, 5, 5, 5, "dirt");
  put(5, 5, 6, "poppy");
  put(4, 5, 6, "tree_oak");
  put(4, 5, 7, "tree_oak");
  mine(ds, {3, 3, 4});
  EXPECT_EQ(id_at({5, 5, 6}), AIR);
  EXPECT_EQ(ds.plant_props.size(), 1u);
  EXPECT_EQ(id_at({4, 5, 7}), AIR);
  EXPECT_EQ(ds.tree_fells.size(), 1u) << "the tree falls whole, not among the cubes";
  ASSERT_EQ(ds.falls.size(), 1u);
  // The 3 by 3 dirt cells alone; neither the poppy nor the two tree cells are counted as cubes.
  EXPECT_EQ(ds.falls[0].parts.size(), 9u);
}

TEST_F(SupportTest, mining_drops_an_unsupported_slab_and_fells_a_trunk_forward) {
  auto& ds = make(true);
  fill(7, 7, 1, 7, 7, 5, "stone");
  fill(5, 5, 6, 9, 9, 6, "stone");
  fill(12, 7, 1, 12, 7, 3, "tree_oak");
  auto player = make_player({7.5, 3.5, 1.0});
  player->mouse_captured = true;
  engine::Messenger messenger;
  // camera_ray reads both by reference when called, so new values aim the same Interact at the
  // next target. This ray meets the pillar's face at about z 3.4, in cell z 3.
  glm::dvec3 cam{7.5, 3.5, 2.62}, at{7.5, 7.5, 3.5};
  InteractPeers ip;
  ip.messenger = &messenger;
  ip.camera_ray = [&] { return std::pair{cam, glm::normalize(at - cam)}; };
  ip.destruction = &ds;
  Interact in(std::move(ip), *world, *player);
  auto mine_until_air = [&](const Cell& c) {
    messenger.send("mouse1");
    // Holds the button for at most 200 steps, or 10 s, so a cell that never breaks fails the
    // checks below instead of hanging the test.
    for (int i = 0; i < 200 && id_at(c) != AIR; ++i) in.update(0.05);
    messenger.send("mouse1-up");
    // One more update after the release lets the interaction see the button up before the next
    // target.
    in.update(0.05);
  };
  mine_until_air({7, 7, 3});
  EXPECT_EQ(id_at({7, 7, 2}), id("stone")) << "the stump stays";
  EXPECT_EQ(id_at({7, 7, 4}), AIR);
  EXPECT_EQ(id_at({5, 5, 6}), AIR);
  ASSERT_EQ(ds.falls.size(), 1u);
  // Two pillar cells at z 4 and 5 and the 5 x 5 slab make 27.
  EXPECT_EQ(ds.falls[0].parts.size(), 27u) << "the pillar's rest and the slab as one body";

  cam = {12.5, 3.5, 2.62};
  at = {12.5, 7.5, 2.5};
  // The cut is in the middle of the trunk, yet the cell below it goes as well.
  mine_until_air({12, 7, 2});
  EXPECT_TRUE(air_in({12, 7, 1}, {12, 7, 3}).size() == 3u);
  ASSERT_EQ(ds.tree_fells.size(), 1u);
  EXPECT_NEAR(ds.tree_fells[0].root.get_hpr().x, 0.0f, 1e-3) << "falls along the camera's forward";
}

TEST_F(DestructionTest, cells_outside_the_resident_world_change_nothing) {
  auto& ds = make();
  // Chunks beyond the fixture's square are not resident: they read as air, writes do nothing.
  ds.bullet_hit({100, 100, 1}, {0, 0, 1}, {100.5, 100.5, 2.0}, {0, 0, -1});
  ds.explode_block({100, 100, 1}, BlockId(id("stone")));
  ds.crater({100.5, 100.5, 2.0}, Cell{100, 100, 1}, Cell{0, 0, 1});
  ds.crater({100.5, 100.5, 2.0}, Cell{100, 100, 1}, Cell{0, 0, 1}, 4.0);
  // The column here is resident, but the heights lie below and above the world.
  ds.bullet_hit({8, 8, -3}, {0, 0, 1}, {8.5, 8.5, -2.0}, {0, 0, -1});
  ds.bullet_hit({8, 8, WORLD_H + 2}, {0, 0, 1}, {8.5, 8.5, WORLD_H + 3.0}, {0, 0, -1});
  DirtySet dirty;
  EXPECT_FALSE(ds._clear_cell({100, 100, 1}, BlockId(id("stone")), dirty));
  EXPECT_TRUE(dirty.empty());
  // A remesh request with an empty set is harmless; a chunk listed in one would mean that a cell
  // changed.
  EXPECT_TRUE(remeshes.empty() ||
              std::all_of(remeshes.begin(), remeshes.end(), [](const DirtySet& k) { return k.empty(); }));
  EXPECT_TRUE(ds.debris_live.empty());
  EXPECT_TRUE(broken.empty());
  EXPECT_TRUE(ds.damage.empty());
}

TEST_F(DestructionTest, pock_maps_are_premultiplied_darkening_discs) {
  const auto a = Destruction::_pock_tex(0), b = Destruction::_pock_tex(1);
  ASSERT_TRUE(a && b);
  const auto& px = a->ram_image();
  ASSERT_EQ(px.size(), std::size_t(POCK_SIZE * POCK_SIZE * 4));
  EXPECT_EQ(px[3], 0) << "a corner is uncovered";
  // Four bytes per pixel in rows of POCK_SIZE, so this is the first byte of the middle pixel and
  // its coverage is three further on.
  const std::size_t centre = std::size_t((POCK_SIZE / 2 * POCK_SIZE + POCK_SIZE / 2) * 4);
  EXPECT_GT(px[centre + 3], 200);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], px[i + 1]);
    ASSERT_EQ(px[i], px[i + 2]);
    ASSERT_LE(px[i], px[i + 3]) << "premultiplied: the shade never exceeds the coverage";
  }
  EXPECT_NE(px, b->ram_image()) << "each variant has its own rim";
}

TEST_F(DestructionTest, cleanup_removes_everything_it_drew) {
  auto& ds = make(true);
  fill(4, 4, 1, 4, 4, 4, "oak_log");
  // The lowest log is the one that bursts, so the three above it form a felled tree and debris
  // flies: cleanup() finds both kinds still alive.
  ds.explode_block({4, 4, 1}, BlockId(id("oak_log")));
  ASSERT_FALSE(ds.fells.empty());
  ds.cleanup();
  EXPECT_TRUE(ds.fells.empty());
  EXPECT_TRUE(ds.debris_live.empty());
  EXPECT_TRUE(ds.fx_root.is_empty());
  // Counted at the scene root, so a node attached beside fx_root and left behind would show up
  // too.
  EXPECT_EQ(scene.get_num_children(), 0);
}

}  // namespace
