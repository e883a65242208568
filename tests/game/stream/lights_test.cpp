/*
 * Checks that a LightManager keeps its registry of light-emitting blocks in step with loaded
 * chunks and with placed and broken blocks, and turns that registry into scene lights, light
 * samples and pipeline calls. Emitters enter through register_chunk or block_placed, which mark
 * the light budget dirty; update then binds the point lights to the chunk root and clears the
 * mark. The mode settled at construction decides whether emitters get point lights at all. The
 * tests share a fixture with a world and a small scene, and read the pipeline's side from a log of
 * its hooks.
 */
#include "game/stream/lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/scene/light.h"
#include "game/world/blocklookup.h"
#include "tests/game/world/world_test_fixture.h"

namespace qorvale {
namespace {

using Cell = LightManager::Cell;

// A pipeline that records what the block lights ask of it.
struct PipelineLog {
  // The lambdas capture this, so a log must stay where it was built and outlive any manager using
  // its hooks. The tests declare it before the manager, whose clean-up on destruction can still
  // reach clear_light_budget.
  ChunkPipeline hooks;
  std::vector<std::pair<std::string, float>> irradiance_scales;
  int budgets_bound = 0;
  std::vector<engine::NodePath> budget_lights;
  engine::NodePath budget_root;
  int budget = 0;
  double hysteresis = 0.0;
  std::vector<std::string> budgets_cleared;

  explicit PipelineLog(bool irradiance) {
    // The hook does nothing; that it is set at all is the offer of vertex irradiance, which with
    // baking on separates live mode from dark.
    if (irradiance) hooks.set_vertex_irradiance = [](const engine::NodePath&, bool) {};
    hooks.set_irradiance_scale = [this](const engine::NodePath& n, float s) {
      irradiance_scales.emplace_back(n.get_name(), s);
    };
    hooks.set_light_budget = [this](const engine::NodePath& root, const std::vector<engine::NodePath>& lights,
                                    int b, const engine::NodePath&, double h) {
      ++budgets_bound;
      budget_root = root;
      budget_lights = lights;
      budget = b;
      hysteresis = h;
    };
    hooks.clear_light_budget = [this](const engine::NodePath& root) {
      budgets_cleared.push_back(root.get_name());
    };
  }
};

// Managers are locals of the tests, so they are gone before TearDown releases the world they refer
// to.
class LightsTest : public testing::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world = std::make_unique<World>("w", 1);
  }
  void TearDown() override {
    world.reset();
    WorldTest::TearDown();
  }

  // A floor chunk with the given emitters at local cells, saved and made resident.
  void chunk_with(int cx, int cy, const std::vector<std::pair<std::array<int, 3>, std::string>>& cells) {
    auto chunk = floor_chunk();
    for (const auto& [c, name] : cells) chunk->at(c[0], c[1], c[2]) = block_id(name);
    put_chunk(cx, cy, *chunk);
    world->obtain_blocks(cx, cy);
  }

  engine::NodePath render{"render"};
  // Its name is what the log records when irradiance is scaled or a budget is cleared.
  engine::NodePath chunk_root = render.attach_new_node("qorvale_world");
  engine::NodePath camera = render.attach_new_node("camera");
  std::unique_ptr<World> world;
};

TEST_F(LightsTest, mode_follows_bake_switch_and_pipeline_offer) {
  PipelineLog with(true), without(false);
  struct Case {
    bool bake;
    const ChunkPipeline* pipeline;
    LightMode mode;
  };
  // With baking off the mode is legacy even though the pipeline offers irradiance. With baking on,
  // an unset hook and a null pipeline both fall back to dark.
  for (const Case& c : {Case{false, &with.hooks, LightMode::legacy}, Case{true, &with.hooks, LightMode::live},
                        Case{true, &without.hooks, LightMode::dark}, Case{true, nullptr, LightMode::dark}}) {
    LightManager lights(*world, render, c.pipeline, c.bake);
    EXPECT_EQ(lights.mode(), c.mode) << light_mode_name(c.mode);
    EXPECT_EQ(lights.point_lights_active(), c.mode != LightMode::live);
  }
}

TEST_F(LightsTest, legacy_mode_gives_every_registered_emitter_a_named_point_light) {
  chunk_with(1, -1, {{{2, 3, 5}, "torch"}, {{4, 4, 1}, "glowstone"}});
  LightManager lights(*world, render, nullptr, false);
  lights.register_chunk(1, -1);

  // Chunks are 16 cells wide, so local (2, 3) in chunk (1, -1) becomes 1 * 16 + 2 = 18 and -1 * 16
  // + 3 = -13, while z carries over unchanged.
  const Cell torch{18, -13, 5};
  EXPECT_EQ(lights.chunk_cells(1, -1), (std::vector<Cell>{torch, {20, -12, 1}}));
  ASSERT_TRUE(lights.registered(torch));
  EXPECT_EQ(lights.registered(torch)->bid, block_id("torch"));
  const engine::NodePath np = lights.light_node(torch);
  ASSERT_FALSE(np.is_empty());
  EXPECT_EQ(np.get_name(), "block_light_18_-13_5");
  EXPECT_TRUE(lights.root().is_ancestor_of(np));
  const engine::Light* l = engine::light_of(np);
  const auto glow = *block(block_id("torch"))->light;
  // Red is the block's first glow entry times nine. The square of the fourth entry divides the
  // attenuation term below, so a larger one makes the light fade more slowly.
  EXPECT_FLOAT_EQ(l->color.r, glow[0] * 9.0f);
  EXPECT_FLOAT_EQ(l->color.a, 1.0f);
  EXPECT_FLOAT_EQ(l->attenuation.z, 20.0f / (glow[3] * glow[3]));
  // The light sits at the centre of the cell in x and y, but 0.6 up in z, a tenth above the
  // centre.
  EXPECT_EQ(np.get_pos(), glm::vec3(18.5f, -12.5f, 5.6f));
  EXPECT_TRUE(lights.budget_dirty());
}

TEST_F(LightsTest, live_mode_registers_without_point_lights) {
  chunk_with(0, 0, {{{2, 3, 5}, "torch"}});
  PipelineLog pipe(true);
  LightManager lights(*world, render, &pipe.hooks, true);
  lights.register_chunk(0, 0);
  // The registry fills as in the other modes, since samples are taken from it; only the nodes
  // under the root are left out.
  EXPECT_EQ(lights.registered_count(), 1u);
  EXPECT_TRUE(lights.point_lights().empty());
  EXPECT_EQ(lights.root().get_num_children(), 0);
}

TEST_F(LightsTest, placing_a_torch_registers_it_once_with_a_flickering_light) {
  chunk_with(0, 0, {});
  PipelineLog pipe(false);
  LightManager lights(*world, render, &pipe.hooks, true);  // dark: point lights on
  lights.block_placed(3, 4, 1, block_id("torch"));
  EXPECT_TRUE(lights.budget_dirty());
  ASSERT_EQ(lights.point_lights().size(), 1u);
  EXPECT_EQ(lights.chunk_cells(0, 0), (std::vector<Cell>{{3, 4, 1}}));

  // Clears the mark set by the first placement, so that the checks after the repeated one can show
  // it changed nothing.
  lights.update(0.1, chunk_root, camera);
  EXPECT_FALSE(lights.budget_dirty());
  lights.block_placed(3, 4, 1, block_id("torch"));
  EXPECT_FALSE(lights.budget_dirty());
  EXPECT_EQ(lights.point_lights().size(), 1u);
  EXPECT_EQ(lights.chunk_cells(0, 0).size(), 1u);

  // A torch flickers around its base colour; a glowstone holds still.
  lights.block_placed(6, 6, 1, block_id("glowstone"));
  const engine::Light* torch = engine::light_of(lights.light_node({3, 4, 1}));
  const engine::Light* stone = engine::light_of(lights.light_node({6, 6, 1}));
  // These are copies, because the two pointers show the current colours once update has run.
  const glm::vec4 torch_before = torch->color, stone_before = stone->color;
  lights.update(0.37, chunk_root, camera);
  EXPECT_NE(torch->color.r, torch_before.r);
  // Equal ratios mean the flicker scales the channels by one factor: the brightness moves and the
  // hue holds.
  EXPECT_NEAR(torch->color.r / torch_before.r, torch->color.g / torch_before.g, 1e-5);
  EXPECT_EQ(stone->color, stone_before);

  // Not an emitter: nothing happens.
  lights.update(0.0, chunk_root, camera);
  lights.block_placed(8, 8, 1, block_id("stone"));
  EXPECT_FALSE(lights.budget_dirty());
  EXPECT_FALSE(lights.registered({8, 8, 1}));
}

TEST_F(LightsTest, breaking_removes_only_registered_emitters) {
  chunk_with(0, 0, {{{2, 2, 2}, "torch"}});
  LightManager lights(*world, render, nullptr, false);
  lights.register_chunk(0, 0);

  LightManager other(*world, render, nullptr, false);
  // This manager has registered nothing, so it starts clean and has to stay clean when an unknown
  // cell is broken.
  other.block_broken(5, 5, 5);
  EXPECT_FALSE(other.budget_dirty());

  // The cell must leave the registry, the light nodes and the chunk's cell list together, so the
  // three are checked separately.
  lights.block_broken(2, 2, 2);
  EXPECT_FALSE(lights.registered({2, 2, 2}));
  EXPECT_TRUE(lights.light_node({2, 2, 2}).is_empty());
  EXPECT_TRUE(lights.chunk_cells(0, 0).empty());
}

TEST_F(LightsTest, unregistering_an_unknown_chunk_only_dirties_the_budget) {
  PipelineLog pipe(false);
  LightManager lights(*world, render, &pipe.hooks, true);
  lights.block_placed(3, 3, 3, block_id("torch"));
  lights.update(0.0, chunk_root, camera);
  ASSERT_FALSE(lights.budget_dirty());
  lights.unregister_chunk(7, 7);
  EXPECT_TRUE(lights.budget_dirty());
  EXPECT_EQ(lights.registered_count(), 1u);
}

TEST_F(LightsTest, unregistering_a_chunk_drops_its_emitters_and_lights) {
  chunk_with(0, 0, {{{1, 1, 1}, "torch"}, {{2, 2, 2}, "torch"}});
  LightManager lights(*world, render, nullptr, false);
  lights.register_chunk(0, 0);
  // Two lights must exist first, or the zeros below would also pass after a failed registration.
  ASSERT_EQ(lights.point_lights().size(), 2u);
  lights.unregister_chunk(0, 0);
  EXPECT_EQ(lights.registered_count(), 0u);
  EXPECT_TRUE(lights.point_lights().empty());
  EXPECT_EQ(lights.root().get_num_children(), 0);
}

TEST_F(LightsTest, nearest_emitter_counts_within_fourteen_blocks) {
  LightManager lights(*world, render, nullptr, false);
  // This test stores no chunk: block_placed registers the emitter from the cell and id it is
  // given.
  lights.block_placed(20, 0, 0, block_id("torch"));  // centre (20.5, 0.5, 0.5)
  // 20.5 - 5.5 = 15 is out of reach, while 20.5 - 6.5 = 14 lies on the limit and still counts.
  EXPECT_FALSE(lights.nearest_torch_dist({5.5, 0.5, 0.5}));
  ASSERT_TRUE(lights.nearest_torch_dist({6.5, 0.5, 0.5}));
  EXPECT_DOUBLE_EQ(*lights.nearest_torch_dist({6.5, 0.5, 0.5}), 14.0);
  lights.block_placed(10, 0, 0, block_id("torch"));
  EXPECT_DOUBLE_EQ(*lights.nearest_torch_dist({6.5, 0.5, 0.5}), 4.0);
}

TEST_F(LightsTest, sample_walk_floors_negative_positions) {
  LightManager lights(*world, render, nullptr, false);
  // Chunk -2 is within reach of x = -2.5 (14 blocks to the cell centre -16.5), but only a
  // walk that floors the position visits it.
  lights.block_placed(-17, 3, 10, block_id("torch"));
  // Flooring -2.5 gives -3, and fourteen below that is -17, in chunk -2. Truncating gives -2, and
  // fourteen below that is -16, still in chunk -1.
  const std::array<double, 3> pos{-2.5, 3.5, 10.5};
  ASSERT_TRUE(lights.nearest_torch_dist(pos));
  EXPECT_DOUBLE_EQ(*lights.nearest_torch_dist(pos), 14.0);
  EXPECT_GT(lights.block_light(pos)[0], 0.0);
}

TEST_F(LightsTest, sample_takes_the_brightest_contribution_per_channel) {
  LightManager lights(*world, render, nullptr, true);
  const Rgb torch = LIGHT_SEED()[block_id("torch")], beacon = LIGHT_SEED()[block_id("home_beacon")];
  // Both 3 blocks from the sample point.
  lights.block_placed(3, 0, 0, block_id("torch"));
  lights.block_placed(-3, 0, 0, block_id("home_beacon"));
  const auto got = lights.block_light({0.5, 0.5, 0.5});
  // A block of distance keeps 0.78 of the light, so about 0.4746 of it is left after three.
  const double k = std::pow(0.78, 3.0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], std::max(torch[c], beacon[c]) * k, 1e-9) << c;
  // Red has to come from the torch and blue from the beacon, so neither emitter alone, nor their
  // sum, would pass.
  EXPECT_GT(torch[0], beacon[0]);  // the fixture mixes channels of both emitters
  EXPECT_LT(torch[2], beacon[2]);
  EXPECT_EQ(world->block_light({0.5, 0.5, 0.5}), got);  // the world delegates here

  // Switching off silences the samples but keeps the registry, so the distance to the nearest
  // emitter is still found.
  lights.set_enabled(false);
  EXPECT_EQ(lights.block_light({0.5, 0.5, 0.5}), (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(*lights.nearest_torch_dist({0.5, 0.5, 0.5}), 3.0);
}

TEST_F(LightsTest, live_switch_scales_irradiance_on_the_chunk_root) {
  PipelineLog pipe(true);
  LightManager lights(*world, render, &pipe.hooks, true);
  // No update runs here to pass the root in, so it has to be set before the switch for the scale
  // to have a target.
  lights.set_chunk_root(chunk_root);
  lights.set_enabled(true);  // unchanged: nothing
  lights.set_enabled(false);
  lights.set_enabled(true);
  EXPECT_EQ(pipe.irradiance_scales,
            (std::vector<std::pair<std::string, float>>{{"qorvale_world", 0.0f}, {"qorvale_world", 1.0f}}));
  EXPECT_TRUE(pipe.budgets_cleared.empty());
}

TEST_F(LightsTest, budget_binds_point_lights_in_creation_order_and_clears_when_off) {
  PipelineLog pipe(false);
  LightManager lights(*world, render, &pipe.hooks, true);
  // By coordinates this cell would sort after (1, 1, 1), so finding it first in the bound list
  // shows that creation order counts.
  lights.block_placed(5, 5, 5, block_id("torch"));
  lights.block_placed(1, 1, 1, block_id("glowstone"));
  lights.update(0.016, chunk_root, camera);
  ASSERT_EQ(pipe.budgets_bound, 1);
  EXPECT_EQ(pipe.budget_root, chunk_root);
  EXPECT_EQ(pipe.budget, 14);
  EXPECT_DOUBLE_EQ(pipe.hysteresis, 1.3);
  ASSERT_EQ(pipe.budget_lights.size(), 2u);
  EXPECT_EQ(pipe.budget_lights[0].get_name(), "block_light_5_5_5");
  lights.update(0.016, chunk_root, camera);
  EXPECT_EQ(pipe.budgets_bound, 1);  // not dirty: not bound again

  // The budget is cleared at once, without waiting for an update, and updates made while off bind
  // nothing.
  lights.set_enabled(false);
  EXPECT_EQ(pipe.budgets_cleared, std::vector<std::string>{"qorvale_world"});
  lights.update(0.016, chunk_root, camera);
  EXPECT_EQ(pipe.budgets_bound, 1);
  // Switching on again makes the next update bind, although no emitter has changed since the last
  // binding.
  lights.set_enabled(true);
  lights.update(0.016, chunk_root, camera);
  EXPECT_EQ(pipe.budgets_bound, 2);
}

TEST_F(LightsTest, cleanup_releases_the_world_and_the_budget) {
  PipelineLog pipe(false);
  {
    LightManager lights(*world, render, &pipe.hooks, true);
    EXPECT_EQ(world->light_registry(), &lights);
    lights.block_placed(2, 2, 2, block_id("torch"));
    // Binds a budget, so that cleanup has one to clear.
    lights.update(0.0, chunk_root, camera);
    // A handle of the test's own: it turns empty only if cleanup removes the node itself, not just
    // the manager's path to it.
    const engine::NodePath old_root = lights.root();
    lights.cleanup();
    EXPECT_TRUE(old_root.is_empty());
    EXPECT_EQ(lights.registered_count(), 0u);
    EXPECT_EQ(world->light_registry(), nullptr);
    EXPECT_EQ(pipe.budgets_cleared.size(), 1u);
  }
  EXPECT_EQ(pipe.budgets_cleared.size(), 1u);  // the destructor's clean-up finds nothing left
}

}  // namespace
}  // namespace qorvale
