#pragma once

// The animals' static data: per species the walk speed, hit points and bite, per biome the
// weighted herd table every herd is rolled from, and the species whose herds carry a looping
// sound bed. Read-only; a species the tables lack takes the defaults.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvale {

inline constexpr double DEFAULT_WALK_SPEED = 1.0;
inline constexpr int DEFAULT_HP = 10;
inline constexpr int DEFAULT_PREDATOR_DAMAGE = 4;
// The share of a herd pick spread evenly over a biome's entries instead of by weight.
inline constexpr double HERD_DIVERSITY_MIX = 0.5;

template <class T>
using SpeciesTable = std::array<std::pair<std::string_view, T>, 57>;

// Both tables hold the same keys in the same order.
extern const SpeciesTable<double> WALK_SPEEDS;
extern const SpeciesTable<int> SPECIES_HP;
extern const std::array<std::string_view, 8> PREDATORS;
extern const std::array<std::pair<std::string_view, int>, 8> PREDATOR_DAMAGE;
extern const std::array<std::pair<std::string_view, std::string_view>, 3> LOOP_BEDS;

double walk_speed_of(std::string_view species);
int hp_of(std::string_view species);
int bite_of(std::string_view species);
bool is_predator(std::string_view species);
// The name prefix of the herd loop of a species, absent when it has none.
std::optional<std::string_view> loop_bed_of(std::string_view species);

struct HerdMember {
  std::string_view species;
  int least = 0, greatest = 0;  // both inclusive
};

struct HerdEntry {
  double weight = 0.0;
  std::string_view cls;  // "neutral", "cute", "prey" or "bold"
  std::vector<HerdMember> roster;
};

// The ordered entries of a biome, empty for a biome without herds (the ocean).
std::span<const HerdEntry> HERDS(int biome);
// The biomes that have a list, in table order, and their entry count in all (97).
const std::vector<int>& herd_biomes();

// Half the chance follows the weights and half is spread evenly; normalised to sum to 1.
std::vector<double> entry_probabilities(std::span<const HerdEntry> entries);
// The index a uniform draw u in [0, 1) picks from the probabilities (cumulative search).
std::size_t pick_entry(std::span<const double> probabilities, double u);

struct RolledHerd {
  std::string cls;
  std::vector<std::string> members;  // empty: no herd
};
// Draws each member's count in order with `randint(lo, hi)` (both inclusive). A cub is
// skipped while the roster is still empty, its count drawn all the same; a roster holding a
// predator makes the whole herd "predator".
using RandInt = std::function<std::int64_t(std::int64_t lo, std::int64_t hi)>;
RolledHerd roll_roster(const HerdEntry& entry, const RandInt& randint);

}  // namespace qorvale
