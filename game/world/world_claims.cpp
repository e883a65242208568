#include "game/world/world_claims.h"

#include <nlohmann/json.hpp>

#include "util/fs.h"

namespace fs = std::filesystem;

namespace qorvale {
namespace {}  // namespace

std::vector<TerrainClaim> load_for_world(const fs::path& world_dir, const nlohmann::ordered_json& meta,
                                         const std::function<void(const std::string&)>& log) {
  std::vector<TerrainClaim> claims;
  const auto listed = meta.find("terrain_claims");
  if (listed == meta.end() || !listed->is_array()) return claims;
  for (const auto& entry : *listed) {
    const std::string name = entry.is_string()
                                 ? entry.get<std::string>()
                                 : entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string file = name + ".npz";
    const fs::path path = world_dir / "claims" / file;
    std::error_code ec;
    // A name with a separator or a dot never reaches the file system.
    if (!entry.is_string() || !util::is_plain_stem(name) || !fs::is_regular_file(path, ec)) {
      log("[claims] missing claim file " + file + " — skipped");
      continue;
    }
    try {
      TerrainClaim claim = TerrainClaim::load(path);
      if (claim.world_h != WORLD_H) {
        log("[claims] claim '" + name + "' is from envelope " + std::to_string(claim.world_h) +
            " (this build: " + std::to_string(WORLD_H) + ") — skipped");
        continue;
      }
      claims.push_back(std::move(claim));
    } catch (const std::exception& e) {
      log("[claims] unreadable claim " + file + " (" + e.what() + ") — skipped");
    }
  }
  return claims;
}

}  // namespace qorvale
