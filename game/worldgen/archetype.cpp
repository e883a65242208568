/*
 * Sorts terrain columns into biomes from height, temperature and humidity, and keeps the table
 * that ties each world name to a terrain grammar and one of two classifiers. The table is built on
 * first use and lives as long as the process, so the references get returns stay valid.
 * Classifiers read no shared state; the set of names already warned about is the one thing here
 * that changes between calls.
 */
#include "game/worldgen/archetype.h"

#include <mutex>
#include <set>

#include "game/world/config.h"
#include "util/console.h"

namespace qorvale {

std::vector<BiomeId> classify_v1(std::span<const std::int32_t> height, std::span<const double> temp,
                                 std::span<const double> humid, const ProvinceTest&) {
  // The result takes its length from height alone, so temp and humid must be at least as long.
  std::vector<BiomeId> b(height.size(), PLAINS);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double t = temp[i], h = humid[i];
    const int z = height[i];
    // Later tests overwrite earlier ones, so their order is the priority. At t 0.4, h 0.02 and z
    // equal to SEA_LEVEL a column turns DESERT, then BEACH; SNOWY resists the beach band but not
    // OCEAN.
    if (h > 0.1) b[i] = FOREST;
    if (t > 0.3 && h < 0.05) b[i] = DESERT;
    if (t < -0.38) b[i] = SNOWY;
    if (z >= SEA_LEVEL - 3 && z <= SEA_LEVEL + 1 && b[i] != SNOWY) b[i] = BEACH;
    if (z < SEA_LEVEL - 3) b[i] = OCEAN;
  }
  return b;
}

std::vector<BiomeId> classify_v2(std::span<const std::int32_t> height, std::span<const double> temp,
                                 std::span<const double> humid, const ProvinceTest& province) {
  const std::vector<std::uint8_t> lowland = province("lowland");
  std::vector<BiomeId> b(height.size(), PLAINS);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double t = temp[i], h = humid[i];
    const int z = height[i], rel = z - SEA_LEVEL;
    if (h > 0.1) b[i] = FOREST;
    if (t > SCLERO_TEMP && h < SCLERO_HUMID) b[i] = SCLEROPHYLL;
    if (t >= -0.38 && t < TAIGA_TEMP) b[i] = TAIGA;
    if (t > TROPIC_TEMP && h > TROPIC_HUMID && rel <= TROPIC_Z) b[i] = TROPICAL;
    if (t > 0.3 && h < 0.05) b[i] = DESERT;
    if (t < -0.38) b[i] = SNOWY;
    // Ten blocks above sea level with h 0.2 and t 0, a column is WETLAND in the lowland province,
    // where the ceiling is 12, and stays FOREST elsewhere, where it is 7.
    const int wet_ceiling = lowland[i] ? WET_Z_LOWLAND : WET_Z;
    if (rel >= 2 && rel <= wet_ceiling && h > WET_HUMID && t > WET_TEMP) b[i] = WETLAND;
    if (z >= SEA_LEVEL - 3 && z <= SEA_LEVEL + 1 && b[i] != SNOWY) b[i] = BEACH;
    if (z < SEA_LEVEL - 3) b[i] = OCEAN;
  }
  return b;
}

const std::vector<Archetype>& ARCHETYPES() {
  static const std::vector<Archetype> rows{
      {"earth_v1",
       "EARTH",
       "Temperate world: plains, forest, desert, snow.",
       "classic",
       {0, 1, 2, 3, 4, 5},
       classify_v1,
       true},
      {"earth_v2",
       "EARTH II",
       "Ten biomes: taiga, wetland, tropical coast and dry woodland join the four.",
       "classic",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       classify_v2,
       true},
      {"dev_provinces",
       "EARTH (dev provinces)",
       "Earth biomes on the province heightfield. Development row.",
       "provinces_v1",
       {0, 1, 2, 3, 4, 5},
       classify_v1,
       false},
  };
  return rows;
}

const Archetype& get(std::optional<std::string_view> name) {
  const auto& rows = ARCHETYPES();
  // The table must keep a row named DEFAULT, because the final return dereferences this pointer.
  const Archetype* fallback = nullptr;
  for (const Archetype& a : rows) {
    if (name && a.name == *name) return a;
    if (a.name == DEFAULT) fallback = &a;
  }
  if (name) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    std::lock_guard lock(mutex);
    if (warned.insert(std::string(*name)).second)
      util::say("[archetype] WARNING: unknown archetype '" + std::string(*name) +
                "' (a newer build?) - generating as " + std::string(DEFAULT) +
                "; this world will not look like its author saw it");
  }
  return *fallback;
}

std::vector<std::string> names(bool all_rows) {
  std::vector<std::string> out;
  for (const Archetype& a : ARCHETYPES())
    if (all_rows || a.listed) out.push_back(a.name);
  return out;
}

}  // namespace qorvale
