#pragma once

// The terrain claims a world's meta lists, loaded from its save folder when it opens.

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "game/worldgen/terrainclaim.h"

namespace qorvale {

// Claim names compared as a case-insensitive file system would.
bool same_claim_name(std::string_view a, std::string_view b);

// The claims named by the meta's `terrain_claims`, in meta order. Missing, unreadable and
// wrong-height claims are skipped with one line each to `log`.
std::vector<TerrainClaim> load_for_world(const std::filesystem::path& world_dir,
                                         const nlohmann::ordered_json& meta,
                                         const std::function<void(const std::string&)>& log);

// Removes the claim files of `claims/` that the meta does not list: a `claim` killed between
// writing its file and saving the meta leaves one, which nothing would ever load. A file whose
// name a case-insensitive file system would take for a listed one stays. Returns what it removed.
std::vector<std::filesystem::path> remove_unlisted_claims(const std::filesystem::path& world_dir,
                                                          const nlohmann::ordered_json& meta);

}  // namespace qorvale
