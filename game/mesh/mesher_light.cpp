#include "game/mesh/mesher_light.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "game/mesh/id_runs.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

namespace {

struct Columns {
  std::vector<int> lo, hi;  // per column x * ny + y: the layers whose light may still change
};

// Four floats at a time, in the plain SSE2 (or NEON) lanes every build targets.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));

// d[z] = max(d[z], s[z] * r[z]) for z in [z0, z1), each s[z] read before anything is written
// there: `s` may be `d` shifted by one cell, and then `down` walks z downward for s = d - 1 (and
// upward otherwise). True when any cell rose.
bool brighten(float* d, const float* s, const float* r, int z0, int z1, bool down) {
  LaneMask rose{};
  auto four = [&](int z) {
    Lanes dv, sv, rv;
    std::memcpy(&dv, d + z, sizeof dv);
    std::memcpy(&sv, s + z, sizeof sv);
    std::memcpy(&rv, r + z, sizeof rv);
    const Lanes v = sv * rv;
    const LaneMask up = dv < v;
    rose |= up;
    const Lanes nv = up ? v : dv;
    std::memcpy(d + z, &nv, sizeof nv);
  };
  bool any = false;
  auto one = [&](int z) {
    const float v = s[z] * r[z];
    if (d[z] < v) d[z] = v, any = true;
  };
  if (down) {
    int z = z1;
    for (; z - 4 >= z0; z -= 4) four(z - 4);
    while (--z >= z0) one(z);
  } else {
    int z = z0;
    for (; z + 4 <= z1; z += 4) four(z);
    for (; z < z1; ++z) one(z);
  }
  return any || rose[0] || rose[1] || rose[2] || rose[3];
}

// Per iteration of a flood, the layers of each column that its light may reach by the end of
// that iteration: light moves at most one cell per sweep, so after k iterations it lies within
// k cells of where it started along every axis.
using Reach = std::array<Columns, SKYLIGHT_ITERS>;

// The last sweep that changed each column, for `flood`; NEVER for a column that holds no light
// to pass on.
constexpr int NEVER = -2 * 6 * SKYLIGHT_ITERS;

// Runs the flood iterations over the cells each column marks active in `reach` for the
// iteration. The cells left out are those no light can reach yet or that are already at full
// light, so the result is the same as sweeping the whole box. Each update reads its neighbour
// before the same sweep updates it, which is why +x walks x downward, -x upward, and so on.
// `C` planes `plane` floats apart flood together (the block light's three channels): they
// share the retention reads and the loops, and a channel already at its fixed point is left
// unchanged by the extra sweeps.
//
// A sweep leaves every cell it updates at least as bright as what it read, so the same sweep
// one iteration later can only change a column when the column it reads from (its own, for
// the z sweeps) has changed since: `changed` holds the last sweep that changed each column
// (-1 for a column whose light is still to be passed on), and the other columns are skipped.
template <int C>
void flood(float* L, std::size_t plane, const float* r, int nx, int ny, int stride, int box_nz,
           const Reach& reach, std::vector<int>& changed) {
  const int* lo = nullptr;
  const int* hi = nullptr;
  int* when = changed.data();
  int step = 0;      // the sweep running, 6 per iteration
  int last = NEVER;  // the last sweep that changed anything
  auto stale = [&](int col) { return when[col] >= step - 6; };
  auto relax_run = [&](int col, int from_col) {
    if (!stale(from_col)) return;
    float* dst = L + std::size_t(col) * stride;
    const float* src = L + std::size_t(from_col) * stride;
    const float* ret = r + std::size_t(col) * stride;
    bool any = false;
    for (int c = 0; c < C; ++c)
      any |= brighten(dst + c * plane, src + c * plane, ret, lo[col], hi[col], false);
    if (any) when[col] = last = step;
  };
  // Only the columns that light may reach at all are ever updated (they may still read
  // their neighbours outside): a box around the emitters, for block light.
  int x0 = nx, x1 = 0, y0 = ny, y1 = 0;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      if (reach.back().lo[x * ny + y] < reach.back().hi[x * ny + y])
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
  auto relax_z = [&](int col, int shift, int z0, int z1) {
    if (!stale(col)) return;
    const float* ret = r + std::size_t(col) * stride;
    bool any = false;
    for (int ch = 0; ch < C; ++ch) {
      float* c = L + ch * plane + std::size_t(col) * stride;
      any |= brighten(c, c + shift, ret, z0, z1, shift < 0);
    }
    if (any) when[col] = last = step;
  };
  for (int iter = 0; iter < SKYLIGHT_ITERS; ++iter) {
    lo = reach[iter].lo.data();
    hi = reach[iter].hi.data();
    for (int x = x1 - 1; x >= std::max(x0, 1); --x)
      for (int y = y0; y < y1; ++y) relax_run(x * ny + y, (x - 1) * ny + y);
    ++step;
    for (int x = x0; x < std::min(x1, nx - 1); ++x)
      for (int y = y0; y < y1; ++y) relax_run(x * ny + y, (x + 1) * ny + y);
    ++step;
    for (int x = x0; x < x1; ++x)
      for (int y = y1 - 1; y >= std::max(y0, 1); --y) relax_run(x * ny + y, x * ny + y - 1);
    ++step;
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < std::min(y1, ny - 1); ++y) relax_run(x * ny + y, x * ny + y + 1);
    ++step;
    // +z reads the cell below, -z the one above.
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) {
        const int col = x * ny + y;
        relax_z(col, -1, std::max(lo[col], 1), hi[col]);
      }
    ++step;
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) {
        const int col = x * ny + y;
        relax_z(col, 1, lo[col], std::min(hi[col], box_nz - 1));
      }
    ++step;
    // A whole iteration that moved nothing is a fixed point of every later one.
    if (last < step - 6) break;
  }
}

// The retention of the active cells, in the flood's own layout.
const float* retention_grid(const BlockView& b, int z0, int stride, const Columns& cols) {
  thread_local std::vector<float> scratch;
  scratch.resize(std::size_t(b.nx) * b.ny * stride);
  const IdTable<float>& ret = LIGHT_RETENTION();
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y) {
      const int col = x * b.ny + y;
      float* dst = &scratch[std::size_t(col) * stride];
      for (int z = cols.lo[col]; z < cols.hi[col]; ++z) dst[z] = ret[b.at(x, y, z + z0)];
    }
  return scratch.data();
}

// `v` replaced, per column, by its minimum over the 3 x 3 columns around it (those that exist);
// k passes give the minimum over the (2k + 1)^2 columns around.
void spread_min(std::vector<int>& v, int nx, int ny) {
  thread_local std::vector<int> along_y;
  along_y.resize(v.size());
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      int m = v[x * ny + y];
      if (y > 0) m = std::min(m, v[x * ny + y - 1]);
      if (y + 1 < ny) m = std::min(m, v[x * ny + y + 1]);
      along_y[x * ny + y] = m;
    }
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      int m = along_y[x * ny + y];
      if (x > 0) m = std::min(m, along_y[(x - 1) * ny + y]);
      if (x + 1 < nx) m = std::min(m, along_y[(x + 1) * ny + y]);
      v[x * ny + y] = m;
    }
}

}  // namespace

BlockView view_of(const ChunkRegion& region, int layers) {
  return {region.ids.data(),   region.size, region.size, layers, std::size_t(region.size) * WORLD_H,
          std::size_t(WORLD_H)};
}

const IdTable<float>& LIGHT_RETENTION() {
  static const auto table = [] {
    auto t = std::make_unique<IdTable<float>>();
    for (int id = 0; id < ID_SPACE; ++id)
      (*t)[id] = OPAQUE()[id] ? 0.0f : WATER()[id] ? float(WATER_FALLOFF) : float(SKYLIGHT_FALLOFF);
    return t;
  }();
  return *table;
}

SkyLight compute_light(const BlockView& b) {
  SkyLight out;
  compute_light(b, out);
  return out;
}

std::optional<BlockLight> compute_blocklight(const BlockView& b) {
  BlockLight out;
  if (!compute_blocklight(b, out)) return std::nullopt;
  return out;
}

void compute_light(const BlockView& b, SkyLight& out) {
  out.nx = b.nx;
  out.ny = b.ny;
  out.nz = b.nz;
  // Every cell is written below.
  out.values.resize(std::size_t(b.nx) * b.ny * b.nz);
  if (b.nz == 0) return;
  const IdTable<bool>& opaque = OPAQUE();
  const IdTable<bool>& water = WATER();
  // top: one above the highest blocker of each column; every cell from there up sees the sky.
  Columns cols;
  cols.hi.assign(std::size_t(b.nx) * b.ny, 0);
  int highest_top = 0;
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y) {
      const int top = top_of(&b.ids[std::size_t(x) * b.sx + std::size_t(y) * b.sy], b.nz,
                             [&](BlockId id) { return opaque[id] || water[id]; });
      cols.hi[x * b.ny + y] = top;
      highest_top = std::max(highest_top, top);
      float* column = &out.values[out.index(x, y, 0)];
      std::fill_n(column, top, 0.0f);
      std::fill(column + top, column + b.nz, 1.0f);
    }
  const int zmax = highest_top > 0 ? std::min(highest_top + 1, b.nz) : 1;
  // Light starts at the open sky, so after k iterations no cell lower than k below every
  // column's open sky within k columns around has received any.
  thread_local Reach reach;
  std::vector<int> nearest_sky = cols.hi;
  for (int k = 0; k < SKYLIGHT_ITERS; ++k) {
    spread_min(nearest_sky, b.nx, b.ny);
    reach[k].hi = cols.hi;
    reach[k].lo.resize(cols.hi.size());
    for (std::size_t col = 0; col < cols.hi.size(); ++col)
      reach[k].lo[col] = std::max(0, nearest_sky[col] - (k + 1));
  }
  const float* r = retention_grid(b, 0, b.nz, reach.back());
  thread_local std::vector<int> changed;
  changed.assign(cols.hi.size(), -1);
  flood<1>(out.values.data(), 0, r, b.nx, b.ny, b.nz, zmax, reach, changed);
}

bool compute_blocklight(const BlockView& b, BlockLight& out) {
  const IdTable<bool>& emits = LIGHT();
  // Most terrain is made of ids below every emitter's.
  static const BlockId LOWEST_EMITTER = [&] {
    int id = 1;
    while (id + 1 < ID_SPACE && !emits[id]) ++id;
    return BlockId(id);
  }();
  struct Emitter {
    int x, y, z;
  };
  thread_local std::vector<Emitter> emitters;
  emitters.clear();
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y) {
      const BlockId* col = b.ids + std::size_t(x) * b.sx + std::size_t(y) * b.sy;
      for_each_at_least(col, b.nz, LOWEST_EMITTER, [&](int z) {
        if (emits[col[z]]) emitters.push_back({x, y, z});
      });
    }
  if (emitters.empty()) return false;

  int zlo = b.nz, zhi = 0;
  for (const Emitter& e : emitters) {
    zlo = std::min(zlo, e.z);
    zhi = std::max(zhi, e.z);
  }
  out.nx = b.nx;
  out.ny = b.ny;
  out.nz = b.nz;
  out.z0 = std::max(zlo - BLOCKLIGHT_PAD(), 0);
  out.z1 = std::min(zhi + BLOCKLIGHT_PAD() + 1, b.nz);
  const int S = out.z1 - out.z0;
  const std::size_t plane = std::size_t(b.nx) * b.ny * S;

  // Light stays within k cells of its emitter along every axis after k iterations: only
  // those cells are swept.
  thread_local Reach reach;
  for (int k = 0; k < SKYLIGHT_ITERS; ++k) {
    Columns& cols = reach[k];
    const int d = k + 1;
    cols.lo.assign(std::size_t(b.nx) * b.ny, S);
    cols.hi.assign(std::size_t(b.nx) * b.ny, 0);
    for (const Emitter& e : emitters) {
      const int lo = std::max(e.z - out.z0 - d, 0), hi = std::min(e.z - out.z0 + d + 1, S);
      for (int x = std::max(e.x - d, 0); x <= std::min(e.x + d, b.nx - 1); ++x)
        for (int y = std::max(e.y - d, 0); y <= std::min(e.y + d, b.ny - 1); ++y) {
          const int col = x * b.ny + y;
          cols.lo[col] = std::min(cols.lo[col], lo);
          cols.hi[col] = std::max(cols.hi[col], hi);
        }
    }
    for (std::size_t col = 0; col < cols.lo.size(); ++col)
      if (cols.lo[col] >= cols.hi[col]) cols.lo[col] = cols.hi[col] = 0;
  }

  // Channel-major planes, so every sweep streams contiguous runs along z.
  out.rgb.assign(plane * 3, 0.0f);
  const IdTable<Rgb>& seed = LIGHT_SEED();
  thread_local std::vector<int> changed;
  changed.assign(std::size_t(b.nx) * b.ny, NEVER);
  for (const Emitter& e : emitters) {
    const Rgb& s = seed[b.at(e.x, e.y, e.z)];
    const std::size_t at = std::size_t(e.x * b.ny + e.y) * S + (e.z - out.z0);
    for (int c = 0; c < 3; ++c) out.rgb[c * plane + at] = s[c];
    changed[e.x * b.ny + e.y] = -1;
  }
  const float* r = retention_grid(b, out.z0, S, reach.back());
  flood<3>(out.rgb.data(), plane, r, b.nx, b.ny, S, S, reach, changed);
  return true;
}

float _light_curve(float light) {
  return float(SKYLIGHT_FLOOR) + (1.0f - float(SKYLIGHT_FLOOR)) * std::pow(light, 1.25f);
}

}  // namespace qorvale
