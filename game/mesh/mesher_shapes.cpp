/*
 * Turns blocks that are not full cubes into triangles. emit_shapes walks the cells of one kind and
 * looks each id up in SHAPE_INFO; wedge-like blocks go to emit_wedge, the rest get a list of boxes
 * from shape_boxes that emit_box writes out. emit_fences builds its own boxes and uses the same
 * emit_box with culling off. Geometry is made in cell coordinates, and a CellWriter adds the
 * cell's position, tile and flat light. Neighbours are read through CellCtx without bounds checks,
 * so the frame needs a margin around the cells being meshed. support_top also serves the plant and
 * flora emitters, which rest on the same surfaces.
 */
#include "game/mesh/mesher_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string_view>

#include "game/mesh/mesher_light.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

namespace {

// A new shape needs a name in parse_shape and either a case in shape_boxes or a place in
// wedge_family; without one of the latter two it draws nothing.
enum class Shape : std::uint8_t {
  NONE,
  SLAB,
  STAIR,
  COLUMN,
  SCONCE,
  TAPESTRY,
  BELL,
  SIGN,
  PLAQUE,
  BUTTON,
  PANE,
  WIRE,
  ROPE,
  NET,
  DOOR,
  LANTERN,
  WEDGE,
  HIP,
  VALLEY,
  WEDGE_TOP
};

// Silhouette of a wedge-family block on one vertical boundary.
enum Code : std::uint8_t { C_NONE, C_FULL, C_LO_P, C_LO_M, C_HI_P, C_HI_M };

// Directions here run +x, -x, +y, -y, unlike facings, which run e, n, w, s.
constexpr int DIR_FACE[4] = {2, 3, 4, 5};  // +x, -x, +y, -y as face indices
constexpr int OPPOSITE_DIR[4] = {1, 0, 3, 2};

// Per-id facts worked out once, so that meshing a cell needs no string comparison.
struct ShapeInfo {
  Shape shape = Shape::NONE;
  int facing = 0;       // 0 e, 1 n, 2 w, 3 s; 0 for anything else
  bool bottom = false;  // a slab's lower half
  // Compared by address to tell whether two blocks belong to the same family; null for an id that
  // has none.
  const FacingMap* family = nullptr;
  std::array<std::uint8_t, 4> code{};  // toward +x, -x, +y, -y
};

// These shapes have boundary codes and are drawn by emit_wedge; shape_boxes gives nothing for
// them.
bool wedge_family(Shape s) {
  return s == Shape::WEDGE || s == Shape::HIP || s == Shape::VALLEY || s == Shape::WEDGE_TOP;
}

// An unknown name gives NONE, which draws nothing. The linear search runs only while the
// SHAPE_INFO table is built.
Shape parse_shape(std::string_view s) {
  static constexpr std::pair<std::string_view, Shape> NAMES[] = {{"slab", Shape::SLAB},
                                                                 {"stair", Shape::STAIR},
                                                                 {"column", Shape::COLUMN},
                                                                 {"sconce", Shape::SCONCE},
                                                                 {"tapestry", Shape::TAPESTRY},
                                                                 {"bell", Shape::BELL},
                                                                 {"sign", Shape::SIGN},
                                                                 {"plaque", Shape::PLAQUE},
                                                                 {"button", Shape::BUTTON},
                                                                 {"pane", Shape::PANE},
                                                                 {"wire", Shape::WIRE},
                                                                 {"rope", Shape::ROPE},
                                                                 {"net", Shape::NET},
                                                                 {"door", Shape::DOOR},
                                                                 {"lantern", Shape::LANTERN},
                                                                 {"wedge", Shape::WEDGE},
                                                                 {"hip", Shape::HIP},
                                                                 {"valley", Shape::VALLEY},
                                                                 {"wedge_top", Shape::WEDGE_TOP}};
  for (const auto& [name, shape] : NAMES)
    if (name == s) return shape;
  return Shape::NONE;
}

// Whatever is not n, w or s becomes 0, including "bottom", which is why the slab half is kept in a
// field of its own.
int parse_facing(std::string_view f) {
  if (f == "n") return 1;
  if (f == "w") return 2;
  if (f == "s") return 3;
  return 0;
}

// The facing's axis function: how far across the cell toward the facing a point lies.
float axis_of(int facing, float px, float py) {
  // For facing w, a point at px = 0.25 gives 0.75: it lies three quarters of the way toward the
  // west side.
  switch (facing) {
    case 1:
      return py;
    case 2:
      return 1.0f - px;
    case 3:
      return 1.0f - py;
    default:
      return px;
  }
}

// Height of the slope above a point, from the facing and the next one counterclockwise. Facing e
// at (1, 0), h1 is 1 and h2 is 0: a hip is 0 high there, a valley 1. It must agree with the
// triangles in emit_wedge, or sides would be hidden or drawn against the wrong outline.
float profile(Shape s, int facing, float px, float py) {
  const float h1 = axis_of(facing, px, py);
  const float h2 = axis_of((facing + 1) % 4, px, py);
  if (s == Shape::HIP) return std::min(h1, h2);
  if (s == Shape::VALLEY) return std::max(h1, h2);
  return h1;
}

// Classifies one boundary by the profile at its two ends. The end coordinate t is y on the x sides
// and x on the y sides, whichever side is looked at, so equal codes on touching cells mean equal
// outlines. A wedge facing e gives C_FULL toward +x, C_NONE toward -x and C_LO_P on both y sides.
std::uint8_t silhouette(Shape s, int facing, int dir) {
  float g0, g1;
  if (dir < 2) {
    const float px = dir == 0 ? 1.0f : 0.0f;
    g0 = profile(s, facing, px, 0.0f), g1 = profile(s, facing, px, 1.0f);
  } else {
    const float py = dir == 2 ? 1.0f : 0.0f;
    g0 = profile(s, facing, 0.0f, py), g1 = profile(s, facing, 1.0f, py);
  }
  // At the cell's corners the profile is exactly 0 or 1, so comparing with 0.5 leaves no
  // borderline case.
  if (g0 > 0.5f && g1 > 0.5f) return C_FULL;
  if (g0 < 0.5f && g1 < 0.5f) return C_NONE;
  // A wedge_top fills the space above its slope, so its triangles have their own codes and never
  // match those of a wedge standing on the floor.
  if (s == Shape::WEDGE_TOP) return g1 > g0 ? C_HI_P : C_HI_M;
  return g1 > g0 ? C_LO_P : C_LO_M;
}

// Built on first use; initialising a local static is thread-safe in C++. The table covers the
// whole id space, so a block id indexes it directly, and ids without a definition keep the NONE
// defaults.
const std::vector<ShapeInfo>& SHAPE_INFO() {
  static const std::vector<ShapeInfo> table = [] {
    std::vector<ShapeInfo> t(ID_SPACE);
    for (const auto& [id, b] : SHAPE_DEF()) {
      ShapeInfo& s = t[id];
      s.shape = b->shape ? parse_shape(*b->shape) : Shape::NONE;
      const std::string_view facing = b->facing ? std::string_view(*b->facing) : std::string_view();
      s.facing = parse_facing(facing);
      s.bottom = facing == "bottom";
      if (auto f = SHAPE_FAMILY().find(id); f != SHAPE_FAMILY().end()) s.family = f->second;
      // Other shapes keep code 0, which is C_NONE.
      if (wedge_family(s.shape))
        for (int d = 0; d < 4; ++d) s.code[d] = silhouette(s.shape, s.facing, d);
    }
    return t;
  }();
  return table;
}

// (t, z) corners of each code's outline on a boundary.
struct Outline {
  // Corners in use; the rest of tz is padding, and C_NONE has none at all.
  int n;
  float tz[4][2];
};
// Indexed by Code, so the rows must stay in the order of that enum. Corners run counterclockwise
// with t to the right and z up.
const Outline& outline(std::uint8_t code) {
  static const Outline OUT[] = {
      {0, {}},
      {4, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {3, {{0, 0}, {1, 0}, {1, 1}}},
      {3, {{0, 0}, {1, 0}, {0, 1}}},
      {3, {{1, 0}, {1, 1}, {0, 1}}},
      {3, {{0, 0}, {1, 1}, {0, 1}}},
  };
  return OUT[code];
}

// Tile coordinates of a point inside the cell, as seen on face `fi`.
std::array<float, 2> point_uv(int fi, const float p[3]) {
  // Faces -x and +y mirror the horizontal coordinate, because t runs right to left when they are
  // seen from outside. Since the position itself is the tile coordinate, a box from 0.46 to 0.54
  // shows just that strip of the tile.
  switch (fi) {
    case 0:
    case 1:
      return {p[0], p[1]};
    case 2:
      return {p[1], p[2]};
    case 3:
      return {1.0f - p[1], p[2]};
    case 4:
      return {1.0f - p[0], p[2]};
    default:
      return {p[0], p[2]};
  }
}

// Quarter turns counterclockwise about the cell's centre, from facing e: the middle of the east
// side (1, 0.5) goes to (0.5, 1) for n and (0, 0.5) for w.
std::array<float, 2> rotate_point(int facing, float px, float py) {
  switch (facing) {
    case 1:
      return {1.0f - py, px};
    case 2:
      return {1.0f - px, 1.0f - py};
    case 3:
      return {py, 1.0f - px};
    default:
      return {px, py};
  }
}

// The same turns as rotate_point without the shift about the centre, since directions have no
// position.
std::array<float, 2> rotate_normal(int facing, float nx, float ny) {
  switch (facing) {
    case 1:
      return {-ny, nx};
    case 2:
      return {-nx, -ny};
    case 3:
      return {ny, -nx};
    default:
      return {nx, ny};
  }
}

// An axis-aligned box in cell coordinates. It may reach outside 0 to 1, for example down onto a
// lowered support or out to a column in the next cell.
struct SBox {
  float lo[3], hi[3];
  std::uint8_t skip = 0;  // bit per face index
  // Tile kind per face index; -1 keeps the kind of the cube face.
  std::array<std::int8_t, 6> kind{-1, -1, -1, -1, -1, -1};
  // With an axis of 0 or 1 the box is slanted: its z is shifted by d0 at the low end of that axis
  // and by d1 at the high end, linearly between. -1 leaves it straight.
  int shear_axis = -1;
  float d0 = 0.0f, d1 = 0.0f;
};

SBox box(float x0, float y0, float z0, float x1, float y1, float z1, std::uint8_t skip = 0) {
  SBox b{{x0, y0, z0}, {x1, y1, z1}};
  b.skip = skip;
  return b;
}
constexpr std::uint8_t skip_bit(int fi) { return std::uint8_t(1u << fi); }

// Turning swaps which corner is the low one, hence the min and max. The skip bits and face kinds
// are not turned, so pass only boxes that skip top or bottom, and set side kinds afterwards, as
// the door does.
SBox rotated(SBox b, int facing) {
  const auto a = rotate_point(facing, b.lo[0], b.lo[1]);
  const auto c = rotate_point(facing, b.hi[0], b.hi[1]);
  b.lo[0] = std::min(a[0], c[0]), b.hi[0] = std::max(a[0], c[0]);
  b.lo[1] = std::min(a[1], c[1]), b.hi[1] = std::max(a[1], c[1]);
  return b;
}

// One cell's writing state: where its rows go and the flat light they carry.
struct CellWriter {
  MeshPart* out;
  const UVTables* uvt;
  BlockId id;
  float cx, cy, cz;
  float colour[3];
  float blocklight[3];

  // Takes the position in cell coordinates and u, v in tile units; the cell's offset and the
  // tile's place in the atlas are added here.
  void vertex(const float p[3], const float n[3], float u, float v, int kind, const float t[4]) {
    const float row[ROW_BLOCKLIGHT] = {cx + p[0],
                                       cy + p[1],
                                       cz + p[2],
                                       n[0],
                                       n[1],
                                       n[2],
                                       colour[0],
                                       colour[1],
                                       colour[2],
                                       1.0f,
                                       uvt->u0[id][kind] + u * uvt->du,
                                       uvt->v0[id][kind] + v * uvt->du,
                                       t[0],
                                       t[1],
                                       t[2],
                                       t[3],
                                       blocklight[0],
                                       blocklight[1],
                                       blocklight[2]};
    // Only the part's width is copied, so a part without block light loses the last three columns.
    std::copy(row, row + out->width, out->add_rows(1));
  }
  // Read this before writing a face's vertices: quad and tri expect the index of its first corner.
  std::uint32_t base() const { return std::uint32_t(out->num_rows()); }
  void quad(std::uint32_t b) { out->indices.insert(out->indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3}); }
  void tri(std::uint32_t b) { out->indices.insert(out->indices.end(), {b, b + 1, b + 2}); }
};

// A cell and the strides to its neighbours. It holds the frame by reference, so it must not
// outlive it.
struct CellCtx {
  const MeshFrame& frame;
  std::size_t c;
  std::ptrdiff_t sx, sy;
  BlockId at(int dx, int dy, int dz) const {
    // The sum is signed because a step toward -x, -y or -z subtracts from the index.
    return frame.blocks[std::size_t(std::ptrdiff_t(c) + dx * sx + dy * sy + dz)];
  }
};

// Writes up to six faces. With cull set, faces pressed against an opaque neighbour are left out.
void emit_box(CellWriter& w, const CellCtx& cell, const SBox& b, bool cull) {
  const IdTable<bool>& opaque = OPAQUE();
  for (int fi = 0; fi < 6; ++fi) {
    if (b.skip & skip_bit(fi)) continue;
    const Face& face = FACES()[fi];
    // Relies on the face order top, bottom, +x, -x, +y, -y: pairs share an axis, and even indices
    // face the positive way.
    const int axis = fi < 2 ? 2 : fi < 4 ? 0 : 1;
    const bool positive = fi % 2 == 0;
    if (cull) {
      // Only a face at or beyond the cell's boundary can be hidden by the neighbour. The top of a
      // bottom slab, at 0.5, is drawn even under an opaque block.
      const bool boundary = positive ? b.hi[axis] >= 1.0f : b.lo[axis] <= 0.0f;
      if (boundary && opaque[cell.at(face.dir[0], face.dir[1], face.dir[2])]) continue;
    }
    const int kind = b.kind[fi] >= 0 ? b.kind[fi] : face.kind;
    const float n[3] = {float(face.dir[0]), float(face.dir[1]), float(face.dir[2])};
    const std::uint32_t base = w.base();
    for (int k = 0; k < 4; ++k) {
      float p[3];
      for (int a = 0; a < 3; ++a) p[a] = b.lo[a] + float(face.corner[k][a]) * (b.hi[a] - b.lo[a]);
      // Tile coordinates are taken before the shear, so the texture slants with the arm instead of
      // sliding over it.
      const auto uv = point_uv(fi, p);
      if (b.shear_axis >= 0) {
        const int s = b.shear_axis;
        // For an arm from 0.54 to 1 with d0 = 0 and d1 = 0.5, the end at 0.54 stays put and the
        // end at 1 rises by half a cell. The box must have length along the shear axis, or this
        // divides by zero.
        p[2] += b.d0 + (b.d1 - b.d0) * (p[s] - b.lo[s]) / (b.hi[s] - b.lo[s]);
      }
      w.vertex(p, n, uv[0], uv[1], kind, face.tangent.data());
    }
    w.quad(base);
  }
}

// w of a tangent frame: +1 when normal x tangent runs along increasing v, as on the cube faces.
float tangent_sign(const float p[][3], const float uv[][2], const float n[3], const float t[3]) {
  // Solves for the bitangent, the change of position per unit of v, from the first three corners.
  // Their tile coordinates must not lie on one line, or det is zero. The wedge slope facing e
  // gives bitangent (1, 0, 1) against normal x tangent (-S, 0, -S), hence -1.
  float e1[3], e2[3];
  for (int a = 0; a < 3; ++a) e1[a] = p[1][a] - p[0][a], e2[a] = p[2][a] - p[0][a];
  const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
  const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
  const float det = du1 * dv2 - du2 * dv1;
  float bt[3];
  for (int a = 0; a < 3; ++a) bt[a] = (e2[a] * du1 - e1[a] * du2) / det;
  const float nt[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
  return nt[0] * bt[0] + nt[1] * bt[1] + nt[2] * bt[2] >= 0.0f ? 1.0f : -1.0f;
}

// A sloped or flat face authored for facing e, turned to the block's facing.
void emit_authored(CellWriter& w, int facing, int count, const float (*corner)[5], std::array<float, 3> n0,
                   std::array<float, 3> t0, int kind) {
  // Each corner row is x, y, z, u, v. Only x and y are turned, so height and texture stay fixed to
  // the block. The arrays hold four corners, so count is 3 or 4.
  float p[4][3], uv[4][2];
  for (int k = 0; k < count; ++k) {
    const auto r = rotate_point(facing, corner[k][0], corner[k][1]);
    p[k][0] = r[0], p[k][1] = r[1], p[k][2] = corner[k][2];
    uv[k][0] = corner[k][3], uv[k][1] = corner[k][4];
  }
  const auto nr = rotate_normal(facing, n0[0], n0[1]);
  const auto tr = rotate_normal(facing, t0[0], t0[1]);
  const float n[3] = {nr[0], nr[1], n0[2]};
  float t[4] = {tr[0], tr[1], t0[2], 1.0f};
  t[3] = tangent_sign(p, uv, n, t);
  const std::uint32_t base = w.base();
  for (int k = 0; k < count; ++k) w.vertex(p[k], n, uv[k][0], uv[k][1], kind, t);
  if (count == 4)
    w.quad(base);
  else
    w.tri(base);
}

// Draws the sides by their boundary codes first, then the horizontal face and the slopes for the
// shape. The slopes are not culled, since they run through the inside of the cell.
void emit_wedge(CellWriter& w, const CellCtx& cell, const ShapeInfo& me) {
  const IdTable<bool>& opaque = OPAQUE();
  const IdTable<bool>& cutout = CUTOUT();
  const auto& info = SHAPE_INFO();
  for (int d = 0; d < 4; ++d) {
    const std::uint8_t code = me.code[d];
    if (code == C_NONE) continue;
    const int fi = DIR_FACE[d];
    const Face& face = FACES()[fi];
    const BlockId nb = cell.at(face.dir[0], face.dir[1], 0);
    const ShapeInfo& other = info[nb];
    bool covered = opaque[nb];
    // A cutout neighbour of another family does not hide this side, as it would show through the
    // holes; within the same family it may.
    if (!covered && wedge_family(other.shape) && !(cutout[nb] && other.family != me.family)) {
      // The neighbour's outline on the shared boundary. Two wedges facing e side by side along y
      // both have C_LO_P there, so neither draws that side.
      const std::uint8_t back = other.code[OPPOSITE_DIR[d]];
      covered = back == C_FULL || back == code;
    }
    if (covered) continue;
    const Outline& o = outline(code);
    // On -x and +y the t axis runs right to left from outside, so the corners are taken backwards
    // to keep the winding facing outward.
    const bool reverse = fi == 3 || fi == 4;
    const float n[3] = {float(face.dir[0]), float(face.dir[1]), 0.0f};
    const std::uint32_t base = w.base();
    for (int k = 0; k < o.n; ++k) {
      const auto& tz = o.tz[reverse ? o.n - 1 - k : k];
      float p[3];
      if (d < 2)
        p[0] = d == 0 ? 1.0f : 0.0f, p[1] = tz[0];
      else
        p[0] = tz[0], p[1] = d == 2 ? 1.0f : 0.0f;
      p[2] = tz[1];
      const auto uv = point_uv(fi, p);
      w.vertex(p, n, uv[0], uv[1], 1, face.tangent.data());
    }
    if (o.n == 4)
      w.quad(base);
    else
      w.tri(base);
  }

  // 1 / sqrt(2), the components of a unit normal on a 45 degree slope.
  constexpr float S = 0.70710678f;
  if (me.shape == Shape::WEDGE_TOP) {
    // The full face is at the top here, so the cell above decides whether it is needed. The slope
    // below runs from z = 1 at the back to z = 0 at the facing side, leaving no bottom face to
    // draw.
    if (!opaque[cell.at(0, 0, 1)]) {
      static constexpr float TOP[4][5] = {{0, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 1, 1}, {0, 1, 1, 0, 1}};
      emit_authored(w, me.facing, 4, TOP, {0, 0, 1}, {1, 0, 0}, 0);
    }
    static constexpr float UNDER[4][5] = {{0, 0, 1, 0, 0}, {0, 1, 1, 1, 0}, {1, 1, 0, 1, 1}, {1, 0, 0, 0, 1}};
    emit_authored(w, me.facing, 4, UNDER, {-S, 0, -S}, {0, 1, 0}, 2);
    return;
  }
  if (!opaque[cell.at(0, 0, -1)]) {
    static constexpr float BOTTOM[4][5] = {
        {0, 0, 0, 0, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 0, 0, 1, 0}};
    emit_authored(w, me.facing, 4, BOTTOM, {0, 0, -1}, {1, 0, 0}, 2);
  }
  if (me.shape == Shape::WEDGE) {
    static constexpr float SLOPE[4][5] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, {1, 1, 1, 1, 1}, {0, 1, 0, 1, 0}};
    emit_authored(w, me.facing, 4, SLOPE, {-S, 0, S}, {0, 1, 0}, 0);
  } else if (me.shape == Shape::HIP) {
    // The two triangles meet on the diagonal from (0, 0) to (1, 1). A rises with x and B with y,
    // each on the side where that coordinate is the smaller one.
    static constexpr float A[3][5] = {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 1, 0, 1, 0}};
    static constexpr float B[3][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 1}};
    emit_authored(w, me.facing, 3, A, {-S, 0, S}, {0, 1, 0}, 0);
    emit_authored(w, me.facing, 3, B, {0, -S, S}, {1, 0, 0}, 0);
  } else {
    // The same diagonal as the hip, but each triangle lies where its own coordinate is the larger
    // one, so the surface folds inward.
    static constexpr float A[3][5] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, {1, 1, 1, 1, 1}};
    static constexpr float B[3][5] = {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 1, 1, 0, 1}};
    emit_authored(w, me.facing, 3, A, {-S, 0, S}, {0, 1, 0}, 0);
    emit_authored(w, me.facing, 3, B, {0, -S, S}, {1, 0, 0}, 0);
  }
}

// Indexed by facing. SX and SY below use the side order instead: index 1 is north here but -x
// there, so the two must not be mixed.
constexpr int DX[4] = {1, 0, -1, 0};  // e, n, w, s
constexpr int DY[4] = {0, 1, 0, -1};

struct Mount {
  int facing = 0;
  // How far past the cell's edge the fixture must reach: 0.2 for a column, whose shaft starts 0.2
  // inside its own cell.
  float extension = 0.0f;
};
// Takes the first solid neighbour in the order e, n, w, s, so with walls on several sides east
// wins. With none it returns facing e and no extension.
Mount wall_mount(const CellCtx& cell) {
  for (int f = 0; f < 4; ++f) {
    const BlockId nb = cell.at(DX[f], DY[f], 0);
    if (!SOLID()[nb]) continue;
    return {f, SHAPE_INFO()[nb].shape == Shape::COLUMN ? 0.2f : 0.0f};
  }
  return {};
}

// Sides in the order +x, -x, +y, -y.
constexpr int SX[4] = {1, -1, 0, 0};
constexpr int SY[4] = {0, 0, 1, -1};

// An arm toward side `s`, `inner` from the centre, across 0.46..0.54 and at [z0, z1].
SBox side_arm(int s, float inner, float z0, float z1, std::uint8_t extra_skip = 0) {
  // `inner` is a coordinate on the positive side, mirrored for the negative one: 0.54 gives 0.54
  // to 1 toward +x and 0 to 0.46 toward -x. Both end faces are skipped because they meet the
  // centre piece and the neighbour.
  const float a0 = 0.46f, a1 = 0.54f;
  const std::uint8_t axis_skip = s < 2 ? (skip_bit(2) | skip_bit(3)) : (skip_bit(4) | skip_bit(5));
  const std::uint8_t skip = std::uint8_t(axis_skip | extra_skip);
  switch (s) {
    case 0:
      return box(inner, a0, z0, 1, a1, z1, skip);
    case 1:
      return box(0, a0, z0, 1 - inner, a1, z1, skip);
    case 2:
      return box(a0, inner, z0, a1, 1, z1, skip);
    default:
      return box(a0, 0, z0, a1, 1 - inner, z1, skip);
  }
}

// Moves only the end at the cell's edge; the end at the centre stays where it was. A positive drop
// raises it, a negative one lowers it. On the negative sides the outer end is the low one, hence
// d0.
void shear_outer(SBox& b, int s, float drop) {
  b.shear_axis = s < 2 ? 0 : 1;
  if (s == 0 || s == 2)
    b.d1 = drop;  // the outer end is the high end
  else
    b.d0 = drop;
}

// Appends the cell's boxes without clearing the list, so the caller must empty it between cells.
void shape_boxes(const CellCtx& cell, BlockId id, const ShapeInfo& me, std::vector<SBox>& boxes) {
  const IdTable<bool>& opaque = OPAQUE();
  const IdTable<bool>& solid = SOLID();
  const IdTable<bool>& fence = FENCE();
  const auto& info = SHAPE_INFO();
  // Where the support's top is below the cell's floor, boxes start lower: 0 on a full block, -0.5
  // on a bottom slab.
  const float zlo = support_top(cell.at(0, 0, -1)) - 1.0f;
  auto is = [&](BlockId b, Shape s) { return info[b].shape == s; };
  switch (me.shape) {
    case Shape::SLAB:
      // Any slab whose facing is not "bottom" fills the upper half.
      boxes.push_back(me.bottom ? box(0, 0, 0, 1, 1, 0.5f) : box(0, 0, 0.5f, 1, 1, 1));
      break;
    case Shape::STAIR: {
      boxes.push_back(box(0, 0, 0, 1, 1, 0.5f));
      static constexpr std::string_view LETTERS[4] = {"e", "n", "w", "s"};
      // The raised half as x0, y0, x1, y1; the east half stands in when the lookup has no entry.
      const Rect r = HIGH_HALF(LETTERS[me.facing]).value_or(Rect{0.5f, 0, 1, 1});
      boxes.push_back(box(r[0], r[1], 0.5f, r[2], r[3], 1));
      break;
    }
    case Shape::COLUMN: {
      float start = 0.0f, end = 1.0f;
      // Cap and base appear only where the run of this same id ends. A single column has a shaft
      // from 0.18 to 0.8; one in the middle of a stack has a shaft from 0 to 1 and nothing else.
      if (cell.at(0, 0, 1) != id) {
        boxes.push_back(box(0.08f, 0.08f, 0.9f, 0.92f, 0.92f, 1.0f));
        boxes.push_back(box(0.14f, 0.14f, 0.8f, 0.86f, 0.86f, 0.9f, skip_bit(0)));
        end = 0.8f;
      }
      if (cell.at(0, 0, -1) != id) {
        boxes.push_back(box(0.08f, 0.08f, 0, 0.92f, 0.92f, 0.1f));
        boxes.push_back(box(0.14f, 0.14f, 0.1f, 0.86f, 0.86f, 0.18f, skip_bit(1)));
        start = 0.18f;
      }
      boxes.push_back(box(0.2f, 0.2f, start, 0.8f, 0.8f, end, skip_bit(0) | skip_bit(1)));
      break;
    }
    case Shape::SCONCE: {
      const Mount m = wall_mount(cell);
      // Against a column the arm runs to 1 + 0.2 + 0.05 = 1.25, sinking 0.05 into the shaft; on a
      // flat wall it stops at the cell's edge.
      const float a = 1.0f + (m.extension != 0.0f ? m.extension + 0.05f : 0.0f);
      boxes.push_back(rotated(box(0.64f, 0.46f, 0.56f, a, 0.54f, 0.64f), m.facing));
      boxes.push_back(rotated(box(0.52f, 0.34f, 0.24f, 0.88f, 0.66f, 0.58f), m.facing));
      boxes.push_back(rotated(box(0.56f, 0.38f, 0.58f, 0.84f, 0.62f, 0.66f), m.facing));
      break;
    }
    case Shape::TAPESTRY: {
      const Mount m = wall_mount(cell);
      const float e = m.extension;
      boxes.push_back(rotated(
          e != 0.0f ? box(0.95f + e, 0.22f, 0, 1.01f + e, 0.78f, 1) : box(0.94f, 0.03f, 0, 1, 0.97f, 1),
          m.facing));
      break;
    }
    case Shape::BELL:
      boxes.push_back(box(0.46f, 0.46f, 0.84f, 0.54f, 0.54f, 1, skip_bit(0)));
      boxes.push_back(box(0.34f, 0.34f, 0.58f, 0.66f, 0.66f, 0.84f));
      boxes.push_back(box(0.26f, 0.26f, 0.4f, 0.74f, 0.74f, 0.58f));
      boxes.push_back(box(0.44f, 0.44f, 0.28f, 0.56f, 0.56f, 0.4f));
      break;
    case Shape::SIGN: {
      int facing = 0;
      for (int f = 0; f < 4; ++f)
        if (solid[cell.at(DX[f], DY[f], 0)]) {
          // The board is thin along the facing, so it ends up parallel to the wall that was found.
          facing = (f + 2) % 4;
          break;
        }
      boxes.push_back(rotated(box(0.46f, 0.46f, zlo, 0.54f, 0.54f, 0.55f, skip_bit(0)), facing));
      boxes.push_back(rotated(box(0.46f, 0.02f, 0.55f, 0.54f, 0.98f, 0.95f), facing));
      break;
    }
    case Shape::PLAQUE: {
      const Mount m = wall_mount(cell);
      const float e = m.extension;
      boxes.push_back(rotated(e != 0.0f ? box(0.95f + e, 0.26f, 0.32f, 1.01f + e, 0.74f, 0.7f)
                                        : box(0.94f, 0.22f, 0.3f, 1, 0.78f, 0.72f),
                              m.facing));
      break;
    }
    case Shape::BUTTON: {
      const Mount m = wall_mount(cell);
      // Against a column everything moves out by 0.21: the plate covers 1.11 to 1.21 and the knob
      // 1.07 to 1.11.
      const float a = m.extension != 0.0f ? m.extension + 0.01f : 0.0f;
      boxes.push_back(rotated(box(0.9f + a, 0.3f, 0.32f, 1 + a, 0.7f, 0.76f), m.facing));
      boxes.push_back(rotated(box(0.86f + a, 0.44f, 0.48f, 0.9f + a, 0.56f, 0.6f), m.facing));
      break;
    }
    case Shape::PANE: {
      // On a lowered support the bottom rests on its surface, but emit_box would hide it only for
      // an opaque cell, so it is skipped here.
      const std::uint8_t low = zlo != 0.0f ? skip_bit(1) : 0;
      boxes.push_back(box(0.46f, 0.46f, zlo, 0.54f, 0.54f, 1, low));
      for (int s = 0; s < 4; ++s) {
        const BlockId nb = cell.at(SX[s], SY[s], 0);
        if (opaque[nb] || is(nb, Shape::PANE)) boxes.push_back(side_arm(s, 0.54f, zlo, 1, low));
      }
      break;
    }
    case Shape::WIRE: {
      auto carries = [&](BlockId b) { return is(b, Shape::WIRE) || fence[b]; };
      for (int s = 0; s < 4; ++s) {
        const BlockId nb = cell.at(SX[s], SY[s], 0);
        if (opaque[nb] || carries(nb)) {
          boxes.push_back(side_arm(s, 0.54f, 0.86f, 0.94f));
        } else if (carries(cell.at(SX[s], SY[s], 1)) || carries(cell.at(SX[s], SY[s], -1))) {
          SBox arm = side_arm(s, 0.54f, 0.86f, 0.94f);
          // A neighbour one level up bends the arm up by half a cell; one level down bends it
          // down. Two wires a step apart thus meet halfway, at the same height on the shared edge.
          // When both levels carry, up wins.
          shear_outer(arm, s, carries(cell.at(SX[s], SY[s], 1)) ? 0.5f : -0.5f);
          boxes.push_back(arm);
        }
      }
      boxes.push_back(box(0.46f, 0.46f, 0.86f, 0.54f, 0.54f, 0.94f));
      break;
    }
    case Shape::ROPE: {
      boxes.push_back(box(0.44f, 0.44f, zlo, 0.56f, 0.56f, 0.6f, skip_bit(0)));
      boxes.push_back(box(0.41f, 0.41f, 0.6f, 0.59f, 0.59f, 0.68f));
      for (int s = 0; s < 4; ++s) {
        const BlockId nb = cell.at(SX[s], SY[s], 0);
        if (!(opaque[nb] || is(nb, Shape::ROPE) || fence[nb])) continue;
        SBox arm = side_arm(s, 0.56f, 0.44f, 0.52f);
        // The rope sags 0.1 toward the cell's edge, where the arm from a neighbouring rope comes
        // down to the same height.
        shear_outer(arm, s, -0.1f);
        boxes.push_back(arm);
      }
      break;
    }
    case Shape::NET:
      // Every face but the top is skipped, leaving one sheet at z = 0.06.
      boxes.push_back(box(0, 0, 0, 1, 1, 0.06f, std::uint8_t(0x3f & ~skip_bit(0))));
      break;
    case Shape::DOOR: {
      const IdTable<bool>& door = DOOR();
      // A door cell with a door below it is the upper half; the faces where the halves touch are
      // skipped.
      const bool upper = door[cell.at(0, 0, -1)];
      const float z0 = upper ? 0.0f : zlo;
      std::uint8_t skip = upper ? skip_bit(1) : 0;
      if (door[cell.at(0, 0, 1)]) skip |= skip_bit(0);
      // For facing e, a solid door stands along the east edge and a non-solid one along the low y
      // edge, a quarter turn away.
      SBox b =
          rotated(solid[id] ? box(0.86f, 0, z0, 1, 1, 1, skip) : box(0, 0, z0, 1, 0.14f, 1, skip), me.facing);
      // The broad faces show the leaf; the narrow ones its edge.
      const int thin = (b.hi[0] - b.lo[0]) < (b.hi[1] - b.lo[1]) ? 0 : 1;
      for (int fi = 0; fi < 6; ++fi) {
        const bool broad = (thin == 0 && (fi == 2 || fi == 3)) || (thin == 1 && (fi == 4 || fi == 5));
        // The upper half's leaf uses tile kind 0, the lower half's kind 1 and the narrow faces
        // kind 2.
        b.kind[fi] = std::int8_t(broad ? (upper ? 0 : 1) : 2);
      }
      boxes.push_back(b);
      break;
    }
    case Shape::LANTERN:
      // With a solid block above, the lantern hangs from it by a short stem; otherwise it stands
      // on the support, following zlo.
      if (solid[cell.at(0, 0, 1)]) {
        boxes.push_back(box(0.3f, 0.3f, 0.3f, 0.7f, 0.7f, 0.86f));
        boxes.push_back(box(0.46f, 0.46f, 0.86f, 0.54f, 0.54f, 1, skip_bit(0)));
      } else {
        boxes.push_back(box(0.3f, 0.3f, 0.06f + zlo, 0.7f, 0.7f, 0.62f + zlo));
        boxes.push_back(box(0.34f, 0.34f, 0.62f + zlo, 0.66f, 0.66f, 0.72f + zlo));
      }
      break;
    default:
      break;
  }
}

// The cell's own light and tint are applied once here, so all its faces get the same colour
// whichever way they point.
CellWriter writer_for(MeshPart& out, const MeshInput& in, std::size_t c, BlockId id, int lx, int ly, int z) {
  CellWriter w{&out, &in.uvt, id, float(lx), float(ly), float(z), {}, {}};
  const Rgb& t = TINT()[id];
  const float bright = _light_curve(in.frame.light[c]);
  for (int ch = 0; ch < 3; ++ch) {
    w.colour[ch] = bright * t[ch];
    w.blocklight[ch] = in.frame.has_blocklight() ? in.frame.blocklight[c * 3 + ch] * t[ch] : 0.0f;
  }
  return w;
}

}  // namespace

// Height of the surface a block offers to what stands on it, within its own cell. Whatever is not
// a bottom slab or water of level 8 counts as 1, air included, so things above it are not lowered.
float support_top(BlockId id) {
  const ShapeInfo& s = SHAPE_INFO()[id];
  if (s.shape == Shape::SLAB && s.bottom) return 0.5f;
  if (WATER()[id] && LEVEL()[id] == 8) return float(1.0 - WATER_SURFACE_DROP);
  return 1.0f;
}

bool emit_fences(const MeshInput& in, MeshPart& part) {
  const MeshFrame& frame = in.frame;
  const IdTable<bool>& fence = FENCE();
  const IdTable<bool>& gate = GATE();
  const IdTable<bool>& open = GATE_OPEN();
  const IdTable<bool>& door = DOOR();
  const IdTable<bool>& opaque = OPAQUE();
  // Doors share the open-gate flag, but a fence neither stands in nor joins an open doorway.
  auto open_gate = [&](BlockId b) { return open[b] && !door[b]; };
  // What a fence or gate reaches out to. A closed gate counts only if its id is also flagged
  // opaque or fence.
  auto connects = [&](BlockId b) { return opaque[b] || fence[b] || open_gate(b); };
  // Strides of the frame's layout: z contiguous, then y, then x.
  const std::ptrdiff_t sx = std::ptrdiff_t(MeshFrame::SIDE) * frame.nz, sy = frame.nz;
  const std::size_t before = part.indices.size();
  std::vector<SBox> boxes;
  for_each_cell(frame, frame.kinds, FENCE_CELL, [&](int lx, int ly, int z, std::size_t c) {
    const BlockId id = frame.blocks[c];
    const CellCtx cell{frame, c, sx, sy};
    const float zlo = support_top(cell.at(0, 0, -1)) - 1.0f;
    boxes.clear();
    if (gate[id] && !door[id]) {
      // A gate runs along y only when it has something to join there and nothing along x; in every
      // other case it runs along x.
      const bool along_y = (connects(cell.at(0, 1, 0)) || connects(cell.at(0, -1, 0))) &&
                           !(connects(cell.at(1, 0, 0)) || connects(cell.at(-1, 0, 0)));
      std::vector<SBox> run{box(0, 0.4375f, zlo, 0.14f, 0.5625f, 1), box(0.86f, 0.4375f, zlo, 1, 0.5625f, 1)};
      // An open gate keeps its two posts and loses the three bars.
      if (!open[id])
        for (auto [z0, z1] : {std::pair{0.15f, 0.35f}, {0.45f, 0.65f}, {0.75f, 0.95f}})
          run.push_back(box(0.14f, 0.455f, z0, 0.86f, 0.545f, z1, skip_bit(2) | skip_bit(3)));
      for (SBox b : run) {
        if (along_y) {
          std::swap(b.lo[0], b.lo[1]);
          std::swap(b.hi[0], b.hi[1]);
          // The bars skip the ends that touch the posts; after x and y are swapped those are the y
          // faces.
          if (b.skip) b.skip = skip_bit(4) | skip_bit(5);
        }
        boxes.push_back(b);
      }
    } else {
      boxes.push_back(box(0.375f, 0.375f, zlo, 0.625f, 0.625f, 1));
      for (int s = 0; s < 4; ++s) {
        if (!connects(cell.at(SX[s], SY[s], 0))) continue;
        for (auto [z0, z1] : {std::pair{0.28f, 0.48f}, {0.7f, 0.9f}}) {
          SBox b = side_arm(s, 0.625f, z0, z1);
          // Rails are wider than the wire-thin arms.
          const int across = s < 2 ? 1 : 0;
          // Widens the arm across its run from 0.08 to 0.125, leaving its length and height alone.
          b.lo[across] = 0.4375f, b.hi[across] = 0.5625f;
          boxes.push_back(b);
        }
      }
    }
    CellWriter w = writer_for(part, in, c, id, lx, ly, z);
    for (SBox& b : boxes) {
      // All faces, top and bottom included, take the side tile.
      b.kind.fill(1);
      emit_box(w, cell, b, false);
    }
  });
  return part.indices.size() > before;
}

namespace {

// The shaped cells of one kind (those of opaque or of cutout blocks).
bool emit_shapes(const MeshInput& in, std::uint8_t kind, MeshPart& part) {
  const MeshFrame& frame = in.frame;
  const auto& info = SHAPE_INFO();
  const std::ptrdiff_t sx = std::ptrdiff_t(MeshFrame::SIDE) * frame.nz, sy = frame.nz;
  const std::size_t before = part.indices.size();
  std::vector<SBox> boxes;
  for_each_cell(frame, frame.kinds, kind, [&](int lx, int ly, int z, std::size_t c) {
    const BlockId id = frame.blocks[c];
    const ShapeInfo& me = info[id];
    const CellCtx cell{frame, c, sx, sy};
    CellWriter w = writer_for(part, in, c, id, lx, ly, z);
    if (wedge_family(me.shape)) {
      emit_wedge(w, cell, me);
      return;
    }
    // Wedges have returned by now; the list is reused between cells to save allocations.
    boxes.clear();
    shape_boxes(cell, id, me, boxes);
    for (const SBox& b : boxes) emit_box(w, cell, b, true);
  });
  // Compares index counts, so geometry already in the part does not count as drawn here.
  return part.indices.size() > before;
}

}  // namespace

bool emit_shapes_opaque(const MeshInput& in, MeshPart& out) { return emit_shapes(in, SHAPED_OPAQUE, out); }
bool emit_shapes_cutout(const MeshInput& in, MeshPart& out) { return emit_shapes(in, SHAPED_CUTOUT, out); }

}  // namespace qorvale
