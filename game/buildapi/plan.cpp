/*
 * Turns building plans, written as JSON ops, into block ids in a grid. The same op is walked three
 * ways: `_extent` finds its bounds in world coordinates, `_paint_cost` estimates the cells it
 * visits, and `_paint` writes the blocks. The extent walk also checks the shape of nested values,
 * which the other two then read without checking, so it has to come first. Numbers pass through
 * `plan_int`, which bounds them, and a repeat hands its body a growing offset instead of editing
 * the op. Bounds are half-open, and painting clips them to the grid.
 */
#include "game/buildapi/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "game/world/blocklookup.h"
#include "util/closematch.h"
#include "util/json.h"
#include "util/utf8.h"

namespace qorvale {
namespace {

// Plans use world-sized coordinates; anything larger is a mistake, and keeping values
// small keeps every sum and product of the extent arithmetic inside 64 bits.
constexpr std::int64_t COORD_LIMIT = 1'000'000'000;
// Bounds the summed offset of nested repeats. One level adds at most 1e9 * 1e9 = 1e18 to an offset
// of at most 1e15, which still fits in 64 bits when `repeat_offset` makes its check.
constexpr std::int64_t OFFSET_LIMIT = 1'000'000'000'000'000;

// Used only in messages. A new op has to be added here, to the chains in `extent_at` and `_paint`,
// and to `op_cost` unless its cost is the volume of its size field.
const std::string_view VALID_OPS =
    "['fill', 'hollow', 'clear', 'line', 'cylinder', 'sphere', 'dome', 'layers', 'blocks', 'repeat', "
    "'stair_run', 'replace']";

// A JSON value as text for a message: what is not UTF-8 in its texts reads U+FFFD, since the
// value comes from the request and the message goes back to it, and a long one is cut to an
// echo. A number that is not finite is named as the request wrote it (NaN, Infinity).
std::string message_text(const PlanJson& v) {
  if (v.is_number_float()) return util::dumps(v);
  return util::echo(v.dump(-1, ' ', false, PlanJson::error_handler_t::replace));
}

// A JSON value as Python's str() would print it inside a message.
std::string py_text(const PlanJson& v) {
  // Text passes through whole and without quotes, because `resolve_block` uses the result as a
  // lookup key. Unknown text is shortened by the callers before they quote it.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return message_text(v);
}

// Follows Python's truth rule: null, false, zero and empty text, arrays or objects are false. The
// text "false" is therefore true, and so is NaN.
bool truthy(const PlanJson& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Returns a pointer into `op`, good only while `op` lives, or nullptr when the key is absent. A
// key holding JSON null still gives a pointer; `present` is the test that treats null as absent.
const PlanJson* field(const PlanJson& op, std::string_view key) {
  auto it = op.find(key);
  return it == op.end() ? nullptr : &*it;
}

bool present(const PlanJson& op, std::string_view key) {
  const PlanJson* v = field(op, key);
  return v && !v->is_null();
}

// An op that is no object, or has no "op" key, reads as "None". That matches no known kind, so it
// ends in the unknown-op error like a misspelt name.
std::string kind_of(const PlanJson& op) {
  if (!op.is_object()) return "None";
  const PlanJson* kind = field(op, "op");
  // Only messages quote an op's name beyond the known ones, so a long one is echoed.
  return kind ? util::echo(py_text(*kind)) : "None";
}

// The fallback applies only to an absent key. An explicit null goes on to `plan_int`, which
// throws.
std::int64_t int_field(const PlanJson& op, std::string_view key, std::int64_t fallback) {
  const PlanJson* v = field(op, key);
  return v ? plan_int(*v, key) : fallback;
}

// Each component comes back within COORD_LIMIT either way. Braced initialisation runs left to
// right, so a bad x is reported before a bad y.
Vec3 vec3_field(const PlanJson& op, std::string_view key, const std::string& kind) {
  const PlanJson* v = field(op, key);
  if (!v || !v->is_array() || v->size() != 3)
    throw PlanError(fmt::format("op '{}' needs {}=[x,y,z]", kind, key));
  return {plan_int((*v)[0], key), plan_int((*v)[1], key), plan_int((*v)[2], key)};
}

// Guarantees 1 to COORD_LIMIT per axis. `volume_of` relies on this when it casts to unsigned, and
// `axis_terms` when it divides by half the size.
Vec3 size_field(const PlanJson& op, const std::string& kind) {
  const PlanJson* v = field(op, "size");
  if (!v || !v->is_array() || v->size() != 3)
    throw PlanError(fmt::format("op '{}' needs size=[sx,sy,sz]", kind));
  Vec3 s{plan_int((*v)[0], "size"), plan_int((*v)[1], "size"), plan_int((*v)[2], "size")};
  if (s[0] < 1 || s[1] < 1 || s[2] < 1)
    throw PlanError(fmt::format("op '{}': size must be >= 1 per axis", kind));
  return s;
}

// Has no overflow check of its own: it relies on coordinates having passed `plan_int` and offsets
// having passed `repeat_offset`.
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// The reference points into `op`. A missing block throws std::runtime_error, unlike the
// out-of-range values elsewhere, which throw PlanError.
const PlanJson& block_field(const PlanJson& op, std::string_view key, const std::string& kind) {
  const PlanJson* v = field(op, key);
  if (!v || v->is_null())
    throw std::runtime_error(fmt::format("op '{}' is missing its '{}' field", kind, key));
  return *v;
}

// Accepts a single op or a list and returns pointers into the plan, not copies. An empty list is
// valid and gives an empty result.
std::vector<const PlanJson*> body_ops(const PlanJson& op) {
  const PlanJson* body = field(op, "body");
  std::vector<const PlanJson*> ops;
  if (body && body->is_object()) {
    ops.push_back(body);
  } else if (body && body->is_array()) {
    for (const PlanJson& o : *body) ops.push_back(&o);
  } else {
    throw std::runtime_error("op 'repeat' needs body=<op or list of ops>");
  }
  return ops;
}

// Sticks at the largest value instead of wrapping, since a wrapped cost would look small and pass
// a limit it should exceed.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Needs sides that are not negative. Three sides of 1e9 make 1e27, far beyond 64 bits, so the
// product saturates.
std::uint64_t volume_of(const Vec3& s) {
  return sat_mul(sat_mul(static_cast<std::uint64_t>(s[0]), static_cast<std::uint64_t>(s[1])),
                 static_cast<std::uint64_t>(s[2]));
}

// Python's round() of f + num/den (den > 0): nearest integer, exact halves to the even one.
std::int64_t round_step(std::int64_t f, std::int64_t num, std::int64_t den) {
  // C++ division truncates toward zero, so a negative remainder is moved to the floor form. For
  // -3/2, q = -1 and r = -1 become q = -2 and r = 1, which leaves r in 0 to den - 1 for the half
  // test.
  std::int64_t q = num / den, r = num % den;
  if (r < 0) {
    q -= 1;
    r += den;
  }
  std::int64_t base = f + q;
  // With f = 0, 5/2 gives base 2 and an exact half, and 2 is even, so the result is 2. With f = 1
  // the base is 3, which is odd, so 3.5 becomes 4.
  if (2 * r > den || (2 * r == den && (base & 1) != 0)) return base + 1;
  return base;
}

// UTF-8 characters of a row, each as its own text.
std::vector<std::string_view> row_chars(std::string_view row) {
  // The pieces are views into `row`, so the row's text must outlive them.
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < row.size();) {
    unsigned char lead = static_cast<unsigned char>(row[i]);
    // The lead byte tells the length of the character. A byte that cannot start one is taken
    // alone, so the loop always moves forward.
    std::size_t n = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 1;
    // A sequence cut off at the end of the row yields just the bytes that are there.
    n = std::min(n, row.size() - i);
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes. For valid UTF-8 this equals the number
// of pieces from `row_chars`, so the measured width matches what is painted.
std::size_t row_length(std::string_view row) {
  std::size_t n = 0;
  for (unsigned char c : row) n += (c & 0xC0) != 0x80;
  return n;
}

// A stair_run after parsing, with the repeat offset already in `from`. `base` is the lowest z of
// the core and matters only when `has_core` is set.
struct StairRun {
  Vec3 from;
  StairDir dir;
  std::int64_t length, width;
  bool has_core;
  std::int64_t base;
};

// Extent, cost and painting all read a stair run through here, so they agree on its defaults and
// refusals.
StairRun read_stair_run(const PlanJson& op, const Vec3& offset) {
  StairRun run{};
  run.from = add(vec3_field(op, "from", "stair_run"), offset);
  const PlanJson* dir = field(op, "direction");
  std::optional<StairDir> d = dir && dir->is_string() ? stair_dir(dir->get<std::string>()) : std::nullopt;
  if (!d) throw PlanError("stair_run: direction must be one of +x/-x/+y/-y (or e/w/n/s)");
  run.dir = *d;
  // The fallback of 0 makes length mandatory, because a missing one fails the check below. Width
  // may be left out and is then 1.
  run.length = int_field(op, "length", 0);
  run.width = int_field(op, "width", 1);
  if (run.length < 1 || run.width < 1) throw PlanError("stair_run: length and width must be >= 1");
  const PlanJson* core = field(op, "core");
  // A false, null or empty core means no core, the same as leaving it out.
  run.has_core = core && truthy(*core);
  // By default the core starts one block under the first tread: a run starting at z = 10 has its
  // base at 9.
  run.base = run.from[2] - 1;
  // An explicit base is a plan-local height: a repeat's step does not move it.
  if (run.has_core && present(op, "base")) run.base = plan_int(op["base"], "base");
  return run;
}

// The run climbs one block per step along its direction and widens toward +y or +x. A +x run of
// length 4 and width 2 from (0, 0, 5) covers (0, 0, 5) up to but not including (4, 2, 9). A
// negative direction moves `lo` instead of `hi`.
Extent stair_extent(const StairRun& r) {
  std::int64_t along = r.length - 1, across = r.width - 1;
  Vec3 lo = r.from, hi = r.from;
  if (r.dir.dx != 0) {
    (r.dir.dx > 0 ? hi : lo)[0] += r.dir.dx * along;
    hi[1] += across;
  } else {
    (r.dir.dy > 0 ? hi : lo)[1] += r.dir.dy * along;
    hi[0] += across;
  }
  // An explicit base may lie above the start, so the lower of the two is taken.
  lo[2] = r.has_core ? std::min(r.base, r.from[2]) : r.from[2];
  return {lo, {hi[0] + 1, hi[1] + 1, r.from[2] + r.length}};
}

// A missing thickness counts as 1 and passes.
void check_thickness(const PlanJson& op, const std::string& kind) {
  if (int_field(op, "thickness", 1) < 1) throw PlanError(fmt::format("{}: thickness must be >= 1", kind));
}

// An empty extent leaves `acc` alone, and the first real one is taken as it is, so ops that touch
// nothing do not stretch the bounds.
void unite(std::optional<Extent>& acc, const std::optional<Extent>& e) {
  if (!e) return;
  if (!acc) {
    acc = e;
    return;
  }
  for (int a = 0; a < 3; ++a) {
    acc->lo[a] = std::min(acc->lo[a], e->lo[a]);
    acc->hi[a] = std::max(acc->hi[a], e->hi[a]);
  }
}

// Gives the offset of copy `k`. Checking each axis before returning keeps the result usable as the
// starting offset of a repeat nested inside this one.
Vec3 repeat_offset(const Vec3& offset, const Vec3& step, std::int64_t k) {
  Vec3 o;
  for (int a = 0; a < 3; ++a) {
    o[a] = offset[a] + step[a] * k;
    if (o[a] > OFFSET_LIMIT || o[a] < -OFFSET_LIMIT) {
      throw PlanError("repeat: count x step reaches beyond the world's coordinate range");
    }
  }
  return o;
}

// Returns the half-open world bounds of an op, or nothing when it touches no cell. It doubles as
// the validator for nested values, and `depth` counts the repeats above this op.
std::optional<Extent> extent_at(const PlanJson& op, const Vec3& offset, int depth) {
  const std::string kind = kind_of(op);
  if (kind == "fill" || kind == "clear" || kind == "hollow" || kind == "cylinder" || kind == "sphere" ||
      kind == "dome" || kind == "replace") {
    Vec3 pos = add(vec3_field(op, "pos", kind), offset);
    Vec3 size = size_field(op, kind);
    // Thickness below 1 would carve outside the shell; refusing it is clearer than guessing.
    if (kind == "hollow" || (kind != "fill" && kind != "clear" && kind != "replace" &&
                             present(op, "hollow") && truthy(op["hollow"]))) {
      check_thickness(op, kind);
    }
    // A box at 10 with size 3 covers cells 10 to 12, so its `hi` is 13.
    return Extent{pos, add(pos, size)};
  }
  if (kind == "line") {
    Vec3 from = add(vec3_field(op, "from", kind), offset);
    Vec3 to = add(vec3_field(op, "to", kind), offset);
    std::int64_t t = int_field(op, "thickness", 1);
    if (t < 1) throw PlanError("line: thickness must be >= 1");
    Extent e;
    // Must match the brush in `paint_line`. Thickness 3 reaches one cell to each side; thickness 2
    // reaches one cell to the low side only, giving min - 1 to max, with `hi` at max + 1.
    for (int a = 0; a < 3; ++a) {
      e.lo[a] = std::min(from[a], to[a]) - t / 2;
      e.hi[a] = std::max(from[a], to[a]) + (t - t / 2 - 1) + 1;
    }
    return e;
  }
  if (kind == "layers") {
    const PlanJson* legend = field(op, "legend");
    const PlanJson* layers = field(op, "layers");
    const char* shape_error =
        "layers op needs legend={char: block} and layers=[[row strings, north row first], ...]";
    if (!legend || !legend->is_object() || !layers || !layers->is_array()) throw PlanError(shape_error);
    Vec3 pos = add(vec3_field(op, "pos", kind), offset);
    std::int64_t width = 0, depth_rows = 0;
    // Checks that each layer is an array and each row is text, which `op_cost` and `paint_layers`
    // then take for granted. Layers and rows may differ in length, so the largest of each sets the
    // box.
    for (const PlanJson& layer : *layers) {
      if (!layer.is_array()) throw PlanError(shape_error);
      depth_rows = std::max<std::int64_t>(depth_rows, static_cast<std::int64_t>(layer.size()));
      for (const PlanJson& row : layer) {
        if (!row.is_string()) throw PlanError(shape_error);
        width = std::max<std::int64_t>(width, static_cast<std::int64_t>(row_length(row.get<std::string>())));
      }
    }
    // No layers, no rows, or only empty rows: nothing would be painted, so there are no bounds.
    if (width == 0) return std::nullopt;
    return Extent{pos,
                  {pos[0] + width, pos[1] + depth_rows, pos[2] + static_cast<std::int64_t>(layers->size())}};
  }
  if (kind == "blocks") {
    const PlanJson* cells = field(op, "blocks");
    // A missing or null list is an op that does nothing, not an error; `paint_blocks` treats it
    // the same way.
    if (!cells || cells->is_null()) return std::nullopt;
    if (!cells->is_array()) throw std::runtime_error("op 'blocks' needs blocks=[[x, y, z, name], ...]");
    std::optional<Extent> e;
    for (const PlanJson& c : *cells) {
      // `paint_blocks` indexes the four elements without looking, so their number is settled here.
      // The block name itself is resolved only when painting.
      if (!c.is_array() || c.size() != 4)
        throw std::runtime_error("op 'blocks': each entry must be [x, y, z, name]");
      Vec3 p = add({plan_int(c[0], "x"), plan_int(c[1], "y"), plan_int(c[2], "z")}, offset);
      unite(e, Extent{p, {p[0] + 1, p[1] + 1, p[2] + 1}});
    }
    return e;
  }
  if (kind == "repeat") {
    // This is the walk that limits recursion, so it has to run before `op_cost` and `_paint`
    // descend the same plan. Each level also visits its body twice, so the work here doubles with
    // every level of nesting.
    if (depth >= MAX_REPEAT_DEPTH) {
      throw PlanError(
          fmt::format("repeat nesting is deeper than {} levels — flatten the plan", MAX_REPEAT_DEPTH));
    }
    std::int64_t count = int_field(op, "count", 1);
    Vec3 step = present(op, "step") ? vec3_field(op, "step", kind) : Vec3{0, 0, 0};
    std::optional<Extent> e;
    // Copies move in a straight line, so the first and last one bound them all: count 4 with step
    // 10 needs only the offsets 0 and 30. With a count of 0 or less both turns use k = 0, so the
    // body is still checked and still gives bounds, though `_paint` writes nothing.
    for (std::int64_t k : {std::int64_t{0}, std::max<std::int64_t>(0, count - 1)}) {
      Vec3 o = repeat_offset(offset, step, k);
      for (const PlanJson* body : body_ops(op)) unite(e, extent_at(*body, o, depth + 1));
    }
    return e;
  }
  if (kind == "stair_run") return stair_extent(read_stair_run(op, offset));
  throw PlanError(fmt::format("unknown op '{}' — valid ops: {}", kind, VALID_OPS));
}

// The op's bounds clipped to the grid, in grid coordinates; empty when nothing remains.
struct GridBox {
  // Half-open on each axis, like Extent, but counted from the grid's own corner.
  Vec3 lo, hi;
  bool empty() const { return lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2]; }
};

// Clamps both ends, so a box wholly outside collapses to lo == hi and reads as empty. With origin
// 100 and grid size 16, a box at 95 of size 10 becomes 0 to 5.
GridBox grid_box(const Grid& grid, const Vec3& origin, const Vec3& pos, const Vec3& size) {
  GridBox b;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = std::clamp<std::int64_t>(pos[a] - origin[a], 0, grid.size[a]);
    b.hi[a] = std::clamp<std::int64_t>(pos[a] + size[a] - origin[a], 0, grid.size[a]);
  }
  return b;
}

// Cells along z lie next to each other in memory, so each column is one contiguous fill.
// `paint_round` relies on the same layout.
void fill_box(Grid& grid, const GridBox& b, std::int32_t value) {
  if (b.empty()) return;
  for (std::int64_t x = b.lo[0]; x < b.hi[0]; ++x) {
    for (std::int64_t y = b.lo[1]; y < b.hi[1]; ++y) {
      auto first = grid.cells.begin() + grid.index(x, y, b.lo[2]);
      std::fill(first, first + (b.hi[2] - b.lo[2]), value);
    }
  }
}

// A cell outside the grid is dropped without an error, so a grid may cover only part of an op.
void put(Grid& grid, const Vec3& origin, const Vec3& cell, std::int32_t value) {
  std::int64_t x = cell[0] - origin[0], y = cell[1] - origin[1], z = cell[2] - origin[2];
  if (x < 0 || y < 0 || z < 0 || x >= grid.size[0] || y >= grid.size[1] || z >= grid.size[2]) return;
  grid.cells[grid.index(x, y, z)] = value;
}

// Per-axis terms of the ellipsoid test: ((i + 0.5 - n/2) / (n/2))^2.
std::vector<double> axis_terms(std::int64_t n) {
  // The position is taken at the cell's centre. For n = 4 the half is 2 and cell 0 gives (0.5 - 2)
  // / 2 = -0.75, so its term is 0.5625.
  std::vector<double> t(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  double half = static_cast<double>(n) / 2.0;
  for (std::int64_t i = 0; i < n; ++i) {
    double u = (static_cast<double>(i) + 0.5 - half) / half;
    t[static_cast<std::size_t>(i)] = u * u;
  }
  return t;
}

// Holds precomputed terms, so a cell is tested with two additions. `offset` places the shape
// inside a larger box, as the hollow core of a shell needs.
struct Ellipsoid {
  std::vector<double> tx, ty, tz;  // tz empty for an upright cylinder
  Vec3 offset{0, 0, 0};
  Vec3 size{0, 0, 0};
  // False when no cell of column (i, j) can be inside: the z term only adds to the sum.
  bool column_may_hit(std::int64_t i, std::int64_t j) const {
    i -= offset[0];
    j -= offset[1];
    if (i < 0 || j < 0 || i >= size[0] || j >= size[1]) return false;
    return tx[static_cast<std::size_t>(i)] + ty[static_cast<std::size_t>(j)] <= 1.0;
  }
  // The range test comes first because the terms are indexed directly. It covers z even for a
  // cylinder, which has no z term.
  bool inside(std::int64_t i, std::int64_t j, std::int64_t k) const {
    i -= offset[0];
    j -= offset[1];
    k -= offset[2];
    if (i < 0 || j < 0 || k < 0 || i >= size[0] || j >= size[1] || k >= size[2]) return false;
    double s = tx[static_cast<std::size_t>(i)] + ty[static_cast<std::size_t>(j)];
    if (!tz.empty()) s += tz[static_cast<std::size_t>(k)];
    return s <= 1.0;
  }
};

Ellipsoid make_ellipsoid(const Vec3& size, const Vec3& offset, bool take_z) {
  Ellipsoid e;
  e.tx = axis_terms(size[0]);
  e.ty = axis_terms(size[1]);
  if (take_z) e.tz = axis_terms(size[2]);
  e.offset = offset;
  e.size = size;
  return e;
}

// Cylinders, spheres and domes. A dome is the upper half of an ellipsoid of twice the height.
void paint_round(const PlanJson& op, const std::string& kind, Grid& grid, const Vec3& origin,
                 const Vec3& offset, const PlanJson& palette) {
  // `pos` and `size` describe the box as the plan gives it; a dome's doubled height exists only in
  // the mask.
  Vec3 pos = add(vec3_field(op, "pos", kind), offset);
  Vec3 size = size_field(op, kind);
  BlockId block = resolve_block(block_field(op, "block", kind), &palette);
  bool take_z = kind != "cylinder";
  bool dome = kind == "dome";
  // A dome of height 5 uses a mask of height 10 shifted by 5, so its bottom layer reads mask layer
  // 5, the first above the middle and the widest.
  Vec3 mask_size{size[0], size[1], dome ? 2 * size[2] : size[2]};
  std::int64_t z_shift = dome ? size[2] : 0;
  Ellipsoid outer = make_ellipsoid(mask_size, {0, 0, 0}, take_z);
  std::optional<Ellipsoid> inner;
  if (present(op, "hollow") && truthy(op["hollow"])) {
    std::int64_t t = int_field(op, "thickness", 1);
    Vec3 in = mask_size, off{0, 0, 0};
    bool all_positive = true;
    for (int a = 0; a < 3; ++a) {
      // A cylinder's cavity keeps the full height, which leaves a tube open at both ends.
      if (a == 2 && !take_z) continue;
      // Size 7 with thickness 1 leaves a cavity of 5 at offset 1. A dome loses thickness at the
      // top and bottom of the doubled mask, and the bottom lies outside its box, so a hollow dome
      // is open underneath.
      in[a] = std::max<std::int64_t>(0, mask_size[a] - 2 * t);
      off[a] = (mask_size[a] - in[a]) / 2;
      all_positive = all_positive && in[a] > 0;
    }
    // When the walls meet, as with size 4 and thickness 2, there is no cavity and the shape stays
    // solid.
    if (all_positive) inner = make_ellipsoid(in, off, take_z);
  }
  GridBox b = grid_box(grid, origin, pos, size);
  if (b.empty()) return;
  Vec3 rel = {origin[0] - pos[0], origin[1] - pos[1], origin[2] - pos[2]};  // grid -> box-relative
  for (std::int64_t x = b.lo[0]; x < b.hi[0]; ++x) {
    for (std::int64_t y = b.lo[1]; y < b.hi[1]; ++y) {
      const std::int64_t i = x + rel[0], j = y + rel[1];
      // Rules out a whole column with one test, which spares the z loop at the corners of the box.
      if (!outer.column_may_hit(i, j) && !(inner && inner->column_may_hit(i, j))) continue;
      // Points at the column's z = 0, so grid z indexes it directly.
      std::int32_t* column = grid.cells.data() + grid.index(x, y, 0);
      for (std::int64_t z = b.lo[2]; z < b.hi[2]; ++z) {
        const std::int64_t k = z + rel[2] + z_shift;
        // The cavity is tested first because its cells also lie inside the outer shape. They are
        // set to AIR, not left alone, so a hollow shape clears what was there.
        if (inner && inner->inside(i, j, k)) {
          column[z] = AIR;
        } else if (outer.inside(i, j, k)) {
          column[z] = block;
        }
      }
    }
  }
}

void paint_line(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset,
                const PlanJson& palette) {
  Vec3 from = add(vec3_field(op, "from", "line"), offset);
  Vec3 to = add(vec3_field(op, "to", "line"), offset);
  std::int64_t t = int_field(op, "thickness", 1);
  BlockId block = resolve_block(block_field(op, "block", "line"), &palette);
  Vec3 d = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  // One step per cell of the longest axis, so the line has no gaps. The minimum of 1 avoids
  // dividing by zero when both ends are the same cell.
  std::int64_t n = std::max<std::int64_t>({1, std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
  // Offsets of the cube stamped at each point: -1 to 1 for thickness 3, -1 to 0 for thickness 2.
  std::int64_t lo = -(t / 2), hi = t - t / 2 - 1;
  for (std::int64_t k = 0; k <= n; ++k) {
    Vec3 c;
    // Integer arithmetic keeps the path exact. From 0 to 2 on y over n = 4 steps, the values 0,
    // 0.5, 1, 1.5, 2 become 0, 0, 1, 2, 2. Both factors are at most 2e9, so the product fits in 64
    // bits.
    for (int a = 0; a < 3; ++a) c[a] = round_step(from[a], d[a] * k, n);
    GridBox b =
        grid_box(grid, origin, {c[0] + lo, c[1] + lo, c[2] + lo}, {hi - lo + 1, hi - lo + 1, hi - lo + 1});
    fill_box(grid, b, block);
  }
}

void paint_layers(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset,
                  const PlanJson& palette) {
  const PlanJson* legend = field(op, "legend");
  const PlanJson* layers = field(op, "layers");
  if (!legend || !legend->is_object() || !layers || !layers->is_array()) {
    throw PlanError("layers op needs legend={char: block} and layers=[[row strings, north row first], ...]");
  }
  Vec3 pos = add(vec3_field(op, "pos", "layers"), offset);
  std::map<std::string, std::int32_t, std::less<>> lookup;
  // Resolves the whole legend before any cell is written, so an unknown block throws even if no
  // row uses its character.
  for (auto it = legend->begin(); it != legend->end(); ++it) {
    const PlanJson& v = it.value();
    // A null or empty entry declares a character that leaves its cell untouched.
    bool untouched = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
    lookup[it.key()] = untouched ? UNSET : static_cast<std::int32_t>(resolve_block(v, &palette));
  }
  std::int64_t level = 0;
  for (const PlanJson& layer : *layers) {
    std::int64_t rows = static_cast<std::int64_t>(layer.size());
    for (std::int64_t r = 0; r < rows; ++r) {
      const std::string& row = layer[static_cast<std::size_t>(r)].get_ref<const std::string&>();
      // The first row is the northernmost and north is +y, so rows run downward in y. With 3 rows
      // at y = 10, row 0 lands on 12 and row 2 on 10. A layer with fewer rows stays aligned to the
      // south edge.
      std::int64_t y = pos[1] + (rows - 1 - r);
      std::int64_t x = pos[0];
      for (std::string_view ch : row_chars(row)) {
        auto hit = lookup.find(ch);
        // The legend is asked before '.' and ' ', so a plan may give those characters a block.
        if (hit != lookup.end()) {
          if (hit->second != UNSET) put(grid, origin, {x, y, pos[2] + level}, hit->second);
        } else if (ch != "." && ch != " ") {
          throw PlanError(fmt::format("layers: char '{}' not in legend (use '.' or ' ' for untouched)", ch));
        }
        // Untouched characters still take up a cell, which keeps the row aligned.
        ++x;
      }
    }
    ++level;
  }
}

// Entries are written in order, so when two name the same cell the later one stays.
void paint_blocks(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset,
                  const PlanJson& palette) {
  const PlanJson* cells = field(op, "blocks");
  if (!cells || cells->is_null()) return;
  for (const PlanJson& c : *cells) {
    Vec3 p = add({plan_int(c[0], "x"), plan_int(c[1], "y"), plan_int(c[2], "z")}, offset);
    put(grid, origin, p, resolve_block(c[3], &palette));
  }
}

void paint_stair_run(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset,
                     const PlanJson& palette) {
  StairRun run = read_stair_run(op, offset);
  BlockId block = resolve_block(block_field(op, "block", "stair_run"), &palette);
  const auto& defs = SHAPE_DEF();
  const auto& families = SHAPE_FAMILY();
  auto family = families.find(block);
  auto shape_it = defs.find(block);
  bool stair_shape = shape_it != defs.end() && shape_it->second && shape_it->second->shape &&
                     (*shape_it->second->shape == "stair" || *shape_it->second->shape == "wedge");
  std::optional<BlockId> tread;
  // Any member of the family may be named: the block only selects the family, and the run's
  // direction picks the member used as tread.
  if (stair_shape && family != families.end() && family->second) tread = family->second->find(run.dir.facing);
  if (!tread) {
    throw PlanError(
        "stair_run: block must be a stairs or wedge family member (e.g. 'stone_brick_stairs', "
        "'roof_slate_wedge')");
  }
  std::optional<BlockId> core;
  if (run.has_core) core = resolve_block(op["core"], &palette);
  for (std::int64_t k = 0; k < run.length; ++k) {
    std::int64_t tz = run.from[2] + k;
    for (std::int64_t w = 0; w < run.width; ++w) {
      // The width runs along the axis the stairs do not climb, toward positive x or y.
      std::int64_t x = run.from[0] + k * run.dir.dx + (run.dir.dx == 0 ? w : 0);
      std::int64_t y = run.from[1] + k * run.dir.dy + (run.dir.dx != 0 ? w : 0);
      // Fills from the base up to just under the tread. With base 9 and a start at z = 10, step k
      // = 2 has its tread at 12 and core at 9, 10 and 11. A tread at or below an explicit base
      // gets no core.
      if (core && tz > run.base) {
        for (std::int64_t z = run.base; z < tz; ++z) put(grid, origin, {x, y, z}, *core);
      }
      put(grid, origin, {x, y, tz}, *tread);
    }
  }
}

void paint_replace(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset,
                   const PlanJson& palette, const BaseCells* base) {
  Vec3 pos = add(vec3_field(op, "pos", "replace"), offset);
  Vec3 size = size_field(op, "replace");
  if (!present(op, "from") || !present(op, "to")) {
    throw PlanError("replace needs from=<block|air|[names]> and to=<block|air>");
  }
  // A replace must know what is in cells this plan has not written, so it cannot run without the
  // base cells.
  if (!base) {
    throw PlanError(
        "replace needs world context — run the plan through dry_run/apply (direct rasterize callers must "
        "pass "
        "base_fn)");
  }
  std::int32_t to = resolve_block(op["to"], &palette);
  const PlanJson& from_v = op["from"];
  // Either a swap table (member of one facing family -> same-facing member of another), or a set of ids.
  std::vector<std::pair<std::int32_t, std::int32_t>> swap;
  std::set<std::int32_t> matches;
  if (from_v.is_array()) {
    for (const PlanJson& name : from_v) matches.insert(resolve_block(name, &palette));
  } else {
    // A single block may stand for its whole family. If both families have the same set of
    // facings, each member maps to the one facing the same way, so replacing one stair with
    // another keeps every stair's direction. Otherwise only the exact id is matched. A list in
    // `from` never takes this route.
    std::int32_t from = resolve_block(from_v, &palette);
    const auto& families = SHAPE_FAMILY();
    auto ff = families.find(static_cast<BlockId>(from));
    auto tf = families.find(static_cast<BlockId>(to));
    bool families_match = false;
    if (from != AIR && to != AIR && ff != families.end() && tf != families.end() && ff->second &&
        tf->second) {
      std::set<std::string> fa, ta;
      for (const auto& [facing, id] : ff->second->members) fa.insert(facing);
      for (const auto& [facing, id] : tf->second->members) ta.insert(facing);
      families_match = fa == ta;
    }
    if (families_match) {
      for (const auto& [facing, id] : ff->second->members) {
        // An id may be listed under more than one facing; the first keeps its mapping.
        bool seen = std::any_of(swap.begin(), swap.end(), [&](const auto& s) { return s.first == id; });
        // The lookup can be dereferenced because both families were just found to have equal
        // facings.
        if (!seen) swap.emplace_back(id, *tf->second->find(facing));
      }
    } else {
      matches.insert(from);
    }
  }
  GridBox b = grid_box(grid, origin, pos, size);
  if (b.empty()) return;
  for (std::int64_t x = b.lo[0]; x < b.hi[0]; ++x) {
    for (std::int64_t y = b.lo[1]; y < b.hi[1]; ++y) {
      for (std::int64_t z = b.lo[2]; z < b.hi[2]; ++z) {
        std::int64_t i = grid.index(x, y, z);
        // What the plan has already painted hides the base, so a replace sees the result of
        // earlier ops. The same index is used for both, so `base` must be laid out exactly like
        // the grid.
        std::int32_t content = grid.cells[i] != UNSET ? grid.cells[i] : (*base)[static_cast<std::size_t>(i)];
        if (!swap.empty()) {
          for (const auto& [old_id, new_id] : swap) {
            if (content == old_id) {
              grid.cells[i] = new_id;
              // One swap per cell, even when the new id is itself in the table.
              break;
            }
          }
        } else if (matches.count(content)) {
          grid.cells[i] = to;
        }
      }
    }
  }
}

// Declared early because `op_cost` and `ops_cost` call each other for the body of a repeat.
std::uint64_t op_cost(const PlanJson& op);

std::uint64_t ops_cost(const std::vector<const PlanJson*>& ops) {
  std::uint64_t total = 0;
  for (const PlanJson* op : ops) total = sat_add(total, op_cost(*op));
  return total;
}

// Estimates the cells painting would visit, without clipping to a grid. It assumes the op has
// passed `extent_at`, since it reads layers and thickness unchecked.
std::uint64_t op_cost(const PlanJson& op) {
  const std::string kind = kind_of(op);
  if (kind == "repeat") {
    std::int64_t count = int_field(op, "count", 1);
    // Such a repeat paints nothing, so its body is not costed.
    if (count <= 0) return 1;
    // Each copy costs at least one unit, so an empty body repeated a billion times is refused too.
    return sat_mul(static_cast<std::uint64_t>(count), std::max<std::uint64_t>(1, ops_cost(body_ops(op))));
  }
  if (kind == "line") {
    Vec3 from = vec3_field(op, "from", kind), to = vec3_field(op, "to", kind);
    std::uint64_t n = 1;
    for (int a = 0; a < 3; ++a)
      n = std::max<std::uint64_t>(n, static_cast<std::uint64_t>(std::abs(to[a] - from[a])));
    auto t = static_cast<std::uint64_t>(int_field(op, "thickness", 1));
    // One cube of side t per point: a line over 10 cells with thickness 2 costs 11 * 8 = 88.
    // Overlap between neighbouring cubes is counted, as painting writes those cells again.
    return sat_mul(n + 1, sat_mul(t, sat_mul(t, t)));
  }
  if (kind == "layers") {
    std::uint64_t cells = 1;
    for (const PlanJson& layer : op["layers"]) {
      for (const PlanJson& row : layer) cells = sat_add(cells, row_length(row.get<std::string>()));
    }
    return cells;
  }
  if (kind == "blocks") {
    const PlanJson* cells = field(op, "blocks");
    return cells && cells->is_array() ? std::max<std::uint64_t>(1, cells->size()) : 1;
  }
  if (kind == "stair_run") {
    // Takes the whole bounding box down to the base, so it also counts the empty space above the
    // treads.
    Extent e = stair_extent(read_stair_run(op, {0, 0, 0}));
    return volume_of({e.hi[0] - e.lo[0], e.hi[1] - e.lo[1], e.hi[2] - e.lo[2]});
  }
  // The kinds left are described by a size. An unknown kind without one ends in that field's
  // error.
  std::uint64_t v = volume_of(size_field(op, kind));
  return kind == "hollow" ? sat_mul(v, 2) : v;  // the whole box, then its inside
}

}  // namespace

// Wraps one message as a result object, with `violations` as a list even for a single entry.
PlanJson rejected(std::string_view message) {
  return PlanJson{{"status", "rejected"}, {"violations", PlanJson::array({std::string(message)})}};
}

// The product of the sides is not checked, so the shape has to be bounded before a grid is made.
Grid::Grid(const Vec3& shape, std::int32_t fill)
    : size(shape), cells(static_cast<std::size_t>(shape[0] * shape[1] * shape[2]), fill) {}

// Accepts what Python's int() would: whole numbers, floats cut toward zero (-2.7 gives -2),
// booleans as 1 or 0, and digit text. The result lies within COORD_LIMIT either way, which the
// arithmetic elsewhere depends on.
std::int64_t plan_int(const PlanJson& v, std::string_view what) {
  std::optional<std::int64_t> out;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // A large unsigned value could turn negative when cast. It is replaced by a value just past
    // the limit, so the range check at the end refuses it.
    if (u <= static_cast<std::uint64_t>(COORD_LIMIT))
      out = static_cast<std::int64_t>(u);
    else
      out = COORD_LIMIT + 1;
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // Converting a double beyond the 64-bit range is undefined, so a huge one is also swapped for
    // a value past the limit.
    if (std::isfinite(d))
      out = std::abs(d) > 1e18 ? COORD_LIMIT + 1 : static_cast<std::int64_t>(std::trunc(d));
  } else if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
  } else if (v.is_string()) {
    // Integer text as Python's int() reads it: optional blanks and sign around decimal digits.
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t i = 0, j = s.size();
    while (i < j && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    while (j > i && std::isspace(static_cast<unsigned char>(s[j - 1]))) --j;
    bool negative = false;
    if (i < j && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Blanks between the sign and the digits are not accepted, nor is a sign alone: " -42 " reads
    // as -42, but "- 42" fails.
    if (i < j &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(j),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      std::int64_t n = 0;
      // Stops as soon as the limit is passed, so a long run of digits cannot overflow.
      for (; i < j && n <= COORD_LIMIT; ++i) n = n * 10 + (s[i] - '0');
      out = negative ? -n : n;
    }
  }
  // A number that is not finite (NaN, Infinity, or one too large for a double, as 1e999)
  // is a refusal, as a number beyond the limit is; a value of another kind fails the request.
  if (!out && v.is_number_float())
    throw PlanError(fmt::format("{}: cannot read {} as an integer", what, message_text(v)));
  if (!out) throw std::runtime_error(fmt::format("{}: cannot read {} as an integer", what, message_text(v)));
  if (*out > COORD_LIMIT || *out < -COORD_LIMIT) {
    // A number the plan may not hold: a refusal, like every other bound of a plan.
    throw PlanError(
        fmt::format("{}: {} is out of range (at most {} in size)", what, message_text(v), COORD_LIMIT));
  }
  return *out;
}

// Ignores case. The facing letter is the key used to pick the tread from a shape family, and dx
// and dy are the step per block climbed, with north as +y.
std::optional<StairDir> stair_dir(std::string_view text) {
  std::string t(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "+x" || t == "e" || t == "east") return StairDir{"e", 1, 0};
  if (t == "-x" || t == "w" || t == "west") return StairDir{"w", -1, 0};
  if (t == "+y" || t == "n" || t == "north") return StairDir{"n", 0, 1};
  if (t == "-y" || t == "s" || t == "south") return StairDir{"s", 0, -1};
  return std::nullopt;
}

// The ids are looked up once, on the first call, so the block table must be ready by then. The
// values are positional and must keep the order of the struct's fields.
const BuildIds& build_ids() {
  static const BuildIds ids{block_id("oak_log"),       block_id("spruce_log"), block_id("oak_leaves"),
                            block_id("spruce_leaves"), block_id("dirt"),       block_id("sanctuary_banner"),
                            block_id("home_beacon"),   block_id("lift_button")};
  return ids;
}

BlockId resolve_block(const PlanJson& name, const PlanJson* palette) {
  std::string text = py_text(name);
  if (palette && palette->is_object()) {
    auto hit = palette->find(text);
    // The palette is applied once: an alias that names another alias is not followed. A palette
    // key takes precedence over a real block of the same name, "air" included.
    if (hit != palette->end()) text = py_text(*hit);
  }
  if (text == "air") return AIR;
  const Block* b = block_by_name(text);
  if (!b) {
    // Built on the first unknown name and then kept, since only the error path needs it.
    static const std::vector<std::string> names = [] {
      std::vector<std::string> all;
      for (const Block* d : block_defs()) all.push_back(d->name);
      all.emplace_back("air");
      return all;
    }();
    std::string message = fmt::format("unknown block '{}'", util::echo(text));
    std::vector<std::string> hint = util::get_close_matches(text, names, 1, 0.6);
    if (!hint.empty()) message += fmt::format(" — did you mean '{}'?", hint.front());
    throw PlanError(message);
  }
  // Items share the table with blocks, so a name that is found may still not be placeable.
  if (b->item) throw PlanError(fmt::format("'{}' is an item, never placeable", text));
  return b->bid;
}

std::optional<Extent> _extent(const PlanJson& op, const Vec3& offset) { return extent_at(op, offset, 0); }

// Writes one op into the grid. Ops overwrite each other, so the order of calls decides the result.
// An error can surface after some cells are written, which leaves the grid partly painted.
void _paint(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset, const PlanJson& palette,
            const BaseCells* base) {
  const std::string kind = kind_of(op);
  if (kind == "fill" || kind == "clear") {
    Vec3 pos = add(vec3_field(op, "pos", kind), offset);
    Vec3 size = size_field(op, kind);
    // A clear writes AIR, which differs from UNSET: the cell counts as painted, and a later
    // replace sees air there, not the base.
    BlockId block = kind == "fill" ? resolve_block(block_field(op, "block", kind), &palette) : AIR;
    fill_box(grid, grid_box(grid, origin, pos, size), block);
  } else if (kind == "hollow") {
    Vec3 pos = add(vec3_field(op, "pos", kind), offset);
    Vec3 size = size_field(op, kind);
    BlockId block = resolve_block(block_field(op, "block", kind), &palette);
    std::int64_t t = int_field(op, "thickness", 1);
    // Floor and roof are built unless the plan turns them off.
    bool floor = !present(op, "floor") || truthy(op["floor"]);
    bool roof = !present(op, "roof") || truthy(op["roof"]);
    // The box is filled solid and then carved, so the order matters.
    fill_box(grid, grid_box(grid, origin, pos, size), block);
    // A 6x6x4 box with thickness 1 keeps a 4x4x2 inside. Without a floor or roof the carving runs
    // to that end of the box.
    Vec3 in_lo{pos[0] + t, pos[1] + t, pos[2] + (floor ? t : 0)};
    Vec3 in_hi{pos[0] + size[0] - t, pos[1] + size[1] - t, pos[2] + size[2] - (roof ? t : 0)};
    // Walls that meet leave nothing to carve: size 3 with thickness 2 gives 2 to 1, so the box
    // stays solid.
    if (in_lo[0] < in_hi[0] && in_lo[1] < in_hi[1] && in_lo[2] < in_hi[2]) {
      Vec3 in_size{in_hi[0] - in_lo[0], in_hi[1] - in_lo[1], in_hi[2] - in_lo[2]};
      fill_box(grid, grid_box(grid, origin, in_lo, in_size), AIR);
    }
  } else if (kind == "line") {
    paint_line(op, grid, origin, offset, palette);
  } else if (kind == "cylinder" || kind == "sphere" || kind == "dome") {
    paint_round(op, kind, grid, origin, offset, palette);
  } else if (kind == "layers") {
    paint_layers(op, grid, origin, offset, palette);
  } else if (kind == "blocks") {
    paint_blocks(op, grid, origin, offset, palette);
  } else if (kind == "repeat") {
    std::int64_t count = int_field(op, "count", 1);
    Vec3 step = present(op, "step") ? vec3_field(op, "step", kind) : Vec3{0, 0, 0};
    std::vector<const PlanJson*> body = body_ops(op);
    for (std::int64_t k = 0; k < count; ++k) {
      Vec3 o = repeat_offset(offset, step, k);
      // Copies share one grid, so a later copy overwrites an earlier one where they overlap, and a
      // replace in the body sees the copies before it.
      for (const PlanJson* b : body) _paint(*b, grid, origin, o, palette, base);
    }
  } else if (kind == "stair_run") {
    paint_stair_run(op, grid, origin, offset, palette);
  } else if (kind == "replace") {
    paint_replace(op, grid, origin, offset, palette, base);
  } else {
    throw PlanError(fmt::format("unknown op '{}' — valid ops: {}", kind, VALID_OPS));
  }
}

// Takes one op or a list and looks for a replace, also inside repeats. When it returns true,
// `_paint` must be given base cells or it throws.
bool _needs_base(const PlanJson& ops) {
  if (ops.is_object()) {
    std::string kind = kind_of(ops);
    if (kind == "replace") return true;
    if (kind == "repeat") {
      const PlanJson* body = field(ops, "body");
      return body && _needs_base(*body);
    }
    return false;
  }
  if (ops.is_array()) {
    for (const PlanJson& op : ops) {
      if (_needs_base(op)) return true;
    }
  }
  return false;
}

// Takes one op or a list and adds up the costs without wrapping. Any other JSON value costs 0.
std::uint64_t _paint_cost(const PlanJson& ops) {
  if (ops.is_object()) return op_cost(ops);
  std::uint64_t total = 0;
  if (ops.is_array()) {
    for (const PlanJson& op : ops) total = sat_add(total, op_cost(op));
  }
  return total;
}

}  // namespace qorvale
