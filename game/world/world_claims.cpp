/*
 * Loads the terrain claims that a world's meta lists, and deletes claim files that it does not
 * list. Both work from the "terrain_claims" array and the world's "claims" folder. Loading logs
 * and skips an entry it cannot use, so one bad claim does not stop the others.
 */
#include "game/world/world_claims.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "util/fs.h"

namespace fs = std::filesystem;

namespace qorvale {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char may hold; hence the unsigned
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool same_claim_name(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::vector<TerrainClaim> load_for_world(const fs::path& world_dir, const nlohmann::ordered_json& meta,
                                         const std::function<void(const std::string&)>& log) {
  std::vector<TerrainClaim> claims;
  const auto listed = meta.find("terrain_claims");
  if (listed == meta.end() || !listed->is_array()) return claims;
  for (const auto& entry : *listed) {
    // An entry that is not a string is skipped below, but its JSON text names it in the log: 7 is
    // reported as "7.npz". The replace handler keeps invalid UTF-8 from throwing here, outside the
    // try.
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
      // The height must match exactly; a claim from another world height is skipped, not rescaled.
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

std::vector<fs::path> remove_unlisted_claims(const fs::path& world_dir, const nlohmann::ordered_json& meta) {
  std::vector<std::string> listed;
  // With no list, or one that is not an array, nothing is protected and the loop below takes every
  // regular .npz file.
  if (const auto it = meta.find("terrain_claims"); it != meta.end() && it->is_array())
    for (const auto& entry : *it)
      if (entry.is_string()) listed.push_back(entry.get<std::string>());
  std::vector<fs::path> removed;
  std::error_code ec;
  // A missing folder sets `ec`, so the loop never starts and the result is empty.
  for (fs::directory_iterator it(world_dir / "claims", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code st;
    // symlink_status does not follow links, so a symbolic link is left in place.
    if (path.extension() != ".npz" || !fs::is_regular_file(it->symlink_status(st))) continue;
    const std::string stem = path.stem().string();
    // Case is ignored, so a listed "Hill" also keeps hill.npz.
    if (std::any_of(listed.begin(), listed.end(),
                    [&](const std::string& n) { return same_claim_name(n, stem); }))
      continue;
    std::error_code rm;
    // Only files really deleted are returned; a failed removal is passed over.
    if (fs::remove(path, rm)) removed.push_back(path);
  }
  return removed;
}

}  // namespace qorvale
