/*
 * Turns a plan into a painted grid in two stages: the plan is measured, checked and painted in its
 * own unrotated frame, and only the finished grid is turned. The ops are first asked for their
 * bounds, so an oversized box or too many writes are refused before the grid is allocated. World
 * blocks for replace ops are fetched over the turned box and turned back to line up with the
 * unrotated grid. Cell positions, the grid corner and block facings are turned by separate
 * helpers, which must all agree on the same counter-clockwise quarter turn.
 */
#include "game/buildapi/raster.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "game/world/blocklookup.h"
#include "util/pymath.h"

namespace qorvale {
namespace {

// Quarter turns counter-clockwise of an x, y, z array with z innermost; positions only.
template <class T>
std::vector<T> turn_cells(const std::vector<T>& src, const Vec3& size, int quarter_turns, Vec3& turned_size) {
  const std::int64_t sx = size[0], sy = size[1], sz = size[2];
  if (quarter_turns == 0) {
    turned_size = size;
    return src;
  }
  bool odd = quarter_turns % 2 == 1;
  const std::int64_t nx = odd ? sy : sx, ny = odd ? sx : sy;
  turned_size = {nx, ny, sz};
  std::vector<T> out(src.size());
  // Walks the target and looks up the source column, so each target column is written once. With
  // size 3 by 2 and one turn, target (1, 2) reads a = 2 and b = 2 - 1 - 1 = 0, so source (2, 0)
  // lands there. Height does not change, which lets a whole z run be copied at once.
  for (std::int64_t i = 0; i < nx; ++i) {
    for (std::int64_t j = 0; j < ny; ++j) {
      std::int64_t a, b;
      if (quarter_turns == 1) {
        a = j, b = sy - 1 - i;
      } else if (quarter_turns == 2) {
        a = sx - 1 - i, b = sy - 1 - j;
      } else {
        a = sx - 1 - j, b = i;
      }
      std::copy_n(src.begin() + (a * sy + b) * sz, sz, out.begin() + (i * ny + j) * sz);
    }
  }
  return out;
}

// Goes one turn at a time because each turn swaps the x and y sizes that the next one needs.
Vec3 turn_origin(Vec3 o, Vec3 size, int quarter_turns) {
  for (int q = 0; q < quarter_turns; ++q) {
    auto [lo, s] = turn_box(o, size);
    o = lo;
    size = s;
  }
  return o;
}

}  // namespace

// The old upper y edge becomes the new lower x edge, hence the added size: corner (2, 3, 0) with
// size (4, 5, 1) gives corner (-8, 2, 0) and size (5, 4, 1).
std::pair<Vec3, Vec3> turn_box(const Vec3& lo, const Vec3& size) {
  return {{-(lo[1] + size[1]), lo[0], lo[2]}, {size[1], size[0], size[2]}};
}

// Built once, on first use. The table starts as the identity, so an id with no block, facing or
// family keeps itself and callers can look up an id without testing it first.
const std::array<BlockId, 1 << 16>& FACING_CCW() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<BlockId, 1 << 16>>();
    for (int id = 0; id < (1 << 16); ++id) (*t)[id] = static_cast<BlockId>(id);
    const auto& families = SHAPE_FAMILY();
    for (int id = 1; id < MAX_ID; ++id) {
      const Block* b = block(id);
      auto fam = families.find(static_cast<BlockId>(id));
      if (!b || !b->facing || fam == families.end() || !fam->second) continue;
      std::optional<std::string_view> next = CCW_NEXT(*b->facing);
      if (!next) continue;
      std::optional<BlockId> to = fam->second->find(*next);
      // Two-member families (e and n) stand in for w and s with those two.
      if (!to && *next == "w") to = fam->second->find("e");
      if (!to && *next == "s") to = fam->second->find("n");
      if (to) (*t)[id] = *to;
    }
    return t;
  }();
  return *table;
}

// Accepts an object with x, y and z, or an array of at least three values whose extras are
// ignored.
Vec3 _anchor(const PlanJson& plan) {
  auto it = plan.is_object() ? plan.find("anchor") : plan.end();
  if (plan.is_object() && it != plan.end()) {
    const PlanJson& a = *it;
    if (a.is_object()) {
      Vec3 out;
      const char* keys[] = {"x", "y", "z"};
      for (int i = 0; i < 3; ++i) {
        auto v = a.find(keys[i]);
        if (v == a.end()) throw PlanError(fmt::format("anchor needs x, y, z (missing '{}')", keys[i]));
        out[static_cast<std::size_t>(i)] = plan_int(*v, keys[i]);
      }
      return out;
    }
    if (a.is_array() && a.size() >= 3) return {plan_int(a[0], "x"), plan_int(a[1], "y"), plan_int(a[2], "z")};
  }
  throw PlanError("plan needs anchor={x, y, z[, rotation]}");
}

Raster rasterize(const PlanJson& plan, const BaseFn& base_fn) {
  const PlanJson* ops = nullptr;
  if (plan.is_object()) {
    auto it = plan.find("ops");
    if (it != plan.end()) ops = &*it;
  }
  if (!ops || !ops->is_array() || ops->empty()) throw PlanError("plan needs a non-empty ops list");
  static const PlanJson no_palette = PlanJson::object();
  const PlanJson* palette = &no_palette;
  if (auto it = plan.find("palette"); it != plan.end() && !it->is_null()) {
    if (!it->is_object()) throw std::runtime_error("palette must be an object of alias -> block name");
    palette = &*it;
  }

  Vec3 lo{1'000'000'000, 1'000'000'000, 1'000'000'000}, hi{-1'000'000'000, -1'000'000'000, -1'000'000'000};
  bool any = false;
  for (const PlanJson& op : *ops) {
    std::optional<Extent> e = _extent(op, {0, 0, 0});
    if (!e) continue;
    any = true;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], e->lo[a]);
      hi[a] = std::max(hi[a], e->hi[a]);
    }
  }
  if (!any) throw PlanError("plan paints no cells");
  Vec3 size{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  // Repeats reach far beyond single coordinates, so the product is checked, never wrapped.
  std::int64_t area = 0, volume = 0;
  if (__builtin_mul_overflow(size[0], size[1], &area) || __builtin_mul_overflow(area, size[2], &volume) ||
      volume > CELL_CAP) {
    throw PlanError(fmt::format(
        "plan bounding box ({}, {}, {}) is over the 64M-cell safety cap — split the build into parts",
        size[0], size[1], size[2]));
  }
  std::uint64_t cost = _paint_cost(*ops);
  if (cost > PAINT_BUDGET) {
    throw PlanError(fmt::format(
        "plan writes over {} cells (repeats and thick lines included) — split the build into parts",
        PAINT_BUDGET));
  }

  // Only an object anchor can carry a rotation; with an array anchor or none it stays 0.
  std::int64_t rotation = 0;
  if (auto a = plan.find("anchor"); a != plan.end() && a->is_object()) {
    if (auto r = a->find("rotation"); r != a->end() && !r->is_null()) rotation = plan_int(*r, "rotation");
  }
  if (rotation % 90 != 0) throw PlanError("rotation must be a multiple of 90");
  // Floor division and modulus bring negative and large angles into 0 to 3: -90 gives -1 and then
  // 3, 450 gives 5 and then 1.
  const int quarter_turns = static_cast<int>(util::floormod(util::floordiv(rotation, 90), 4));

  BaseCells base;
  const BaseCells* base_ptr = nullptr;
  if (_needs_base(*ops)) {
    if (!base_fn) {
      throw PlanError("plan contains replace ops, which need world context — run it through dry_run/apply");
    }
    // The ops read the base with the unrotated grid's indices, while the world lies under the
    // turned box. The box is therefore turned forward for the fetch and the result turned through
    // the rest of the circle: after 1 turn, 3 more bring it back.
    Vec3 blo = lo, bsize = size;
    for (int q = 0; q < quarter_turns; ++q) std::tie(blo, bsize) = turn_box(blo, bsize);
    BaseCells turned = base_fn(blo, bsize);
    // turn_cells indexes by the size it is given, so an array of another length must stop here.
    if (static_cast<std::int64_t>(turned.size()) != bsize[0] * bsize[1] * bsize[2]) {
      throw std::runtime_error("base function returned an array of the wrong size");
    }
    Vec3 back;
    base = turn_cells(turned, bsize, (4 - quarter_turns) % 4, back);
    base_ptr = &base;
  }

  Raster out;
  out.grid = Grid(size, UNSET);
  for (const PlanJson& op : *ops) _paint(op, out.grid, lo, {0, 0, 0}, *palette, base_ptr);

  out.origin = turn_origin(lo, size, quarter_turns);
  if (quarter_turns != 0) {
    Vec3 turned_size;
    out.grid.cells = turn_cells(out.grid.cells, size, quarter_turns, turned_size);
    out.grid.size = turned_size;
    // Starts as the one-turn table and is mapped through it again for each further turn, so the
    // two-member fallbacks apply at each step.
    std::array<BlockId, 1 << 16> turn = FACING_CCW();
    for (int q = 1; q < quarter_turns; ++q) {
      for (auto& id : turn) id = FACING_CCW()[id];
    }
    // UNSET is -1 and cannot be used as an index, and air has no facing, so both are passed over.
    for (std::int32_t& v : out.grid.cells) {
      if (v > 0) v = turn[static_cast<std::size_t>(v)];
    }
  }
  out.rotation = static_cast<int>(util::floormod(rotation, 360));
  return out;
}

}  // namespace qorvale
