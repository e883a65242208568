#pragma once
// Making terrain claims: baking one from the generator, its file, installing a stored file
// into an open world, and the claim verb of the Build API with its checks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/buildapi/plan.h"
#include "game/world/config_terrain.h"
#include "game/world/world_claims.h"
#include "game/worldgen/terrainclaim.h"

namespace qorvale {

class World;
class WorldGen;

using Dress = std::array<std::int32_t, 3>;

// Claims larger than this would snapshot millions of columns in one call.
inline constexpr std::int64_t MAX_CLAIM_SIDE = 2048;
inline constexpr std::int64_t MAX_CLAIM_APRON = 512;

// Letters, digits, "_" and "-", and not a name that some file systems reserve for devices.
bool claim_name_ok(std::string_view name);
bool reserved_device_name(std::string_view name);

// Snapshots the generator over the rectangle and its apron, claims already installed
// included. Throws std::invalid_argument for a rectangle below 1x1 or an apron below 1.
TerrainClaim bake(const WorldGen& gen, std::string name, std::int64_t x0, std::int64_t y0, std::int64_t w,
                  std::int64_t h, std::int64_t apron = CLAIM_APRON, bool rivers = true,
                  std::string provenance = {}, std::optional<Dress> dress = std::nullopt);

// Writes the claim file (atomically), creating its folders.
void save_claim(const TerrainClaim& claim, const std::filesystem::path& path);

// Installs a stored claim file into an open world: copies it to claims/<name>.npz, lists it
// in the meta and hands it to the generator. The caller saves the meta. Throws
// std::invalid_argument for a wrong height, a bad name or a collision.
TerrainClaim install_file(World& world, const std::filesystem::path& src_path);

// The claim verb (`dress` absent or any JSON value, checked here): checks, bakes, installs, writes the file
// and lists it in the meta.
PlanJson claim_terrain(World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                       std::int64_t apron = CLAIM_APRON, std::optional<std::string> name = std::nullopt,
                       bool rivers = true, const std::string& provenance = {}, bool save = true,
                       const PlanJson* dress = nullptr);

}  // namespace qorvale
