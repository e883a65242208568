/*
 * Holds the fixed per-species numbers and the per-biome herd table, and turns them into a concrete
 * herd. A caller takes a biome's entries from `HERDS`, weighs them with `entry_probabilities`,
 * draws an index with `pick_entry` and passes that entry to `roll_roster`, which gives the herd's
 * class and member list. Random numbers come in from the caller, so equal draws give equal herds.
 * The species functions are separate linear searches by exact name, and the tables are constant,
 * so nothing here changes between calls.
 */
#include "game/living/animal_data.h"

#include <algorithm>
#include <map>

#include "game/worldgen/archetype.h"

namespace qorvale {

// Keys must match the species string letter for letter, case included. A name spelled differently
// here than in the herd table would silently get the default speed.
const SpeciesTable<double> WALK_SPEEDS{{
    {"Chick", 0.3},
    {"Chicken", 0.5},
    {"Duck", 0.5},
    {"Pigeon", 0.5},
    {"Kitty", 0.6},
    {"Cat", 0.8},
    {"Dog", 1.2},
    {"Sheep", 0.8},
    {"Goat", 0.9},
    {"Pig", 0.8},
    {"Cow", 1.0},
    {"Donkey", 1.1},
    {"Horse", 1.3},
    {"Bull", 1.1},
    {"Bison", 1.2},
    {"Wolf", 1.4},
    {"Fox", 1.2},
    {"Deer", 1.2},
    {"Deer_Female", 1.2},
    {"Deer_Cub", 1.0},
    {"Roe_Deer", 1.1},
    {"Seal", 0.4},
    {"Walrus", 0.4},
    {"Pinguin_Adelie", 0.5},
    {"Pinguin_Emperor", 0.5},
    {"Pinguin_Cub", 0.35},
    {"Polar_Bear", 1.1},
    {"Polar_Bear_Cub", 0.8},
    {"Moose", 1.3},
    {"Moose_Female", 1.3},
    {"Moose_Cub", 1.0},
    {"Swan", 0.5},
    {"Camel", 1.1},
    {"Ram", 0.9},
    {"Zebra", 1.2},
    {"Flamingo", 0.5},
    {"Tiger", 1.3},
    {"Lion", 1.2},
    {"Lion_Female", 1.2},
    {"Lion_Cub", 0.9},
    {"Bear", 1.1},
    {"Bear_Cub", 0.8},
    {"Raccoon", 0.9},
    {"Crocodile", 0.5},
    {"Gorilla", 0.9},
    {"Kangoroo", 1.3},
    {"Koala", 0.4},
    {"Lama", 1.0},
    {"Monkey", 1.0},
    {"Panda", 0.7},
    {"Panda_Cub", 0.5},
    {"Tiger_Cub", 0.9},
    {"Elephant", 1.0},
    {"Elephant_Cub", 0.8},
    {"Giraffe", 1.2},
    {"Hippopotamus", 0.8},
    {"Rhinoceros", 1.0},
}};
// Lists the same species as `WALK_SPEEDS`. A species added to only one of the two gets the default
// value from the other.
const SpeciesTable<int> SPECIES_HP{{
    {"Chick", 2},
    {"Chicken", 4},
    {"Duck", 4},
    {"Pigeon", 3},
    {"Kitty", 4},
    {"Cat", 6},
    {"Dog", 10},
    {"Sheep", 8},
    {"Goat", 8},
    {"Pig", 10},
    {"Cow", 12},
    {"Donkey", 12},
    {"Horse", 14},
    {"Bull", 16},
    {"Bison", 18},
    {"Wolf", 14},
    {"Fox", 8},
    {"Deer", 10},
    {"Deer_Female", 10},
    {"Deer_Cub", 5},
    {"Roe_Deer", 8},
    {"Seal", 10},
    {"Walrus", 20},
    {"Pinguin_Adelie", 6},
    {"Pinguin_Emperor", 6},
    {"Pinguin_Cub", 3},
    {"Polar_Bear", 40},
    {"Polar_Bear_Cub", 12},
    {"Moose", 24},
    {"Moose_Female", 20},
    {"Moose_Cub", 10},
    {"Swan", 6},
    {"Camel", 14},
    {"Ram", 10},
    {"Zebra", 12},
    {"Flamingo", 4},
    {"Tiger", 30},
    {"Lion", 30},
    {"Lion_Female", 26},
    {"Lion_Cub", 10},
    {"Bear", 40},
    {"Bear_Cub", 12},
    {"Raccoon", 6},
    {"Crocodile", 26},
    {"Gorilla", 20},
    {"Kangoroo", 12},
    {"Koala", 5},
    {"Lama", 10},
    {"Monkey", 6},
    {"Panda", 18},
    {"Panda_Cub", 8},
    {"Tiger_Cub", 10},
    {"Elephant", 50},
    {"Elephant_Cub", 20},
    {"Giraffe", 24},
    {"Hippopotamus", 36},
    {"Rhinoceros", 40},
}};

// The written size must equal the number of names. Too small does not compile, while too large
// leaves empty names at the end, and `is_predator` would then say yes to an empty species. Cubs
// are left out, so they neither count as predators nor change a herd's class.
const std::array<std::string_view, 8> PREDATORS{"Bear",      "Lion",       "Wolf",        "Tiger",
                                                "Crocodile", "Polar_Bear", "Lion_Female", "Hippopotamus"};

// Covers the same eight species as `PREDATORS`. One added only there would bite with the default
// damage.
const std::array<std::pair<std::string_view, int>, 8> PREDATOR_DAMAGE{{
    {"Wolf", 3},
    {"Crocodile", 5},
    {"Lion_Female", 5},
    {"Lion", 6},
    {"Tiger", 6},
    {"Bear", 6},
    {"Polar_Bear", 6},
    {"Hippopotamus", 5},
}};

// The match is on the whole name, so "Chick" gets nothing from the "Chicken" row.
const std::array<std::pair<std::string_view, std::string_view>, 3> LOOP_BEDS{{
    {"Sheep", "sheep_herd"},
    {"Chicken", "hen_house"},
    {"Pig", "pig_snore"},
}};

namespace {

// Linear search in which the first match wins, so a repeated key further down has no effect. `T`
// is deduced from the fallback alone and a found value is converted to it, so the default should
// have the table's own value type.
template <class Table, class T>
T lookup(const Table& table, std::string_view key, T fallback) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return fallback;
}

// One biome's candidate herds. `HERDS` stops at the first block with a matching id, so a biome
// needs all its entries in one block.
struct BiomeHerds {
  int biome;
  std::vector<HerdEntry> entries;
};

// Entry order matters: an entry is drawn by its index.
const std::vector<BiomeHerds>& herd_table() {
  // Built once, on the first call, and constant afterwards, which keeps the spans from `HERDS`
  // valid. Each entry is weight, class and roster, and each roster part is species, least and
  // greatest count. Weights are relative within their biome and need not add up to 1. Adults stand
  // before their cubs because `roll_roster` drops cubs while the herd is still empty.
  static const std::vector<BiomeHerds> table{
      {PLAINS,
       {
           {2.2, "neutral", {{"Sheep", 2, 5}}},
           {2.0, "neutral", {{"Cow", 2, 4}}},
           {1.8, "neutral", {{"Pig", 2, 4}}},
           {1.8, "cute", {{"Chicken", 2, 4}, {"Chick", 0, 2}}},
           {1.8, "neutral", {{"Horse", 2, 4}}},
           {1.4, "neutral", {{"Goat", 2, 3}}},
           {1.2, "neutral", {{"Donkey", 1, 2}}},
           {1.2, "neutral", {{"Lama", 2, 3}}},
           {1.2, "bold", {{"Bison", 2, 4}}},
           {1.0, "bold", {{"Kangoroo", 2, 4}}},
           {1.0, "neutral", {{"Bull", 1, 2}}},
           {0.9, "cute", {{"Cat", 1, 2}}},
           {0.9, "cute", {{"Dog", 1, 2}}},
           {0.9, "prey", {{"Pigeon", 2, 5}}},
           {0.8, "cute", {{"Kitty", 1, 3}}},
           {0.7, "bold", {{"Wolf", 2, 4}}},
       }},
      {FOREST,
       {
           {2.2, "prey", {{"Deer", 1, 1}, {"Deer_Female", 1, 2}, {"Deer_Cub", 0, 2}}},
           {1.8, "prey", {{"Roe_Deer", 2, 3}}},
           {1.6, "prey", {{"Fox", 1, 2}}},
           {1.4, "bold", {{"Bear", 1, 1}, {"Bear_Cub", 0, 2}}},
           {1.4, "prey", {{"Raccoon", 1, 3}}},
           {1.3, "bold", {{"Moose", 1, 1}, {"Moose_Female", 0, 1}, {"Moose_Cub", 0, 1}}},
           {1.0, "bold", {{"Panda", 1, 2}, {"Panda_Cub", 0, 1}}},
           {1.0, "bold", {{"Wolf", 2, 4}}},
           {0.9, "prey", {{"Monkey", 2, 4}}},
           {0.8, "bold", {{"Gorilla", 1, 2}}},
           {0.8, "cute", {{"Koala", 1, 2}}},
           {0.8, "prey", {{"Pigeon", 2, 4}}},
           {0.5, "bold", {{"Tiger", 1, 1}, {"Tiger_Cub", 0, 1}}},
       }},
      {SNOWY,
       {
           {2.0, "cute", {{"Pinguin_Emperor", 2, 4}, {"Pinguin_Cub", 0, 2}}},
           {1.7, "cute", {{"Pinguin_Adelie", 2, 5}}},
           {1.4, "prey", {{"Seal", 2, 3}}},
           {1.4, "bold", {{"Polar_Bear", 1, 1}, {"Polar_Bear_Cub", 0, 1}}},
           {1.1, "bold", {{"Moose", 1, 2}, {"Moose_Female", 0, 1}}},
           {1.0, "bold", {{"Walrus", 1, 2}}},
           {1.0, "prey", {{"Deer", 1, 1}, {"Deer_Female", 1, 2}}},
           {0.9, "prey", {{"Fox", 1, 2}}},
           {0.7, "neutral", {{"Ram", 2, 3}}},
           {0.8, "bold", {{"Wolf", 2, 4}}},
       }},
      {DESERT,
       {
           {2.0, "neutral", {{"Camel", 2, 3}}},
           {1.5, "neutral", {{"Ram", 2, 3}}},
           {1.4, "prey", {{"Zebra", 2, 4}}},
           {1.2, "bold", {{"Bison", 2, 3}}},
           {1.2, "bold", {{"Elephant", 1, 2}, {"Elephant_Cub", 0, 1}}},
           {1.1, "neutral", {{"Giraffe", 1, 3}}},
           {1.0, "bold", {{"Rhinoceros", 1, 2}}},
           {0.9, "bold", {{"Hippopotamus", 1, 2}}},
           {0.9, "neutral", {{"Donkey", 1, 2}}},
           {0.8, "neutral", {{"Lama", 2, 3}}},
           {0.7, "bold", {{"Kangoroo", 2, 4}}},
           {0.6, "prey", {{"Fox", 1, 1}}},
           {0.7, "bold", {{"Lion", 1, 1}, {"Lion_Female", 1, 1}, {"Lion_Cub", 0, 1}}},
           {0.3, "bold", {{"Tiger", 1, 1}}},
       }},
      {TAIGA,
       {
           {2.0, "bold", {{"Moose", 1, 1}, {"Moose_Female", 0, 1}, {"Moose_Cub", 0, 1}}},
           {1.8, "prey", {{"Deer", 1, 1}, {"Deer_Female", 1, 2}, {"Deer_Cub", 0, 2}}},
           {1.6, "bold", {{"Wolf", 2, 5}}},
           {1.4, "prey", {{"Roe_Deer", 2, 3}}},
           {1.2, "prey", {{"Fox", 1, 2}}},
           {1.1, "prey", {{"Raccoon", 1, 3}}},
           {1.0, "bold", {{"Bear", 1, 1}, {"Bear_Cub", 0, 2}}},
           {0.8, "neutral", {{"Ram", 2, 3}}},
           {0.6, "prey", {{"Pigeon", 2, 4}}},
       }},
      {WETLAND,
       {
           {2.0, "prey", {{"Duck", 2, 5}}},
           {1.6, "prey", {{"Swan", 1, 3}}},
           {1.4, "bold", {{"Crocodile", 1, 2}}},
           {1.2, "neutral", {{"Pig", 2, 4}}},
           {1.1, "prey", {{"Raccoon", 1, 3}}},
           {1.0, "prey", {{"Flamingo", 2, 4}}},
           {0.9, "bold", {{"Hippopotamus", 1, 2}}},
           {0.8, "prey", {{"Roe_Deer", 1, 2}}},
           {0.7, "prey", {{"Pigeon", 2, 4}}},
       }},
      {TROPICAL,
       {
           {2.0, "prey", {{"Monkey", 2, 5}}},
           {1.5, "bold", {{"Gorilla", 1, 2}}},
           {1.3, "bold", {{"Tiger", 1, 1}, {"Tiger_Cub", 0, 2}}},
           {1.2, "prey", {{"Duck", 2, 4}}},
           {1.1, "bold", {{"Elephant", 1, 2}, {"Elephant_Cub", 0, 1}}},
           {1.0, "bold", {{"Crocodile", 1, 2}}},
           {0.9, "bold", {{"Panda", 1, 2}, {"Panda_Cub", 0, 1}}},
           {0.8, "cute", {{"Koala", 1, 2}}},
           {0.7, "prey", {{"Flamingo", 2, 4}}},
       }},
      {SCLEROPHYLL,
       {
           {2.2, "bold", {{"Kangoroo", 2, 5}}},
           {1.6, "cute", {{"Koala", 1, 3}}},
           {1.4, "bold", {{"Wolf", 1, 3}}},
           {1.3, "neutral", {{"Goat", 2, 4}}},
           {1.2, "neutral", {{"Ram", 2, 3}}},
           {1.0, "neutral", {{"Horse", 2, 4}}},
           {0.9, "cute", {{"Dog", 1, 2}}},
           {0.9, "prey", {{"Pigeon", 2, 5}}},
           {0.8, "neutral", {{"Donkey", 1, 2}}},
           {0.6, "bold", {{"Lion", 1, 1}, {"Lion_Female", 1, 1}}},
       }},
      {BEACH,
       {
           {1.8, "prey", {{"Duck", 2, 4}}},
           {1.5, "prey", {{"Swan", 1, 2}}},
           {1.2, "prey", {{"Flamingo", 2, 4}}},
           {1.0, "prey", {{"Seal", 1, 2}}},
           {0.9, "prey", {{"Pigeon", 2, 4}}},
           {0.9, "bold", {{"Crocodile", 1, 2}}},
           {0.5, "bold", {{"Hippopotamus", 1, 1}}},
       }},
  };
  return table;
}

}  // namespace

double walk_speed_of(std::string_view species) { return lookup(WALK_SPEEDS, species, DEFAULT_WALK_SPEED); }
int hp_of(std::string_view species) { return lookup(SPECIES_HP, species, DEFAULT_HP); }
// A species that is no predator also gets the default damage, so a bite value does not show that
// an animal hunts; `is_predator` decides that.
int bite_of(std::string_view species) { return lookup(PREDATOR_DAMAGE, species, DEFAULT_PREDATOR_DAMAGE); }
bool is_predator(std::string_view species) {
  return std::find(PREDATORS.begin(), PREDATORS.end(), species) != PREDATORS.end();
}
std::optional<std::string_view> loop_bed_of(std::string_view species) {
  for (const auto& [k, v] : LOOP_BEDS)
    if (k == species) return v;
  return std::nullopt;
}

std::span<const HerdEntry> HERDS(int biome) {
  // The reference matters: the returned span points into the static table, and with a copied `b`
  // it would dangle. An unlisted biome gives an empty span.
  for (const auto& b : herd_table())
    if (b.biome == biome) return b.entries;
  return {};
}

const std::vector<int>& herd_biomes() {
  static const std::vector<int> ids = [] {
    std::vector<int> out;
    for (const auto& b : herd_table()) out.push_back(b.biome);
    return out;
  }();
  return ids;
}

// Blends each entry's share of the total weight with an equal share. With weights 3 and 1 and a
// mix of 0.5, the first gets 0.5 * 0.75 + 0.5 / 2 = 0.625 and the second 0.375. A mix of 1 would
// follow the weights alone, and 0 would make all entries equally likely. The weights must not add
// up to 0.
std::vector<double> entry_probabilities(std::span<const HerdEntry> entries) {
  std::vector<double> p;
  // Without entries both `total` and `n` would be 0 and could not be divided by.
  if (entries.empty()) return p;
  double total = 0.0;
  for (const auto& e : entries) total += e.weight;
  const double n = static_cast<double>(entries.size());
  double sum = 0.0;
  for (const auto& e : entries) {
    p.push_back(HERD_DIVERSITY_MIX * e.weight / total + (1.0 - HERD_DIVERSITY_MIX) / n);
    sum += p.back();
  }
  // The blend adds up to 1 except for rounding, which this division evens out.
  for (double& v : p) v /= sum;
  return p;
}

// Walks the running sum until it passes `u`, which is expected from 0 up to but not including 1.
// With 0.625 and 0.375, a `u` of 0.5 gives index 0 and 0.625 gives index 1, as the comparison is
// strict. Empty input gives 0 too, so the caller has to rule that out before indexing.
std::size_t pick_entry(std::span<const double> probabilities, double u) {
  double cumulative = 0.0;
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    cumulative += probabilities[i];
    if (u < cumulative) return i;
  }
  // Rounding can leave the last sum a hair below 1.
  return probabilities.empty() ? 0 : probabilities.size() - 1;
}

RolledHerd roll_roster(const HerdEntry& entry, const RandInt& randint) {
  RolledHerd out{std::string(entry.cls), {}};
  bool predator = false;
  for (const auto& m : entry.roster) {
    // Drawn before the cub test, so a skipped part still uses up its draw and the number of
    // `randint` calls depends on the roster alone.
    const auto count = randint(m.least, m.greatest);
    // Cubs need someone ahead of them in the herd, of whatever species. The test goes by the
    // "_Cub" ending, so "Chick" is not covered.
    if (out.members.empty() && m.species.ends_with("_Cub")) continue;
    for (std::int64_t i = 0; i < count; ++i) out.members.emplace_back(m.species);
    // Only a predator that was really placed counts; a part rolled as 0 leaves the class alone.
    if (count > 0 && is_predator(m.species)) predator = true;
  }
  // One predator sets the class of the whole herd: a "bold" entry that rolls one Bear and two
  // Bear_Cub comes out as "predator", while a Bison herd stays "bold".
  if (predator) out.cls = "predator";
  return out;
}

}  // namespace qorvale
