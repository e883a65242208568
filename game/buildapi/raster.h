#pragma once
// The plan rasterizer: a build plan becomes one dense grid, the local corner of that grid
// and the plan's rotation. World cell = anchor + rotated local cell.
#include <array>
#include <cstdint>
#include <functional>

#include "game/buildapi/plan.h"
#include "game/world/blocks.h"

namespace qorvale {

// The unrotated plan box may hold at most this many cells (a 32-bit grid of 256 MB).
inline constexpr std::int64_t CELL_CAP = 64'000'000;

struct Raster {
  Grid grid;
  Vec3 origin{0, 0, 0};  // local cell of grid [0, 0, 0], after rotation
  int rotation = 0;      // 0, 90, 180 or 270
};

// The world's blocks over a rotated local box (minimum corner, size), indexed x, y, z.
using BaseFn = std::function<BaseCells(const Vec3& lo, const Vec3& size)>;

// Throws PlanError for a refused plan; `base_fn` may be empty when no replace op occurs.
Raster rasterize(const PlanJson& plan, const BaseFn& base_fn = {});

// The world cell of the plan's local origin.
Vec3 _anchor(const PlanJson& plan);

// Block id -> the id after one counter-clockwise quarter turn (identity outside the
// facing families). Covers the whole id space.
const std::array<BlockId, 1 << 16>& FACING_CCW();

// One quarter turn of a box, counter-clockwise: corner and size of the turned box.
std::pair<Vec3, Vec3> turn_box(const Vec3& lo, const Vec3& size);

}  // namespace qorvale
