/*
 * Surveys land, ranks building sites and levels a pad with a graded skirt around it. The survey
 * reads real chunk blocks where they exist and the generator's prediction elsewhere, while the
 * site search uses predictions alone and so does not see edits. The preparation loads its chunks
 * first, paints a full-height grid of changes from them, applies that grid as one job and then
 * reconciles the registries. Requests are checked for size and position before any column is read,
 * and column data is stored with y running fastest throughout.
 */
#include "game/buildapi/sitetools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/registries.h"
#include "game/world/blocklookup.h"
#include "game/world/bounds.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "game/worldgen/worldgen.h"
#include "util/pymath.h"
#include "util/utf8.h"

namespace qorvale {

namespace {

PlanJson rect_json(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return PlanJson{{"min", {x, y}}, {"size", {w, h}}};
}

// Gives the reason for a refusal, or none when the size is fine. It has to run before any column
// work, because the arrays below are sized by w * h and the statistics need at least one column.
std::optional<std::string> size_violation(std::string_view what, std::int64_t w, std::int64_t h,
                                          std::int64_t cap, std::string_view cap_name) {
  if (w < 1 || h < 1) return fmt::format("{} needs w >= 1 and h >= 1", what);
  if (w > cap || h > cap) return fmt::format("{} needs w <= {} and h <= {} ({})", what, cap, cap, cap_name);
  return std::nullopt;
}

// A corner or centre beyond the world's range would overflow the column arithmetic.
std::optional<std::string> position_violation(std::string_view what, std::int64_t x, std::int64_t y) {
  return xy_fault(what, double(x), double(y));
}

// Column (i, j) of the result is at i * h + j. The readers of heights and biomes in this code rely
// on that order.
ColumnInfo predict(const WorldGen& gen, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h) {
  std::vector<std::int64_t> wx, wy;
  wx.reserve(static_cast<std::size_t>(w * h));
  wy.reserve(static_cast<std::size_t>(w * h));
  for (std::int64_t i = 0; i < w; ++i)
    for (std::int64_t j = 0; j < h; ++j) {
      wx.push_back(x0 + i);
      wy.push_back(y0 + j);
    }
  return gen.column_info(wx, wy);
}

// Takes its own copy because it sorts. An even count averages the two middle heights and drops the
// fraction, so 60 and 61 give 60. The list must not be empty.
std::int64_t int_median(std::vector<std::int32_t> v) {
  const std::size_t n = v.size();
  std::sort(v.begin(), v.end());
  const double m = n % 2 ? v[n / 2] : (double(v[n / 2 - 1]) + v[n / 2]) / 2.0;
  return static_cast<std::int64_t>(m);  // heights are never negative, so this is the integer part
}

struct MeanStd {
  double mean, std;
};
// Divides by the number of values, not by one less: 60 and 62 give a mean of 61 and a deviation of
// 1. An empty list would divide by zero.
MeanStd mean_std(const std::vector<std::int32_t>& v) {
  double sum = 0;
  for (auto x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  double sq = 0;
  for (auto x : v) sq += (x - mean) * (x - mean);
  return {mean, std::sqrt(sq / static_cast<double>(v.size()))};
}

std::string_view biome_name(BiomeId b) {
  return b >= 0 && static_cast<std::size_t>(b) < BIOME_NAMES.size() ? BIOME_NAMES[static_cast<std::size_t>(b)]
                                                                    : std::string_view("unknown");
}

// The counts are gathered by biome id, so the names are added in id order and not by frequency.
PlanJson biome_columns(const std::vector<BiomeId>& biomes) {
  std::map<int, std::int64_t> counts;
  for (BiomeId b : biomes) ++counts[b];
  PlanJson out = PlanJson::object();
  for (const auto& [b, n] : counts) out[std::string(biome_name(static_cast<BiomeId>(b)))] = n;
  return out;
}

// Predicted trunks whose column lies in [x0, x1] x [y0, y1].
std::vector<VoxelTree> trees_in(const WorldGen& gen, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                                std::int64_t y1) {
  std::vector<VoxelTree> out;
  // chunk_range takes an exclusive end, hence the + 1, but the chunk bounds it returns are
  // inclusive. Chunks at the edge also bring trees outside the rectangle, which the test in the
  // loop drops.
  const ChunkRange r = chunk_range(x0, y0, x1 + 1, y1 + 1);
  for (int cx = r.cx0; cx <= r.cx1; ++cx)
    for (int cy = r.cy0; cy <= r.cy1; ++cy)
      for (const VoxelTree& t : *gen.chunk_trees(cx, cy))
        if (t.wx >= x0 && t.wx <= x1 && t.wy >= y0 && t.wy <= y1) out.push_back(t);
  return out;
}

// Scans from the top down and passes over whatever is not in the GROUND table. A column without
// any ground gives 0, the same as one whose only ground is on level 0.
int top_ground(const ChunkCells& cells, int lx, int ly) {
  const auto& ground = GROUND();
  for (int z = WORLD_H - 1; z >= 0; --z)
    if (ground[cells.at(lx, ly, z)]) return z;
  return 0;
}

}  // namespace

// Depends on the height alone and looks at no water blocks, so a column two levels below the sea
// gives 2 whatever fills it.
std::int32_t ColumnHeights::water_depth(std::size_t i) const {
  return height[i] < SEA_LEVEL ? SEA_LEVEL - height[i] : 0;
}

// Starts from the prediction for every column and then overwrites the heights of those whose chunk
// can be read. The biomes stay predicted everywhere, and actual tells which heights are real.
ColumnHeights column_heights(const World& world, std::int64_t x0, std::int64_t y0, std::int64_t w,
                             std::int64_t h) {
  ColumnInfo info = predict(world.gen(), x0, y0, w, h);
  ColumnHeights out{x0, y0, w, h, std::move(info.height), std::move(info.biome), {}};
  out.actual.assign(out.height.size(), false);
  const ChunkRange r = chunk_range(x0, y0, x0 + w, y0 + h);
  for (int cx = r.cx0; cx <= r.cx1; ++cx) {
    for (int cy = r.cy0; cy <= r.cy1; ++cy) {
      // A chunk in memory wins over its file. The file is read only for this call, and the world
      // is const here, so surveying does not make chunks resident.
      ChunkArray cells = world.get_blocks(cx, cy);
      if (!cells) {
        ChunkFileRead read = read_chunk_file(world.chunk_dir / chunk_file_name(cx, cy));
        // A chunk that cannot be read keeps its predicted heights, with actual left false for its
        // columns.
        if (read.status != ChunkFileRead::Status::ok) continue;
        cells = std::move(read.cells);
      }
      // The part of this chunk that lies inside the rectangle, with exclusive ends. For x0 = 10
      // and w = 20, chunk 1 covers 16 to 31 and gives ax = 16 and bx = 30.
      const std::int64_t ax = std::max<std::int64_t>(x0, std::int64_t(cx) * CHUNK);
      const std::int64_t bx = std::min<std::int64_t>(x0 + w, std::int64_t(cx) * CHUNK + CHUNK);
      const std::int64_t ay = std::max<std::int64_t>(y0, std::int64_t(cy) * CHUNK);
      const std::int64_t by = std::min<std::int64_t>(y0 + h, std::int64_t(cy) * CHUNK + CHUNK);
      for (std::int64_t wx = ax; wx < bx; ++wx)
        for (std::int64_t wy = ay; wy < by; ++wy) {
          const auto i = static_cast<std::size_t>((wx - x0) * h + (wy - y0));
          // The mask gives the right local column for negative coordinates too: -1 & 15 is 15,
          // where -1 % 16 would be -1.
          out.height[i] = top_ground(*cells, static_cast<int>(wx & 15), static_cast<int>(wy & 15));
          out.actual[i] = true;
        }
    }
  }
  return out;
}

// Gathers the columns once, takes the statistics from all of them and then pools them into a
// coarser grid for the height rows and the character map. The datum changes only the relative
// heights and the map marks, not the statistics.
PlanJson survey(const World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                std::optional<std::int64_t> datum_in, std::int64_t grid_max) {
  if (auto v = size_violation("survey", w, h, MAX_SURVEY_SIDE, "MAX_SURVEY_SIDE")) return rejected(*v);
  if (auto v = position_violation("survey", x, y)) return rejected(*v);
  if (datum_in && (*datum_in < -WORLD_XY_LIMIT || *datum_in > WORLD_XY_LIMIT))
    return rejected(fmt::format("survey needs a datum within [-{}, {}]", WORLD_XY_LIMIT, WORLD_XY_LIMIT));
  // At least 1, because the pooling factor is divided by it.
  grid_max = std::max<std::int64_t>(grid_max, 1);
  const ColumnHeights col = column_heights(world, x, y, w, h);
  const std::int64_t datum = datum_in ? *datum_in : int_median(col.height);
  const std::vector<VoxelTree> trees = trees_in(world.gen(), x, y, x + w - 1, y + h - 1);

  const auto [hmin, hmax] = std::minmax_element(col.height.begin(), col.height.end());
  const MeanStd ms = mean_std(col.height);
  std::int64_t max_step = 0, water = 0, actual = 0;
  for (std::int64_t i = 0; i < w; ++i)
    for (std::int64_t j = 0; j < h; ++j) {
      const auto k = static_cast<std::size_t>(i * h + j);
      // Each column is compared with the next one in x and in y only, which covers every pair of
      // neighbours once. Adding h to the index moves one column in x.
      if (i + 1 < w) max_step = std::max<std::int64_t>(max_step, std::abs(col.height[k + h] - col.height[k]));
      if (j + 1 < h) max_step = std::max<std::int64_t>(max_step, std::abs(col.height[k + 1] - col.height[k]));
      if (col.water_depth(k) > 0) ++water;
      if (col.actual[k]) ++actual;
    }

  // Columns per side of a pool cell, rounded up so that the longer side fits in grid_max cells. A
  // 100 x 60 survey with grid_max 32 gives f = 131 / 32 = 4 and a 25 x 15 grid. Cells on the far
  // edges may cover fewer columns.
  const std::int64_t f = std::max<std::int64_t>(1, (std::max(w, h) + grid_max - 1) / grid_max);
  const std::int64_t pw = (w + f - 1) / f, ph = (h + f - 1) / f;
  // The lowest possible value lets the first height always win, and since every pool cell covers
  // at least one column, it never reaches the output.
  std::vector<std::int32_t> pooled(static_cast<std::size_t>(pw * ph),
                                   std::numeric_limits<std::int32_t>::min());
  std::vector<bool> wet(pooled.size(), false), treed(pooled.size(), false);
  for (std::int64_t i = 0; i < w; ++i)
    for (std::int64_t j = 0; j < h; ++j) {
      const auto k = static_cast<std::size_t>(i * h + j);
      const auto p = static_cast<std::size_t>((i / f) * ph + j / f);
      pooled[p] = std::max(pooled[p], col.height[k]);
      if (col.water_depth(k) > 0) wet[p] = true;
    }
  for (const VoxelTree& t : trees)
    treed[static_cast<std::size_t>(((t.wx - x) / f) * ph + (t.wy - y) / f)] = true;

  PlanJson rows = PlanJson::array(), map = PlanJson::array();
  // Counts down so that the highest y comes first, as on a map with north at the top. Within a row
  // x rises, and the row and its map line stay in step.
  for (std::int64_t pj = ph - 1; pj >= 0; --pj) {
    PlanJson row = PlanJson::array();
    std::string line;
    for (std::int64_t pi = 0; pi < pw; ++pi) {
      const auto p = static_cast<std::size_t>(pi * ph + pj);
      const std::int64_t rel = pooled[p] - datum;
      row.push_back(rel);
      // The first mark that fits is used, so water hides trees and trees hide height differences.
      // One wet column or one trunk is enough to mark the whole pool cell.
      if (wet[p])
        line += '~';
      else if (treed[p])
        line += 'T';
      else if (rel > 3)
        line += '^';
      else if (rel < -3)
        line += 'v';
      else {
        // The biome shown is that of the cell's first column, the one with the lowest x and y, and
        // not the most frequent one.
        const BiomeId b = col.biome[static_cast<std::size_t>(pi * f * h + pj * f)];
        line += b >= 0 && static_cast<std::size_t>(b) < BIOME_CHARS.size()
                    ? BIOME_CHARS[static_cast<std::size_t>(b)]
                    : std::string_view("?");
      }
    }
    rows.push_back(std::move(row));
    map.push_back(std::move(line));
  }

  PlanJson stats{{"height_min", *hmin},
                 {"height_max", *hmax},
                 {"height_mean", ms.mean},
                 {"height_std", ms.std},
                 {"max_step", max_step},
                 {"water_columns", water},
                 {"tree_count", trees.size()},
                 {"headroom_above_max", WORLD_H - 1 - *hmax},
                 {"biome_columns", biome_columns(col.biome)}};
  PlanJson legend = PlanJson::object();
  for (const auto& [c, text] :
       std::initializer_list<std::pair<const char*, const char*>>{{"~", "water"},
                                                                  {"T", "taiga"},
                                                                  {"^", ">3 above datum"},
                                                                  {"v", ">3 below"},
                                                                  {"p", "plains"},
                                                                  {"f", "forest"},
                                                                  {"d", "desert"},
                                                                  {"s", "snowy"},
                                                                  {"o", "ocean"},
                                                                  {"b", "beach"},
                                                                  {"w", "wetland"},
                                                                  {"r", "tropical"},
                                                                  {"y", "sclerophyll"}})
    legend[c] = text;
  return PlanJson{
      {"rect", rect_json(x, y, w, h)},
      {"datum_z", datum},
      {"stats", std::move(stats)},
      {"actual_fraction", static_cast<double>(actual) / static_cast<double>(w * h)},
      {"note",
       "heights: actual chunk data (edits included) where actual_fraction covers; worldgen "
       "prediction elsewhere. trees are worldgen-predicted; edited chunks may differ."},
      {"heightmap_rel", {{"pool_blocks", f}, {"pooling", "max"}, {"rows_north_first", std::move(rows)}}},
      {"map_north_first", std::move(map)},
      {"map_legend", std::move(legend)}};
}

// Ranks windows on a coarse sample of predicted heights, then measures the chosen ones column by
// column. Summed-area tables make each window cost a few lookups whatever its size, which is what
// lets every position be tried.
PlanJson find_build_site(const World& world, std::int64_t w, std::int64_t h, std::int64_t near_x,
                         std::int64_t near_y, std::int64_t radius, std::int64_t count) {
  if (auto v = size_violation("find-site", w, h, MAX_SURVEY_SIDE, "MAX_SURVEY_SIDE")) return rejected(*v);
  if (radius < 1 || radius > MAX_SITE_RADIUS)
    return rejected(fmt::format("find-site needs 1 <= radius <= {} (MAX_SITE_RADIUS)", MAX_SITE_RADIUS));
  if (auto v = position_violation("find-site", near_x, near_y)) return rejected(*v);
  const WorldGen& gen = world.gen();
  // Samples per side. They lie two columns apart, so a radius of 100 takes 100 samples from -100
  // to +98 around the centre.
  const std::int64_t n = radius;
  const ColumnInfo s = [&] {
    std::vector<std::int64_t> wx, wy;
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t j = 0; j < n; ++j) {
        wx.push_back(near_x - radius + 2 * i);
        wy.push_back(near_y - radius + 2 * j);
      }
    return gen.column_info(wx, wy);
  }();
  // The footprint measured in samples, at least one, with odd sizes rounded down: 15 columns
  // become 7 samples.
  const std::int64_t ww = std::max<std::int64_t>(1, w / 2), wh = std::max<std::int64_t>(1, h / 2);

  // Summed-area tables with a zero border: (n + 1) x (n + 1).
  const std::int64_t m = n + 1;
  std::vector<double> sum(static_cast<std::size_t>(m * m), 0.0), sq(sum.size(), 0.0);
  std::vector<std::int64_t> wet(sum.size(), 0);
  // Row 0 and column 0 of the tables stay zero, so a window at the edge needs no special case.
  auto at = [m](std::int64_t i, std::int64_t j) { return static_cast<std::size_t>(i * m + j); };
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t j = 0; j < n; ++j) {
      const double v = s.height[static_cast<std::size_t>(i * n + j)];
      // A column exactly at sea level counts as wet here, although water_depth gives 0 for it.
      const std::int64_t d = v <= SEA_LEVEL ? 1 : 0;
      // Adds the sums to either side and takes away the corner that both contain. Entry (i + 1, j
      // + 1) thus holds the sum over all samples up to and including (i, j).
      sum[at(i + 1, j + 1)] = v + sum[at(i, j + 1)] + sum[at(i + 1, j)] - sum[at(i, j)];
      sq[at(i + 1, j + 1)] = v * v + sq[at(i, j + 1)] + sq[at(i + 1, j)] - sq[at(i, j)];
      wet[at(i + 1, j + 1)] = d + wet[at(i, j + 1)] + wet[at(i + 1, j)] - wet[at(i, j)];
    }
  struct Window {
    double std;
    std::int64_t i, j;
  };
  std::vector<Window> windows;
  const double cells = static_cast<double>(ww * wh);
  // A window larger than the sampled square leaves nothing to loop over: w = 50 needs 25 samples,
  // so with a radius of 20 the answer is an empty candidate list and not a rejection.
  for (std::int64_t i = 0; i + ww <= n; ++i)
    for (std::int64_t j = 0; j + wh <= n; ++j) {
      // Sum over a window from any of the three tables, taken from its four corners. The corner
      // before the start is subtracted twice by the two strips and so added back once.
      auto box = [&](const auto& t) {
        return t[at(i + ww, j + wh)] - t[at(i, j + wh)] - t[at(i + ww, j)] + t[at(i, j)];
      };
      if (box(wet) > 0) continue;  // infinitely bad: never visited
      const double mean = box(sum) / cells;
      // Mean of the squares minus the square of the mean. On level ground rounding can push it
      // slightly below zero, and the root would then be NaN, which would upset the sort.
      windows.push_back({std::sqrt(std::max(0.0, box(sq) / cells - mean * mean)), i, j});
    }
  // Equal windows keep the order of the scan, lowest x first and then lowest y, so the same
  // request gives the same candidates.
  std::stable_sort(windows.begin(), windows.end(),
                   [](const Window& a, const Window& b) { return a.std < b.std; });

  PlanJson candidates = PlanJson::array();
  std::vector<std::pair<std::int64_t, std::int64_t>> accepted;
  for (const Window& win : windows) {
    // Tested before anything is accepted, so a count of 0 or less gives no candidates.
    if (static_cast<std::int64_t>(accepted.size()) >= count) break;
    const std::int64_t ax = near_x - radius + 2 * win.i, ay = near_y - radius + 2 * win.j;
    // Two footprints overlap only if they are closer than w in x and also closer than h in y. With
    // w = 20, anchors 20 columns apart in x just touch and are both allowed.
    const bool crowded = std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) {
      return std::abs(ax - a.first) < w && std::abs(ay - a.second) < h;
    });
    if (crowded) continue;
    accepted.emplace_back(ax, ay);
    // The ranking saw only every second column, so the figures reported are taken anew from the
    // full footprint. They can therefore be slightly out of order compared with the ranking.
    const ColumnInfo foot = predict(gen, ax, ay, w, h);
    const MeanStd ms = mean_std(foot.height);
    const std::int64_t fz = util::round_half_even(ms.mean);
    // One block for each level a column is away from the foundation. Heights 60, 61 and 63 have a
    // mean of 61.33, so the foundation is 61 and the sum is 1 + 0 + 2 = 3.
    std::int64_t cut_fill = 0;
    for (auto v : foot.height) cut_fill += std::abs(v - fz);
    // Measured from the anchor, which is the footprint's minimum corner and not its middle.
    const double dx = double(ax - near_x), dy = double(ay - near_y);
    candidates.push_back(PlanJson{{"anchor", {ax, ay}},
                                  {"foundation_z", fz},
                                  {"flatness_std", ms.std},
                                  {"cut_fill_blocks", cut_fill},
                                  {"distance", std::sqrt(dx * dx + dy * dy)},
                                  {"biomes", biome_columns(foot.biome)}});
  }
  return PlanJson{{"footprint", {w, h}},
                  {"near", {near_x, near_y}},
                  {"radius", radius},
                  {"candidates", std::move(candidates)},
                  {"note", "worldgen-predicted; ignores player edits — survey() the winner before building"}};
}

namespace {

// A preparation's working area: the rectangle widened by the margin on every side, with
// the region's chunks held and its column heights and biomes. Columns are region-local.
struct Site {
  std::int64_t x, y, w, h, m;   // the rectangle and the margin
  std::int64_t rx, ry, rw, rh;  // the region
  // Holding the arrays here keeps the blocks that column points into alive until the map is
  // cleared.
  std::map<ChunkKey, ChunkArray> chunks;
  ColumnHeights col;

  // Pre-edit blocks of a column, bottom to top.
  const BlockId* column(std::int64_t i, std::int64_t j) const {
    // The pointer covers WORLD_H blocks in a row, starting at level 0. A column outside the
    // region's chunks makes at() throw.
    const auto s = split(static_cast<int>(rx + i), static_cast<int>(ry + j));
    return &chunks.at({s.cx, s.cy})->ids[static_cast<std::size_t>(ChunkCells::index(s.lx, s.ly, 0))];
  }
  std::size_t rk(std::int64_t i, std::int64_t j) const { return static_cast<std::size_t>(i * rh + j); }
  // Region-local: with a margin of 3 and w = 10, the rectangle is columns 3 to 12.
  bool in_rect(std::int64_t i, std::int64_t j) const { return i >= m && i < m + w && j >= m && j < m + h; }
  std::int32_t surface(std::int64_t i, std::int64_t j) const {
    const BiomeId b = col.biome[rk(i, j)];
    // A biome id outside the table falls back to its first entry, so every column gets a surface
    // block.
    const std::size_t bi = b >= 0 && static_cast<std::size_t>(b) < SURFACE_BLOCK.size() ? std::size_t(b) : 0;
    return static_cast<std::int32_t>(block_id(SURFACE_BLOCK[bi]));
  }
};

// Makes the region's chunks resident (load or generate) before its heights are read, so the
// heights are those of the chunks the pad is cut from.
Site open_site(World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t m) {
  // The region starts a margin before the rectangle and is two margins larger, so a 10 x 10 pad
  // with a margin of 3 works on 16 x 16 columns.
  Site site{x, y, w, h, m, x - m, y - m, w + 2 * m, h + 2 * m, {}, {}};
  const ChunkRange range = chunk_range(site.rx, site.ry, site.rx + site.rw, site.ry + site.rh);
  for (int cx = range.cx0; cx <= range.cx1; ++cx)
    for (int cy = range.cy0; cy <= range.cy1; ++cy) site.chunks[{cx, cy}] = world.obtain_blocks(cx, cy);
  site.col = column_heights(world, site.rx, site.ry, site.rw, site.rh);
  return site;
}

// Uses the rectangle alone; slopes in the margin do not move the default level of the pad.
std::int64_t median_rect_height(const Site& site) {
  std::vector<std::int32_t> rect_heights;
  for (std::int64_t i = site.m; i < site.m + site.w; ++i)
    for (std::int64_t j = site.m; j < site.m + site.h; ++j)
      rect_heights.push_back(site.col.height[site.rk(i, j)]);
  return int_median(std::move(rect_heights));
}

// Per region column: whether it holds water at any level.
std::vector<bool> water_columns(const Site& site) {
  const auto& is_water = WATER();
  std::vector<bool> has_water(static_cast<std::size_t>(site.rw * site.rh), false);
  for (std::int64_t i = 0; i < site.rw; ++i)
    for (std::int64_t j = 0; j < site.rh; ++j) {
      const BlockId* c = site.column(i, j);
      // Reads the blocks themselves over the full height, so water in a cave far below the surface
      // marks the column as well.
      has_water[site.rk(i, j)] = std::any_of(c, c + WORLD_H, [&](BlockId b) { return is_water[b]; });
    }
  return has_water;
}

std::int64_t wet_rect_columns(const Site& site, const std::vector<bool>& has_water) {
  std::int64_t wet = 0;
  for (std::int64_t i = site.m; i < site.m + site.w; ++i)
    for (std::int64_t j = site.m; j < site.m + site.h; ++j) wet += has_water[site.rk(i, j)];
  return wet;
}

// Region cell (i, j, k) of the pad grid.
std::int32_t& cell(Grid& grid, std::int64_t i, std::int64_t j, std::int64_t k) {
  // Returns a reference for writing. The pad grid starts at world level 0, so k is both the grid
  // level and the world level.
  return grid.cells[static_cast<std::size_t>(grid.index(i, j, k))];
}

// The logs and leaves of predicted trees standing within 2 columns of the rectangle.
void clear_trees(const Site& site, const WorldGen& gen, Grid& grid) {
  const BuildIds& ids = build_ids();
  const std::int64_t x1 = site.x + site.w - 1, y1 = site.y + site.h - 1;
  for (const VoxelTree& t : trees_in(gen, site.rx, site.ry, site.rx + site.rw - 1, site.ry + site.rh - 1)) {
    // Distance outside the rectangle, 0 within it. For x = 10 and w = 5 the last column is 14, so
    // a trunk at 16 gives 2 and is cleared, while one at 17 gives 3 and stays.
    const std::int64_t dx = std::max({site.x - t.wx, t.wx - x1, std::int64_t{0}});
    const std::int64_t dy = std::max({site.y - t.wy, t.wy - y1, std::int64_t{0}});
    if (dx > 2 || dy > 2) continue;
    const std::int64_t ti = t.wx - site.rx, tj = t.wy - site.ry;
    const BlockId* trunk = site.column(ti, tj);
    // The prediction says only where to look. Cells are cleared where the column really holds a
    // log, so a tree already felled changes nothing.
    for (int k = 0; k < WORLD_H; ++k)
      if (trunk[k] == ids.oak_log || trunk[k] == ids.spruce_log) cell(grid, ti, tj, k) = AIR;
    // Leaves are looked for up to 2 columns around the trunk, clipped to the region because only
    // its chunks are held. Leaves of a neighbouring tree within that square go too.
    for (std::int64_t i = std::max<std::int64_t>(0, ti - 2); i <= std::min(site.rw - 1, ti + 2); ++i)
      for (std::int64_t j = std::max<std::int64_t>(0, tj - 2); j <= std::min(site.rh - 1, tj + 2); ++j) {
        const BlockId* c = site.column(i, j);
        for (int k = 0; k < WORLD_H; ++k)
          if (c[k] == ids.oak_leaves || c[k] == ids.spruce_leaves) cell(grid, i, j, k) = AIR;
      }
  }
}

// The rectangle: air above z, dirt up to it (and over its water when filling), the biome's
// surface block at z.
void level_pad(const Site& site, std::int64_t z, bool fill_water, Grid& grid) {
  const BuildIds& ids = build_ids();
  const auto& is_water = WATER();
  for (std::int64_t i = site.m; i < site.m + site.w; ++i)
    for (std::int64_t j = site.m; j < site.m + site.h; ++j) {
      const std::int64_t g = site.col.height[site.rk(i, j)];
      // Clears up to the top of the world, so whatever stood above the pad goes with the ground.
      for (std::int64_t k = z + 1; k < WORLD_H; ++k) cell(grid, i, j, k) = AIR;
      // Runs only where the ground is lower than the pad. With ground at 61 and z = 64, levels 62
      // and 63 become dirt and 64 gets the surface block.
      for (std::int64_t k = g + 1; k < z; ++k) cell(grid, i, j, k) = ids.dirt;
      if (fill_water) {
        const BlockId* c = site.column(i, j);
        // Starts at level 0, so pockets of water under the ground are filled too, not only the
        // water on top of it.
        for (std::int64_t k = 0; k <= z; ++k)
          if (is_water[c[k]]) cell(grid, i, j, k) = ids.dirt;
      }
      // Written last because the water fill includes level z and would leave dirt on top.
      cell(grid, i, j, z) = site.surface(i, j);
    }
}

// Dry columns within `width` of the rectangle are graded from the pad's level to their own.
void grade_skirt(const Site& site, std::int64_t z, std::int64_t width, const std::vector<bool>& has_water,
                 Grid& grid) {
  const BuildIds& ids = build_ids();
  const std::int64_t m = site.m;
  for (std::int64_t i = 0; i < site.rw; ++i)
    for (std::int64_t j = 0; j < site.rh; ++j) {
      // Wet columns keep their shape even when the rectangle's own water is filled.
      if (site.in_rect(i, j) || has_water[site.rk(i, j)]) continue;
      const std::int64_t dx = std::max({m - i, i - (m + site.w - 1), std::int64_t{0}});
      const std::int64_t dy = std::max({m - j, j - (m + site.h - 1), std::int64_t{0}});
      // The larger of the two distances, so the skirt is a square ring with full corners.
      const std::int64_t d = std::max(dx, dy);
      // The margin can be wider than the skirt, so the region holds columns that are not to be
      // graded.
      if (d > width) continue;
      // Dividing by width + 1 keeps t strictly between 0 and 1, so the slope meets both the pad
      // and the natural ground without repeating either. With z = 64, ground at 60 and a width of
      // 3, the levels are 63, 62 and 61.
      const double t = double(d) / double(width + 1);
      const std::int64_t g = site.col.height[site.rk(i, j)];
      const std::int64_t target = util::round_half_even(double(z) * (1 - t) + double(g) * t);
      // A column already at its level stays unset, which keeps its present surface block.
      if (target == g) continue;
      // Raising fills from above the old ground up to just below the target; lowering clears
      // everything above the target. Either way the surface block then goes on the target level.
      if (target > g)
        for (std::int64_t k = g + 1; k < target; ++k) cell(grid, i, j, k) = ids.dirt;
      else
        for (std::int64_t k = target + 1; k < WORLD_H; ++k) cell(grid, i, j, k) = AIR;
      cell(grid, i, j, target) = site.surface(i, j);
    }
}

struct CutFill {
  std::int64_t cut = 0, filled = 0;
};
// Cut: cells set to air that held a block; filled: cells painted with a block.
CutFill cut_and_fill(const Site& site, const Grid& grid) {
  CutFill out;
  for (std::int64_t i = 0; i < site.rw; ++i)
    for (std::int64_t j = 0; j < site.rh; ++j) {
      const BlockId* c = site.column(i, j);
      const std::int32_t* g = &grid.cells[static_cast<std::size_t>(grid.index(i, j, 0))];
      for (int k = 0; k < WORLD_H; ++k) {
        if (g[k] == AIR && c[k] != AIR)
          ++out.cut;
        else if (g[k] > 0)
          ++out.filled;
      }
    }
  return out;
}

}  // namespace

// Checks the request, measures the site, paints the changes into a grid and only then edits the
// world. A refusal for water or for a bad level comes after the chunks have been loaded or
// generated, but before any block is changed.
PlanJson prepare_site(BuildAPI& api, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                      std::optional<std::int64_t> z_in, const std::string& edge, const std::string& water,
                      std::int64_t skirt_width, bool save) {
  if (auto v = size_violation("prepare", w, h, MAX_PREPARE_SIDE, "MAX_PREPARE_SIDE")) return rejected(*v);
  if (auto v = position_violation("prepare", x, y)) return rejected(*v);
  if (skirt_width < 0 || skirt_width > MAX_SKIRT)
    return rejected(fmt::format("prepare needs 0 <= skirt width <= {} (MAX_SKIRT)", MAX_SKIRT));
  // A word outside these would skip the wet-site refusal without filling, or the skirt
  // without saying so.
  if (edge != "skirt" && edge != "none")
    return rejected(fmt::format("edge must be 'skirt' or 'none', not '{}'", util::echo(edge)));
  if (water != "refuse" && water != "fill")
    return rejected(
        fmt::format("water must be 'refuse' (the default) or 'fill', not '{}'", util::echo(water)));
  World& world = api.world;
  const bool skirt = edge == "skirt";
  // Never less than 3, even without a skirt, so that trunks up to 2 columns from the rectangle lie
  // inside the region. A skirt of 8 gives 8, a skirt of 1 still gives 3.
  Site site = open_site(world, x, y, w, h, skirt ? std::max<std::int64_t>(skirt_width, 3) : 3);

  const std::int64_t z = z_in ? *z_in : median_rect_height(site);
  // Applies to the median as well as to a level that was asked for, and leaves free levels under
  // and above the pad.
  if (z < 2 || z > WORLD_H - 3)
    return rejected(fmt::format("foundation z={} outside sane range [2, {}]", z, WORLD_H - 3));
  const std::vector<bool> has_water = water_columns(site);
  const std::int64_t wet = wet_rect_columns(site, has_water);
  if (water == "refuse" && wet > 0)
    return rejected(fmt::format(
        "{} columns in the rect contain water (pass water='fill' to fill them, or move the site)", wet));

  // Later steps overwrite earlier ones.
  Grid grid({site.rw, site.rh, WORLD_H}, UNSET);
  // Trees come first because the air they leave may lie where dirt or a surface block belongs.
  // Cleared last, a trunk in the rectangle could leave a hole in the finished pad.
  clear_trees(site, world.gen(), grid);
  level_pad(site, z, water == "fill", grid);
  if (skirt && skirt_width > 0) grade_skirt(site, z, skirt_width, has_water, grid);
  // Needs the blocks from before the edit, so it has to come before the chunk map is cleared,
  // after which site.column can no longer be used.
  const CutFill moved = cut_and_fill(site, grid);
  site.chunks.clear();  // the stamp copies nothing that it need not

  const PlanJson extra{{"rect", {x, y, w, h}}, {"foundation_z", z}, {"edge", edge}, {"water", water}};
  return api._as_job("preparation", save, [&] {
    // The grid's corner is the corner of the region, not of the rectangle, and its level 0 is the
    // world's.
    BuildAPI::AppliedGrid applied = api._apply_grid(grid, {site.rx, site.ry, 0}, "prepare", extra);
    // The reconcilers look at the chunks as they are after the stamp, so they follow it and work
    // on the chunks it reports.
    BannerChanges banners = reconcile_banners(world, applied.stamped);
    // The list of painted beacons is empty because a pad paints only air, dirt and surface blocks.
    HomeChanges home = reconcile_home(world, applied.stamped, {}, [](const ChunkKey&) {});
    PlanJson lifts = reconcile_lifts(world, applied.stamped);
    PlanJson doors = reconcile_doors(world, applied.stamped);

    std::vector<ChunkKey> modified = applied.stamped, remesh = applied.remesh;
    // Chunks outside the stamp can lose a beacon while the home is reconciled. They are added to
    // both lists, so the result names every chunk to save or draw anew.
    for (const ChunkKey& k : home.extra_keys) {
      modified.push_back(k);
      remesh.push_back(k);
    }
    PlanJson result{{"status", "ok"},
                    {"job", applied.job},
                    {"foundation_z", z},
                    {"rect", rect_json(x, y, w, h)},
                    {"cut_blocks", moved.cut},
                    {"filled_blocks", moved.filled},
                    {"chunks_modified", keys_json(modified)},
                    {"remesh", keys_json(remesh)}};
    add_registry_fields(result, banners, home, lifts, doors);
    return result;
  });
}

}  // namespace qorvale
