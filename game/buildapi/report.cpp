// The dry run: what applying a plan would do, as a list of checks over the plan's grid and
// the blocks around it, each writing its part of the report.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/registries.h"
#include "game/world/blocklookup.h"
#include "game/world/placement.h"
#include "game/world/world.h"

namespace qorvale {
namespace {

// Only the example cells listed in the report stop at these limits. The fault counts keep running
// past them, so a plan with thousands of faults still gives a short report with true totals.
constexpr std::size_t PLANT_SAMPLES = 6;
constexpr std::size_t FLOATING_SAMPLES = 3;

// An id without a block entry reads as "air". The static string is there so that a reference can
// be returned in that case too.
const std::string& name_of(std::int64_t id) {
  static const std::string air = "air";
  const Block* b = block(static_cast<int>(id));
  return b ? b->name : air;
}

PlanJson vec_json(const Vec3& v) { return PlanJson::array({v[0], v[1], v[2]}); }

// {name: cells} for every id with cells, ascending id.
PlanJson counts_by_name(const std::vector<std::int64_t>& per_id) {
  // Starting from an object keeps an empty result as {} instead of null. The index into the counts
  // is the block id.
  PlanJson out = PlanJson::object();
  for (std::size_t id = 0; id < per_id.size(); ++id) {
    if (per_id[id]) out[name_of(static_cast<std::int64_t>(id))] = per_id[id];
  }
  return out;
}

// Lists at most the first six levels, such as "[384, 385]"; the caller's message gives the full
// count beside it.
std::string level_list(const std::vector<std::int64_t>& levels) {
  std::string out = "[";
  for (std::size_t i = 0; i < levels.size() && i < 6; ++i) out += (i ? ", " : "") + std::to_string(levels[i]);
  return out + "]";
}

// The box the checks look at: the plan's world box widened by one cell in x and y.
struct Footprint {
  // x1 and y1 are exclusive. A 4 x 4 plan at (10, 20) gives x0 = 9, y0 = 19, x1 = 15, y1 = 25,
  // which is 6 x 6 columns.
  std::int64_t x0, y0, x1, y1;
  static Footprint around(const Vec3& w0, const Vec3& s) {
    return {w0[0] - 1, w0[1] - 1, w0[0] + s[0] + 1, w0[1] + s[1] + 1};
  }
  ChunkRange chunks() const { return chunk_range(x0, y0, x1, y1); }
};

// The footprint's blocks before and after the edit, at the levels the checks read (the box
// and one level beyond it); x and y are grid coordinates, z world levels.
struct Pictures {
  // Lengths of the y and z axes of both arrays; z0 is the world level of their lowest layer.
  std::int64_t ry, rz;
  int z0;
  std::vector<BlockId> pre, post;
  // Grid x and y run from -1 to the plan's size because of the border, hence the + 1. With ry = 6,
  // rz = 5 and z0 = 9, the cell (0, 0) at level 10 is (1 * 6 + 1) * 5 + 1 = 36. Nothing is
  // range-checked here, so callers must stay within the border and the copied levels.
  std::size_t index(std::int64_t gx, std::int64_t gy, std::int64_t wz) const {
    return static_cast<std::size_t>(((gx + 1) * ry + (gy + 1)) * rz + (wz - z0));
  }
  // Outside the world's levels reads as air.
  BlockId final_at(std::int64_t gx, std::int64_t gy, std::int64_t wz) const {
    // A cell on the top level of the world asks for the level above it, which the arrays do not
    // hold, so this test has to come before the index.
    if (wz < 0 || wz >= WORLD_H) return AIR;
    return post[index(gx, gy, wz)];
  }
};

// Cells painted with air count as painted; unset cells do not. The table is indexed by block id,
// so the plan's ids must be below MAX_ID.
struct BlockCounts {
  std::int64_t painted = 0;
  std::vector<std::int64_t> per_id = std::vector<std::int64_t>(static_cast<std::size_t>(MAX_ID), 0);
};

// Each counter counts cells, and a cell can add to more than one of them. Samples are kept for
// plants alone.
struct PlacementFaults {
  std::int64_t plants = 0, fixtures = 0, doors = 0;
  PlanJson plant_samples = PlanJson::array();
};

// The two counters decide whether a warning is given, while json is what the report shows. Both
// stay 0 when the analysis is skipped, so a skipped build gets no floating warning.
struct Support {
  std::int64_t components = 0, blocks = 0;
  PlanJson json;
};

PlanJson report_head(const PlanJson& plan, const Raster& r, const Vec3& anchor, const Vec3& w0) {
  PlanJson rep = PlanJson::object();
  rep["status"] = "ok";
  auto name = plan.find("name");
  // A missing name and a null one are both reported as "".
  rep["name"] = name != plan.end() && !name->is_null() ? *name : PlanJson("");
  rep["anchor"] = vec_json(anchor);
  rep["rotation"] = r.rotation;
  rep["world_bbox"] = {{"min", vec_json(w0)}, {"size", vec_json(r.grid.size)}};
  // Both lists exist from the start, so later steps can append to them and judge can test for
  // violations without looking for the key first.
  rep["violations"] = PlanJson::array();
  rep["warnings"] = PlanJson::array();
  return rep;
}

BlockCounts count_blocks(const Grid& g) {
  BlockCounts c;
  for (std::int32_t v : g.cells) {
    if (v == UNSET) continue;
    ++c.painted;
    ++c.per_id[static_cast<std::size_t>(v)];
  }
  return c;
}

// The last beacon in grid order is the one that becomes home; more than one is warned about.
void note_home_beacons(const Grid& g, const Vec3& w0, std::int64_t beacons, PlanJson& rep) {
  // Without a beacon the report has no "home_beacon" key at all.
  if (beacons == 0) return;
  const BlockId beacon = build_ids().home_beacon;
  const Vec3 s = g.size;
  Vec3 last{};
  for (std::int64_t i = 0; i < g.volume(); ++i) {
    if (g.cells[static_cast<std::size_t>(i)] == beacon) {
      // Turns the flat index back into a cell, z running fastest. For a 4 x 5 x 6 grid, index 44
      // is x = 44 / 30 = 1, y = (44 / 6) % 5 = 2, z = 44 % 6 = 2. Each later match overwrites the
      // earlier one.
      last = {w0[0] + i / (s[1] * s[2]), w0[1] + (i / s[2]) % s[1], w0[2] + i % s[2]};
    }
  }
  rep["home_beacon"] = vec_json(last);
  if (beacons > 1) {
    rep["warnings"].push_back(
        fmt::format("plan places {} home beacons — only the last becomes the respawn point and the others "
                    "are DESTROYED "
                    "on apply; place exactly one",
                    beacons));
  }
}

// Only painted levels are judged: a box may reach outside the world with untouched levels.
std::optional<std::string> envelope_violation(const Grid& g, const Vec3& w0) {
  const Vec3 s = g.size;
  // A box that lies wholly on buildable levels cannot have a painted level outside them, so the
  // scan of the cells is saved. Level 0 is not buildable, hence the 1.
  if (w0[2] >= 1 && w0[2] + s[2] <= WORLD_H) return std::nullopt;
  std::vector<bool> level_painted(static_cast<std::size_t>(s[2]), false);
  for (std::int64_t i = 0; i < g.volume(); ++i) {
    if (g.cells[static_cast<std::size_t>(i)] != UNSET)
      level_painted[static_cast<std::size_t>(i % s[2])] = true;
  }
  std::vector<std::int64_t> outside;
  for (std::int64_t k = 0; k < s[2]; ++k) {
    std::int64_t z = w0[2] + k;
    if (level_painted[static_cast<std::size_t>(k)] && (z < 1 || z >= WORLD_H)) outside.push_back(z);
  }
  if (outside.empty()) return std::nullopt;
  return fmt::format("{} painted z-levels outside buildable z [1, 383]: {}...", outside.size(),
                     level_list(outside));
}

std::optional<std::string> bounds_violation(const Footprint& f) {
  // The border is tested too, so a plan must stay at least one column inside the range. This comes
  // first so that the chunk count below is only taken for coordinates within the limits.
  if (f.x0 < -WORLD_XY_LIMIT || f.y0 < -WORLD_XY_LIMIT || f.x1 > WORLD_XY_LIMIT || f.y1 > WORLD_XY_LIMIT)
    return fmt::format("plan lies outside the world's x/y range [-{0}, {0}]", WORLD_XY_LIMIT);
  // The checks copy every chunk under the footprint, so the footprint is bounded too.
  if (f.chunks().count() > MAX_BUILD_CHUNKS) {
    return fmt::format(
        "plan footprint covers {} chunks, over the {}-chunk limit of one build — split the build into parts",
        f.chunks().count(), MAX_BUILD_CHUNKS);
  }
  return std::nullopt;
}

// The post-edit picture: the pre-edit one with the painted cells written in.
Pictures make_pictures(const Grid& g, const Vec3& w0, const Footprint& f, int z0, int z1,
                       std::vector<BlockId> pre) {
  // The pre-edit blocks are moved in first and then copied, so post starts as an exact picture of
  // the world as it stands.
  Pictures p{f.y1 - f.y0, z1 - z0, z0, std::move(pre), {}};
  p.post = p.pre;
  const Vec3 s = g.size;
  for (std::int64_t gx = 0; gx < s[0]; ++gx) {
    for (std::int64_t gy = 0; gy < s[1]; ++gy) {
      for (std::int64_t gz = 0; gz < s[2]; ++gz) {
        std::int32_t v = g.at(gx, gy, gz);
        // Unset cells may lie on levels that were not copied, so the index is taken for painted
        // cells only. The envelope check has already made sure that those are inside the world.
        if (v != UNSET) p.post[p.index(gx, gy, w0[2] + gz)] = static_cast<BlockId>(v);
      }
    }
  }
  return p;
}

// What the painted cells replace, carve into and bury in the ground as it stands.
PlanJson terrain_effect(const Grid& g, const Vec3& w0, const Pictures& pic) {
  const auto& SOLID_ = SOLID();
  // Indexed by ids found in the world and not by the plan's, so it has 65536 slots instead of
  // MAX_ID.
  std::vector<std::int64_t> replaced(static_cast<std::size_t>(1 << 16), 0);
  std::int64_t carves = 0, buried = 0;
  const Vec3 s = g.size;
  for (std::int64_t gx = 0; gx < s[0]; ++gx) {
    for (std::int64_t gy = 0; gy < s[1]; ++gy) {
      for (std::int64_t gz = 0; gz < s[2]; ++gz) {
        std::int32_t v = g.at(gx, gy, gz);
        if (v == UNSET) continue;
        BlockId p = pic.pre[pic.index(gx, gy, w0[2] + gz)];
        // Painting a block over the same block counts as a replacement too. Air painted over water
        // is replaced but not carved, because carving needs a solid block there before; solid
        // painted over solid counts as both replaced and buried.
        if (p != AIR) ++replaced[p];
        if (v == AIR && SOLID_[p]) ++carves;
        if (v > 0 && SOLID_[static_cast<std::size_t>(v)] && SOLID_[p]) ++buried;
      }
    }
  }
  return {{"replaces", counts_by_name(replaced)}, {"carves_into_terrain", carves}, {"buried_solid", buried}};
}

// Plants off their ground, fixtures without their wall, door halves without their pair,
// judged on the final blocks around each painted cell.
PlacementFaults placement_faults(const Grid& g, const Vec3& w0, const Pictures& pic) {
  const auto& SOLID_ = SOLID();
  const auto& PLANT_ = PLANT();
  const auto& UNDERWATER_ = UNDERWATER();
  const auto& FIXTURE_ = FIXTURE();
  const auto& DOOR_ = DOOR();
  PlacementFaults f;
  const Vec3 s = g.size;
  for (std::int64_t gx = 0; gx < s[0]; ++gx) {
    for (std::int64_t gy = 0; gy < s[1]; ++gy) {
      for (std::int64_t gz = 0; gz < s[2]; ++gz) {
        std::int32_t v = g.at(gx, gy, gz);
        // Unset cells and painted air need no support, so untouched plants whose ground the plan
        // removes are not looked at here.
        if (v <= 0) continue;
        const auto id = static_cast<BlockId>(v);
        const std::int64_t wz = w0[2] + gz;
        if (PLANT_[id] || UNDERWATER_[id]) {
          BlockId below = pic.final_at(gx, gy, wz - 1), above = pic.final_at(gx, gy, wz + 1);
          // Judged on the final picture, so a plant and the ground under it may come from the same
          // plan.
          if (!placement_ok(id, below, above)) {
            if (f.plants < static_cast<std::int64_t>(PLANT_SAMPLES)) {
              const std::string& needs = block(id)->placement;
              PlanJson sample{{"cell", vec_json({w0[0] + gx, w0[1] + gy, wz})},
                              {"block", name_of(id)},
                              {"needs", needs},
                              {"below", name_of(below)}};
              // The block above is shown only for the rule that depends on it.
              if (needs == "underwater") sample["above"] = name_of(above);
              f.plant_samples.push_back(sample);
            }
            ++f.plants;
          }
        }
        if (FIXTURE_[id]) {
          // The offsets are read from the final picture, whose border is one cell wide. A fixture
          // rule reaching further than one cell would need a wider footprint and more copied
          // levels.
          bool held = fixture_supported(
              id, [&](const Offset& d) { return SOLID_[pic.final_at(gx + d[0], gy + d[1], wz + d[2])]; });
          f.fixtures += !held;
        }
        if (DOOR_[id]) {
          BlockId below = pic.final_at(gx, gy, wz - 1), above = pic.final_at(gx, gy, wz + 1);
          // Door cells are counted, not whole doors, since every painted half is judged by itself.
          f.doors += !door_paired(below, above);
        }
      }
    }
  }
  return f;
}

// 6-connected clusters of painted solid cells that touch neither terrain nor a keel.
Support floating_clusters(const Grid& g, const Vec3& w0, const Pictures& pic) {
  const auto& SOLID_ = SOLID();
  const auto& ANCHOR_ = ANCHOR();
  const Vec3 s = g.size;
  // Painted cells that are not solid neither join a cluster nor hold one together, so two walls
  // linked only by such a block are separate clusters.
  auto build_cell = [&](std::int64_t i) {
    std::int32_t v = g.cells[static_cast<std::size_t>(i)];
    return v > 0 && SOLID_[static_cast<std::size_t>(v)];
  };
  std::int64_t build_cells = 0;
  for (std::int64_t i = 0; i < g.volume(); ++i) build_cells += build_cell(i);
  Support sup;
  // Above the cap the search is not run, and the zeros in the report mean "not analysed", which
  // the extra "analysis" key tells.
  if (build_cells > SUPPORT_BFS_CAP) {
    sup.json = {{"floating_components", 0},
                {"floating_blocks", 0},
                {"samples", PlanJson::array()},
                {"analysis", "skipped (build too large for the cell budget — verify grounding manually)"}};
    return sup;
  }
  PlanJson samples = PlanJson::array();
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(g.volume()), 0);
  std::vector<std::int64_t> queue;
  // Index distance to the next cell along x, y and z: 30, 6 and 1 for a 4 x 5 x 6 grid.
  const std::int64_t step[3] = {s[1] * s[2], s[2], 1};
  for (std::int64_t start = 0; start < g.volume(); ++start) {
    if (seen[static_cast<std::size_t>(start)] || !build_cell(start)) continue;
    queue.assign(1, start);
    seen[static_cast<std::size_t>(start)] = 1;
    // The search goes on after support is found. Stopping early would leave the rest of the
    // cluster unseen, and those cells would later start a cluster of their own that might look
    // unsupported.
    bool grounded = false;
    // Cells are never taken off the queue, only passed by head, so its final length is the size of
    // the cluster. Cells are marked when queued, which keeps each from entering twice.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::int64_t i = queue[head];
      const Vec3 c{i / step[0], (i / step[1]) % s[1], i % s[2]};
      if (ANCHOR_[static_cast<std::size_t>(g.cells[static_cast<std::size_t>(i)])]) grounded = true;
      for (int axis = 0; axis < 3; ++axis) {
        for (int dir : {-1, 1}) {
          Vec3 n = c;
          n[axis] += dir;
          // Has to be known before the neighbour's index is used. With 6 levels, going up from
          // level 5 gives the index of level 0 in the next column, which is no neighbour.
          bool in_grid = n[axis] >= 0 && n[axis] < s[axis];
          std::int64_t ni = i + dir * step[axis];
          if (in_grid && build_cell(ni)) {
            if (!seen[static_cast<std::size_t>(ni)]) {
              seen[static_cast<std::size_t>(ni)] = 1;
              queue.push_back(ni);
            }
          } else if (!grounded && SOLID_[pic.final_at(n[0], n[1], w0[2] + n[2])]) {
            // The neighbour is outside the grid or is not a solid painted cell, so a solid block
            // there in the final picture is terrain that stays. Terrain the plan carves away reads
            // as air and gives no support.
            grounded = true;
          }
        }
      }
    }
    if (grounded) continue;
    ++sup.components;
    sup.blocks += static_cast<std::int64_t>(queue.size());
    if (samples.size() < FLOATING_SAMPLES) {
      Vec3 c{start / step[0], (start / step[1]) % s[1], start % s[2]};
      samples.push_back(vec_json({c[0] + 1, c[1] + 1, w0[2] + c[2]}));
    }
  }
  sup.json = {{"floating_components", sup.components}, {"floating_blocks", sup.blocks}, {"samples", samples}};
  return sup;
}

// Adds at most one warning for each kind of fault, however many cells have it. Inside this
// function the last parameter hides the function lifts_blocked.
void add_warnings(PlanJson& warnings, const Support& support, const PlacementFaults& faults,
                  const PlanJson& lifts_blocked) {
  if (support.components > 0) {
    warnings.push_back(
        "floating clusters detected — destruction near them will drop them (and collapse rules are "
        "tightening)");
  }
  if (faults.plants > 0) {
    warnings.push_back(
        "plants violating their placement rule (ground needs solid beneath, water_lily needs water beneath, "
        "reed "
        "takes either, seagrass/kelp need solid beneath AND water above — they grow inside the water) will "
        "look "
        "wrong — game placement would refuse them; see plants_unsupported_cells");
  }
  if (faults.fixtures > 0) {
    warnings.push_back(
        "fixtures without their support block (sconce/tapestry: a solid wall beside; bell: solid above; "
        "lantern: "
        "solid below or above) pop as soon as destruction runs near them (game placement would refuse them)");
  }
  if (faults.doors > 0) {
    warnings.push_back(
        "door halves without their pair (doors are 1x2: place the SAME id in both doorway cells, base on a "
        "solid "
        "sill) pop as soon as destruction runs near them");
  }
  if (!lifts_blocked.empty()) {
    warnings.push_back(
        "plan fills registered lift destination cells — the ride will refuse until they are cleared (see "
        "lifts_blocked)");
  }
}

}  // namespace

// Placing and judging are separate steps, so code that already holds the placed plan can call
// judge without placing it again.
PlanJson BuildAPI::dry_run(const PlanJson& plan) { return judge(plan, place(plan)); }

// Runs the checks that need only the grid first and returns at the first sign of a violation list
// that is not empty. Only then does it copy world blocks for the remaining checks. Warnings never
// change the status, which stays "ok".
PlanJson BuildAPI::judge(const PlanJson& plan, const Placed& placed) {
  const Grid& g = placed.raster.grid;
  const Vec3& w0 = placed.w0;
  const Vec3 s = g.size;
  PlanJson rep = report_head(plan, placed.raster, placed.anchor, w0);

  const BlockCounts counts = count_blocks(g);
  rep["blocks_painted"] = counts.painted;
  rep["counts"] = counts_by_name(counts.per_id);
  note_home_beacons(g, w0, counts.per_id[build_ids().home_beacon], rep);

  const Footprint foot = Footprint::around(w0, s);
  // Both tests run before the loop, so a plan that breaks both rules is told about both at once.
  for (const auto& violation : {envelope_violation(g, w0), bounds_violation(foot)}) {
    if (violation) rep["violations"].push_back(*violation);
  }
  // Free levels between the top of the box and the top of the world; negative when the box reaches
  // beyond it. It is set before the return below, so rejected plans report it too.
  rep["headroom_above"] = (WORLD_H - 1) - (w0[2] + s[2] - 1);
  // The return protects what follows: the block copy relies on a bounded footprint, and the
  // pictures rely on painted levels being inside the world.
  if (!rep["violations"].empty()) {
    rep["status"] = "rejected";
    return rep;
  }

  // The checks only look one level beyond the box, so the copies cover those levels alone.
  const int z0 = static_cast<int>(std::max<std::int64_t>(0, w0[2] - 1));
  // Exclusive. A box on levels 64 to 73 gives z0 = 63 and z1 = 75, so level 74 is the last one
  // copied.
  const int z1 = static_cast<int>(std::min<std::int64_t>(WORLD_H, w0[2] + s[2] + 1));
  const Pictures pic =
      make_pictures(g, w0, foot, z0, z1, region_copy(foot.x0, foot.y0, foot.x1, foot.y1, z0, z1));
  rep["terrain"] = terrain_effect(g, w0, pic);
  // Counts the chunks under the widened footprint. A 16 x 16 plan that fills exactly one chunk
  // gives 9, since its border reaches all the neighbours.
  rep["chunks_touched"] = foot.chunks().count();

  const PlacementFaults faults = placement_faults(g, w0, pic);
  rep["plants_unsupported"] = faults.plants;
  if (faults.plants > 0) rep["plants_unsupported_cells"] = faults.plant_samples;
  rep["fixtures_unsupported"] = faults.fixtures;
  rep["doors_unpaired"] = faults.doors;
  const PlanJson blocked = lifts_blocked(world, g, w0);
  rep["lifts_blocked"] = blocked;

  const Support support = floating_clusters(g, w0, pic);
  rep["support"] = support.json;
  add_warnings(rep["warnings"], support, faults, blocked);
  return rep;
}

}  // namespace qorvale
