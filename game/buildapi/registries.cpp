/*
 * Keeps the world's meta records of banners, home, lifts and door markers in step with the blocks
 * they point at. Requests to register a lift or mark a door are checked against the blocks first,
 * then stored and, if asked, saved, with the old list restored when the save fails. After a job
 * has changed some chunks, the reconcile functions compare the records with the blocks there,
 * update the meta without saving, and return what changed for add_registry_fields to report. They
 * read touched chunks only while resident, so a record in a touched chunk that is not resident
 * counts as lost. Before painting, lifts_blocked can tell which lift destinations a grid would
 * fill.
 */
#include "game/buildapi/registries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "game/world/blocklookup.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "util/utf8.h"

namespace qorvale {
namespace {

using KeySet = std::set<ChunkKey>;

ChunkKey chunk_of(const WorldCell& c) { return chunk_of_cell(c[0], c[1]); }

// `top` is inclusive. A caller that also needs the cell above passes WORLD_H - 2.
bool level_ok(const WorldCell& c, int top = WORLD_H - 1) { return c[2] >= 0 && c[2] <= top; }

// The block at a cell of a resident chunk; empty when the chunk is not resident.
std::optional<BlockId> resident_block(const World& world, const WorldCell& c) {
  // A height outside the world reads as air, not as empty, so callers that must tell the two apart
  // check level_ok first. The shift and mask below also suit negative coordinates: x = -1 is chunk
  // -1, column 15.
  if (!level_ok(c)) return AIR;
  ChunkArray cells = world.get_blocks(c[0] >> 4, c[1] >> 4);
  if (!cells) return std::nullopt;
  return cells->at(c[0] & 15, c[1] & 15, c[2]);
}

// Works for chunks that are not resident yet, unlike resident_block. It has no height check, so
// each caller makes sure of z beforehand.
BlockId obtained_block(World& world, const WorldCell& c) {
  ChunkArray cells = world.obtain_blocks(c[0] >> 4, c[1] >> 4);
  return cells->at(c[0] & 15, c[1] & 15, c[2]);
}

// Every cell holding `id` in the touched chunks that are resident, ascending (x, y, z).
std::vector<WorldCell> find_blocks(const World& world, const std::vector<ChunkKey>& touched, BlockId id) {
  std::vector<WorldCell> found;
  // The set drops repeated keys, which would otherwise list their cells twice.
  for (const ChunkKey& key : KeySet(touched.begin(), touched.end())) {
    ChunkArray cells = world.get_blocks(key.cx, key.cy);
    if (!cells) continue;
    const BlockId* ids = cells->ids.data();
    for (int i = 0; i < CHUNK_CELLS; ++i) {
      if (ids[i] != id) continue;
      // Undoes the index (lx * CHUNK + ly) * WORLD_H + z, in which z runs fastest.
      int z = i % WORLD_H, ly = (i / WORLD_H) % CHUNK, lx = i / (WORLD_H * CHUNK);
      found.push_back({key.cx * CHUNK + lx, key.cy * CHUNK + ly, z});
    }
  }
  // Chunk by chunk order is not cell order: chunk (0, 0) yields x = 5 before chunk (0, 1) yields x
  // = 0. reconcile_home relies on the sorted order when it takes the first beacon.
  std::sort(found.begin(), found.end());
  return found;
}

// Sets a beacon cell to air when its chunk is resident and it still holds one.
bool destroy_beacon(World& world, const WorldCell& c) {
  // An empty result also compares unequal, so a chunk that is not resident is left alone. The
  // return value tells the caller whether a beacon was really removed and should be reported.
  if (resident_block(world, c) != build_ids().home_beacon) return false;
  world.edit_chunk(c[0] >> 4, c[1] >> 4,
                   [&](ChunkCells& cells) { cells.at(c[0] & 15, c[1] & 15, c[2]) = AIR; });
  return true;
}

// A wrong shape is a general failure, not a rejection. The narrowing to int is covered by
// plan_int, which limits values to 1,000,000,000 either way.
WorldCell read_cell(const PlanJson& v, std::string_view what) {
  if (!v.is_array() || v.size() != 3) throw std::runtime_error(fmt::format("{} needs [x, y, z]", what));
  WorldCell c;
  for (std::size_t i = 0; i < 3; ++i) c[i] = static_cast<int>(plan_int(v[i], what));
  return c;
}

// A missing key or a value that is not an array reads as an empty list, so callers can loop
// without testing.
PlanJson meta_list(const World& world, std::string_view key) {
  std::optional<PlanJson> v = world.meta_value(key);
  return v && v->is_array() ? *v : PlanJson::array();
}

// Removes the entries whose cell (under `field`) is malformed, out of height, or in a touched
// chunk that is not resident or no longer holds what `holds` accepts.
PlanJson reconcile_entries(World& world, const std::vector<ChunkKey>& touched, std::string_view key,
                           std::string_view field, const std::function<bool(BlockId)>& holds) {
  std::optional<PlanJson> stored = world.meta_value(key);
  PlanJson removed = PlanJson::array();
  if (!stored || !stored->is_array() || stored->empty()) return removed;
  KeySet touched_set(touched.begin(), touched.end());
  PlanJson kept = PlanJson::array();
  for (const PlanJson& entry : *stored) {
    std::optional<WorldCell> cell;
    if (entry.is_object()) {
      auto it = entry.find(field);
      if (it != entry.end()) cell = json_cell(*it);
    }
    // An entry outside the touched chunks is kept on its height alone; its block is not read.
    bool keep = cell && level_ok(*cell);
    if (keep && touched_set.count(chunk_of(*cell))) {
      std::optional<BlockId> b = resident_block(world, *cell);
      keep = b && holds(*b);
    }
    (keep ? kept : removed).push_back(entry);
  }
  // The meta is written only when something was dropped, so a clean pass leaves it as it was.
  if (!removed.empty()) world.set_meta(std::string(key), kept);
  return removed;
}

// Labels end up in JSON, and nlohmann's default dump throws on invalid UTF-8, so bad bytes have to
// be turned away before they are stored.
bool is_text(const std::string& s) {
  try {
    util::utf8_decode(s);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Stores a registry list and saves; a failed save puts the old list back and says so, so the
// caller never reports a record that is not on disk.
void store_list(World& world, const char* key, const PlanJson& list, bool save, const char* what) {
  const std::optional<PlanJson> before = world.meta_value(key);
  world.set_meta(key, list);
  // Without `save` the new list stays in memory only and the call succeeds.
  if (!save || world.save()) return;
  if (before) {
    world.set_meta(key, *before);
  } else {
    // The key did not exist before, so it is erased rather than left behind with a value.
    world.erase_meta(key);
  }
  throw std::runtime_error(fmt::format("the world could not be saved — {}", what));
}

}  // namespace

PlanJson cell_json(const WorldCell& c) { return PlanJson::array({c[0], c[1], c[2]}); }

PlanJson keys_json(const std::vector<ChunkKey>& keys) {
  PlanJson out = PlanJson::array();
  for (const ChunkKey& k : keys) out.push_back(PlanJson::array({k.cx, k.cy}));
  return out;
}

PlanJson register_lift(World& world, const PlanJson& button, const PlanJson& dest, const std::string& label,
                       std::optional<double> heading, bool save) {
  WorldCell b = read_cell(button, "button"), d = read_cell(dest, "dest");
  // The destination must leave room for a second cell above it, the same two cells that
  // lifts_blocked checks.
  if (!level_ok(b) || !level_ok(d, WORLD_H - 2)) return rejected("lift z out of range");
  if (!is_text(label)) return rejected("lift label is not UTF-8 text");
  // The meta is JSON, which has no NaN or infinity.
  if (heading && !std::isfinite(*heading)) return rejected("lift heading must be a finite number of degrees");
  if (obtained_block(world, b) != build_ids().lift_button) {
    return rejected(fmt::format("no lift_button at ({}, {}, {})", b[0], b[1], b[2]));
  }
  PlanJson entry{{"button", cell_json(b)}, {"dest", cell_json(d)}, {"label", label}};
  if (heading) entry["heading"] = *heading;
  PlanJson lifts = PlanJson::array();
  // A lift is identified by button and destination together. Registering the same pair again
  // replaces its label and heading and moves it to the end, while the same button with another
  // destination is a separate entry. Malformed entries match nothing and are carried over.
  for (const PlanJson& e : meta_list(world, "lifts")) {
    bool same = e.is_object() && e.contains("button") && e.contains("dest") && json_cell(e["button"]) == b &&
                json_cell(e["dest"]) == d;
    if (!same) lifts.push_back(e);
  }
  lifts.push_back(entry);
  store_list(world, "lifts", lifts, save, "the lift was not registered");
  return PlanJson{{"status", "ok"}, {"entry", entry}, {"lifts_registered", lifts.size()}};
}

PlanJson mark_door(World& world, const PlanJson& cell, const std::string& label, bool remove, bool save) {
  WorldCell c = read_cell(cell, "cell");
  if (!is_text(label)) return rejected("door label is not UTF-8 text");
  PlanJson markers = PlanJson::array();
  for (const PlanJson& e : meta_list(world, "door_markers")) {
    bool same = e.is_object() && e.contains("cell") && json_cell(e["cell"]) == c;
    if (!same) markers.push_back(e);
  }
  // Removal comes before the height and door checks, so a marker can be deleted after its door is
  // gone. Removing a cell that has no marker also answers ok.
  if (remove) {
    store_list(world, "door_markers", markers, save, "the door marker was not removed");
    return PlanJson{{"status", "ok"}, {"removed", cell_json(c)}, {"door_markers", markers.size()}};
  }
  if (!level_ok(c)) return rejected("door z out of range");
  if (!DOOR()[obtained_block(world, c)])
    return rejected(fmt::format("no door at ({}, {}, {})", c[0], c[1], c[2]));
  // A door two cells high at z 10 and 11 is marked at 10: asking for 11 finds a door below and is
  // rejected. The test for z above 0 keeps the lookup from reading below the world.
  if (c[2] > 0 && DOOR()[obtained_block(world, {c[0], c[1], c[2] - 1})]) {
    return rejected(fmt::format("({}, {}, {}) is the TOP half — mark the base cell ({}, {}, {})", c[0], c[1],
                                c[2], c[0], c[1], c[2] - 1));
  }
  PlanJson entry{{"cell", cell_json(c)}};
  if (!label.empty()) entry["label"] = label;
  markers.push_back(entry);
  store_list(world, "door_markers", markers, save, "the door was not marked");
  return PlanJson{{"status", "ok"}, {"entry", entry}, {"door_markers", markers.size()}};
}

// Works in both directions: records without a block are dropped and blocks without a record are
// added. With A and B stored in touched chunks and banners now at B and C, A is removed, C is
// added and the list becomes B, C.
BannerChanges reconcile_banners(World& world, const std::vector<ChunkKey>& touched) {
  KeySet touched_set(touched.begin(), touched.end());
  std::vector<WorldCell> now = find_blocks(world, touched, build_ids().sanctuary_banner);
  std::set<WorldCell> now_set(now.begin(), now.end());
  BannerChanges out;
  PlanJson survivors = PlanJson::array();
  std::set<WorldCell> before;
  for (const PlanJson& entry : meta_list(world, "banners")) {
    std::optional<WorldCell> c = json_cell(entry);
    // An entry that is no cell points nowhere a job could touch; it is left as it is.
    if (c) before.insert(*c);
    // Entries in untouched chunks stay, because `now` holds banners from the touched chunks only
    // and says nothing about the others.
    if (!c || !touched_set.count(chunk_of(*c)) || now_set.count(*c)) {
      survivors.push_back(entry);
    } else {
      out.removed.push_back(*c);
    }
  }
  for (const WorldCell& c : now) {
    if (!before.count(c)) {
      out.added.push_back(c);
      survivors.push_back(cell_json(c));
    }
  }
  world.set_meta("banners", survivors);
  return out;
}

// Leaves at most one beacon standing among the touched chunks whenever a home is known. A freshly
// painted beacon wins over the stored home; otherwise the stored home is kept if it still holds,
// replaced by another beacon if not, and cleared when there is none.
HomeChanges reconcile_home(World& world, const std::vector<ChunkKey>& touched,
                           const std::vector<WorldCell>& painted,
                           const std::function<void(const ChunkKey&)>& snapshot) {
  HomeChanges out;
  KeySet touched_set(touched.begin(), touched.end());
  const BlockId beacon = build_ids().home_beacon;
  std::optional<PlanJson> stored = world.meta_value("home");
  std::optional<WorldCell> home = stored ? json_cell(*stored) : std::nullopt;
  std::vector<WorldCell> beacons = find_blocks(world, touched, beacon);
  auto destroy_others = [&](const WorldCell& keep) {
    for (const WorldCell& c : beacons) {
      if (c != keep && destroy_beacon(world, c)) out.home_removed.push_back(c);
    }
  };

  if (!painted.empty()) {
    // When a job painted several beacons the last one becomes home, and destroy_others removes the
    // rest.
    const WorldCell fresh = painted.back();
    // An old home inside the touched chunks is already in `beacons` and falls to destroy_others.
    // One farther away needs its own step.
    if (home && *home != fresh && level_ok(*home) && !touched_set.count(chunk_of(*home))) {
      ChunkKey far = chunk_of(*home);
      // This read also obtains the far chunk, which destroy_beacon needs to find resident. The
      // snapshot must come before the edit to hold the chunk as it was, and the key goes into
      // extra_keys because the caller's touched list lacks this chunk.
      if (obtained_block(world, *home) == beacon) {
        snapshot(far);
        if (destroy_beacon(world, *home)) {
          out.home_removed.push_back(*home);
          out.extra_keys.push_back(far);
        }
      }
    }
    destroy_others(fresh);
    world.set_meta("home", cell_json(fresh));
    // Painting the beacon again on the stored home is not reported as a change.
    if (!stored || *stored != cell_json(fresh)) out.home_set = fresh;
    return out;
  }
  if (!stored) return out;
  bool valid = home && level_ok(*home);
  // A home outside the touched chunks is taken as still valid without reading its block.
  if (valid && touched_set.count(chunk_of(*home))) valid = resident_block(world, *home) == beacon;
  if (valid) {
    destroy_others(*home);
    return out;
  }
  if (beacons.empty()) {
    world.erase_meta("home");
    out.home_cleared = true;
    return out;
  }
  // The beacons are sorted, so the choice is repeatable: of (4, 0, 9) and (2, 7, 9) the second
  // becomes home and the first is destroyed.
  out.home_set = beacons.front();
  world.set_meta("home", cell_json(beacons.front()));
  destroy_others(beacons.front());
  return out;
}

// Only the button decides whether a lift stays; its destination is not looked at.
PlanJson reconcile_lifts(World& world, const std::vector<ChunkKey>& touched) {
  const BlockId button = build_ids().lift_button;
  return reconcile_entries(world, touched, "lifts", "button", [button](BlockId b) { return b == button; });
}

// Any block flagged in DOOR() keeps the marker, so swapping one kind of door for another does not
// lose it.
PlanJson reconcile_doors(World& world, const std::vector<ChunkKey>& touched) {
  return reconcile_entries(world, touched, "door_markers", "cell", [](BlockId b) { return DOOR()[b]; });
}

void add_registry_fields(PlanJson& result, const BannerChanges& banners, const HomeChanges& home,
                         const PlanJson& lifts_removed, const PlanJson& door_markers_removed) {
  auto cells = [](const std::vector<WorldCell>& cs) {
    PlanJson list = PlanJson::array();
    for (const WorldCell& c : cs) list.push_back(cell_json(c));
    return list;
  };
  result["banners_added"] = cells(banners.added);
  result["banners_removed"] = cells(banners.removed);
  // The field is present even without a new home and then holds null.
  result["home_set"] = home.home_set ? cell_json(*home.home_set) : PlanJson();
  result["home_cleared"] = home.home_cleared;
  result["home_removed"] = cells(home.home_removed);
  result["lifts_removed"] = lifts_removed;
  result["door_markers_removed"] = door_markers_removed;
}

// `w0` is the world cell of grid [0, 0, 0]. With w0 (100, 50, 20), a destination (103, 50, 21)
// checks grid cells (3, 0, 1) and (3, 0, 2).
PlanJson lifts_blocked(const World& world, const Grid& grid, const Vec3& w0) {
  PlanJson blocked = PlanJson::array();
  for (const PlanJson& entry : meta_list(world, "lifts")) {
    if (!entry.is_object() || !entry.contains("dest")) continue;
    std::optional<WorldCell> dest = json_cell(entry["dest"]);
    if (!dest) continue;
    for (int up = 0; up < 2; ++up) {
      Vec3 g{(*dest)[0] - w0[0], (*dest)[1] - w0[1], (*dest)[2] + up - w0[2]};
      // Grid::at does no range check, so cells outside are skipped here. The loop goes on because
      // the upper cell may be inside when the lower is not: destination z 19 under w0 z 20 gives
      // -1, then 0.
      if (g[0] < 0 || g[1] < 0 || g[2] < 0 || g[0] >= grid.size[0] || g[1] >= grid.size[1] ||
          g[2] >= grid.size[2]) {
        continue;
      }
      std::int32_t v = grid.at(g[0], g[1], g[2]);
      // Untouched and carved cells cannot block, and neither can blocks that are not solid.
      if (v > 0 && SOLID()[static_cast<std::size_t>(v)]) {
        blocked.push_back({{"dest", entry["dest"]},
                           {"filled", cell_json({(*dest)[0], (*dest)[1], (*dest)[2] + up})},
                           {"block", block(v)->name}});
        // One report per lift is enough, and it names the lower filled cell.
        break;
      }
    }
  }
  return blocked;
}

}  // namespace qorvale
