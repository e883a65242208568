#pragma once

// The terrain claims a world's meta lists, loaded from its save folder when it opens.

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "game/worldgen/terrainclaim.h"

namespace qorvale {

// The claims named by the meta's `terrain_claims`, in meta order. Missing, unreadable and
// wrong-height claims are skipped with one line each to `log`.
std::vector<TerrainClaim> load_for_world(const std::filesystem::path& world_dir,
                                         const nlohmann::ordered_json& meta,
                                         const std::function<void(const std::string&)>& log);

}  // namespace qorvale
