#pragma once
// Biome ids and the registry of world archetypes (terrain grammar + biome classifier).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvale {

using BiomeId = std::int8_t;

inline constexpr BiomeId PLAINS = 0;
inline constexpr BiomeId FOREST = 1;
inline constexpr BiomeId DESERT = 2;
inline constexpr BiomeId SNOWY = 3;
inline constexpr BiomeId OCEAN = 4;
inline constexpr BiomeId BEACH = 5;
inline constexpr BiomeId TAIGA = 6;
inline constexpr BiomeId WETLAND = 7;
inline constexpr BiomeId TROPICAL = 8;
inline constexpr BiomeId SCLEROPHYLL = 9;

inline constexpr double SCLERO_TEMP = 0.05;
inline constexpr double SCLERO_HUMID = 0.09;
inline constexpr double TAIGA_TEMP = -0.22;
inline constexpr double TROPIC_TEMP = 0.14;
inline constexpr double TROPIC_HUMID = 0.02;
inline constexpr int TROPIC_Z = 24;
inline constexpr double WET_HUMID = 0.16;
inline constexpr int WET_Z = 7;
inline constexpr double WET_TEMP = -0.2;
inline constexpr int WET_Z_LOWLAND = 12;

// Answers, per column of a query, whether it lies dominantly in the named province.
using ProvinceTest = std::function<std::vector<std::uint8_t>(std::string_view)>;

using Classifier = std::vector<BiomeId> (*)(std::span<const std::int32_t> height,
                                            std::span<const double> temp, std::span<const double> humid,
                                            const ProvinceTest& province);

struct Archetype {
  std::string name;
  std::string label;
  std::string blurb;
  std::string grammar;
  std::vector<BiomeId> biomes;
  Classifier classify;
  bool listed;
};

// Registry order.
const std::vector<Archetype>& ARCHETYPES();
inline constexpr std::string_view DEFAULT = "earth_v1";
inline constexpr std::string_view LEGACY = "earth_v1";

// An absent name gives the default silently; an unknown one gives the default and
// warns once per name per process.
const Archetype& get(std::optional<std::string_view> name);
std::vector<std::string> names(bool all_rows = false);

std::vector<BiomeId> classify_v1(std::span<const std::int32_t> height, std::span<const double> temp,
                                 std::span<const double> humid, const ProvinceTest& province);
std::vector<BiomeId> classify_v2(std::span<const std::int32_t> height, std::span<const double> temp,
                                 std::span<const double> humid, const ProvinceTest& province);

}  // namespace qorvale
