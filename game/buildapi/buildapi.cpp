// The service object and its world readers; the dry run is in report.cpp, apply, sequences
// and undo in apply.cpp.
#include "game/buildapi/buildapi.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "game/world/world.h"

namespace qorvale {

// The upper corner is exclusive, hence the minus one, while the returned range is inclusive. For
// (-1, 0, 17, 16) the chunks run from -1 to 1 in x and from 0 to 0 in y, so count() is 3.
ChunkRange chunk_range(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  // Far-out boxes saturate instead of wrapping, so their chunk count stays huge and is refused.
  static constexpr std::int64_t REACH = std::int64_t{1} << 34;
  // The shift rounds down, so -1 lands in chunk -1 where a division would give 0. After the clamp
  // the result is at most 2^30 in size and fits an int.
  const auto chunk = [](std::int64_t v) { return static_cast<int>(std::clamp(v, -REACH, REACH) >> 4); };
  return {chunk(x0), chunk(y0), chunk(x1 - 1), chunk(y1 - 1)};
}

BuildAPI::BuildAPI(World& w) : world(w) {}
// _owned is declared before world in the class and so is built first; the reference depends on
// that order.
BuildAPI::BuildAPI(const std::string& world_name)
    : _owned(std::make_unique<World>(world_name)), world(*_owned) {}
// Defined here because the header only forward-declares World, and destroying _owned needs the
// complete type.
BuildAPI::~BuildAPI() = default;

std::filesystem::path BuildAPI::undo_dir() const { return world.dir / "undo"; }

ChunkArray BuildAPI::chunk_for_reading(const ChunkKey& key) {
  if (_overlay) {
    auto it = _overlay->find(key);
    if (it != _overlay->end()) return it->second;
  }
  return world.obtain_blocks(key.cx, key.cy);
}

// The whole range is walked, so its count() has to be bounded beforehand, as _base_fn does against
// MAX_BUILD_CHUNKS.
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
  // Columns are x-major with z fastest: cell (x, y, z) sits at ((x - x0) * sy + (y - y0)) * sz +
  // (z - z0). An empty level span gives an empty vector.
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
        // The mask also works for negative coordinates: -1 & 15 is 15, the last column of chunk
        // -1. The levels of a column are contiguous, so one copy from z0 upward takes them.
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
  // The function captures this, so it must not outlive the service.
  return [this, anchor](const Vec3& lo, const Vec3& size) {
    Vec3 w{anchor[0] + lo[0], anchor[1] + lo[1], anchor[2] + lo[2]};
    if (w[0] < -WORLD_XY_LIMIT || w[1] < -WORLD_XY_LIMIT || w[0] + size[0] > WORLD_XY_LIMIT ||
        w[1] + size[1] > WORLD_XY_LIMIT)
      throw PlanError(fmt::format("plan lies outside the world's x/y range [-{0}, {0}]", WORLD_XY_LIMIT));
    ChunkRange r = chunk_range(w[0], w[1], w[0] + size[0], w[1] + size[1]);
    if (r.count() > MAX_BUILD_CHUNKS) {
      throw PlanError(
          fmt::format("replace box covers {} chunks, over the {}-chunk limit of one build — split the "
                      "build into parts",
                      r.count(), MAX_BUILD_CHUNKS));
    }
    // Levels outside the world read as air.
    int z0 = static_cast<int>(std::clamp<std::int64_t>(w[2], 0, WORLD_H));
    // For w[2] = -3 and a height of 10, z0 is 0 and z1 is 7: seven levels are read and land at
    // offset 3 of each output column, leaving its lowest three as air.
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

BuildAPI::Placed BuildAPI::place(const PlanJson& plan) {
  Placed p{rasterize(plan, _base_fn(plan)), _anchor(plan), {}};
  p.w0 = {p.anchor[0] + p.raster.origin[0], p.anchor[1] + p.raster.origin[1],
          p.anchor[2] + p.raster.origin[2]};
  return p;
}

}  // namespace qorvale
