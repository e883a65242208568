#include "game/buildapi/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>

#include "game/buildapi/registries.h"
#include "game/world/blocklookup.h"
#include "game/world/placement.h"
#include "game/world/world.h"

namespace qorvale {
namespace {

// World boxes stay well inside the range of the world's int cell coordinates.
constexpr std::int64_t WORLD_XY_LIMIT = 1'000'000'000;

const std::string& name_of(std::int64_t id) {
  static const std::string air = "air";
  const Block* b = block(static_cast<int>(id));
  return b ? b->name : air;
}

PlanJson vec_json(const Vec3& v) { return PlanJson::array({v[0], v[1], v[2]}); }

std::string level_list(const std::vector<std::int64_t>& levels) {
  std::string out = "[";
  for (std::size_t i = 0; i < levels.size() && i < 6; ++i) out += (i ? ", " : "") + std::to_string(levels[i]);
  return out + "]";
}

}  // namespace

ChunkRange chunk_range(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  return {static_cast<int>(x0 >> 4), static_cast<int>(y0 >> 4), static_cast<int>((x1 - 1) >> 4),
          static_cast<int>((y1 - 1) >> 4)};
}

BuildAPI::BuildAPI(World& w) : world(w) {}
BuildAPI::BuildAPI(const std::string& world_name)
    : _owned(std::make_unique<World>(world_name)), world(*_owned) {}
BuildAPI::~BuildAPI() = default;

ChunkArray BuildAPI::chunk_for_reading(const ChunkKey& key) {
  if (_overlay) {
    auto it = _overlay->find(key);
    if (it != _overlay->end()) return it->second;
  }
  return world.obtain_blocks(key.cx, key.cy);
}

std::vector<ChunkKey> BuildAPI::materialize(const ChunkRange& r) {
  std::vector<ChunkKey> keys;
  for (int cx = r.cx0; cx <= r.cx1; ++cx) {
    for (int cy = r.cy0; cy <= r.cy1; ++cy) {
      world.obtain_blocks(cx, cy);
      keys.push_back({cx, cy});
    }
  }
  return keys;
}

std::vector<BlockId> BuildAPI::region_copy(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                           int z0, int z1) {
  const std::int64_t sy = y1 - y0, sz = z1 - z0;
  std::vector<BlockId> out(static_cast<std::size_t>((x1 - x0) * sy * std::max(sz, std::int64_t{0})), AIR);
  if (sz <= 0) return out;
  for (const ChunkKey& key : materialize(chunk_range(x0, y0, x1, y1))) {
    ChunkArray cells = chunk_for_reading(key);
    std::int64_t cx0 = std::max<std::int64_t>(x0, key.cx * CHUNK),
                 cx1 = std::min<std::int64_t>(x1, key.cx * CHUNK + CHUNK);
    std::int64_t cy0 = std::max<std::int64_t>(y0, key.cy * CHUNK),
                 cy1 = std::min<std::int64_t>(y1, key.cy * CHUNK + CHUNK);
    for (std::int64_t wx = cx0; wx < cx1; ++wx) {
      for (std::int64_t wy = cy0; wy < cy1; ++wy) {
        const BlockId* column =
            cells->ids.data() + ChunkCells::index(static_cast<int>(wx & 15), static_cast<int>(wy & 15), z0);
        std::copy_n(column, sz, out.begin() + ((wx - x0) * sy + (wy - y0)) * sz);
      }
    }
  }
  return out;
}

BaseFn BuildAPI::_base_fn(const PlanJson& plan) {
  const Vec3 anchor = _anchor(plan);
  return [this, anchor](const Vec3& lo, const Vec3& size) {
    Vec3 w{anchor[0] + lo[0], anchor[1] + lo[1], anchor[2] + lo[2]};
    ChunkRange r = chunk_range(w[0], w[1], w[0] + size[0], w[1] + size[1]);
    if (r.count() > MAX_BUILD_CHUNKS) {
      throw PlanError(
          fmt::format("replace box covers {} chunks, over the {}-chunk limit of one build — split the "
                      "build into parts",
                      r.count(), MAX_BUILD_CHUNKS));
    }
    // Levels outside the world read as air.
    int z0 = static_cast<int>(std::clamp<std::int64_t>(w[2], 0, WORLD_H));
    int z1 = static_cast<int>(std::clamp<std::int64_t>(w[2] + size[2], 0, WORLD_H));
    std::vector<BlockId> columns = region_copy(w[0], w[1], w[0] + size[0], w[1] + size[1], z0, z1);
    BaseCells out(static_cast<std::size_t>(size[0] * size[1] * size[2]), AIR);
    if (z1 <= z0) return out;
    for (std::int64_t x = 0; x < size[0]; ++x) {
      for (std::int64_t y = 0; y < size[1]; ++y) {
        std::copy_n(columns.begin() + (x * size[1] + y) * (z1 - z0), z1 - z0,
                    out.begin() + (x * size[1] + y) * size[2] + (z0 - w[2]));
      }
    }
    return out;
  };
}

PlanJson BuildAPI::dry_run(const PlanJson& plan) {
  BaseFn base = _base_fn(plan);
  Raster r = rasterize(plan, base);
  const Vec3 anchor = _anchor(plan);
  const Grid& g = r.grid;
  const Vec3 s = g.size;
  const Vec3 w0{anchor[0] + r.origin[0], anchor[1] + r.origin[1], anchor[2] + r.origin[2]};

  PlanJson rep = PlanJson::object();
  rep["status"] = "ok";
  auto name = plan.find("name");
  rep["name"] = name != plan.end() && !name->is_null() ? *name : PlanJson("");
  rep["anchor"] = vec_json(anchor);
  rep["rotation"] = r.rotation;
  rep["world_bbox"] = {{"min", vec_json(w0)}, {"size", vec_json(s)}};
  rep["violations"] = PlanJson::array();
  rep["warnings"] = PlanJson::array();

  std::vector<std::int64_t> per_id(static_cast<std::size_t>(MAX_ID), 0);
  std::int64_t painted = 0;
  for (std::int32_t v : g.cells) {
    if (v == UNSET) continue;
    ++painted;
    ++per_id[static_cast<std::size_t>(v)];
  }
  rep["blocks_painted"] = painted;
  PlanJson counts = PlanJson::object();
  for (std::size_t id = 0; id < per_id.size(); ++id) {
    if (per_id[id]) counts[name_of(static_cast<std::int64_t>(id))] = per_id[id];
  }
  rep["counts"] = counts;

  const BlockId beacon = build_ids().home_beacon;
  std::int64_t beacons = per_id[beacon];
  if (beacons > 0) {
    Vec3 last{};
    for (std::int64_t i = 0; i < g.volume(); ++i) {
      if (g.cells[static_cast<std::size_t>(i)] == beacon) {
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

  if (w0[2] < 1 || w0[2] + s[2] > WORLD_H) {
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
    if (!outside.empty()) {
      rep["violations"].push_back(fmt::format("{} painted z-levels outside buildable z [1, 383]: {}...",
                                              outside.size(), level_list(outside)));
    }
  }
  const std::int64_t x0 = w0[0] - 1, y0 = w0[1] - 1, x1 = w0[0] + s[0] + 1, y1 = w0[1] + s[1] + 1;
  if (x0 < -WORLD_XY_LIMIT || y0 < -WORLD_XY_LIMIT || x1 > WORLD_XY_LIMIT || y1 > WORLD_XY_LIMIT) {
    rep["violations"].push_back(
        fmt::format("plan lies outside the world's x/y range [-{0}, {0}]", WORLD_XY_LIMIT));
  } else if (chunk_range(x0, y0, x1, y1).count() > MAX_BUILD_CHUNKS) {
    // The checks copy every chunk under the footprint, so the footprint is bounded too.
    rep["violations"].push_back(fmt::format(
        "plan footprint covers {} chunks, over the {}-chunk limit of one build — split the build into parts",
        chunk_range(x0, y0, x1, y1).count(), MAX_BUILD_CHUNKS));
  }
  rep["headroom_above"] = (WORLD_H - 1) - (w0[2] + s[2] - 1);
  if (!rep["violations"].empty()) {
    rep["status"] = "rejected";
    return rep;
  }

  // The checks only look one level beyond the box, so the copies cover those levels alone.
  const int z0 = static_cast<int>(std::max<std::int64_t>(0, w0[2] - 1));
  const int z1 = static_cast<int>(std::min<std::int64_t>(WORLD_H, w0[2] + s[2] + 1));
  const std::int64_t ry = y1 - y0, rz = z1 - z0;
  const std::vector<BlockId> pre = region_copy(x0, y0, x1, y1, z0, z1);
  std::vector<BlockId> post = pre;
  auto rindex = [&](std::int64_t gx, std::int64_t gy, std::int64_t wz) {
    return static_cast<std::size_t>(((gx + 1) * ry + (gy + 1)) * rz + (wz - z0));
  };
  const auto& SOLID_ = SOLID();
  std::vector<std::int64_t> replaced(static_cast<std::size_t>(1 << 16), 0);
  std::int64_t carves = 0, buried = 0;
  for (std::int64_t gx = 0; gx < s[0]; ++gx) {
    for (std::int64_t gy = 0; gy < s[1]; ++gy) {
      for (std::int64_t gz = 0; gz < s[2]; ++gz) {
        std::int32_t v = g.at(gx, gy, gz);
        if (v == UNSET) continue;
        std::size_t ri = rindex(gx, gy, w0[2] + gz);
        BlockId p = pre[ri];
        post[ri] = static_cast<BlockId>(v);
        if (p != AIR) ++replaced[p];
        if (v == AIR && SOLID_[p]) ++carves;
        if (v > 0 && SOLID_[static_cast<std::size_t>(v)] && SOLID_[p]) ++buried;
      }
    }
  }
  PlanJson replaces = PlanJson::object();
  for (std::size_t id = 0; id < replaced.size(); ++id) {
    if (replaced[id]) replaces[name_of(static_cast<std::int64_t>(id))] = replaced[id];
  }
  rep["terrain"] = {{"replaces", replaces}, {"carves_into_terrain", carves}, {"buried_solid", buried}};
  rep["chunks_touched"] = chunk_range(x0, y0, x1, y1).count();

  // Final blocks around a painted cell; outside the world reads as air.
  auto final_at = [&](std::int64_t gx, std::int64_t gy, std::int64_t wz) -> BlockId {
    if (wz < 0 || wz >= WORLD_H) return AIR;
    return post[rindex(gx, gy, wz)];
  };
  const auto& PLANT_ = PLANT();
  const auto& UNDERWATER_ = UNDERWATER();
  const auto& FIXTURE_ = FIXTURE();
  const auto& DOOR_ = DOOR();
  std::int64_t plants_bad = 0, fixtures_bad = 0, doors_bad = 0;
  PlanJson plant_samples = PlanJson::array();
  for (std::int64_t gx = 0; gx < s[0]; ++gx) {
    for (std::int64_t gy = 0; gy < s[1]; ++gy) {
      for (std::int64_t gz = 0; gz < s[2]; ++gz) {
        std::int32_t v = g.at(gx, gy, gz);
        if (v <= 0) continue;
        const auto id = static_cast<BlockId>(v);
        const std::int64_t wz = w0[2] + gz;
        if (PLANT_[id] || UNDERWATER_[id]) {
          BlockId below = final_at(gx, gy, wz - 1), above = final_at(gx, gy, wz + 1);
          if (!placement_ok(id, below, above)) {
            if (plants_bad < 6) {
              const std::string& needs = block(id)->placement;
              PlanJson sample{{"cell", vec_json({w0[0] + gx, w0[1] + gy, wz})},
                              {"block", name_of(id)},
                              {"needs", needs},
                              {"below", name_of(below)}};
              if (needs == "underwater") sample["above"] = name_of(above);
              plant_samples.push_back(sample);
            }
            ++plants_bad;
          }
        }
        if (FIXTURE_[id]) {
          bool held = fixture_supported(
              id, [&](const Offset& d) { return SOLID_[final_at(gx + d[0], gy + d[1], wz + d[2])]; });
          fixtures_bad += !held;
        }
        if (DOOR_[id]) {
          BlockId below = final_at(gx, gy, wz - 1), above = final_at(gx, gy, wz + 1);
          bool paired = DOOR_[below] || (SOLID_[below] && DOOR_[above]);
          doors_bad += !paired;
        }
      }
    }
  }
  rep["plants_unsupported"] = plants_bad;
  if (plants_bad > 0) rep["plants_unsupported_cells"] = plant_samples;
  rep["fixtures_unsupported"] = fixtures_bad;
  rep["doors_unpaired"] = doors_bad;
  PlanJson blocked = lifts_blocked(world, g, w0);
  rep["lifts_blocked"] = blocked;

  // Support: 6-connected clusters of painted solid cells that touch neither terrain nor a keel.
  const auto& ANCHOR_ = ANCHOR();
  auto build_cell = [&](std::int64_t i) {
    std::int32_t v = g.cells[static_cast<std::size_t>(i)];
    return v > 0 && SOLID_[static_cast<std::size_t>(v)];
  };
  std::int64_t build_cells = 0;
  for (std::int64_t i = 0; i < g.volume(); ++i) build_cells += build_cell(i);
  std::int64_t floating = 0, floating_blocks = 0;
  PlanJson support = PlanJson::object();
  if (build_cells > SUPPORT_BFS_CAP) {
    support = {{"floating_components", 0},
               {"floating_blocks", 0},
               {"samples", PlanJson::array()},
               {"analysis", "skipped (build too large for the cell budget — verify grounding manually)"}};
  } else {
    PlanJson samples = PlanJson::array();
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(g.volume()), 0);
    std::vector<std::int64_t> queue;
    const std::int64_t step[3] = {s[1] * s[2], s[2], 1};
    for (std::int64_t start = 0; start < g.volume(); ++start) {
      if (seen[static_cast<std::size_t>(start)] || !build_cell(start)) continue;
      queue.assign(1, start);
      seen[static_cast<std::size_t>(start)] = 1;
      bool grounded = false;
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::int64_t i = queue[head];
        const Vec3 c{i / step[0], (i / step[1]) % s[1], i % s[2]};
        if (ANCHOR_[static_cast<std::size_t>(g.cells[static_cast<std::size_t>(i)])]) grounded = true;
        for (int axis = 0; axis < 3; ++axis) {
          for (int dir : {-1, 1}) {
            Vec3 n = c;
            n[axis] += dir;
            bool in_grid = n[axis] >= 0 && n[axis] < s[axis];
            std::int64_t ni = i + dir * step[axis];
            if (in_grid && build_cell(ni)) {
              if (!seen[static_cast<std::size_t>(ni)]) {
                seen[static_cast<std::size_t>(ni)] = 1;
                queue.push_back(ni);
              }
            } else if (!grounded && SOLID_[final_at(n[0], n[1], w0[2] + n[2])]) {
              grounded = true;
            }
          }
        }
      }
      if (grounded) continue;
      ++floating;
      floating_blocks += static_cast<std::int64_t>(queue.size());
      if (samples.size() < 3) {
        Vec3 c{start / step[0], (start / step[1]) % s[1], start % s[2]};
        samples.push_back(vec_json({c[0] + 1, c[1] + 1, w0[2] + c[2]}));
      }
    }
    support = {{"floating_components", floating}, {"floating_blocks", floating_blocks}, {"samples", samples}};
  }
  rep["support"] = support;

  PlanJson& warnings = rep["warnings"];
  if (floating > 0) {
    warnings.push_back(
        "floating clusters detected — destruction near them will drop them (and collapse rules are "
        "tightening)");
  }
  if (plants_bad > 0) {
    warnings.push_back(
        "plants violating their placement rule (ground needs solid beneath, water_lily needs water beneath, "
        "reed "
        "takes either, seagrass/kelp need solid beneath AND water above — they grow inside the water) will "
        "look "
        "wrong — game placement would refuse them; see plants_unsupported_cells");
  }
  if (fixtures_bad > 0) {
    warnings.push_back(
        "fixtures without their support block (sconce/tapestry: a solid wall beside; bell: solid above; "
        "lantern: "
        "solid below or above) pop as soon as destruction runs near them (game placement would refuse them)");
  }
  if (doors_bad > 0) {
    warnings.push_back(
        "door halves without their pair (doors are 1x2: place the SAME id in both doorway cells, base on a "
        "solid "
        "sill) pop as soon as destruction runs near them");
  }
  if (!blocked.empty()) {
    warnings.push_back(
        "plan fills registered lift destination cells — the ride will refuse until they are cleared (see "
        "lifts_blocked)");
  }
  return rep;
}

}  // namespace qorvale
