/*
 * Checks how the two classifiers turn height, temperature and humidity into a biome, and how
 * archetypes are looked up by name. The rule tables feed one column at a time through a small
 * helper, with values on both sides of a threshold. The second classifier may also ask a callback
 * which columns lie in a named province. The last tests cover the registry and its fallback for a
 * missing or unknown name.
 */
#include "game/worldgen/archetype.h"

#include <gtest/gtest.h>

#include "tests/support/console_capture.h"

using namespace qorvale;

namespace {

// The classifiers work on spans, so this wraps one column in arrays of length 1 and returns the
// single result. The province callback answers 1 only for "lowland", and only when the flag is
// set.
BiomeId one(Classifier c, int height, double temp, double humid, bool lowland = false) {
  const std::int32_t h[] = {height};
  const double t[] = {temp}, u[] = {humid};
  ProvinceTest p = [lowland](std::string_view name) {
    return std::vector<std::uint8_t>(1, name == "lowland" && lowland);
  };
  return c(std::span<const std::int32_t>(h), std::span<const double>(t), std::span<const double>(u), p)[0];
}

}  // namespace

TEST(Archetype, first_generation_rules) {
  struct Case {
    int height;
    double temp, humid;
    BiomeId want;
  };
  // Beach covers heights 125 to 129, with ocean below and land from 130. Cold turns a beach into
  // snow, as at 129 with -0.5, but leaves the ocean at 124 alone.
  const Case cases[] = {
      {140, 0.0, 0.0, PLAINS}, {140, 0.0, 0.2, FOREST}, {140, 0.35, 0.04, DESERT}, {140, -0.5, 0.3, SNOWY},
      {129, 0.0, 0.0, BEACH},  {125, 0.35, 0.0, BEACH}, {129, -0.5, 0.0, SNOWY},   {124, -0.5, 0.0, OCEAN},
      {124, 0.0, 0.5, OCEAN},  {130, 0.0, 0.0, PLAINS}, {140, -0.2, 0.0, PLAINS},  // no taiga in v1
  };
  for (const Case& c : cases)
    EXPECT_EQ(one(classify_v1, c.height, c.temp, c.humid), c.want)
        << c.height << " " << c.temp << " " << c.humid;
}

TEST(Archetype, second_generation_rules) {
  struct Case {
    int height;
    double temp, humid;
    bool lowland;
    BiomeId want;
  };
  // Several rows differ from a neighbour in one input, to pin a limit. Wetland ends at 135 outside
  // a lowland province and at 140 inside one, and taiga gives way to snow between -0.38 and -0.39.
  const Case cases[] = {
      {140, 0.35, 0.04, false, DESERT},  // desert overwrites sclerophyll
      {140, 0.1, 0.05, false, SCLEROPHYLL},
      {140, -0.3, 0.0, false, TAIGA},
      {140, -0.38, 0.0, false, TAIGA},
      {140, -0.39, 0.0, false, SNOWY},
      {140, 0.2, 0.05, false, TROPICAL},
      {153, 0.2, 0.05, false, SCLEROPHYLL},  // tropical only up to 24 above the sea
      {135, 0.0, 0.2, false, WETLAND},
      {136, 0.0, 0.2, false, FOREST},
      {136, 0.0, 0.2, true, WETLAND},
      {140, 0.0, 0.2, true, WETLAND},
      {141, 0.0, 0.2, true, FOREST},
      {130, 0.0, 0.2, false, WETLAND},
      {129, 0.0, 0.2, false, BEACH},
      {129, -0.5, 0.2, false, SNOWY},
      {124, 0.2, 0.3, false, OCEAN},
      {135, -0.21, 0.2, false, FOREST},  // too cold for wetland
  };
  for (const Case& c : cases)
    EXPECT_EQ(one(classify_v2, c.height, c.temp, c.humid, c.lowland), c.want)
        << c.height << " " << c.temp << " " << c.humid << " " << c.lowland;
}

TEST(Archetype, first_generation_never_asks_for_provinces) {
  const std::int32_t h[] = {140};
  const double t[] = {0.0}, u[] = {0.0};
  bool asked = false;
  ProvinceTest p = [&](std::string_view) {
    asked = true;
    return std::vector<std::uint8_t>(1, 0);
  };
  classify_v1(std::span<const std::int32_t>(h), std::span<const double>(t), std::span<const double>(u), p);
  EXPECT_FALSE(asked);
}

TEST(Archetype, registry_rows_and_names) {
  EXPECT_EQ(names(), (std::vector<std::string>{"earth_v1", "earth_v2"}));
  // The development row is listed only on request, yet get() finds it by name without any flag.
  EXPECT_EQ(names(true), (std::vector<std::string>{"earth_v1", "earth_v2", "dev_provinces"}));
  EXPECT_EQ(get("earth_v2").grammar, "classic");
  EXPECT_EQ(get("dev_provinces").grammar, "provinces_v1");
  EXPECT_EQ(get("earth_v2").biomes.size(), 10u);
  EXPECT_EQ(get(std::nullopt).name, "earth_v1");
}

// Warned names are remembered between calls, so the test needs a name that nothing earlier in the
// process has looked up. The exact text comparison shows that the second lookup added nothing.
TEST(Archetype, unknown_name_warns_once_per_name) {
  testsupport::ConsoleCapture console_1;
  const Archetype& a = get("mars_v9");
  const Archetype& b = get("mars_v9");
  const std::string out = console_1.text();
  EXPECT_EQ(a.name, "earth_v1");
  // Both lookups give the same object, not two equal copies.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(out,
            "[archetype] WARNING: unknown archetype 'mars_v9' (a newer build?) - generating as "
            "earth_v1; this world will not look like its author saw it\n");
  testsupport::ConsoleCapture console_2;
  get(std::nullopt);
  get("earth_v1");
  // No name at all means the default and is not treated as unknown, so it stays silent.
  EXPECT_EQ(console_2.text(), "");
}
