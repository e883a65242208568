// Material bakes. One bake covers one block face; features keep the painted tiles' scale
// (a painted pixel is 8 bake pixels: bricks a quarter block high, boards four to a block).
#include <algorithm>
#include <cmath>

#include "tools/artgen/artgen.h"

namespace artgen {

namespace {

// Floor rounds down for negative input too, so the result stays at or above 0: frac(-0.25) gives
// 0.75, where a cast to int would leave -0.25.
float frac(float f) { return f - std::floor(f); }

// A course-and-unit layout (bricks, setts, boards): odd rows shifted by `offset` units.
struct Unit {
  int row, col;
  float fu, fv;  // position inside the unit, 0 to 1
  // Compared directly with joint widths, so a threshold of 0.022 means the same distance on a
  // unit's long and short sides.
  float edge;    // distance to the unit's nearest edge, in block units
};
// Example with 4 rows, 2 columns and offset 0.5: u 0.9, v 0.3 gives row 1, su 2.3, col 0, fu 0.3,
// fv 0.2 and edge min(0.15, 0.05) = 0.05. An offset layout needs an even number of rows, or two
// unshifted rows would meet where the tile repeats.
Unit running_bond(float u, float v, int rows, int cols, float offset) {
  const int row = static_cast<int>(std::floor(v * rows));
  const float su = u * cols + (row % 2 ? offset : 0.0f);
  // The modulo gives the piece past the right edge the number of the unit it continues on the
  // left, so both halves of a split brick hash to one tone and the seam stays hidden.
  const int col = static_cast<int>(std::floor(su)) % cols;
  const float fu = frac(su), fv = frac(v * rows);
  const float edge = std::min(std::min(fu, 1 - fu) / cols, std::min(fv, 1 - fv) / rows);
  return {row, col, fu, fv, edge};
}

// Boards running along u, `boards` to a block, each with one end joint at its own place.
struct Board {
  int index;
  float fv;
  float joint;  // distance to the end joint, block units
};
Board board_at(std::uint64_t seed, float u, float v, int boards) {
  const int b = static_cast<int>(std::floor(v * boards));
  const float at = hash01(seed, b, 0, 11);
  float d = std::abs(u - at);
  // The tile wraps, so the shorter way round counts: a joint at 0.95 seen from u 0.05 is 0.1 away,
  // not 0.9.
  d = std::min(d, 1 - d);
  return {b, frac(v * boards), d};
}

// Boards run along u. The noise has few cells along u and many along v, which stretches it into
// grain lines, and the hash moves each board's tone by up to 11 either way. Colours here are on a
// 0 to 255 scale, while heights run from 0 to 1.
Sample wood(std::uint64_t seed, float u, float v, int boards, Rgb base, Rgb joint, float rough) {
  const Board b = board_at(seed, u, v, boards);
  const float tone = (hash01(seed, b.index, 0, 12) - 0.5f) * 22.0f;
  const float grain = pnoise(seed + 1, u, v, 3, 64) * 9.0f + pnoise(seed + 2, u, v, 8, 128) * 5.0f;
  const float edge = std::min(b.fv, 1 - b.fv) / boards;
  Rgb c = shade(base, tone + grain);
  float h = 0.7f + grain * 0.01f;
  if (edge < 0.01f || b.joint < 0.006f) {
    c = joint;
    // Far below the height of a board face, which stays near 0.7. painted_boards relies on this
    // gap to tell joints from faces, so keep the two apart.
    h = 0.15f;
  }
  return {c, h, rough};
}

Sample brick_wall(std::uint64_t seed, float u, float v, Rgb brick, Rgb mortar, float spread) {
  const Unit w = running_bond(u, v, 4, 2, 0.5f);
  const float n = fbm(seed, u, v, 8, 3);
  // The edge distance is measured from each side of the joint, so the mortar is twice this wide:
  // 0.044 of a block, or between 5 and 6 bake pixels.
  if (w.edge < 0.022f) return {shade(mortar, n * 8.0f), 0.2f + n * 0.05f, 0.95f};
  const float tone = (hash01(seed, w.row, w.col, 3) - 0.5f) * spread;
  // The bevel starts exactly where the mortar ends and lifts the brick from about 0.55 to 0.9 at
  // its flat face. Change both 0.022 values together.
  const float bevel = smoothstep(0.022f, 0.04f, w.edge);
  return {shade(brick, tone + n * 10.0f), 0.55f + 0.35f * bevel + n * 0.05f, 0.85f};
}

// Works like brick_wall, but with a free grid, a thinner joint and a wider bevel, which rounds the
// unit over more of its face.
Sample sett(std::uint64_t seed, float u, float v, int rows, int cols, Rgb base, Rgb joint, float spread,
            float rough) {
  const Unit w = running_bond(u, v, rows, cols, 0.5f);
  const float n = fbm(seed, u, v, 8, 3);
  if (w.edge < 0.012f) return {shade(joint, n * 6.0f), 0.1f, 0.95f};
  const float tone = (hash01(seed, w.row, w.col, 3) - 0.5f) * spread;
  const float bevel = smoothstep(0.012f, 0.045f, w.edge);
  return {shade(base, tone + n * 12.0f), 0.45f + 0.45f * bevel + n * 0.08f, rough};
}

// Irregular stones between joints, each with its own colour from `palette`.
Sample stones(std::uint64_t seed, float u, float v, int n, float jitter, const std::vector<Rgb>& palette,
              Rgb joint, float gap, float dome, float rough) {
  const Cell c = cells(seed, u, v, n, n, jitter);
  // Where the two nearest centres are equally far the point lies on the border between cells, so
  // half the difference approximates the distance to it. With f1 0.10 and f2 0.124 the edge is
  // 0.012: a joint in cobble_path, whose gap is 0.014, but stone in flagstones, whose gap is 0.01.
  const float edge = (c.f2 - c.f1) * 0.5f;
  const float noise = fbm(seed + 5, u, v, 8, 3);
  if (edge < gap) return {shade(joint, noise * 8.0f), 0.05f, 0.95f};
  // The cell's id picks the colour, so it is the same over the whole stone: with four colours a
  // hash of 0.6 gives index 2. The modulo guards against a product that rounds up to the size. The
  // palette must not be empty.
  const Rgb base =
      palette[static_cast<std::size_t>(hash01(seed, c.id, 0, 4) * palette.size()) % palette.size()];
  const float rise = smoothstep(gap, gap + dome, edge);
  return {shade(base, noise * 12.0f + (rise - 1.0f) * 10.0f), 0.3f + 0.6f * rise + noise * 0.06f, rough};
}

// Two-sided veins: a periodic sine bent by noise, thin where it crosses zero.
float vein(std::uint64_t seed, float u, float v) {
  const float warp = fbm(seed, u, v, 3, 4) * 2.4f;
  // Whole-number factors on u and v make the sine complete full waves across the tile, which
  // together with the periodic noise keeps the veins unbroken at the edges.
  const float s = std::sin(2 * PI * (u + 2 * v) + warp * PI);
  // The high power leaves only a thin line round each zero crossing: a sine of 0.05 still gives
  // about 0.49, while 0.2 gives about 0.04.
  return std::pow(1.0f - std::abs(s), 14.0f);
}

Sample marble(std::uint64_t seed, float u, float v, Rgb base, Rgb veined) {
  const float n = fbm(seed + 3, u, v, 4, 4);
  // The second set swaps u and v, so its veins run in another direction and at 60 percent
  // strength. Taking the larger value keeps crossings from adding up to a brighter spot.
  const float m = std::max(vein(seed, u, v), 0.6f * vein(seed + 9, v, u));
  return {mix(shade(base, n * 8.0f), veined, std::min(1.0f, m * 0.85f)), 0.5f + n * 0.02f, 0.12f};
}

Sample grains(std::uint64_t seed, float u, float v, const std::vector<std::pair<Rgb, float>>& palette,
              float rough) {
  const Cell c = cells(seed, u, v, 26, 26, 0.9f);
  float pick = hash01(seed, c.id, 0, 6), acc = 0;
  // The fallback for a pick that no running total exceeds, as when the weights sum to slightly
  // less than 1 through rounding. It also means the palette must hold at least one entry.
  Rgb col = palette.back().first;
  // Picks by running total. For granite a pick of 0.75 passes 0.35 and 0.70 and stops at 0.88, the
  // third colour, so a weight is the share of cells given that colour.
  for (const auto& [colour, weight] : palette) {
    acc += weight;
    if (pick < acc) {
      col = colour;
      break;
    }
  }
  const float n = fbm(seed + 1, u, v, 8, 3);
  return {shade(col, n * 8.0f + (hash01(seed, c.id, 0, 7) - 0.5f) * 10.0f), 0.5f + n * 0.05f, rough};
}

// A ridge-and-valley sheet along u: `ridges` waves to a block, lit from one side.
Sample corrugated(std::uint64_t seed, float u, float v, int ridges, Rgb base, float rough, float metal) {
  // The ridge count is a whole number, so the last wave joins the first at the tile edge.
  const float phase = 2 * PI * ridges * u;
  const float p = std::sin(phase);
  const float spangle = fbm(seed, u, v, 16, 3) * 9.0f;
  // The height follows the sine and the shading its slope, the cosine, so one flank of each ridge
  // is lighter and the other darker while crest and valley keep the base colour.
  return {shade(base, std::cos(phase) * 18.0f + spangle), 0.5f + 0.45f * p, rough, metal};
}

Rgb rust_colour(std::uint64_t seed, float u, float v) {
  // Brings noise of roughly -1 to 1 into roughly 0 to 1 for the blend between the dark and the
  // light rust.
  const float t = fbm(seed + 21, u, v, 16, 3) * 0.5f + 0.5f;
  return mix(Rgb{112, 52, 26}, Rgb{172, 98, 48}, t);
}

Sample painted_boards(std::uint64_t seed, float u, float v, Rgb paint) {
  // Fence and gate boards stand upright.
  const Sample w = wood(seed, v, u, 4, Rgb{150, 116, 72}, Rgb{70, 52, 34}, 0.7f);
  // wood returns 0.15 for its joints and far more for its faces, so the height alone identifies a
  // joint. Joints get darkened paint and never show bare wood.
  if (w.height < 0.3f) return {scale(paint, 0.55f), w.height, 0.8f};
  const float wear = fbm(seed + 30, u, v, 4, 4);
  const float streak = pnoise(seed + 31, u, v, 64, 3) * 6.0f;
  // Where the wear noise is high the bare board shows through. Painted areas sit 0.05 higher, so
  // the normal map gets a small step at the edge of a worn patch.
  if (wear > 0.42f) return w;
  return {shade(paint, streak), w.height + 0.05f, 0.6f};
}

// The many cells along v against few along u draw the streaks out along u. Metallic is fixed at 1,
// so callers that need a dull or rusty surface override it themselves.
Sample brushed(std::uint64_t seed, float u, float v, Rgb base, float rough) {
  const float streak = pnoise(seed, u, v, 2, 96) * 7.0f + pnoise(seed + 1, u, v, 4, 128) * 4.0f;
  const float smudge = fbm(seed + 2, u, v, 4, 3) * 6.0f;
  return {shade(base, streak + smudge), 0.5f + streak * 0.002f, rough + smudge * 0.01f, 1.0f};
}

std::map<std::string, std::pair<MaterialFn, float>> make_materials() {
  std::map<std::string, std::pair<MaterialFn, float>> m;
  auto add = [&m](const std::string& name, float relief, auto fn) {
    // The seed comes from the tile's name, so two tiles that share a recipe still differ in
    // detail, and renaming a tile changes its look.
    const std::uint64_t seed = seed_of(name);
    // Wraps the recipe to the MaterialFn signature by putting the stored seed first. The function
    // and seed are captured by value because they outlive this call. A name added twice would
    // silently keep the later recipe.
    m[name] = {[fn, seed](float u, float v, int x, int y) { return fn(seed, u, v, x, y); }, relief};
  };

  // Ground and paving.
  add("paving_stones", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return sett(s, u, v, 4, 4, Rgb{156, 150, 140}, Rgb{96, 92, 86}, 18.0f, 0.85f);
  });
  add("bluestone_pitcher", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return sett(s, u, v, 4, 2, Rgb{82, 90, 104}, Rgb{46, 48, 52}, 16.0f, 0.85f);
  });
  add("flagstones", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    return stones(s, u, v, 3, 0.7f, {{150, 138, 120}, {134, 126, 114}, {162, 152, 134}, {142, 134, 126}},
                  Rgb{92, 86, 78}, 0.01f, 0.04f, 0.8f);
  });
  add("cobble_path", 14.0f, [](std::uint64_t s, float u, float v, int, int) {
    return stones(s, u, v, 5, 0.8f, {{128, 124, 118}, {112, 106, 100}, {142, 134, 122}, {120, 110, 96}},
                  Rgb{104, 86, 62}, 0.014f, 0.06f, 0.85f);
  });
  add("asphalt", 6.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 16, 3) * 6.0f;
    // Hashed per bake pixel rather than from smooth noise, so the grit is single pixels: about 6
    // percent are raised light chips and 5 percent are dark pits.
    const float grit = hash01(s, x, y, 1);
    if (grit > 0.94f) return Sample{shade(Rgb{92, 90, 86}, n), 0.8f, 0.9f};
    if (grit < 0.05f) return Sample{Rgb{38, 38, 40}, 0.2f, 0.95f};
    return Sample{shade(Rgb{62, 62, 64}, n), 0.5f, 0.95f};
  });
  add("concrete", 4.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 8, 4) * 9.0f;
    if (hash01(s, x, y, 1) > 0.988f) return Sample{Rgb{112, 110, 106}, 0.2f, 0.95f};
    return Sample{shade(Rgb{160, 158, 152}, n), 0.5f + n * 0.01f, 0.9f};
  });
  add("concrete_panels", 8.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 8, 4) * 8.0f;
    // Two panels of 64 pixels fit a side of the 128-pixel bake. The modulo by 32 below then
    // centres holes at 16 and 48 in each direction, four to a panel.
    const int gx = x % 64, gy = y % 64;
    if (gx < 2 || gy < 2) return Sample{Rgb{104, 102, 98}, 0.1f, 0.95f};
    // Form-tie holes a quarter panel in from each corner.
    const float tx = static_cast<float>(gx % 32) - 16.0f, ty = static_cast<float>(gy % 32) - 16.0f;
    if (tx * tx + ty * ty < 5.0f) return Sample{Rgb{96, 94, 90}, 0.15f, 0.95f};
    return Sample{shade(Rgb{168, 166, 160}, n), 0.6f, 0.85f};
  });
  add("tiles_white", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    const Unit t = running_bond(u, v, 4, 4, 0.0f);
    if (t.edge < 0.008f) return Sample{Rgb{192, 190, 184}, 0.3f, 0.8f};
    const float n = fbm(s, u, v, 8, 2) * 3.0f + (hash01(s, t.row, t.col, 1) - 0.5f) * 6.0f;
    return Sample{shade(Rgb{236, 236, 232}, n), 0.8f, 0.2f};
  });
  add("tiles_checker", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    const Unit t = running_bond(u, v, 4, 4, 0.0f);
    if (t.edge < 0.008f) return Sample{Rgb{150, 148, 144}, 0.3f, 0.8f};
    const float n = fbm(s, u, v, 8, 2) * 3.0f;
    // Row plus column alternates between neighbours, and four tiles to a side is even, so the
    // checks also alternate across the edge of the block.
    const Rgb c = (t.row + t.col) % 2 ? Rgb{40, 40, 44} : Rgb{234, 232, 226};
    return Sample{shade(c, n), 0.8f, 0.25f};
  });
  add("mud", 6.0f, [](std::uint64_t s, float u, float v, int, int) {
    const float n = fbm(s, u, v, 4, 5);
    const float wet = fbm(s + 9, u, v, 3, 3);
    if (wet > 0.22f) return Sample{shade(Rgb{70, 52, 38}, n * 6.0f), 0.3f, 0.3f};
    return Sample{shade(Rgb{98, 74, 52}, n * 16.0f), 0.5f + n * 0.3f, 0.9f};
  });
  add("clay", 6.0f, [](std::uint64_t s, float u, float v, int, int) {
    const float n = fbm(s, u, v, 4, 4);
    // Drying cracks, broken off in places so the clay does not read as paving.
    const Cell c = cells(s + 1, u, v, 4, 4, 0.9f);
    // The first test marks a thin line along the cell borders. The second uses separate noise to
    // drop stretches of it.
    if ((c.f2 - c.f1) * 0.5f < 0.0035f && fbm(s + 2, u, v, 4, 2) > -0.05f)
      return Sample{Rgb{120, 80, 60}, 0.15f, 0.9f};
    return Sample{shade(Rgb{168, 116, 86}, n * 10.0f), 0.6f + n * 0.1f, 0.85f};
  });
  add("forest_floor", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    static const Rgb leaves[] = {{140, 92, 46}, {118, 70, 36}, {112, 108, 52}, {162, 120, 60}, {96, 60, 34}};
    const float n = fbm(s, u, v, 8, 3);
    Sample out{shade(Rgb{92, 70, 50}, n * 12.0f), 0.2f + n * 0.1f, 0.95f};
    // Two layers of fallen leaves, each leaf an ellipse turned its own way.
    for (int layer = 0; layer < 2; ++layer) {
      // Each layer has its own seed, so the leaves of the second do not lie on those of the first.
      // The later layer overwrites the sample and sits 0.2 higher.
      const std::uint64_t ls = s + 100 + static_cast<std::uint64_t>(layer);
      const Cell c = cells(ls, u, v, 9, 9, 1.0f);
      const float a = hash01(ls, c.id, 0, 8) * 2 * PI;
      // The cell centre is given unwrapped near the pixel, so these differences stay short and a
      // leaf can cross the tile edge whole.
      const float dx = u - c.cx, dy = v - c.cy;
      const float lx = dx * std::cos(a) + dy * std::sin(a), ly = -dx * std::sin(a) + dy * std::cos(a);
      // Below 1 is inside an ellipse with half-axes 0.05 and 0.025. A point at lx 0.03, ly 0.01
      // gives 0.36 + 0.16 = 0.52, so in the first layer its height is 0.5 + 0.2 * 0.48, about 0.6,
      // highest at the leaf's middle.
      const float e = (lx * lx) / (0.05f * 0.05f) + (ly * ly) / (0.025f * 0.025f);
      if (e < 1.0f) {
        const Rgb leaf = leaves[static_cast<std::size_t>(hash01(ls, c.id, 0, 9) * 5) % 5];
        const float vein_line = std::abs(ly) < 0.003f ? -14.0f : 0.0f;
        out = {shade(leaf, n * 8.0f + vein_line), 0.5f + 0.2f * layer + 0.2f * (1 - e), 0.9f};
      }
    }
    return out;
  });
  add("forest_moss", 10.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 6, 5);
    const float fleck = (hash01(s, x, y, 1) - 0.5f) * 14.0f;
    const Rgb c = mix(Rgb{46, 76, 30}, Rgb{108, 146, 60}, std::clamp(n * 0.9f + 0.5f, 0.0f, 1.0f));
    return Sample{shade(c, fleck), 0.5f + n * 0.5f, 1.0f};
  });
  add("ice", 3.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 3, 4);
    const Cell c = cells(s + 1, u, v, 3, 3, 0.9f);
    // Pixels about equally far from two centres form the thin pale cracks between the large cells.
    if ((c.f2 - c.f1) * 0.5f < 0.004f) return Sample{Rgb{226, 240, 250}, 0.4f, 0.15f};
    if (hash01(s, x, y, 2) > 0.992f) return Sample{Rgb{236, 246, 252}, 0.5f, 0.1f};
    return Sample{mix(Rgb{150, 192, 226}, Rgb{196, 222, 240}, n * 0.5f + 0.5f), 0.5f, 0.06f};
  });

  // Stone.
  add("marble", 2.0f, [](std::uint64_t s, float u, float v, int, int) {
    return marble(s, u, v, Rgb{228, 224, 216}, Rgb{140, 136, 132});
  });
  add("marble_dark", 2.0f, [](std::uint64_t s, float u, float v, int, int) {
    return marble(s, u, v, Rgb{44, 50, 48}, Rgb{200, 200, 192});
  });
  add("granite", 4.0f, [](std::uint64_t s, float u, float v, int, int) {
    return grains(
        s, u, v,
        {{{178, 144, 130}, 0.35f}, {{142, 138, 136}, 0.35f}, {{56, 54, 56}, 0.18f}, {{214, 208, 200}, 0.12f}},
        0.5f);
  });
  add("granite_dark", 2.0f, [](std::uint64_t s, float u, float v, int, int) {
    return grains(s, u, v, {{{38, 38, 40}, 0.5f}, {{72, 72, 76}, 0.38f}, {{164, 164, 166}, 0.12f}}, 0.3f);
  });
  add("basalt", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    const float n = fbm(s, u, v, 4, 5);
    const Cell c = cells(s + 1, u, v, 10, 10, 0.9f);
    // The distance to the nearest centre, not to the border, makes round pits here, at most one
    // for each of the 100 cells.
    if (c.f1 < 0.012f) return Sample{Rgb{34, 34, 36}, 0.05f, 0.9f};
    return Sample{shade(Rgb{66, 66, 70}, n * 14.0f), 0.6f + n * 0.3f, 0.85f};
  });
  add("slate", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    // Thin layers split along the grain, each its own shade, with chipped edges.
    const float lv = v * 8 + 0.35f * pnoise(s, u, v, 3, 2);
    const int layer = static_cast<int>(std::floor(lv));
    const float f = lv - std::floor(lv);
    const float n = fbm(s + 2, u, v, 8, 3) * 5.0f;
    // The noise can push lv below 0 or past 8. Adding 8 before the second modulo turns layer -1
    // into 7, and layer 8 becomes 0, so a layer bent over the tile edge keeps its tone on the
    // other side.
    const float tone = (hash01(s, (layer % 8 + 8) % 8, 0, 1) - 0.5f) * 18.0f;
    if (f < 0.1f) return Sample{shade(Rgb{40, 44, 52}, n), 0.15f, 0.8f};
    return Sample{shade(Rgb{74, 80, 92}, tone + n), 0.4f + 0.5f * smoothstep(0.1f, 0.4f, f), 0.75f};
  });
  add("mossy_rock", 10.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 4, 5);
    // The shift of 0.15 against the threshold of 0.12 lets moss grow wherever the raw noise is
    // above -0.03.
    const float moss = fbm(s + 1, u, v, 3, 4) + 0.15f;
    if (moss > 0.12f) {
      const float fleck = (hash01(s, x, y, 2) - 0.5f) * 16.0f;
      return Sample{shade(mix(Rgb{70, 104, 42}, Rgb{102, 138, 56}, std::min(1.0f, moss * 2.0f)), fleck),
                    0.65f + moss * 0.3f, 1.0f};
    }
    return Sample{shade(Rgb{124, 124, 120}, n * 18.0f), 0.4f + n * 0.3f, 0.85f};
  });
  add("cream_brick", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return brick_wall(s, u, v, Rgb{222, 204, 162}, Rgb{184, 178, 168}, 18.0f);
  });

  // Roofs.
  add("roof_slate", 12.0f, [](std::uint64_t s, float u, float v, int, int) {
    const Unit t = running_bond(u, v, 4, 4, 0.5f);
    const float n = fbm(s, u, v, 8, 3) * 6.0f;
    // Only the side gaps are drawn as joints. The rows part by height instead, which climbs from
    // 0.2 to 0.9 within a slate and drops back at the next row.
    const float gap = std::min(t.fu, 1 - t.fu) / 4;
    if (gap < 0.006f) return Sample{Rgb{30, 32, 38}, 0.05f, 0.8f};
    // Each slate thickens toward its lower edge, which overlaps the row below.
    const float lit = 0.78f + 0.22f * smoothstep(0.0f, 0.35f, t.fv);
    const Rgb c = shade(Rgb{70, 76, 88}, (hash01(s, t.row, t.col, 1) - 0.5f) * 14.0f + n);
    return Sample{scale(c, lit), 0.2f + 0.7f * t.fv, 0.7f};
  });
  add("roof_terracotta", 14.0f, [](std::uint64_t s, float u, float v, int, int) {
    const Unit t = running_bond(u, v, 4, 4, 0.0f);
    const float n = fbm(s, u, v, 8, 3) * 6.0f;
    // Half a sine wave across each tile, 0 at its sides and 1 along its middle. With offset 0 the
    // columns line up, so the arches run on from row to row.
    const float arch = std::sin(PI * t.fu);
    const Rgb c = shade(Rgb{182, 92, 58}, (hash01(s, t.row, t.col, 1) - 0.5f) * 18.0f + n);
    const float lit = (0.62f + 0.38f * arch) * (0.8f + 0.2f * smoothstep(0.0f, 0.3f, t.fv));
    return Sample{scale(c, lit), 0.15f + 0.55f * arch + 0.25f * t.fv, 0.75f};
  });
  add("thatch", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    // The row also goes into the noise seed below, so the straws change at each course instead of
    // running unbroken through all four.
    const int row = static_cast<int>(std::floor(v * 4));
    const float fv = frac(v * 4);
    const float straw =
        pnoise(s + static_cast<std::uint64_t>(row), u, v, 48, 4) * 0.7f + pnoise(s + 10, u, v, 96, 8) * 0.3f;
    const Rgb c = mix(Rgb{138, 110, 56}, Rgb{212, 180, 104}, std::clamp(straw + 0.5f, 0.0f, 1.0f));
    return Sample{scale(c, 0.75f + 0.25f * smoothstep(0.0f, 0.5f, fv)), 0.2f + 0.5f * fv + straw * 0.2f,
                  1.0f};
  });

  // Wood.
  add("dark_planks", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return wood(s, u, v, 4, Rgb{98, 68, 42}, Rgb{56, 40, 26}, 0.7f);
  });
  add("pale_planks", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return wood(s, u, v, 4, Rgb{208, 180, 134}, Rgb{146, 120, 84}, 0.7f);
  });
  add("wood_floor", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    return wood(s, u, v, 8, Rgb{166, 120, 74}, Rgb{92, 64, 40}, 0.5f);
  });
  add("wood_siding", 14.0f, [](std::uint64_t s, float u, float v, int, int) {
    const int b = static_cast<int>(std::floor(v * 4));
    const float fv = frac(v * 4);
    const float grain = pnoise(s, u, v, 3, 64) * 8.0f;
    // Clapboards: each board is thin at its top, thick where it laps the one below.
    const Rgb c = shade(Rgb{144, 114, 82}, grain + (hash01(s, b, 0, 1) - 0.5f) * 12.0f);
    return Sample{scale(c, 0.72f + 0.28f * smoothstep(0.0f, 0.4f, fv)), 0.1f + 0.8f * fv, 0.75f};
  });
  add("bamboo", 12.0f, [](std::uint64_t s, float u, float v, int, int) {
    const int col = static_cast<int>(std::floor(u * 4));
    const float fu = frac(u * 4);
    const float round = std::sin(PI * fu);
    // The outer 6 percent or so on each side of a stalk is the dark gap. Testing this first keeps
    // the node rings from crossing it.
    if (round < 0.2f) return Sample{Rgb{78, 66, 38}, 0.05f, 0.8f};
    float node = 1;
    for (int k = 0; k < 2; ++k) {
      // The two nodes fall in 0 to 0.4 and in 0.5 to 0.9, so they stay at least 0.1 apart, also
      // across the wrap that the next line handles.
      float d = std::abs(v - frac(hash01(s, col, k, 1) * 0.4f + 0.5f * k));
      d = std::min(d, 1 - d);
      node = std::min(node, d);
    }
    const Rgb body = mix(Rgb{150, 160, 78}, Rgb{196, 184, 104}, hash01(s, col, 0, 2));
    const float streak = pnoise(s + 3, u, v, 32, 2) * 6.0f;
    if (node < 0.012f) return Sample{scale(shade(body, -40.0f), round), 0.9f, 0.5f};
    return Sample{scale(shade(body, streak), 0.55f + 0.45f * round), 0.3f + 0.5f * round, 0.45f};
  });
  add("wicker", 14.0f, [](std::uint64_t s, float u, float v, int, int) {
    const int cu = static_cast<int>(std::floor(u * 8)), cv = static_cast<int>(std::floor(v * 8));
    const float fu = frac(u * 8), fv = frac(v * 8);
    // Basket weave: strands turn a quarter between neighbouring squares.
    const bool across = (cu + cv) % 2 == 0;
    // Swapping the two coordinates turns the square's strands a quarter, so the rest of the recipe
    // is written once for both directions.
    const float along = across ? fu : fv, side = across ? fv : fu;
    const float strand = frac(side * 3);
    // The first factor rounds each of the three strands. The second lowers it to three quarters at
    // the ends, where it dips under its neighbours.
    const float prof = std::sin(PI * strand) * (0.75f + 0.25f * std::sin(PI * along));
    if (prof < 0.25f) return Sample{Rgb{86, 60, 34}, 0.05f, 0.9f};
    const float n = fbm(s, u, v, 16, 2) * 8.0f;
    return Sample{scale(shade(Rgb{182, 140, 84}, n), 0.6f + 0.4f * prof), 0.2f + 0.7f * prof, 0.85f};
  });
  add("painted_wood_a", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return painted_boards(s, u, v, Rgb{64, 118, 72});
  });
  add("painted_wood_blue", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return painted_boards(s, u, v, Rgb{58, 88, 144});
  });

  // Metal.
  add("metal", 3.0f, [](std::uint64_t s, float u, float v, int, int) {
    return brushed(s, u, v, Rgb{172, 174, 178}, 0.3f);
  });
  add("metal_dark", 3.0f, [](std::uint64_t s, float u, float v, int, int) {
    return brushed(s, u, v, Rgb{66, 68, 74}, 0.45f);
  });
  add("metal_rusted", 8.0f, [](std::uint64_t s, float u, float v, int, int) {
    const float rust = fbm(s + 40, u, v, 3, 5);
    // Rust returns early as a non-metal with its own roughness. The patch noise uses another seed
    // offset than rust_colour, so the mottling does not follow the patch outline.
    if (rust > -0.05f) return Sample{rust_colour(s, u, v), 0.55f + rust * 0.3f, 0.85f, 0.0f};
    return brushed(s, u, v, Rgb{124, 126, 130}, 0.5f);
  });
  add("metal_walkway", 16.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 8, 3) * 5.0f;
    // The spacings of 8 and 32 pixels both divide the 128-pixel bake, so the grating continues
    // across blocks. Where the two meet the cross bar wins and stands higher, 1.0 against 0.85.
    const bool bar = x % 8 < 3, cross = y % 32 < 3;
    if (bar || cross)
      return Sample{shade(Rgb{128, 130, 134}, n + (cross ? 10.0f : 0.0f)), cross ? 1.0f : 0.85f, 0.5f, 1.0f};
    return Sample{Rgb{30, 30, 32}, 0.0f, 0.8f, 0.5f};
  });
  add("diamond_plate", 14.0f, [](std::uint64_t s, float u, float v, int, int) {
    const int cu = static_cast<int>(std::floor(u * 8)), cv = static_cast<int>(std::floor(v * 8));
    const float lx = frac(u * 8) - 0.5f, ly = frac(v * 8) - 0.5f;
    const float sgn = (cu + cv) % 2 ? 1.0f : -1.0f;
    // The square's axes turned by 45 degrees. The sign swaps them between neighbouring squares, so
    // the lugs lean alternately one way and the other.
    const float a = (lx + sgn * ly) * 0.7071f, b = (lx - sgn * ly) * 0.7071f;
    // Below 1 is inside a bar of half-length 0.34 and half-width 0.08 of a square, as the larger
    // of the two ratios must stay within its limit.
    const float lug = std::max(std::abs(a) / 0.34f, std::abs(b) / 0.08f);
    const Sample plate = brushed(s, u, v, Rgb{150, 152, 156}, 0.4f);
    if (lug < 1.0f)
      return Sample{shade(plate.colour, 30.0f + 20.0f * (a * sgn + b) * 2.0f), 0.95f, 0.3f, 1.0f};
    return Sample{shade(plate.colour, -22.0f), 0.4f, plate.roughness, 1.0f};
  });
  add("corrugated_metal", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return corrugated(s, u, v, 8, Rgb{152, 158, 162}, 0.45f, 1.0f);
  });
  add("corrugated_iron", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    return corrugated(s, u, v, 6, Rgb{136, 142, 146}, 0.55f, 0.9f);
  });
  add("corrugated_iron_rusted", 10.0f, [](std::uint64_t s, float u, float v, int, int) {
    Sample sheet = corrugated(s, u, v, 6, Rgb{128, 130, 132}, 0.6f, 0.8f);
    // Rust runs down the sheet in streaks.
    const float rust = pnoise(s + 50, u, v, 12, 2) * 0.6f + fbm(s + 51, u, v, 4, 4) * 0.6f;
    if (rust > -0.1f) {
      const Rgb r = rust_colour(s, u, v);
      // Half of the ridge shading carries over into the rust, so the waves stay visible: a red of
      // 146 adds 9. The 128 has to match the red of the base colour passed above. Rust fades in
      // from -0.1 and covers fully from 0.15.
      sheet.colour =
          mix(sheet.colour, shade(r, (sheet.colour.r - 128.0f) * 0.5f), std::min(1.0f, (rust + 0.1f) * 4.0f));
      sheet.roughness = 0.85f;
      sheet.metallic = 0.1f;
    }
    return sheet;
  });
  add("scifi_panel", 12.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float n = fbm(s, u, v, 8, 2) * 4.0f;
    const int gx = x % 64, gy = y % 64;
    // Pixels to the nearest panel side, from 0 to 31. The tests below run from the outside in: a
    // dark seam under 2, then a rim that rises from 0.5 to 0.7, then the inner plate at 0.8.
    const int edge = std::min(std::min(gx, 63 - gx), std::min(gy, 63 - gy));
    if (edge < 2) return Sample{Rgb{58, 62, 70}, 0.05f, 0.6f, 0.8f};
    if (edge < 5) return Sample{shade(Rgb{178, 186, 196}, n), 0.3f + 0.1f * edge, 0.4f, 0.8f};
    // An inset plate and a row of vents in alternate panels.
    const bool odd = (x / 64 + y / 64) % 2 == 1;
    if (odd && gy > 40 && gy < 54 && gx > 12 && gx < 52 && gx % 6 < 3)
      return Sample{Rgb{40, 44, 50}, 0.2f, 0.7f, 0.8f};
    // Distances of 15 and 16 pixels draw a square groove two pixels wide, in the panels that have
    // no vents.
    if (!odd && edge > 14 && edge < 17) return Sample{Rgb{104, 110, 120}, 0.6f, 0.45f, 0.8f};
    return Sample{shade(Rgb{150, 158, 168}, n), 0.8f, 0.4f, 0.8f};
  });
  add("verdigris_copper", 10.0f, [](std::uint64_t s, float u, float v, int x, int) {
    const float n = fbm(s, u, v, 4, 5);
    // Standing seams between the sheets.
    const int gx = x % 64;
    if (gx < 3) return Sample{shade(Rgb{120, 186, 164}, n * 8.0f), 0.95f, 0.55f, 0.2f};
    // Only the lowest noise leaves bare copper, which is almost fully metallic at 0.9, while the
    // green crust is at 0.15.
    if (n < -0.38f) return Sample{shade(Rgb{150, 96, 60}, n * 10.0f), 0.45f, 0.45f, 0.9f};
    const Rgb c = mix(Rgb{70, 132, 112}, Rgb{110, 176, 152}, std::clamp(n + 0.5f, 0.0f, 1.0f));
    return Sample{c, 0.5f + n * 0.1f, 0.65f, 0.15f};
  });

  // Tinted by the block, so it stays near-white and neutral.
  add("carpet", 6.0f, [](std::uint64_t s, float u, float v, int x, int y) {
    const float pile = (hash01(s, x, y, 1) - 0.5f) * 10.0f + fbm(s, u, v, 16, 3) * 5.0f;
    const float lx = std::abs(frac(u * 2) - 0.5f), ly = std::abs(frac(v * 2) - 0.5f);
    // Points where lx and ly sum to about 0.35 form a diamond outline, repeated twice along each
    // side: 0.2 and 0.16 give 0.36, within 0.03, so the pile is darkened by 10.
    const float motif = std::abs(lx + ly - 0.35f) < 0.03f ? -10.0f : 0.0f;
    return Sample{shade(Rgb{236, 234, 230}, pile + motif), 0.5f + pile * 0.01f, 1.0f};
  });
  return m;
}

}  // namespace

const std::map<std::string, std::pair<MaterialFn, float>>& MATERIALS() {
  // Built once, on the first call, and kept until the program ends. Callers compare an iterator
  // from one call with end() from another, which is valid only because each call returns the same
  // map.
  static const auto table = make_materials();
  return table;
}

}  // namespace artgen
