/*
 * Checks the species and herd tables and the steps that turn them into a herd. Weights become
 * probabilities, one number in 0 to 1 picks an entry by its index, and roll_roster then draws a
 * count for each roster line and lists the members. The order of the tables is therefore part of
 * what is tested, along with their values. Random counts are replaced by a scripted queue, so
 * every herd can be predicted.
 */
#include "game/living/animal_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include "game/player/combat.h"
#include "game/worldgen/archetype.h"

namespace qorvale {
namespace {

TEST(AnimalData, SpeciesTablesShareTheirKeysInOrder) {
  ASSERT_EQ(WALK_SPEEDS.size(), 57u);
  // Both tables must name the same species at the same index, so a row inserted in one needs its
  // partner in the other.
  for (size_t i = 0; i < WALK_SPEEDS.size(); ++i) EXPECT_EQ(WALK_SPEEDS[i].first, SPECIES_HP[i].first) << i;
  EXPECT_EQ(WALK_SPEEDS.front().first, "Chick");
  EXPECT_EQ(WALK_SPEEDS[21].first, "Seal");
  EXPECT_EQ(WALK_SPEEDS.back().first, "Rhinoceros");
  struct Row {
    const char* key;
    double walk;
    int hp, bite;
  };
  for (const Row& r : std::vector<Row>{{"Chick", 0.3, 2, 4},
                                       {"Pinguin_Cub", 0.35, 3, 4},
                                       {"Kangoroo", 1.3, 12, 4},
                                       {"Lama", 1.0, 10, 4},
                                       {"Wolf", 1.4, 14, 3},
                                       {"Lion_Female", 1.2, 26, 5},
                                       {"Elephant", 1.0, 50, 4},
                                       {"Polar_Bear", 1.1, 40, 6},
                                       {"Unicorn", 1.0, 10, 4}}) {
    EXPECT_DOUBLE_EQ(walk_speed_of(r.key), r.walk) << r.key;
    EXPECT_EQ(hp_of(r.key), r.hp) << r.key;
    EXPECT_EQ(bite_of(r.key), r.bite) << r.key;
  }
}

TEST(AnimalData, HerdListsHaveTheirCountsAndOrder) {
  const std::vector<int> order{PLAINS, FOREST, SNOWY, DESERT, TAIGA, WETLAND, TROPICAL, SCLEROPHYLL, BEACH};
  EXPECT_EQ(herd_biomes(), order);
  size_t total = 0;
  for (int b : herd_biomes()) total += HERDS(b).size();
  EXPECT_EQ(total, 97u);
  // A biome without herds gives an empty list and not an error.
  EXPECT_TRUE(HERDS(OCEAN).empty());
  EXPECT_EQ(HERDS(PLAINS).size(), 16u);
  EXPECT_EQ(HERDS(BEACH).size(), 7u);
  // Not sorted by weight: the index is what is drawn.
  EXPECT_DOUBLE_EQ(HERDS(SNOWY)[8].weight, 0.7);
  EXPECT_DOUBLE_EQ(HERDS(SNOWY)[9].weight, 0.8);
  EXPECT_DOUBLE_EQ(HERDS(DESERT)[11].weight, 0.6);
  EXPECT_DOUBLE_EQ(HERDS(DESERT)[12].weight, 0.7);
  const auto& deer = HERDS(FOREST)[0].roster;
  ASSERT_EQ(deer.size(), 3u);
  EXPECT_EQ(deer[2].species, "Deer_Cub");
  EXPECT_EQ(deer[2].least, 0);
  EXPECT_EQ(deer[2].greatest, 2);
  // Each roster name must also be a key of WALK_SPEEDS, so a misspelt species shows up here.
  for (int b : herd_biomes())
    for (const auto& e : HERDS(b)) {
      EXPECT_GT(e.roster.front().least, 0) << "a roster must never start empty";
      for (const auto& m : e.roster)
        EXPECT_TRUE(std::any_of(WALK_SPEEDS.begin(), WALK_SPEEDS.end(), [&](const auto& row) {
          return row.first == m.species;
        })) << m.species;
    }
}

TEST(AnimalData, EntryProbabilitiesMixWeightsAndEvenShares) {
  const auto p = entry_probabilities(HERDS(BEACH));
  ASSERT_EQ(p.size(), 7u);
  // Half of the chance follows the weight and half is shared evenly. For the first of seven
  // entries that is 0.5 * 1.8 / 7.8 = 0.115 plus 0.5 / 7 = 0.071, so even a very light entry keeps
  // at least 0.071.
  EXPECT_NEAR(p[0], 0.5 * 1.8 / 7.8 + 0.5 / 7.0, 1e-12);
  EXPECT_NEAR(p[0], 0.187, 0.0005);
  EXPECT_NEAR(p[6], 0.103, 0.0005);
  EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-12);
  // A draw walks the cumulative sums: just below the first share is entry 0, just above is 1.
  EXPECT_EQ(pick_entry(p, 0.0), 0u);
  EXPECT_EQ(pick_entry(p, p[0] - 1e-9), 0u);
  EXPECT_EQ(pick_entry(p, p[0] + 1e-9), 1u);
  EXPECT_EQ(pick_entry(p, 0.999999999), 6u);
}

// Hands out the queued counts in order and records the ranges asked for.
struct ScriptedDraws {
  std::deque<std::int64_t> counts;
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  // The returned function holds a pointer to this object, which must outlive it. The range is
  // recorded but does not limit the value, and the queue must hold a count for each call, since
  // front() on an empty deque is undefined.
  RandInt fn() {
    return [this](std::int64_t lo, std::int64_t hi) {
      asked.emplace_back(lo, hi);
      const auto v = counts.front();
      counts.pop_front();
      return v;
    };
  }
};

TEST(AnimalData, RostersSkipLeadingCubsAndMarkPredatorHerds) {
  struct Case {
    const char* name;
    // Held by reference, so the entry has to outlive the case; cub_first is declared ahead of the
    // list for that reason.
    const HerdEntry& entry;
    std::deque<std::int64_t> counts;
    std::string cls;
    std::vector<std::string> members;
  };
  // The table's rosters start with a minimum above 0, so a herd without adults needs an entry made
  // by hand. With counts 2 and 1 the two cubs are dropped, as no adult precedes them, and one Deer
  // remains; with 2 and 0 the herd is empty but keeps its class.
  const HerdEntry cub_first{1.0, "prey", {{"Deer_Cub", 0, 2}, {"Deer", 0, 1}}};
  const std::vector<Case> cases{
      {"bear, no cub", HERDS(FOREST)[3], {1, 0}, "predator", {"Bear"}},
      {"bear, two cubs", HERDS(FOREST)[3], {1, 2}, "predator", {"Bear", "Bear_Cub", "Bear_Cub"}},
      {"bison stays bold", HERDS(PLAINS)[8], {3}, "bold", {"Bison", "Bison", "Bison"}},
      {"wolves hunt", HERDS(PLAINS)[15], {2}, "predator", {"Wolf", "Wolf"}},
      {"hens and chicks", HERDS(PLAINS)[3], {2, 1}, "cute", {"Chicken", "Chicken", "Chick"}},
      {"cub alone is skipped", cub_first, {2, 1}, "prey", {"Deer"}},
      {"nothing drawn", cub_first, {2, 0}, "prey", {}},
  };
  for (const auto& c : cases) {
    ScriptedDraws draws{c.counts, {}};
    const auto herd = roll_roster(c.entry, draws.fn());
    EXPECT_EQ(herd.cls, c.cls) << c.name;
    EXPECT_EQ(herd.members, c.members) << c.name;
    // The skipped cub's count is still drawn, so later draws keep their place.
    EXPECT_EQ(draws.asked.size(), c.entry.roster.size()) << c.name;
    // A leftover count would mean that a roster line was never drawn.
    EXPECT_TRUE(draws.counts.empty()) << c.name;
  }
  EXPECT_EQ(bite_of("Bear_Cub"), 4);
}

TEST(AnimalData, PredatorSetAndLoopBeds) {
  for (const char* p :
       {"Bear", "Lion", "Wolf", "Tiger", "Crocodile", "Polar_Bear", "Lion_Female", "Hippopotamus"})
    EXPECT_TRUE(is_predator(p)) << p;
  // Names are matched exactly and with their case, so cubs of predators and the lower-case bear do
  // not count.
  for (const char* p : {"Bear_Cub", "Bison", "Lion_Cub", "bear"}) EXPECT_FALSE(is_predator(p)) << p;
  EXPECT_EQ(death_message_for(std::string("Polar_Bear")), "Eaten by a polar bear");
  // Bison is no predator, so its victim gets the general message.
  EXPECT_EQ(death_message_for(std::string("Bison")), "You died");
  EXPECT_EQ(loop_bed_of("Sheep"), "sheep_herd");
  EXPECT_EQ(loop_bed_of("Chicken"), "hen_house");
  EXPECT_EQ(loop_bed_of("Pig"), "pig_snore");
  EXPECT_FALSE(loop_bed_of("Cow"));
}

}  // namespace
}  // namespace qorvale
