/*
 * Checks furnish plans against the shipped room plans and the built world, and keeps accepted
 * rooms in the world's interiors folder: index.json lists the buildings, and one file per building
 * holds its rooms. furnish_install works in two passes: it examines the whole plan and gathers
 * findings in a Report, then writes only if none of the refusing lists has an entry, so a refused
 * plan changes no file. check_room does the work for a single record. The parsing helpers return
 * nothing for malformed input instead of throwing, which lets one call report many faults.
 * furnish_remove takes out a building or the rooms at one anchor.
 */
#include "game/buildapi/furnish.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "game/buildapi/roomplan.h"
#include "game/world/blocklookup.h"
#include "game/world/config_living.h"
#include "game/world/world.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

namespace fs = std::filesystem;
using Cell3 = std::array<std::int64_t, 3>;

std::optional<std::int64_t> integer(const PlanJson& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // The range is tested on the double because casting one that does not fit is undefined. The
  // limit also keeps the later sums and spans of cells from overflowing.
  if (!std::isfinite(d) || std::fabs(d) > double(WORLD_XY_LIMIT)) return std::nullopt;
  // Fractions are cut toward zero: 2.7 gives 2 and -2.7 gives -2.
  return v.is_number_integer() ? v.get<std::int64_t>() : static_cast<std::int64_t>(std::trunc(d));
}

std::optional<Cell3> cell3(const PlanJson& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Cell3 out{};
  for (int i = 0; i < 3; ++i) {
    const auto n = integer(v[i]);
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

PlanJson cell_list(const Cell3& c) { return PlanJson::array({c[0], c[1], c[2]}); }

std::string bracketed(const std::array<std::int64_t, 3>& v) {
  return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]);
}

// What a shipped prop is, read once per process (per assets folder, which only tests change).
const BakeManifest& categories() {
  static std::mutex guard;
  static std::map<fs::path, BakeManifest> read;
  std::lock_guard lock(guard);
  const fs::path path = manifest_path();
  auto it = read.find(path);
  if (it == read.end()) it = read.emplace(path, load_manifest(path)).first;
  // The reference outlives the lock: map entries do not move when others are added, and none is
  // erased. A manifest changed on disk is not read again in the same process.
  return it->second;
}

bool pass_through(const std::string& asset) {
  const auto& m = categories();
  const auto it = m.find(asset);
  // An asset the manifest does not list counts as solid, so it can block a door.
  if (it == m.end()) return false;
  return std::find(PASS_THROUGH.begin(), PASS_THROUGH.end(), it->second.category) != PASS_THROUGH.end();
}

// Both corners belong to the box: lo 0 and hi 8 span 9 cells.
struct Bbox {
  Cell3 lo, hi;
  bool contains(const Cell3& c) const {
    for (int i = 0; i < 3; ++i)
      if (c[i] < lo[i] || c[i] > hi[i]) return false;
    return true;
  }
};

// The order of the corners is not checked here. furnish_install tests the levels; a box reversed
// in x or y contains no cell, so its rooms are refused as outside.
std::optional<Bbox> read_bbox(const PlanJson& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  const auto lo = cell3(v[0]), hi = cell3(v[1]);
  if (!lo || !hi) return std::nullopt;
  return Bbox{*lo, *hi};
}

std::string text_of(const PlanJson& rec, const char* key) {
  const auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return {};
  // Other types become their JSON text, so a label given as the number 12 still reads "12" in a
  // finding.
  return it->is_string() ? it->get<std::string>() : util::dumps(*it);
}

// The block at a world cell of a resident chunk; none when its chunk is not resident.
std::optional<BlockId> resident_block(const World& world, const Cell3& c) {
  if (c[2] < 0 || c[2] >= WORLD_H) return std::nullopt;
  // Floor division matters left of zero: x = -1 belongs to chunk -1 at local CHUNK - 1, where
  // plain division would give chunk 0 and local -1.
  const auto cx = util::floordiv(c[0], std::int64_t(CHUNK)), cy = util::floordiv(c[1], std::int64_t(CHUNK));
  const ChunkArray cells = world.get_blocks(static_cast<int>(cx), static_cast<int>(cy));
  if (!cells) return std::nullopt;
  return cells->at(static_cast<int>(c[0] - cx * CHUNK), static_cast<int>(c[1] - cy * CHUNK),
                   static_cast<int>(c[2]));
}

// Entries in violations, box_mismatch and door_blocked refuse the plan; warnings and glazed are
// only reported. The first two members hold plain strings, the others objects that name the room.
struct Report {
  PlanJson violations = PlanJson::array(), warnings = PlanJson::array(), box_mismatch = PlanJson::array(),
           door_blocked = PlanJson::array(), glazed = PlanJson::array();
};

// The fit check of one room record; true when the record stands.
bool check_room(const World& world, const Bbox& bbox, const PlanJson& rec, Report& r) {
  std::string label = rec.is_object() ? text_of(rec, "label") : "";
  const std::string room = rec.is_object() ? text_of(rec, "room") : "";
  // Findings name the room by its label, else by its plan name, else by "?", so even an
  // unparseable record gets a line.
  if (label.empty()) label = room.empty() ? "?" : room;
  std::optional<Cell3> anchor;
  // Used when the record gives no box. It still has to equal the plan's voxel_box further down.
  Cell3 box{9, 13, 5};
  std::int64_t rot = 0;
  std::vector<Cell3> doors;
  bool ok = rec.is_object();
  if (ok) {
    anchor = rec.contains("anchor") ? cell3(rec["anchor"]) : std::nullopt;
    ok = anchor.has_value();
    if (ok && rec.contains("box")) {
      const auto b = cell3(rec["box"]);
      ok = b.has_value();
      if (b) box = *b;
    }
    if (ok && rec.contains("rot")) {
      const auto n = integer(rec["rot"]);
      ok = n.has_value();
      if (n) rot = *n;
    }
    if (ok && rec.contains("doors")) {
      ok = rec["doors"].is_array();
      // One malformed door cell fails the whole record. A value that is not a list is replaced by
      // an empty one so its contents are not walked.
      for (const auto& d : ok ? rec["doors"] : PlanJson::array()) {
        const auto c = cell3(d);
        if (!c) ok = false;
        if (c) doors.push_back(*c);
      }
    }
  }
  if (!ok) {
    r.violations.push_back(fmt::format("{}: unparseable record", label));
    return false;
  }
  const auto plan = load_plan(room);
  if (!plan) {
    r.violations.push_back(fmt::format("{}: no shipped plan '{}' (assets/interiors/plans)", label, room));
    return false;
  }
  // A rotation of 2 is a half turn and keeps the 9 by 13 footprint; a quarter turn would swap its
  // sides.
  if (rot != 0 && rot != 2) {
    r.box_mismatch.push_back(
        {{"room", label}, {"why", fmt::format("rot {} — only 0/2 fit a 9x13 bay (box law)", rot)}});
    return false;
  }
  const Cell3 vbox{plan->voxel_box[0], plan->voxel_box[1], plan->voxel_box[2]};
  if (box != vbox) {
    r.box_mismatch.push_back(
        {{"room", label},
         {"why", fmt::format("box {} != plan voxel_box {}", bracketed(box), bracketed(vbox))}});
    return false;
  }
  // The last cell inside, hence the minus one: anchor x 10 with a box 9 wide ends at 18. Two
  // opposite corners settle it for the whole box. Doors may lie outside the room's box but not
  // outside the building's.
  const Cell3 far{(*anchor)[0] + box[0] - 1, (*anchor)[1] + box[1] - 1, (*anchor)[2] + box[2] - 1};
  bool inside = bbox.contains(*anchor) && bbox.contains(far);
  for (const Cell3& d : doors) inside = inside && bbox.contains(d);
  if (!inside) {
    r.violations.push_back(
        fmt::format("{}: room/doors outside the building bbox — it could never activate", label));
    return false;
  }
  // An absent or null gate means "door". Values other than "door" and "near" pass without door
  // cells, including non-strings, which are compared as JSON text.
  const std::string gate = rec.contains("gate") && rec["gate"].is_string()  ? rec["gate"].get<std::string>()
                           : rec.contains("gate") && !rec["gate"].is_null() ? text_of(rec, "gate")
                                                                            : "door";
  if ((gate == "door" || gate == "near") && doors.empty()) {
    r.violations.push_back(fmt::format("{}: gate='{}' with no door cells", label, gate));
    return false;
  }

  // Door clearance: the strip a player walks through, against the furniture in box units.
  const double bx = double(box[0]), by = double(box[1]);
  // Prop boxes are measured from the plan's interior, which sits centred in the voxel box: a box 9
  // wide around an interior of 8 shifts them by 0.5.
  const double mx = (bx - plan->interior[0]) / 2.0, my = (by - plan->interior[1]) / 2.0;
  // Heights are taken from the lowest prop's bottom, so the lift built into the plan does not
  // count as clearance.
  const double lift = lowest_prop_bottom(*plan).value_or(INTERIOR_FLOOR_LIFT);
  bool blocked_any = false;
  for (const Cell3& d : doors) {
    const std::int64_t rx = d[0] - (*anchor)[0], ry = d[1] - (*anchor)[1];
    // A door in the wall outside the box is moved to the nearest cell inside, the one a player
    // steps into: with a box 9 wide, rx = -1 gives cx = 0 and rx = 9 gives cx = 8.
    const double cx = double(std::clamp<std::int64_t>(rx, 0, box[0] - 1));
    const double cy = double(std::clamp<std::int64_t>(ry, 0, box[1] - 1));
    std::array<double, 4> strip;  // x0, x1, y0, y1
    // The strip covers the full cell along the way in and is narrowed by 0.1 on each side across
    // it. A door cell inside the box has no known direction and takes the whole cell.
    if (rx < 0 || rx >= box[0])
      strip = {cx, cx + 1.0, cy + 0.1, cy + 0.9};
    else if (ry < 0 || ry >= box[1])
      strip = {cx + 0.1, cx + 0.9, cy, cy + 1.0};
    else
      strip = {cx, cx + 1.0, cy, cy + 1.0};
    for (const PlanProp& p : plan->props) {
      if (!p.aabb || pass_through(p.asset)) continue;
      const auto& a = *p.aabb;
      double x0 = a[0] + mx, x1 = a[3] + mx, y0 = a[1] + my, y1 = a[4] + my;
      if (rot == 2) {
        // The half turn mirrors both axes: in a box 9 wide, a prop from 1 to 3 comes to lie from 6
        // to 8. The pair is computed before either variable is assigned; two separate assignments
        // would use an x0 already overwritten.
        std::tie(x0, x1) = std::pair(bx - x1, bx - x0);
        std::tie(y0, y1) = std::pair(by - y1, by - y0);
      }
      const double ox = std::min(x1, strip[1]) - std::max(x0, strip[0]);
      const double oy = std::min(y1, strip[3]) - std::max(y0, strip[2]);
      // Overlaps up to 0.05 are let through, so a prop at 0.97 beside a strip ending at 1.0 does
      // not block. Props that start 2 or more above the floor level hang over the player and are
      // ignored.
      if (ox > 0.05 && oy > 0.05 && a[2] - lift < 2.0) {
        r.door_blocked.push_back({{"room", label}, {"door", cell_list(d)}, {"prop", p.asset}});
        blocked_any = true;
        // One finding per door is enough; the other doors are still tested.
        break;
      }
    }
  }

  // What only the built world can tell, where its chunks are resident.
  bool seen = true, lit = false;
  for (const Cell3& d : doors) {
    if (d[2] < 0 || d[2] >= WORLD_H) continue;
    const auto bid = resident_block(world, d);
    if (!bid) {
      // A chunk that is not resident proves nothing, so it gives no door warning, and the light
      // scan below is skipped.
      seen = false;
      continue;
    }
    if (!DOOR()[*bid]) {
      r.warnings.push_back(fmt::format(
          "{}: no door at ({}, {}, {}) yet — record stays inert until one stands", label, d[0], d[1], d[2]));
    } else if (gate == "door") {
      // Checked only for gate "door", since the advice is to use "near". The finding does not
      // refuse the room.
      const Block* b = block(*bid);
      if (b != nullptr && b->name.find("shop") != std::string::npos)
        r.glazed.push_back({{"room", label},
                            {"door", cell_list(d)},
                            {"why", "door_shop glazing SHOWS a closed room — ship gate=\"near\""}});
    }
  }
  // Stops at the first light or the first cell that is not resident. The breaks leave just the z
  // loop; the conditions on seen and lit end the outer two.
  for (std::int64_t x = 0; x < box[0] && seen && !lit; ++x)
    for (std::int64_t y = 0; y < box[1] && seen && !lit; ++y)
      for (std::int64_t z = 0; z < box[2]; ++z) {
        const Cell3 c{(*anchor)[0] + x, (*anchor)[1] + y, (*anchor)[2] + z};
        const auto bid = resident_block(world, c);
        if (!bid) {
          seen = false;
          break;
        }
        if (LIGHT()[*bid]) {
          lit = true;
          break;
        }
      }
  // Warns only after the whole box was read without finding a light.
  if (seen && !lit)
    r.warnings.push_back(fmt::format(
        "{}: no light= source inside the box — props carry no baked light and emission never illuminates",
        label));
  return !blocked_any;
}

fs::path registry_dir(const World& world) { return world.dir / "interiors"; }

// An absent file and a damaged one look the same to the callers, which decide what that means:
// install starts a new index, remove refuses.
std::optional<PlanJson> read_json(const fs::path& path) {
  try {
    return util::loads(util::read_text(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_json(const fs::path& path, const PlanJson& value) {
  util::atomic_write(path, util::dumps(value, 1));
}

PlanJson shard_rooms(const fs::path& path) {
  const auto doc = read_json(path);
  if (!doc || !doc->is_object()) return PlanJson::array();
  const auto it = doc->find("rooms");
  return it != doc->end() && it->is_array() ? *it : PlanJson::array();
}

// The anchor is what identifies a room within its building, for replacing as well as for removing.
std::optional<Cell3> anchor_of(const PlanJson& rec) {
  if (!rec.is_object() || !rec.contains("anchor")) return std::nullopt;
  return cell3(rec["anchor"]);
}

}  // namespace

PlanJson furnish_install(World& world, const PlanJson& plan) {
  Report r;
  struct Kept {
    std::string key, label;
    Bbox bbox;
    PlanJson rooms;
  };
  std::vector<Kept> kept;
  // A single building may be given without the surrounding list.
  const PlanJson buildings = plan.is_array() ? plan : PlanJson::array({plan});
  for (const PlanJson& b : buildings) {
    std::optional<Bbox> bbox;
    const PlanJson* rooms = nullptr;
    std::string key;
    bool ok = b.is_object() && b.contains("building") && b["building"].is_string();
    if (ok) {
      key = b["building"].get<std::string>();
      bbox = b.contains("bbox") ? read_bbox(b["bbox"]) : std::nullopt;
      // Static because rooms keeps a pointer to it beyond this block. Absent or null rooms mean an
      // empty list, which still registers the building and its bbox.
      static const PlanJson none = PlanJson::array();
      rooms = b.contains("rooms") && !b["rooms"].is_null() ? &b["rooms"] : &none;
      // The key becomes a file name in the registry folder, so it has to pass the name check
      // before a path is built from it.
      ok = bbox && rooms->is_array() && registry_name_ok(key);
    }
    if (!ok) {
      r.violations.push_back("unparseable building entry");
      continue;
    }
    // The game lists every chunk column under a bbox at world start: an unbounded one would hang it.
    bool bounded = true;
    for (const auto& [axis, i] : {std::pair{"x", 0}, std::pair{"y", 1}}) {
      // Both ends count: lo 0 and hi 8 give a span of 9. Both axes are tested, so a plan too wide
      // in each gets two findings.
      const std::int64_t span = bbox->hi[i] - bbox->lo[i] + 1;
      if (span > FURNISH_MAX_SPAN) {
        r.violations.push_back(
            fmt::format("{}: bbox spans {} blocks in {} — at most {}", key, span, axis, FURNISH_MAX_SPAN));
        bounded = false;
      }
    }
    if (bbox->lo[2] < 0 || bbox->hi[2] >= WORLD_H || bbox->lo[2] > bbox->hi[2]) {
      r.violations.push_back(fmt::format("{}: bbox levels {}..{} lie outside 0..{}", key, bbox->lo[2],
                                         bbox->hi[2], WORLD_H - 1));
      bounded = false;
    }
    if (!bounded) continue;
    // Results are gathered in the report. The building is kept even when a room fails, because the
    // verdict falls once for the whole plan.
    for (const PlanJson& rec : *rooms) check_room(world, *bbox, rec, r);
    std::string label = b.contains("label") && !b["label"].is_null() ? text_of(b, "label") : key;
    kept.push_back({key, label, *bbox, *rooms});
  }
  const bool refused = !r.violations.empty() || !r.box_mismatch.empty() || !r.door_blocked.empty();
  PlanJson report{{"status", refused ? "rejected" : "ok"}, {"buildings", 0}, {"rooms", 0}};
  if (!refused) {
    const fs::path dir = registry_dir(world);
    fs::create_directories(dir);
    auto index = read_json(dir / "index.json");
    if (!index || !index->is_object() || !index->contains("buildings") || !(*index)["buildings"].is_object())
      index = PlanJson{{"version", 1}, {"buildings", PlanJson::object()}};
    int nb = 0, nr = 0;
    for (const Kept& k : kept) {
      (*index)["buildings"][k.key] = {{"bbox", PlanJson::array({cell_list(k.bbox.lo), cell_list(k.bbox.hi)})},
                                      {"label", k.label}};
      // Installing updates a building instead of replacing its rooms: with A and B on file and a
      // plan bringing B and C, the file ends up with A, the new B and C. A room left out of the
      // plan stays until furnish_remove takes it.
      std::vector<Cell3> fresh;
      for (const PlanJson& rec : k.rooms)
        if (const auto a = anchor_of(rec)) fresh.push_back(*a);
      PlanJson rooms = PlanJson::array();
      for (const PlanJson& old : shard_rooms(dir / (k.key + ".json"))) {
        const auto a = anchor_of(old);
        // Old records without a readable anchor cannot be matched and are kept.
        if (!a || std::find(fresh.begin(), fresh.end(), *a) == fresh.end()) rooms.push_back(old);
      }
      for (const PlanJson& rec : k.rooms) rooms.push_back(rec);
      write_json(dir / (k.key + ".json"), PlanJson{{"rooms", rooms}});
      ++nb;
      nr += static_cast<int>(k.rooms.size());
    }
    // Written after the shards, so a building newly listed in the index already has its room file.
    write_json(dir / "index.json", *index);
    report["buildings"] = nb;
    report["rooms"] = nr;
  }
  // The lists are attached to accepted reports too, since warnings and glazed doors can come with
  // status ok.
  report["violations"] = r.violations;
  report["warnings"] = r.warnings;
  report["rooms_box_mismatch"] = r.box_mismatch;
  report["rooms_door_blocked"] = r.door_blocked;
  report["rooms_glazed_door_gate"] = r.glazed;
  return report;
}

PlanJson furnish_remove(World& world, const std::string& key,
                        const std::optional<std::array<std::int64_t, 3>>& anchor) {
  const fs::path dir = registry_dir(world);
  auto index = read_json(dir / "index.json");
  // Unlike an install, a removal does not replace an unreadable index.
  if (!index || !index->is_object()) return rejected("no interiors registry");
  auto buildings = index->find("buildings");
  // A key that could not name a file was never installed; a hand-made entry must not reach a path.
  if (!registry_name_ok(key) || buildings == index->end() || !buildings->is_object() ||
      !buildings->contains(key))
    return rejected(fmt::format("no building '{}' registered", key));
  const fs::path shard = dir / (key + ".json");
  if (!anchor) {
    buildings->erase(key);
    std::error_code ec;
    // The error code lets a shard that is already gone pass. The index is written afterwards; if
    // that fails, the building is still listed and its rooms read as an empty list.
    fs::remove(shard, ec);
    write_json(dir / "index.json", *index);
    return PlanJson{{"status", "ok"}, {"removed", key}};
  }
  PlanJson left = PlanJson::array();
  const PlanJson rooms = shard_rooms(shard);
  for (const PlanJson& rec : rooms) {
    const auto a = anchor_of(rec);
    // Every record at this anchor is dropped, and one without a readable anchor stays.
    if (!a || *a != *anchor) left.push_back(rec);
  }
  // An unchanged count means nothing matched, and the file is left as it was.
  if (left.size() == rooms.size()) return rejected(fmt::format("no room at anchor {}", bracketed(*anchor)));
  // The index is not touched: a building whose last room goes stays registered with an empty list.
  write_json(shard, PlanJson{{"rooms", left}});
  return PlanJson{{"status", "ok"}, {"removed", cell_list(*anchor)}, {"rooms", left.size()}};
}

}  // namespace qorvale
