/*
 * Runs the game's ocean on a real rendering pipeline over a temporary world and checks where the
 * plane sits, what its shader receives and when the seafloor map is baked. `update` moves the
 * plane and also starts and collects bakes, so nothing changes until it is called. Time comes from
 * `now`, which the tests advance by hand to pass the quiet interval between an edit and its bake.
 * Most tests about baking settle the first window, so that a later bake can only come from the
 * edit under test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "game/buildapi/buildapi.h"
#include "game/env/daynight.h"
#include "game/env/ocean.h"
#include "game/env/seafloor.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "render/water.h"
#include "tests/render/pipeline_fixture.h"
#include "util/json.h"

namespace qorvale {
namespace {

float f_in(const engine::NodePath& np, const std::string& name) {
  return std::get<float>(*np.get_shader_input(name));
}
glm::vec3 v3_in(const engine::NodePath& np, const std::string& name) {
  return std::get<glm::vec3>(*np.get_shader_input(name));
}

// The game's sea on a real pipeline, over a world in a temporary saves folder.
class OceanGl : public qorlume::testing_support::PipelineGl {
 protected:
  void SetUp() override {
    PipelineGl::SetUp();
    // `SAVES` is global and is changed before the world is built, so that the world's files land
    // in the temporary folder. The old value is kept for `TearDown`.
    saved_saves = SAVES;
    saves = std::filesystem::temp_directory_path() / ("qorvale_ocean_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(saves);
    SAVES = saves;
    world = std::make_unique<World>("sea", 1234);
    qorlume::Pipeline& p = make();
    OceanPeers peers;
    peers.render = scene->render;
    peers.camera_pos = [this] { return scene->camera.get_pos(scene->render); };
    peers.real_time = [this] { return now; };
    // The lambda refers to the pipeline itself, so the pipeline has to outlive the ocean's use of
    // it.
    peers.build_water_surface = [&p](const engine::NodePath& parent, double z,
                                     const qorlume::WaterParams& params,
                                     const qorlume::WaterGeometry& geometry) {
      return p.build_water_surface(parent, z, params, geometry);
    };
    ocean = build_ocean(std::move(peers), *world);
    ASSERT_TRUE(ocean);
  }
  void TearDown() override {
    // The ocean listens to the world and hangs in the scene, so it goes before both. The world in
    // turn goes before its folder is deleted, and the pipeline comes down last.
    ocean.reset();
    world.reset();
    SAVES = saved_saves;
    std::filesystem::remove_all(saves);
    PipelineGl::TearDown();
  }
  // Frames until the bake in flight has landed.
  void settle(const glm::dvec3& pos) {
    // The first call starts the bake and the ones in the loop collect its result, at 1 ms apart
    // for at least 20 s before giving up. `now` stands still meanwhile, so waiting does not use up
    // any quiet time.
    ocean->update(pos);
    for (int i = 0; i < 20000 && ocean->seafloor->baking(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ocean->update(pos);
    }
    ASSERT_FALSE(ocean->seafloor->baking());
  }

  std::filesystem::path saves, saved_saves;
  std::unique_ptr<World> world;
  std::unique_ptr<OceanSurface> ocean;
  double now = 50.0;
};

TEST_F(OceanGl, plane_sits_at_water_z_under_the_player_over_its_first_window) {
  ASSERT_FALSE(ocean->root.is_empty());
  EXPECT_EQ(ocean->root, ocean->surface->root);
  EXPECT_EQ(ocean->root.get_parent(), scene->render);
  EXPECT_FLOAT_EQ(f_in(ocean->root, "u_uncovered_dz"), 100.0f);
  EXPECT_FLOAT_EQ(f_in(ocean->root, "u_rim_half"), 384.0f);
  EXPECT_EQ(ocean->root.get_children().size(), 1u);
  const glm::vec3 shallow = v3_in(ocean->root, "u_shallow_color");
  EXPECT_NEAR(shallow.b, 0.54f, 1e-6f);

  // The plane follows the player in x and y only; its height is the same whether the player is
  // above or below it.
  for (const double z : {200.0, -50.0}) {
    ocean->update({10.5, -3.25, z});
    EXPECT_EQ(ocean->root.get_pos(), glm::vec3(10.5f, -3.25f, 128.875f)) << z;
  }
  // A size of -1 tells the shader that no seafloor map is there yet.
  EXPECT_EQ(v3_in(ocean->root, "u_sf_origin_size"), glm::vec3(0.0f, 0.0f, -1.0f)) << "no window yet";
  settle({10.5, -3.25, 150.0});
  ASSERT_TRUE(ocean->seafloor->window_centre());
  const glm::dvec2 c = *ocean->seafloor->window_centre();
  const glm::vec3 placed = v3_in(ocean->root, "u_sf_origin_size");
  // The placed square is one cell larger than the window and shares its centre: half a cell is
  // added on each side, so the origin moves back by that much.
  EXPECT_FLOAT_EQ(placed.x, float(c.x - SEAFLOOR_WINDOW_M / 2 - SEAFLOOR_CELL / 2));
  EXPECT_FLOAT_EQ(placed.y, float(c.y - SEAFLOOR_WINDOW_M / 2 - SEAFLOOR_CELL / 2));
  EXPECT_FLOAT_EQ(placed.z, float(SEAFLOOR_WINDOW_M + SEAFLOOR_CELL));
  EXPECT_EQ(std::get<std::shared_ptr<engine::Texture>>(*ocean->root.get_shader_input("u_seafloor")),
            ocean->seafloor->texture());
}

TEST_F(OceanGl, shore_band_edits_reach_the_seafloor_through_the_world) {
  settle({0.0, 0.0, 150.0});
  world->obtain_blocks(0, 0);
  // Enough time passes to show that merely loading the chunk does not start a bake.
  now += 1.0;
  ocean->update({0.0, 0.0, 150.0});
  EXPECT_FALSE(ocean->seafloor->baking());
  // A non-empty result means the edit was accepted. Two cells above sea level still counts as
  // shore.
  ASSERT_FALSE(world->set_block(5, 5, SEA_LEVEL + 2, block_id("glass")).empty());
  now += 1.0;
  ocean->update({0.0, 0.0, 150.0});
  EXPECT_TRUE(ocean->seafloor->baking());
}

// A live /build writes on a request thread, past the cell listeners: the cut it makes at sea
// level reaches the seafloor map all the same, and the window is baked again after the quiet.
TEST_F(OceanGl, a_build_on_another_thread_reaches_the_seafloor_through_the_world) {
  settle({0.0, 0.0, 150.0});
  ASSERT_TRUE(ocean->seafloor->window_centre());
  util::Json report;
  std::thread request([&] {
    BuildAPI api(*world);
    report = api.apply(util::loads(R"({"anchor": [5, 5, 126], "ops": [
        {"op": "fill", "pos": [0, 0, 0], "size": [1, 3, 3], "block": "glass"}]})"));
  });
  // The join makes the report readable here and ensures the build is finished before the clock
  // moves.
  request.join();
  ASSERT_EQ(report["applied"], true) << report.dump();
  // With the next step of 0.3 this brackets the quiet interval: 0.5 s after the build is too
  // early, 0.8 s is enough.
  now += 0.5;
  ocean->update({0.0, 0.0, 150.0});
  EXPECT_FALSE(ocean->seafloor->baking()) << "half a second of quiet";
  now += 0.3;
  ocean->update({0.0, 0.0, 150.0});
  EXPECT_TRUE(ocean->seafloor->baking());
}

TEST_F(OceanGl, environment_takes_the_light_through_the_knee_and_the_sky_sample) {
  SkySample p;
  p.horizon = {0.5f, 0.4f, 0.3f};
  p.zenith = {0.1f, 0.2f, 0.3f};
  ocean->update_env({0.0f, 0.0f, 1.0f}, glm::vec3(3.3f), p);
  // The light is compressed, 3.3 coming out as about 1.808, while the sky colours pass through
  // unchanged.
  EXPECT_NEAR(v3_in(ocean->root, "u_sun_color").g, 1.808f, 1e-3f);
  EXPECT_EQ(v3_in(ocean->root, "u_sky_horizon"), p.horizon);
  EXPECT_EQ(v3_in(ocean->root, "u_sky_zenith"), p.zenith);
}

TEST_F(OceanGl, cleanup_removes_the_plane_and_stops_listening) {
  ocean->update({0.0, 0.0, 150.0});
  ocean->cleanup();
  EXPECT_TRUE(ocean->root.is_empty());
  EXPECT_TRUE(scene->render.find("**/qorlume_water").is_empty());
  world->obtain_blocks(0, 0);
  // An edit at sea level that would start a bake if the ocean were still listening. The clock then
  // moves past the quiet interval, so the absence of a bake is not just a matter of waiting.
  world->set_block(5, 5, SEA_LEVEL, block_id("stone"));
  now += 1.0;
  // `update` may still be called after `cleanup`.
  ocean->update({0.0, 0.0, 150.0});
  EXPECT_FALSE(ocean->seafloor->baking());
}

}  // namespace
}  // namespace qorvale
