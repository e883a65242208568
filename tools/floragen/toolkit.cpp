/*
 * Builds meshes out of simple shapes: vector and colour arithmetic at the bottom, a keyed random
 * source beside it, and tubes, blobs, cones, boxes and blades on top. A shape adds its vertices to
 * the Mesh it is given, keeps the indices that come back and joins them into triangles, so shapes
 * can be piled into one mesh in turn. Triangles run counter-clockwise seen from the side their
 * normals point to, which main checks before saving. Blobs draw from the caller's Rng, so the
 * order of calls affects the result. Fitting a mesh to a size comes after its shapes.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tools/floragen/floragen.h"
#include "util/crc32.h"

namespace floragen {

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed, x cross y being z. The order of the arguments therefore decides which way a face
// built from it looks.
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
// A vector too short to have a direction becomes straight up instead of causing a division by
// zero.
V3 normalize(V3 a) {
  const float l = length(a);
  return l > 1e-12f ? a * (1.0f / l) : V3{0, 0, 1};
}
V3 lerp(V3 a, V3 b, float t) { return a + (b - a) * t; }
// Angles start at +x and turn towards +y.
V3 around(float angle, float r, float z) { return {std::cos(angle) * r, std::sin(angle) * r, z}; }

Colour srgb(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}; }
// `t` is not limited, so values outside 0 to 1 go past the two colours.
Colour mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
// Limiting each channel lets callers brighten freely: 0.957 times 1.08 would be 1.03 and is held
// at 1.
Colour shade(Colour c, float f) {
  return {std::clamp(c.r * f, 0.0f, 1.0f), std::clamp(c.g * f, 0.0f, 1.0f), std::clamp(c.b * f, 0.0f, 1.0f)};
}

// The text alone decides the seed, so the same key repeats the same sequence.
Rng::Rng(std::string_view key) : _gen(util::crc32("floragen:" + std::string(key))) {}
// The draw is scaled to 0 to 1 in double. The conversion to float can round the largest draws up
// to 1, so `hi` itself can come out.
float Rng::uniform(float lo, float hi) { return lo + (hi - lo) * float(double(_gen()) * 0x1.0p-32); }
// Both ends are included, so integer(2, 3) gives 2 or 3. `hi` must not be below `lo`: one less
// would make the divisor zero.
int Rng::integer(int lo, int hi) { return lo + int(_gen() % std::uint32_t(hi - lo + 1)); }

// Adding to all four arrays here keeps them the same length, which template_of relies on. Normals
// may be passed at any length.
std::uint32_t Mesh::vertex(V3 p, V3 n, Colour c, bool glow) {
  verts.push_back(p);
  normals.push_back(normalize(n));
  rgb.push_back(c);
  emis.push_back(glow);
  return std::uint32_t(verts.size() - 1);
}

void Mesh::append(const Mesh& o) {
  // Taken before the vertices are added, since the other mesh's indices count from its own start:
  // with 10 vertices already here, its index 2 becomes 12. The other mesh must not be this one.
  const auto base = std::uint32_t(verts.size());
  verts.insert(verts.end(), o.verts.begin(), o.verts.end());
  normals.insert(normals.end(), o.normals.begin(), o.normals.end());
  rgb.insert(rgb.end(), o.rgb.begin(), o.rgb.end());
  emis.insert(emis.end(), o.emis.begin(), o.emis.end());
  for (std::uint32_t i : o.indices) indices.push_back(base + i);
}

void flat_tri(Mesh& m, V3 a, V3 b, V3 c, Colour col, bool both, bool glow) {
  const V3 n = normalize(cross(b - a, c - a));
  // The corners are not shared with other triangles, which keeps the shading flat. The calls may
  // run in any order, but each index still lands in its own corner.
  m.triangle(m.vertex(a, n, col, glow), m.vertex(b, n, col, glow), m.vertex(c, n, col, glow));
  if (both)
    m.triangle(m.vertex(a, n * -1, col, glow), m.vertex(c, n * -1, col, glow),
               m.vertex(b, n * -1, col, glow));
}

void flat_quad(Mesh& m, V3 a, V3 b, V3 c, V3 d, Colour col, bool both, bool glow) {
  // The cross product of the diagonals gives one normal for both halves, even if the corners are
  // not quite in one plane. The corners should go counter-clockwise seen from the front.
  const V3 n = normalize(cross(c - a, d - b));
  for (int side = 0; side < (both ? 2 : 1); ++side) {
    const V3 nn = side ? n * -1 : n;
    const std::uint32_t i0 = m.vertex(a, nn, col, glow), i1 = m.vertex(b, nn, col, glow),
                        i2 = m.vertex(c, nn, col, glow), i3 = m.vertex(d, nn, col, glow);
    // The back has vertices of its own with the opposite normal, and its triangles run the other
    // way round.
    if (side) {
      m.triangle(i0, i2, i1);
      m.triangle(i0, i3, i2);
    } else {
      m.triangle(i0, i1, i2);
      m.triangle(i0, i2, i3);
    }
  }
}

// Places a ring of vertices at each path point and joins neighbouring rings. The path must not be
// empty and needs a radius for each point. `colour` receives the position along the path by point
// number, 0 to 1, and the side.
void tube(Mesh& m, const std::vector<V3>& path, const std::vector<float>& radii, int sides,
          const RingColour& colour, bool cap, bool glow) {
  const std::size_t n = path.size();
  std::vector<V3> tangents(n);
  // An inner point takes its direction from both neighbours, so the ring halves the bend. The two
  // ends have one neighbour each.
  for (std::size_t i = 0; i < n; ++i)
    tangents[i] = normalize(path[std::min(i + 1, n - 1)] - path[i == 0 ? 0 : i - 1]);
  // A ring frame carried along the path, so the sides do not twist.
  V3 u = std::fabs(tangents[0].z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0};
  std::vector<std::uint32_t> first(n);
  const float two_pi = 6.28318530718f;
  for (std::size_t i = 0; i < n; ++i) {
    const V3 t = tangents[i];
    // Removing the part along t turns the previous ring's axis just enough to be square to the
    // path. A vertical tube starts it at +x, a level one at +z, so side 0 of a level tube is on
    // top.
    u = normalize(u - t * dot(u, t));
    const V3 v = cross(t, u);
    const float seg = length(path[std::min(i + 1, n - 1)] - path[i == 0 ? 0 : i - 1]);
    // Change of radius per unit of length, used to tip the normals where the tube widens or
    // narrows. Path points that coincide give 0 instead of a division by zero.
    const float slope = seg > 0 ? (radii[std::min(i + 1, n - 1)] - radii[i == 0 ? 0 : i - 1]) / seg : 0.0f;
    first[i] = std::uint32_t(m.verts.size());
    const float ft = n > 1 ? float(i) / float(n - 1) : 0.0f;
    for (int s = 0; s < sides; ++s) {
      const float a = two_pi * float(s) / float(sides);
      const V3 radial = u * std::cos(a) + v * std::sin(a);
      m.vertex(path[i] + radial * radii[i], radial - t * slope, colour(ft, s), glow);
    }
  }
  for (std::size_t i = 0; i + 1 < n; ++i)
    for (int s = 0; s < sides; ++s) {
      // The modulo joins the last side to the first.
      const std::uint32_t a0 = first[i] + s, a1 = first[i] + (s + 1) % sides;
      const std::uint32_t b0 = first[i + 1] + s, b1 = first[i + 1] + (s + 1) % sides;
      m.triangle(a0, a1, b1);
      if (radii[i + 1] > 0) m.triangle(a0, b1, b0);  // a pointed end closes in one triangle per side
    }
  // Just the far end can be closed, and a pointed one has nothing to close.
  if (cap && radii[n - 1] > 0) {
    const V3 t = tangents[n - 1];
    const Colour c = colour(1.0f, -1);  // side -1: the cap
    const std::uint32_t centre = m.vertex(path[n - 1], t, c, glow);
    const std::uint32_t ring = std::uint32_t(m.verts.size());
    // The rim is added again with the end's own normal, so the edge stays sharp. vertex takes the
    // position by value, so it is copied before the array grows.
    for (int s = 0; s < sides; ++s) m.vertex(m.verts[first[n - 1] + s], t, c, glow);
    for (int s = 0; s < sides; ++s) m.triangle(centre, ring + s, ring + (s + 1) % sides);
  }
}

void tube(Mesh& m, V3 a, V3 b, float r0, float r1, int sides, Colour colour, bool cap, bool glow) {
  tube(
      m, {a, b}, {r0, r1}, sides, [colour](float, int) { return colour; }, cap, glow);
}

namespace {

struct Ico {
  std::vector<V3> dirs;
  std::vector<std::array<std::uint32_t, 3>> faces;
};

// Starts from an icosahedron and splits each face in four per level: 20, 80 and 320 triangles for
// detail 0, 1 and 2, on 12, 42 and 162 directions. Results are kept, and the returned reference
// stays valid because a map does not move its entries.
const Ico& icosphere(int detail) {
  static std::map<int, Ico> cache;
  if (auto it = cache.find(detail); it != cache.end()) return it->second;
  const float p = (1.0f + std::sqrt(5.0f)) / 2.0f;
  Ico s;
  for (const V3 v : {V3{-1, p, 0}, V3{1, p, 0}, V3{-1, -p, 0}, V3{1, -p, 0}, V3{0, -1, p}, V3{0, 1, p},
                     V3{0, -1, -p}, V3{0, 1, -p}, V3{p, 0, -1}, V3{p, 0, 1}, V3{-p, 0, -1}, V3{-p, 0, 1}})
    s.dirs.push_back(normalize(v));
  s.faces = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
             {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
             {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int d = 0; d < detail; ++d) {
    // Faces on both sides of an edge must get the same middle vertex. With one each, the random
    // bumps of blob would pull the two apart and open a crack.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mid;
    auto middle = [&](std::uint32_t a, std::uint32_t b) {
      // Sorting the pair makes edge 5-2 and edge 2-5 the same key.
      const auto key = std::minmax(a, b);
      if (auto it = mid.find(key); it != mid.end()) return it->second;
      s.dirs.push_back(normalize(s.dirs[a] + s.dirs[b]));
      return mid[key] = std::uint32_t(s.dirs.size() - 1);
    };
    std::vector<std::array<std::uint32_t, 3>> next;
    for (const auto& f : s.faces) {
      const std::uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
      // Three corner triangles and the middle one, each in the parent's direction, so they still
      // face outward.
      next.push_back({f[0], ab, ca});
      next.push_back({f[1], bc, ab});
      next.push_back({f[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    s.faces = std::move(next);
  }
  return cache.emplace(detail, std::move(s)).first->second;
}

}  // namespace

void blob(Mesh& m, V3 centre, V3 radii, int detail, float bumps, Rng& rng, const PointColour& colour,
          bool glow) {
  const Ico& ico = icosphere(detail);
  const auto base = std::uint32_t(m.verts.size());
  for (const V3& d : ico.dirs) {
    // Moves the vertex in or out by up to the share `bumps`. A draw is made even when that is 0,
    // so a smooth blob also advances the generator.
    const float r = 1.0f + bumps * rng.uniform(-1.0f, 1.0f);
    const V3 p = centre + V3{d.x * radii.x, d.y * radii.y, d.z * radii.z} * r;
    // Dividing by the radii gives the normal of the stretched sphere, which leans to the flatter
    // side; the bumps are left out. No radius may be 0.
    m.vertex(p, {d.x / radii.x, d.y / radii.y, d.z / radii.z}, colour(d, rng), glow);
  }
  for (const auto& f : ico.faces) m.triangle(base + f[0], base + f[1], base + f[2]);
}

void blob(Mesh& m, V3 centre, V3 radii, int detail, float bumps, Rng& rng, Colour colour, bool glow) {
  blob(
      m, centre, radii, detail, bumps, rng, [colour](V3, Rng&) { return colour; }, glow);
}

void cone(Mesh& m, V3 base, float radius, float height, int sides, Colour side, Colour bottom) {
  tube(
      m, {base, base + V3{0, 0, height}}, {radius, 0.0f}, sides,
      [&](float t, int) { return mix(side, shade(side, 1.15f), t); }, false);
  // The underside has vertices of its own, facing down, so the rim stays sharp.
  const std::uint32_t c = m.vertex(base, {0, 0, -1}, bottom);
  const auto ring = std::uint32_t(m.verts.size());
  const float two_pi = 6.28318530718f;
  for (int s = 0; s < sides; ++s) {
    const float a = two_pi * float(s) / float(sides);
    // Same angles as the tube's ring, whose frame starts along +x for a vertical axis.
    m.vertex(base + V3{std::cos(a), std::sin(a), 0} * radius, {0, 0, -1}, bottom);
  }
  // The rim is taken in reverse so that these triangles face down.
  for (int s = 0; s < sides; ++s) m.triangle(c, ring + (s + 1) % sides, ring + s);
}

void box(Mesh& m, V3 lo, V3 hi, Colour c, bool glow) {
  // Corners 0 to 3 go round the bottom and 4 to 7 lie above them. `lo` must be below `hi` on each
  // axis, or faces turn inside out.
  const V3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                   {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  flat_quad(m, p[4], p[5], p[6], p[7], c, false, glow);  // top
  flat_quad(m, p[0], p[3], p[2], p[1], c, false, glow);  // bottom
  flat_quad(m, p[1], p[2], p[6], p[5], c, false, glow);  // +x
  flat_quad(m, p[0], p[4], p[7], p[3], c, false, glow);  // -x
  flat_quad(m, p[3], p[7], p[6], p[2], c, false, glow);  // +y
  flat_quad(m, p[0], p[1], p[5], p[4], c, false, glow);  // -y
}

void blade(Mesh& m, V3 base, V3 dir, V3 bend, float len, float width, int segments, Colour root, Colour tip) {
  dir = normalize(dir);
  V3 side = cross(dir, V3{0, 0, 1});
  // A blade pointing straight up has no sideways direction of its own, so x is used.
  side = length(side) < 1e-3f ? V3{1, 0, 0} : normalize(side);
  // The bend grows with the square of t, so the foot keeps to `dir` and the tip is moved by bend
  // times len.
  auto centre = [&](float t) { return base + dir * (len * t) + bend * (len * t * t); };
  for (int face = 0; face < 2; ++face) {
    std::vector<std::array<std::uint32_t, 2>> rows;
    std::uint32_t tip_index = 0;
    for (int i = 0; i <= segments; ++i) {
      const float t = float(i) / float(segments);
      // The local direction comes from two nearby points on the curve, held within its ends.
      const V3 along = normalize(centre(std::min(t + 0.05f, 1.0f)) - centre(std::max(t - 0.05f, 0.0f)));
      V3 n = normalize(cross(side, along));
      // Flipped before the blend below, whose weight keeps the new normal on this face's side: at
      // n.z = -0.8 the weight is 1, and 1 - 0.8 leaves 0.2 along the old normal.
      if (face) n = n * -1;
      // Leaves are lit mostly from above, like the sprite cards, yet still lean toward
      // their own side so the winding keeps agreeing with the normal.
      n = normalize(n * std::max(0.35f, 0.2f - n.z) + V3{0, 0, 1});
      const Colour c = mix(root, tip, t);
      if (i == segments) {
        tip_index = m.vertex(centre(t), n, c);
        break;
      }
      // Half the width, tapering to the tip and pinched at the foot. A width of 0.09 in three
      // segments gives 0.027, 0.03 and 0.015.
      const float w = width * 0.5f * (1.0f - t) * std::min(1.0f, 0.6f + 3.0f * t);
      rows.push_back({m.vertex(centre(t) - side * w, n, c), m.vertex(centre(t) + side * w, n, c)});
    }
    // Rows are joined by two triangles and the last meets the tip in one, so three segments make 5
    // per face and 10 per blade.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::uint32_t l0 = rows[i][0], r0 = rows[i][1];
      if (i + 1 < rows.size()) {
        const std::uint32_t l1 = rows[i + 1][0], r1 = rows[i + 1][1];
        if (face == 0) {
          m.triangle(l0, r0, r1);
          m.triangle(l0, r1, l1);
        } else {
          m.triangle(l0, r1, r0);
          m.triangle(l0, l1, r1);
        }
      } else if (face == 0) {
        m.triangle(l0, r0, tip_index);
      } else {
        m.triangle(l0, tip_index, r0);
      }
    }
  }
}

Extent extent(const Mesh& m) {
  // For a mesh without vertices these starting values come back unchanged, with zlo above zhi.
  Extent e{0.0f, 1e9f, -1e9f};
  for (const V3& p : m.verts) {
    e.reach = std::max(e.reach, std::sqrt(p.x * p.x + p.y * p.y));
    e.zlo = std::min(e.zlo, p.z);
    e.zhi = std::max(e.zhi, p.z);
  }
  return e;
}

// Scales about the origin, so the ground stays at z = 0 and the top lands on `height`. Some vertex
// must lie off the axis and one above the ground, or the divisions fail.
void fit(Mesh& m, float width, float height) {
  const Extent e = extent(m);
  const float sxy = width * 0.5f / e.reach, sz = height / e.zhi;
  for (V3& p : m.verts) p = {p.x * sxy, p.y * sxy, p.z * sz};
  // Normals are divided by the scale, not multiplied, to stay square to the stretched surface.
  for (V3& n : m.normals) n = normalize({n.x / sxy, n.y / sxy, n.z / sz});
}

}  // namespace floragen
