/*
 * Pins the game's water constants and the two ways in which build_ocean comes back without a
 * surface. The fixture runs build_ocean against a throwaway world while catching console lines, so
 * a test can tell a silent refusal from an announced one. The tests steer it through an
 * environment variable and through whether the peers carry a surface builder.
 */
#include "game/env/ocean.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/world/world.h"
#include "tests/game/world/world_test_fixture.h"
#include "util/console.h"

namespace qorvale {
namespace {

TEST(WaterParamsOfTheGame, constants_over_the_render_defaults) {
  const qorlume::WaterParams p = water_params();
  const glm::vec3 shallow = p.derived_shallow();
  EXPECT_NEAR(shallow.r, 0.1f, 1e-6f);
  EXPECT_NEAR(shallow.g, 0.32f, 1e-6f);
  EXPECT_NEAR(shallow.b, 0.54f, 1e-6f);
  EXPECT_EQ(p.uncovered_dz(), 100.0);
  EXPECT_EQ(p.absorb, glm::vec3(0.44f, 0.144f, 0.09f));
  EXPECT_EQ(p.alpha_k, 0.32f);
  EXPECT_EQ(p.wave_amp, 0.45f);
  EXPECT_EQ(p.swell_scale, 0.5f);
  EXPECT_EQ(p.swell_fade, glm::vec2(300.0f, 700.0f));
  EXPECT_EQ(p.whitecap, glm::vec4(0.02f, 0.48f, 0.8f, 0.45f));
  EXPECT_EQ(p.whitecap_gate, glm::vec2(0.68f, 0.88f));
  // Untouched fields keep the render package's defaults.
  EXPECT_EQ(p.foam_gain, 1.0f);
  EXPECT_EQ(p.sun_knee, 0.25f);
  EXPECT_FALSE(p.shallow_color);
  EXPECT_EQ(WATER_Z, 128.875);
}

class BuildOcean : public testing::WorldTest {
 protected:
  // The environment belongs to the whole process, so a value left set here would reach the tests
  // that run later.
  void TearDown() override {
    unsetenv("QORVALE_NO_OCEAN");
    WorldTest::TearDown();
  }
  // What build_ocean says while it runs.
  std::vector<std::string> build(OceanPeers peers, std::unique_ptr<OceanSurface>& out) {
    std::vector<std::string> lines;
    // The sink writes into a local vector by reference, so the previous sink has to be back in
    // place before this method returns.
    const auto saved = util::set_console_sink([&](std::string_view line) { lines.emplace_back(line); });
    World world("w", 3);
    out = build_ocean(std::move(peers), world);
    util::set_console_sink(saved);
    return lines;
  }
};

TEST_F(BuildOcean, switched_off_silently_by_the_environment) {
  setenv("QORVALE_NO_OCEAN", "1", 1);
  std::unique_ptr<OceanSurface> ocean;
  OceanPeers peers;
  // A builder is supplied so that only the switch can account for the missing surface.
  peers.build_water_surface = [](const engine::NodePath&, double, const qorlume::WaterParams&,
                                 const qorlume::WaterGeometry&) -> std::unique_ptr<qorlume::WaterSurface> {
    ADD_FAILURE() << "no surface is asked for";
    return nullptr;
  };
  EXPECT_TRUE(build(peers, ocean).empty());
  EXPECT_FALSE(ocean);
  // Without a water module, too: the switch comes first.
  EXPECT_TRUE(build(OceanPeers{}, ocean).empty());
  EXPECT_FALSE(ocean);
}

TEST_F(BuildOcean, pipeline_without_a_water_module_disables_the_sea_with_one_line) {
  setenv("QORVALE_NO_OCEAN", "", 1);  // empty counts as unset
  std::unique_ptr<OceanSurface> ocean;
  const auto lines = build(OceanPeers{}, ocean);
  EXPECT_FALSE(ocean);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[ocean] render pipeline offers no water module — sea surface disabled");
}

}  // namespace
}  // namespace qorvale
