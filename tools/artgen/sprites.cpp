// Cut-out sprites: plants on one-block quads, trees, kelp and street lamps on the quads the
// mesher stretches them over (v = 0 at the ground), all with the trunk or post centred.
#include <algorithm>
#include <cmath>

#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "tools/artgen/artgen.h"

namespace artgen {

namespace {

using Shape = std::function<bool(float, float)>;
using Paint = std::function<Rgb(float, float)>;

// Scales the offset from the centre by each radius, so the rim lies at distance 1 and counts as
// inside. Both radii are divisors and must not be zero.
Shape ellipse(float cx, float cy, float rx, float ry) {
  return [=](float x, float y) {
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0f;
  };
}

// Edges are inclusive. The corners must be given low to high, since swapped ones match no point.
Shape rect(float x0, float y0, float x1, float y1) {
  return [=](float x, float y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

// A tapered stroke from (x0, y0) with half-width r0 to (x1, y1) with half-width r1.
Shape stroke(float x0, float y0, float x1, float y1, float r0, float r1) {
  return [=](float x, float y) {
    const float dx = x1 - x0, dy = y1 - y0;
    // Projects the point onto the line and clamps to the segment, so t is 0 at the first end and 1
    // at the second. Points past an end measure to that end, which gives round caps. The two ends
    // must differ, or the division is by zero.
    const float t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    const float px = x0 + dx * t - x, py = y0 + dy * t - y;
    // The half-width is read at the nearest point of the centre line, so the taper is linear along
    // the stroke.
    const float r = r0 + (r1 - r0) * t;
    return px * px + py * py <= r * r;
  };
}

// An ellipse with a ragged rim, for canopies and bushes.
Shape blob(std::uint64_t seed, float cx, float cy, float rx, float ry, float ragged) {
  return [=](float x, float y) {
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    // Turns the direction from the centre into 0..1, so the rim noise depends on the angle alone
    // and a ray from the centre crosses the rim once.
    const float a = std::atan2(dy, dx) / (2 * PI) + 0.5f;
    // The clamp bounds the rim: with ragged = 0.15 the radius stays between 0.85 and 1.15 of the
    // plain ellipse. Callers count on this to keep crowns within the sprite.
    const float r = 1.0f + ragged * std::clamp(pnoise(seed, a, 0.5f, 9), -1.0f, 1.0f);
    return dx * dx + dy * dy <= r * r;
  };
}

// The union of the shapes. The list is moved into the returned function, which therefore does not
// depend on the caller's vector. An empty list matches nothing.
Shape any_of(std::vector<Shape> shapes) {
  return [shapes = std::move(shapes)](float x, float y) {
    for (const Shape& s : shapes)
      if (s(x, y)) return true;
    return false;
  };
}

// Leaf masses: clumps of light and dark, lit from above.
Paint foliage(std::uint64_t seed, Rgb dark, Rgb light, float w, float h, float top) {
  return [=](float x, float y) {
    // A coarse and a finer noise layer are added. The second has its own seed so that the two
    // patterns are unrelated.
    const float n =
        pnoise(seed, x / w + 0.5f, y / h, 7, 7) * 0.7f + pnoise(seed + 1, x / w + 0.5f, y / h, 19, 19) * 0.5f;
    // The colour is balanced at height top, brighter above and darker below. At 0.1 h above top
    // the lift is 0.2, so with zero noise the mix is 0.7 of the way to light. The lift stops
    // growing 0.2 h away from top.
    const float lift = std::clamp((y - top) / h * 2.0f, -0.4f, 0.4f);
    return mix(dark, light, std::clamp(0.5f + n + lift, 0.0f, 1.0f));
  };
}

// Noise gives the grain, and the step at x = 0 sets the left half 16 shade units above the right,
// so the trunk looks round. It assumes wood centred on x = 0.
Paint bark(std::uint64_t seed, Rgb base, float w) {
  return [=](float x, float y) {
    return shade(base, pnoise(seed, x / w * 2 + 0.5f, y * 0.6f, 8, 8) * 16.0f + (x < 0 ? 8.0f : -8.0f));
  };
}

// The size comes from the shared table by block id, width first. Painters scale to it, so the name
// they pass must be a block with an entry there.
std::array<float, 2> tree_size(std::string_view name) {
  return qorvale::TREE_SPRITE_SIZE().at(qorvale::block_id(name));
}

// Tiered conifer: stacked triangles narrowing to the tip; `snow` whitens each tier's top.
util::Image conifer(std::string_view name, Rgb dark, Rgb light, int tiers, float trunk_top, bool snow) {
  const auto [w, h] = tree_size(name);
  const std::uint64_t seed = seed_of(name);
  Sprite s(w, h);
  // The trunk runs half a block up into the first tier and is painted first, so the needles cover
  // its upper end.
  s.paint(rect(-0.14f, 0.0f, 0.14f, trunk_top + 0.5f), bark(seed, Rgb{92, 66, 42}, w));
  const float base = trunk_top, span = h - base;
  for (int t = 0; t < tiers; ++t) {
    // Tiers overlap: with 5 of them each starts 0.18 of the span above the last but is 0.34 of the
    // span tall. The topmost would reach 1.06 of the span, so its tip is cut back to h.
    const float y0 = base + span * static_cast<float>(t) / tiers * 0.9f;
    const float y1 = std::min(h, y0 + span / tiers * 1.7f);
    // The added 0.6 keeps the last tier from shrinking to nothing. With 5 tiers the half-width
    // goes from 0.44 w at the bottom to about 0.126 w at the top.
    const float half = (w * 0.44f) * (1.0f - static_cast<float>(t) / (tiers + 0.6f));
    // A seed for each tier gives each its own ragged edge and leaf pattern.
    const std::uint64_t ts = seed + static_cast<std::uint64_t>(t);
    auto tier = [=](float x, float y) {
      if (y < y0 || y > y1) return false;
      const float ragged = 1.0f + 0.12f * pnoise(ts, x / w + 0.5f, 0.5f, 11);
      return std::abs(x) <= half * ragged * (y1 - y) / (y1 - y0);
    };
    s.paint(tier, [=](float x, float y) {
      const Rgb c = foliage(ts, dark, light, w, h, y0)(x, y);
      // Horizontal distance to the slanted side, leaving out the raggedness. Above 70% of the
      // tier's height the whole half-width is under the 0.3 limit, so the tip turns solid white,
      // while the lowest 15% stays green.
      const float rim = (y1 - y) / (y1 - y0) * half - std::abs(x);
      if (snow && rim < half * 0.3f && y > y0 + (y1 - y0) * 0.15f) return Rgb{236, 242, 250};
      return c;
    });
  }
  return s.image();
}

// Broadleaf: a trunk and forks into a canopy made of several ragged blobs.
struct Broadleaf {
  // The trunk width is in blocks, but the crown's height and radii are fractions of the sprite's
  // size. These defaults are what tree_oak uses.
  float trunk_w = 0.5f, crown_y = 0.6f, crown_rx = 0.4f, crown_ry = 0.3f;
  Rgb bark{96, 74, 50}, dark{44, 96, 28}, light{96, 156, 56};
  // Blobs placed around the central one. With 0 the crown is that central blob alone.
  int clumps = 5;
  bool birch = false;  // white bark with dark bands
};

// Paints bands only inside the given wood shape. Call it after the wood, so the bands show, and
// before leaves or snow, so that those cover them.
void birch_marks(Sprite& s, const Shape& wood, std::uint64_t seed) {
  const float w = s.width(), h = s.height();
  s.paint(
      [=](float x, float y) { return wood(x, y) && pnoise(seed + 9, x / w * 4 + 0.5f, y / h, 4, 24) > 0.3f; },
      Rgb{44, 40, 38});
}
util::Image broadleaf(std::string_view name, const Broadleaf& p) {
  const auto [w, h] = tree_size(name);
  const std::uint64_t seed = seed_of(name);
  Sprite s(w, h);
  const float cy = h * p.crown_y, rx = w * p.crown_rx, ry = h * p.crown_ry;
  const Paint wood = bark(seed, p.bark, w);
  // The trunk ends at the crown's centre, and both forks start below it and end near it, so the
  // leaves painted later hide the ends.
  const Shape trunk =
      any_of({stroke(0, 0, 0, cy, p.trunk_w * 0.5f, p.trunk_w * 0.3f),
              stroke(0, cy - ry * 0.6f, -rx * 0.5f, cy, p.trunk_w * 0.25f, p.trunk_w * 0.12f),
              stroke(0, cy - ry * 0.5f, rx * 0.5f, cy + ry * 0.1f, p.trunk_w * 0.25f, p.trunk_w * 0.12f)});
  s.paint(trunk, wood);
  if (p.birch) birch_marks(s, trunk, seed);
  std::vector<Shape> canopy{blob(seed, 0, cy, rx * 0.75f, ry * 0.8f, 0.15f)};
  for (int i = 0; i < p.clumps; ++i) {
    // Spreads the clumps evenly over a full turn and shifts each by hash. With 5 clumps they sit
    // 72 degrees apart, and a hash of 0.5 adds another 27 degrees.
    const float a = 2 * PI * (static_cast<float>(i) / p.clumps + hash01(seed, i, 0, 1) * 0.15f);
    const float ox = std::cos(a) * rx * 0.4f, oy = std::sin(a) * ry * 0.45f;
    // A clump sits 0.4 rx out and its ragged edge reaches up to 0.66 rx further, so the crown can
    // be 1.06 times as wide as crown_rx says. Leave room for that when raising crown_rx.
    canopy.push_back(
        blob(seed + 10 + static_cast<std::uint64_t>(i), ox, cy + oy, rx * 0.55f, ry * 0.55f, 0.2f));
  }
  const Shape crown = any_of(canopy);
  // Passing the crown's centre as the balance height makes its upper half lighter and its lower
  // half darker.
  const Paint leaves = foliage(seed, p.dark, p.light, w, h, cy);
  // A few gaps let the sky through, as real crowns do.
  s.paint([=](float x,
              float y) { return crown(x, y) && pnoise(seed + 77, x / w + 0.5f, y / h, 13, 13) > -0.55f; },
          leaves);
  return s.image();
}

// Bare branches: a trunk with alternate limbs; `snow` caps their upper sides.
util::Image bare_tree(std::string_view name, Rgb wood_colour, float trunk_w, int limbs, bool snow,
                      bool broken_top, bool birch = false) {
  const auto [w, h] = tree_size(name);
  const std::uint64_t seed = seed_of(name);
  Sprite s(w, h);
  // A broken trunk is only cut shorter. Limb heights don't depend on it, so the upper limbs may
  // reach above the stump.
  const float top = broken_top ? h * 0.82f : h * 0.96f;
  const Paint wood = bark(seed, wood_colour, w);
  std::vector<Shape> parts{stroke(0, 0, 0, top, trunk_w * 0.5f, trunk_w * 0.18f)};
  for (int i = 0; i < limbs; ++i) {
    // Limb bases climb from 0.35 h toward 0.85 h without reaching it. With 8 limbs the last starts
    // at 0.7875 h, still below a broken trunk's end at 0.82 h. Much larger counts would leave
    // limbs floating.
    const float y0 = h * (0.35f + 0.5f * static_cast<float>(i) / limbs);
    const float side = i % 2 ? 1.0f : -1.0f;
    // Limbs shorten toward the top. With 6 limbs the last keeps two thirds of the length the same
    // hash would give the first.
    const float len =
        w * (0.32f + 0.12f * hash01(seed, i, 0, 2)) * (1.0f - 0.4f * static_cast<float>(i) / limbs);
    const float x1 = side * len, y1 = y0 + h * 0.12f;
    parts.push_back(stroke(0, y0, x1, y1, trunk_w * 0.16f, trunk_w * 0.06f));
    // A twig that starts 60% of the way along the limb, on its centre line so the two join, and
    // ends above the limb's tip.
    parts.push_back(stroke(x1 * 0.6f, y0 + (y1 - y0) * 0.6f, x1 * 0.8f, y1 + h * 0.07f, trunk_w * 0.07f,
                           trunk_w * 0.04f));
  }
  // The wood is kept as one shape because the birch bands and the snow both test against it.
  const Shape body = any_of(parts);
  s.paint(body, wood);
  if (birch) birch_marks(s, body, seed);
  if (snow) {
    // Snow lies where the wood has open sky just above it.
    const float lift = h / 32.0f * 1.2f;
    // Whitens wood whose point 0.0375 h higher is no longer wood. This leaves a cap of about that
    // depth on upper edges, and branches thinner than it go white all through.
    s.paint([=](float x, float y) { return body(x, y) && !body(x, y + lift); }, Rgb{238, 244, 252});
  }
  return s.image();
}

util::Image palm() {
  const auto [w, h] = tree_size("tree_palm");
  const std::uint64_t seed = seed_of("tree_palm");
  Sprite s(w, h);
  const float crown = h * 0.85f;
  // The trunk leans a little and is ringed.
  s.paint(
      [=](float x, float y) {
        if (y > crown) return false;
        const float t = y / crown;
        // The centre line bends out to 0.25 at five eighths of the way up and comes back to about
        // 0.147 at the crown. The fronds start from the same formula at t = 1, so change both
        // together.
        const float cx = 0.25f * std::sin(t * PI * 0.8f);
        return std::abs(x - cx) <= 0.2f - 0.07f * t;
      },
      [=](float, float y) {
        // A dark ring 0.08 blocks high repeats every 0.3 blocks.
        return std::fmod(y, 0.3f) < 0.08f ? Rgb{104, 82, 56} : Rgb{146, 118, 80};
      });
  const Paint frond = foliage(seed, Rgb{42, 104, 36}, Rgb{104, 168, 60}, w, h, crown);
  for (int i = 0; i < 7; ++i) {
    // Seven directions from 0.08 to 0.92 of a half turn. Number 3 points straight up, and the
    // others fan out evenly to both sides.
    const float a = PI * (0.08f + 0.84f * static_cast<float>(i) / 6);
    const float reach = w * 0.48f * (0.75f + 0.25f * hash01(seed, i, 0, 1));
    const float dx = std::cos(a), lift = std::sin(a);
    // Each frond rises from the crown and droops toward its tip.
    s.paint(
        [=](float x, float y) {
          // Draws the frond as 13 overlapping ellipses along its curved path. A much longer reach
          // would need more steps, or gaps would open near the thin tip.
          for (int k = 0; k <= 12; ++k) {
            const float t = k / 12.0f;
            const float px = 0.25f * std::sin(0.8f * PI) + dx * reach * t;
            // The rise grows with t and the droop with its square. The upright frond peaks 0.0225
            // h above the crown at t = 0.375 and ends 0.04 h below it.
            const float py = crown + lift * h * 0.12f * t - h * 0.16f * t * t;
            const float r = 0.18f * (1.0f - t) + 0.05f;
            // Dividing by 1.6 makes each ellipse taller than it is wide, like hanging leaflets.
            const float ex = (x - px) / 1.0f, ey = (y - py) / 1.6f;
            if (ex * ex + ey * ey < r * r) return true;
          }
          return false;
        },
        frond);
  }
  // Painted last to cover the spot where the fronds meet the trunk.
  s.paint(ellipse(0.2f, crown, 0.25f, 0.25f), Rgb{92, 70, 40});
  return s.image();
}

// The units are mixed: crown_y and trunk_w are in blocks, while rx and ry are fractions of the
// sprite's width and height.
util::Image umbrella(std::string_view name, Rgb bark_colour, Rgb dark, Rgb light, float crown_y, float rx,
                     float ry, float trunk_w) {
  const auto [w, h] = tree_size(name);
  const std::uint64_t seed = seed_of(name);
  Sprite s(w, h);
  const Paint wood = bark(seed, bark_colour, w);
  s.paint(stroke(0, 0, 0, crown_y, trunk_w * 0.5f, trunk_w * 0.35f), wood);
  s.paint(stroke(0, crown_y * 0.8f, -w * rx * 0.6f, crown_y + h * 0.02f, trunk_w * 0.25f, trunk_w * 0.1f),
          wood);
  s.paint(stroke(0, crown_y * 0.75f, w * rx * 0.6f, crown_y + h * 0.03f, trunk_w * 0.25f, trunk_w * 0.1f),
          wood);
  std::vector<Shape> canopy;
  for (int i = 0; i < 5; ++i) {
    // Five blobs in a row, the outer ones 0.76 of the crown radius from the centre. With their
    // ragged rims they reach about 1.26 times rx, so an rx of 0.36 ends near 0.45 w, just inside
    // the sprite's half-width.
    const float ox = (static_cast<float>(i) - 2.0f) * w * rx * 0.38f;
    // The middle blob sits highest, at 0.45 of the crown's height radius, and the outer two
    // lowest, at 0.2, which domes the canopy.
    const float oy = h * ry * (0.45f - 0.25f * std::abs(static_cast<float>(i) - 2.0f) / 2.0f);
    canopy.push_back(
        blob(seed + static_cast<std::uint64_t>(i), ox, crown_y + oy, w * rx * 0.42f, h * ry * 0.6f, 0.18f));
  }
  s.paint(any_of(canopy), foliage(seed, dark, light, w, h, crown_y + h * ry * 0.3f));
  return s.image();
}

util::Image baobab() {
  const auto [w, h] = tree_size("tree_baobab");
  const std::uint64_t seed = seed_of("tree_baobab");
  Sprite s(w, h);
  const float top = h * 0.72f;
  // The bottle trunk: broad at the ground, swollen in the middle, narrow at the crown.
  s.paint(
      [=](float x, float y) {
        if (y > top) return false;
        const float t = y / top;
        // The half-width is 0.17 w at the ground, 0.20 w halfway up and 0.09 w at the top: the
        // sine swells the middle, and the squared term narrows the neck.
        const float half = w * (0.17f + 0.05f * std::sin(t * PI) - 0.08f * t * t);
        return std::abs(x) <= half;
      },
      bark(seed, Rgb{150, 124, 104}, w));
  const Paint wood = bark(seed + 1, Rgb{132, 108, 90}, w);
  for (int i = 0; i < 6; ++i) {
    // Six limbs end up to 0.375 w to either side. They start at 0.3 of that offset, a little below
    // the trunk's top, so their feet overlap the narrow neck.
    const float x1 = (static_cast<float>(i) - 2.5f) * w * 0.15f;
    const float y1 = top + h * (0.1f + 0.06f * hash01(seed, i, 0, 1));
    s.paint(stroke(x1 * 0.3f, top - h * 0.03f, x1, y1, w * 0.035f, w * 0.015f), wood);
  }
  // There is little headroom here. With a hash of 1 and the rim at its raggedest, a blob tops out
  // at 0.72 + 0.17 + 0.03 + 0.072 = 0.992 of the height.
  std::vector<Shape> crown;
  for (int i = 0; i < 5; ++i)
    crown.push_back(blob(seed + 20 + static_cast<std::uint64_t>(i),
                         (static_cast<float>(i) - 2.0f) * w * 0.14f,
                         top + h * 0.17f + h * 0.03f * hash01(seed, i, 0, 3), w * 0.12f, h * 0.06f, 0.2f));
  s.paint(any_of(crown), foliage(seed, Rgb{60, 100, 40}, Rgb{120, 160, 70}, w, h, top + h * 0.17f));
  return s.image();
}

util::Image eucalyptus() {
  const auto [w, h] = tree_size("tree_eucalyptus");
  const std::uint64_t seed = seed_of("tree_eucalyptus");
  Sprite s(w, h);
  const Paint pale = [=](float x, float y) {
    const float n = pnoise(seed, x / w + 0.5f, y / h, 6, 20);
    // A threshold picks one of two flat colours, so the bark patches get hard edges instead of a
    // blend.
    return n > 0.15f ? Rgb{176, 160, 136} : Rgb{214, 208, 192};
  };
  // The trunk leans to x = 0.2. The limbs below start where that lean puts its centre: at 0.55 h
  // it is near 0.157, and the second limb starts at 0.15. Move them along if the lean changes.
  s.paint(stroke(0, 0, 0.2f, h * 0.7f, 0.32f, 0.18f), pale);
  s.paint(stroke(0.1f, h * 0.45f, -w * 0.28f, h * 0.72f, 0.12f, 0.06f), pale);
  s.paint(stroke(0.15f, h * 0.55f, w * 0.3f, h * 0.8f, 0.12f, 0.06f), pale);
  std::vector<Shape> clumps;
  // Centres as fractions of the width and height, the first two beside the limb tips. The loop
  // below counts to 5, so it must change with the number of rows.
  const float spots[][2] = {{-0.26f, 0.72f}, {0.25f, 0.8f}, {0.02f, 0.88f}, {-0.12f, 0.66f}, {0.16f, 0.66f}};
  for (int i = 0; i < 5; ++i)
    clumps.push_back(blob(seed + 3 + static_cast<std::uint64_t>(i), spots[i][0] * w, spots[i][1] * h,
                          w * 0.16f, h * 0.08f, 0.25f));
  s.paint(any_of(clumps), foliage(seed, Rgb{70, 104, 86}, Rgb{140, 172, 140}, w, h, h * 0.75f));
  return s.image();
}

util::Image elm() {
  const auto [w, h] = tree_size("tree_elm");
  const std::uint64_t seed = seed_of("tree_elm");
  Sprite s(w, h);
  const Paint wood = bark(seed, Rgb{88, 72, 56}, w);
  // A vase: the trunk parts low into limbs that fan out under a wide crown.
  s.paint(stroke(0, 0, 0, h * 0.35f, 0.3f, 0.24f), wood);
  for (int i = 0; i < 4; ++i) {
    const float x1 = (static_cast<float>(i) - 1.5f) * w * 0.2f;
    // The limbs start just under the trunk's top, so no gap shows, and end at 0.65 h behind the
    // lower blob, which is centred at 0.66 h.
    s.paint(stroke(0, h * 0.33f, x1, h * 0.65f, 0.12f, 0.07f), wood);
  }
  s.paint(any_of({blob(seed, 0, h * 0.76f, w * 0.42f, h * 0.17f, 0.15f),
                  blob(seed + 1, 0, h * 0.66f, w * 0.32f, h * 0.1f, 0.2f)}),
          foliage(seed, Rgb{46, 90, 34}, Rgb{100, 150, 58}, w, h, h * 0.75f));
  return s.image();
}

util::Image clipped() {
  const auto [w, h] = tree_size("tree_clipped");
  const std::uint64_t seed = seed_of("tree_clipped");
  Sprite s(w, h);
  // The trunk goes up to 0.4 h and the ball begins at 0.28 h, so the square end is hidden.
  s.paint(rect(-0.12f, 0, 0.12f, h * 0.4f), bark(seed, Rgb{96, 74, 50}, w));
  // Clipped: a clean ball without a ragged rim.
  s.paint(ellipse(0, h * 0.62f, w * 0.42f, h * 0.34f),
          foliage(seed, Rgb{50, 110, 40}, Rgb{112, 170, 70}, w, h, h * 0.62f));
  return s.image();
}

util::Image plane() {
  Broadleaf p;
  p.trunk_w = 0.7f;
  p.crown_y = 0.62f;
  p.crown_rx = 0.42f;
  p.crown_ry = 0.32f;
  p.clumps = 6;
  p.dark = {56, 100, 36};
  p.light = {124, 170, 74};
  util::Image img = broadleaf("tree_plane", p);
  // Plane bark flakes into pale patches.
  const auto [w, h] = tree_size("tree_plane");
  const std::uint64_t seed = seed_of("tree_plane");
  // The patches go on a second sprite of the same size, so its pixels line up with the tree's and
  // can be copied one for one below.
  Sprite patch(w, h);
  patch.paint(
      [=](float x, float y) {
        // The strip is wider than the tapering trunk higher up. The copy loop trims the excess, so
        // this test need not follow the trunk's outline.
        return std::abs(x) < 0.3f && y < h * 0.45f && pnoise(seed + 5, x / w + 0.5f, y / h, 20, 20) > 0.2f;
      },
      Rgb{196, 190, 150});
  const util::Image over = patch.image();
  // Copies colour only where both images have some alpha, and leaves the tree's own alpha alone,
  // so the outline of the tree does not change.
  for (int y = 0; y < SPRITE; ++y)
    for (int x = 0; x < SPRITE; ++x)
      if (over.at(x, y, 3) && img.at(x, y, 3))
        for (int c = 0; c < 3; ++c) img.set(x, y, c, over.at(x, y, c));
  return img;
}

util::Image bamboo_stand() {
  const auto [w, h] = tree_size("bamboo_stand");
  const std::uint64_t seed = seed_of("bamboo_stand");
  Sprite s(w, h);
  const float xs[] = {-0.45f, -0.15f, 0.12f, 0.42f};
  for (int i = 0; i < 4; ++i) {
    const float x0 = xs[i], top = h * (0.82f + 0.16f * hash01(seed, i, 0, 1));
    // Canes lean away from the middle, so the stand opens toward its top.
    const float lean = (x0 > 0 ? 1.0f : -1.0f) * 0.12f;
    s.paint(stroke(x0, 0, x0 + lean, top, 0.07f, 0.05f), [=](float, float y) {
      // Dark joints repeat every 0.55 blocks. The shift by i keeps them from lining up across
      // neighbouring canes.
      return std::fmod(y + i * 0.2f, 0.55f) < 0.09f ? Rgb{96, 118, 44} : Rgb{142, 170, 72};
    });
    for (int k = 0; k < 3; ++k) {
      const float ly = top * (0.55f + 0.15f * k);
      const float side = (i + k) % 2 ? 1.0f : -1.0f;
      // The term lean * ly / top is how far the cane has leaned at that height, so the leaf's foot
      // stays on it. From there the leaf drops 0.18 toward its tip.
      s.paint(
          stroke(x0 + lean * ly / top, ly, x0 + lean * ly / top + side * 0.32f, ly - 0.18f, 0.05f, 0.015f),
          Rgb{84, 140, 52});
    }
  }
  return s.image();
}

util::Image saguaro() {
  const auto [w, h] = tree_size("saguaro");
  Sprite s(w, h);
  const Paint ribs = [](float x, float) {
    // fmod keeps the sign of its first operand. Without the added 10, x left of the middle would
    // give remainders of zero or less, all under 0.04, and that half would be solid dark.
    return std::fmod(x + 10.0f, 0.14f) < 0.04f ? Rgb{44, 100, 42} : Rgb{70, 134, 58};
  };
  // Each arm is two strokes of equal width that share an end point, so the round caps form a
  // smooth elbow. All parts go into one shape so that the ribs run on across the joins.
  s.paint(any_of({stroke(0, 0, 0, h * 0.94f, 0.15f, 0.15f),
                  // Arms turn up from the trunk.
                  stroke(0, h * 0.4f, -0.34f, h * 0.42f, 0.1f, 0.1f),
                  stroke(-0.34f, h * 0.42f, -0.34f, h * 0.7f, 0.1f, 0.1f),
                  stroke(0, h * 0.52f, 0.32f, h * 0.54f, 0.09f, 0.09f),
                  stroke(0.32f, h * 0.54f, 0.32f, h * 0.78f, 0.09f, 0.09f)}),
          ribs);
  return s.image();
}

util::Image kelp() {
  const auto [w, h] = tree_size("kelp");
  const std::uint64_t seed = seed_of("kelp");
  Sprite s(w, h);
  // A swaying stipe with leaf blades and floats along it.
  auto sway = [=](float y) { return 0.07f * std::sin(y * 2.4f); };
  // The same sway function places the blades and floats below, which keeps them on the stipe when
  // its curve changes.
  s.paint([=](float x, float y) { return std::abs(x - sway(y)) < 0.05f && y < h * 0.98f; }, Rgb{92, 84, 36});
  for (int i = 0; i < 6; ++i) {
    // Six levels from 0.12 h to 0.82 h, alternating sides. Blade length is fixed in blocks and
    // does not scale with the sprite.
    const float y0 = h * (0.12f + 0.14f * i);
    const float side = i % 2 ? 1.0f : -1.0f;
    s.paint(stroke(sway(y0), y0, sway(y0) + side * 0.17f, y0 + 0.45f, 0.07f, 0.03f), [=](float x, float y) {
      return shade(Rgb{104, 112, 40}, pnoise(seed, x + 0.5f, y / h, 5, 15) * 18.0f);
    });
    // Painted after its blade, so the float covers the joint with the stipe.
    s.paint(ellipse(sway(y0) + side * 0.05f, y0 + 0.05f, 0.06f, 0.08f), Rgb{150, 130, 50});
  }
  return s.image();
}

// Plants on a one-block quad.
Sprite plant() { return Sprite(1.0f, 1.0f); }

// Starts at ground level and ends at height top, with half-widths in units of the one-block quad.
void stem(Sprite& s, float x0, float x1, float top, Rgb colour) {
  s.paint(stroke(x0, 0, x1, top, 0.025f, 0.02f), colour);
}

util::Image flower(Rgb petal, Rgb centre) {
  Sprite s = plant();
  const Rgb green{74, 128, 44};
  // Both stems end just below the centre of a bloom painted later, so the petals hide their tips.
  stem(s, 0.0f, 0.02f, 0.6f, green);
  stem(s, -0.05f, -0.22f, 0.38f, green);
  s.paint(stroke(0.01f, 0.2f, 0.2f, 0.32f, 0.05f, 0.015f), Rgb{86, 142, 52});
  s.paint(stroke(0.0f, 0.12f, -0.18f, 0.2f, 0.05f, 0.015f), Rgb{86, 142, 52});
  // Five round petals on a ring of 0.55 r, each of radius 0.5 r, so neighbours overlap and the
  // bloom spans about 1.05 r. The centre comes last because it lies over their inner parts.
  auto bloom = [&](float cx, float cy, float r) {
    for (int i = 0; i < 5; ++i) {
      const float a = 2 * PI * i / 5 + 0.3f;
      // The shading follows the offset from the bloom's centre, not the petal's, so one diagonal
      // gradient runs across the whole flower.
      s.paint(ellipse(cx + std::cos(a) * r * 0.55f, cy + std::sin(a) * r * 0.55f, r * 0.5f, r * 0.5f),
              [=](float x, float y) { return shade(petal, ((x - cx) + (y - cy)) * 60.0f); });
    }
    s.paint(ellipse(cx, cy, r * 0.32f, r * 0.32f), centre);
  };
  bloom(0.02f, 0.66f, 0.2f);
  bloom(-0.22f, 0.42f, 0.12f);
  return s.image();
}

util::Image bush(std::string_view name, Rgb dark, Rgb light, bool snow) {
  Sprite s = plant();
  const std::uint64_t seed = seed_of(name);
  // The large blob is centred at 0.3 with a radius of 0.3, so it meets the ground. Two smaller
  // ones make the shoulders.
  const Shape body =
      any_of({blob(seed, 0, 0.3f, 0.38f, 0.3f, 0.12f), blob(seed + 1, -0.13f, 0.48f, 0.22f, 0.19f, 0.15f),
              blob(seed + 2, 0.15f, 0.46f, 0.22f, 0.19f, 0.15f)});
  s.paint(body, foliage(seed, dark, light, 1.0f, 1.0f, 0.35f));
  // Snow goes where the bush ends within 0.12 above, testing the joined shape so that none lies
  // along the seams between blobs.
  if (snow) s.paint([=](float x, float y) { return body(x, y) && !body(x, y + 0.12f); }, Rgb{238, 244, 252});
  return s.image();
}

util::Image mushroom(Rgb cap, Rgb stalk, bool spots, float cap_w, float stem_w) {
  Sprite s = plant();
  // The stalk goes up past the cap's lower edge at 0.36, and the cap painted next covers its end.
  s.paint(stroke(0, 0, 0, 0.42f, stem_w, stem_w * 0.8f), stalk);
  // Cutting the ellipse at its centre line leaves a dome with a flat underside, 0.34 high.
  const Shape dome = [=](float x, float y) { return y >= 0.36f && ellipse(0, 0.36f, cap_w, 0.34f)(x, y); };
  s.paint(dome, [=](float x, float y) { return shade(cap, (y - 0.5f) * 40.0f - std::abs(x) * 30.0f); });
  if (spots) {
    // Fixed places that don't scale with the cap. The leftmost spot reaches x = -0.345, so a
    // spotted cap must be wider than that; fly_agaric passes 0.38.
    const float at[][2] = {{-0.18f, 0.48f}, {0.1f, 0.6f}, {0.24f, 0.44f}, {-0.04f, 0.44f}, {-0.3f, 0.4f}};
    for (const auto& p : at) s.paint(ellipse(p[0], p[1], 0.045f, 0.045f), Rgb{246, 240, 228});
  }
  // A darker band across the cap's full width gives it an underside.
  s.paint(rect(-cap_w, 0.35f, cap_w, 0.38f), shade(stalk, -30.0f));
  return s.image();
}

util::Image logs(bool snow) {
  Sprite s = plant();
  const Paint bark_col = [](float x, float y) {
    return shade(Rgb{104, 80, 54}, std::sin(x * 40.0f) * 8.0f - (std::fmod(y, 0.16f) < 0.02f ? 18.0f : 0.0f));
  };
  // Equal half-widths turn the strokes into capsules lying on their sides. The lowest has its
  // centre at its own radius, 0.1, so it rests on the ground.
  const Shape a = stroke(-0.3f, 0.1f, 0.3f, 0.1f, 0.1f, 0.1f);
  const Shape b = stroke(-0.28f, 0.27f, 0.28f, 0.27f, 0.09f, 0.09f);
  const Shape c = stroke(-0.18f, 0.43f, 0.2f, 0.43f, 0.08f, 0.08f);
  // Neighbouring logs overlap a little in height, the lowest ending at 0.2 and the next starting
  // at 0.18. The cover tests below use this union, so snow and moss stay on exposed tops.
  const Shape pile = any_of({a, b, c});
  s.paint(pile, bark_col);
  // Cut ends show their rings.
  for (const auto& e :
       {std::array<float, 3>{0.33f, 0.1f, 0.1f}, {0.31f, 0.27f, 0.09f}, {0.22f, 0.43f, 0.08f}}) {
    // Narrowed to 0.7 of its height, the disc looks turned away from the viewer. On the lowest log
    // it ends at 0.33 + 0.07 = 0.4, level with the round cap.
    s.paint(ellipse(e[0], e[1], e[2] * 0.7f, e[2]), Rgb{196, 160, 108});
    s.paint(ellipse(e[0], e[1], e[2] * 0.35f, e[2] * 0.5f), Rgb{160, 124, 80});
  }
  if (snow)
    s.paint([=](float x, float y) { return pile(x, y) && !pile(x, y + 0.07f); }, Rgb{238, 244, 252});
  else
    s.paint([=](float x, float y) { return pile(x, y) && !pile(x, y + 0.05f) && std::sin(x * 23.0f) > 0.1f; },
            Rgb{96, 132, 50});
  return s.image();
}

util::Image blades(std::string_view name, int count, Rgb dark, Rgb light, float height, float spread) {
  Sprite s = plant();
  const std::uint64_t seed = seed_of(name);
  for (int i = 0; i < count; ++i) {
    // Each trait takes its own last hash argument. Reusing one would tie the traits together, for
    // example making blades on one side always the tallest.
    const float x0 = (hash01(seed, i, 0, 1) - 0.5f) * spread;
    // Blades get between 0.6 and 1.0 of the given height as the hash goes from 0 to 1: for 0.72
    // that is 0.432 to 0.72.
    const float top = height * (0.6f + 0.4f * hash01(seed, i, 0, 2));
    const float lean = (hash01(seed, i, 0, 3) - 0.5f) * 0.5f;
    s.paint(stroke(x0, 0, x0 + lean, top, 0.035f, 0.008f), mix(dark, light, hash01(seed, i, 0, 4)));
  }
  return s.image();
}

// Lamps share a post; the head hangs off an arm toward +u.
struct Lamp {
  Sprite s;
  // Height of the post's top in blocks. The painters place the arms and heads relative to it.
  float post_top;
};
// Here post_top is a fraction of the sprite's height, converted to blocks for the returned Lamp.
// The post comes first so that each lamp can paint its head over it.
Lamp lamp_post(std::string_view name, float post_top, float thick) {
  const auto [w, h] = tree_size(name);
  Lamp l{Sprite(w, h), h * post_top};
  const Rgb iron{58, 62, 68};
  l.s.paint(rect(-thick * 1.6f, 0, thick * 1.6f, 0.25f), shade(iron, -8.0f));
  l.s.paint(rect(-thick, 0, thick, l.post_top),
            [=](float x, float) { return shade(iron, x < 0 ? 14.0f : 0.0f); });
  return l;
}
// The same colour as the iron in lamp_post, so change both or the arms will no longer match the
// post.
const Rgb LAMP_IRON{58, 62, 68};
const Rgb LAMP_LIGHT{255, 232, 176};

util::Image lamp_road() {
  Lamp l = lamp_post("streetlamp_road", 0.82f, 0.08f);
  const float y = l.post_top;
  // The arm ends at x = 1.0, inside the housing that starts at 0.8, so the housing hides its round
  // cap.
  l.s.paint(stroke(0, y - 0.1f, 1.0f, y + 0.06f, 0.06f, 0.06f), LAMP_IRON);
  l.s.paint(rect(0.8f, y - 0.04f, 1.7f, y + 0.16f), LAMP_IRON);
  // The lit pane hangs below the housing and is 0.08 narrower on each side, which leaves a dark
  // rim.
  l.s.paint(rect(0.88f, y - 0.2f, 1.62f, y - 0.04f), LAMP_LIGHT);
  return l.s.image();
}

util::Image lamp_avenue() {
  Lamp l = lamp_post("streetlamp_avenue", 0.86f, 0.07f);
  const float y = l.post_top;
  // A swan-neck arm curling over to the lantern.
  l.s.paint(
      [=](float x, float yy) {
        // The upper half of a ring with radius 0.55 around x = 0.55: one foot stands on the post
        // at x = 0, the other comes down at x = 1.1, where the lantern hangs.
        const float cx = 0.55f, cy = y;
        const float r = std::hypot(x - cx, yy - cy);
        return yy >= cy && std::abs(r - 0.55f) < 0.05f;
      },
      LAMP_IRON);
  l.s.paint(rect(1.05f, y - 0.35f, 1.15f, y), LAMP_IRON);
  l.s.paint(
      [=](float x, float yy) {
        // The light widens downward, from a half-width of 0.1 at its top to about 0.26 at its
        // bottom. The plate painted next covers the lower edge.
        return yy < y - 0.3f && yy > y - 0.75f && std::abs(x - 1.1f) < 0.1f + (y - 0.3f - yy) * 0.35f;
      },
      LAMP_LIGHT);
  l.s.paint(rect(0.92f, y - 0.8f, 1.28f, y - 0.72f), LAMP_IRON);
  return l.s.image();
}

util::Image lamp_twin() {
  Lamp l = lamp_post("streetlamp_twin", 0.82f, 0.08f);
  const float y = l.post_top;
  for (float side : {-1.0f, 1.0f}) {
    l.s.paint(stroke(0, y - 0.12f, side * 0.95f, y + 0.06f, 0.06f, 0.06f), LAMP_IRON);
    // On the left side a is -0.75 and b is -1.6, the wrong order for rect, so the calls below sort
    // them with min and max.
    const float a = side * 0.75f, b = side * 1.6f;
    l.s.paint(rect(std::min(a, b), y - 0.04f, std::max(a, b), y + 0.16f), LAMP_IRON);
    l.s.paint(rect(std::min(a, b) + 0.07f, y - 0.2f, std::max(a, b) - 0.07f, y - 0.04f), LAMP_LIGHT);
  }
  return l.s.image();
}

util::Image lamp_lantern() {
  Lamp l = lamp_post("streetlamp_lantern", 0.7f, 0.07f);
  const float y = l.post_top;
  l.s.paint(rect(-0.18f, y - 0.05f, 0.18f, y + 0.05f), LAMP_IRON);
  // The glass flares from a half-width of 0.2 at the bottom to about 0.31 at the top, just under
  // the roof's 0.36.
  l.s.paint(
      [=](float x, float yy) { return yy > y && yy < y + 0.45f && std::abs(x) < 0.2f + (yy - y) * 0.25f; },
      LAMP_LIGHT);
  // Painted over the glass as a bar down its middle.
  l.s.paint(rect(-0.03f, y, 0.03f, y + 0.45f), LAMP_IRON);
  l.s.paint(
      [=](float x, float yy) {
        // The roof narrows from a half-width of 0.36 to 0.04 over its 0.2 of height. Its lower
        // bound is inclusive where the glass has an exclusive upper one, so the two meet without a
        // gap.
        return yy >= y + 0.45f && yy < y + 0.65f && std::abs(x) < 0.36f - (yy - y - 0.45f) * 1.6f;
      },
      LAMP_IRON);
  return l.s.image();
}

util::Image lamp_globe() {
  Lamp l = lamp_post("streetlamp_globe", 0.72f, 0.06f);
  const float y = l.post_top;
  l.s.paint(rect(-0.12f, y - 0.04f, 0.12f, y + 0.06f), LAMP_IRON);
  // The globe's lowest point is at y + 0.02, inside the collar that ends at y + 0.06, so the two
  // touch.
  l.s.paint(ellipse(0, y + 0.3f, 0.28f, 0.28f), [=](float x, float yy) {
    // Brightness falls with distance from a point up and to the left of the globe's centre, which
    // places the highlight there.
    return shade(LAMP_LIGHT, -std::hypot(x + 0.08f, yy - y - 0.38f) * 60.0f);
  });
  return l.s.image();
}

util::Image lamp_cluster() {
  Lamp l = lamp_post("streetlamp_cluster", 0.7f, 0.06f);
  const float y = l.post_top;
  for (float side : {-1.0f, 1.0f}) {
    l.s.paint(stroke(0, y - 0.2f, side * 0.5f, y + 0.05f, 0.035f, 0.035f), LAMP_IRON);
    // The globe's bottom, at y + 0.03, overlaps the arm's end at y + 0.05 and hides its cap.
    l.s.paint(ellipse(side * 0.5f, y + 0.2f, 0.17f, 0.17f), LAMP_LIGHT);
  }
  l.s.paint(ellipse(0, y + 0.34f, 0.19f, 0.19f), LAMP_LIGHT);
  return l.s.image();
}

util::Image water_lily() {
  // Seen from above: a notched pad with a flower on it.
  Sprite s = plant();
  const std::uint64_t seed = seed_of("water_lily");
  s.paint(
      [](float x, float y) {
        const float dx = x, dy = y - 0.5f;
        const float r = std::hypot(dx, dy);
        const float a = std::atan2(dy, dx);
        // The notch is a wedge 0.22 radians to either side of direction -0.6. It lies far from the
        // jump of atan2 at half a turn, so the angle needs no wrapping.
        return r < 0.44f && !(std::abs(a + 0.6f) < 0.22f);
      },
      [=](float x, float y) {
        const float a = std::atan2(y - 0.5f, x);
        // The sine is near zero in twelve directions around the pad, which gives twelve darker
        // ribs.
        const float rib = std::abs(std::sin(a * 6.0f)) < 0.08f ? -14.0f : 0.0f;
        return shade(Rgb{64, 132, 56}, pnoise(seed, x + 0.5f, y, 5, 5) * 14.0f + rib);
      });
  for (int i = 0; i < 8; ++i) {
    const float a = 2 * PI * i / 8;
    // Eight overlapping petals in two alternating colours. The count must stay even, or two of the
    // same colour would meet where the ring closes.
    s.paint(ellipse(0.08f + std::cos(a) * 0.1f, 0.58f + std::sin(a) * 0.1f, 0.08f, 0.08f),
            i % 2 ? Rgb{246, 206, 222} : Rgb{236, 160, 192});
  }
  s.paint(ellipse(0.08f, 0.58f, 0.05f, 0.05f), Rgb{248, 214, 80});
  return s.image();
}

util::Image reed() {
  Sprite s = plant();
  const std::uint64_t seed = seed_of("reed");
  for (int i = 0; i < 6; ++i) {
    const float x0 = (hash01(seed, i, 0, 1) - 0.5f) * 0.6f;
    s.paint(stroke(x0, 0, x0 + (hash01(seed, i, 0, 2) - 0.5f) * 0.3f, 0.7f + 0.25f * hash01(seed, i, 0, 3),
                   0.03f, 0.008f),
            Rgb{104, 140, 60});
  }
  for (float x : {-0.1f, 0.14f}) {
    s.paint(stroke(x, 0, x, 0.92f, 0.018f, 0.015f), Rgb{120, 130, 64});
    // The seed head is a short thick stroke over the stem. Its round caps stretch it to 0.56 and
    // 0.86, and the stem still shows above it.
    s.paint(stroke(x, 0.62f, x, 0.8f, 0.06f, 0.06f), Rgb{112, 74, 40});
  }
  return s.image();
}

util::Image seagrass() {
  Sprite s = plant();
  const std::uint64_t seed = seed_of("seagrass");
  for (int i = 0; i < 7; ++i) {
    const float x0 = (hash01(seed, i, 0, 1) - 0.5f) * 0.7f, top = 0.6f + 0.38f * hash01(seed, i, 0, 2);
    const float phase = hash01(seed, i, 0, 3) * 6.0f;
    s.paint(
        [=](float x, float y) {
          if (y > top) return false;
          // Multiplying by y holds the root at x0 and lets the wave widen toward the tip.
          const float cx = x0 + 0.06f * std::sin(y * 9.0f + phase) * y;
          // The half-width shrinks from 0.036 at the root to 0.006 at the tip.
          return std::abs(x - cx) < 0.03f * (1.2f - y / top);
        },
        mix(Rgb{40, 110, 52}, Rgb{92, 160, 70}, hash01(seed, i, 0, 4)));
  }
  return s.image();
}

util::Image yucca() {
  Sprite s = plant();
  const std::uint64_t seed = seed_of("yucca");
  for (int i = 0; i < 11; ++i) {
    // Eleven leaves fan from 18 to 162 degrees. Dividing by 10, one less than the count, puts the
    // last exactly on the far end.
    const float a = PI * (0.1f + 0.8f * i / 10.0f);
    // Leaves near the ground are shorter. With a hash of 0.5 the upright one is 0.625 long, the
    // outermost about 0.435.
    const float len = 0.5f + 0.25f * hash01(seed, i, 0, 1) - 0.2f * std::abs(std::cos(a));
    s.paint(stroke(0, 0.06f, std::cos(a) * len, 0.06f + std::sin(a) * len, 0.035f, 0.004f),
            mix(Rgb{78, 112, 70}, Rgb{138, 168, 112}, hash01(seed, i, 0, 2)));
  }
  return s.image();
}

util::Image moss_clump() {
  Sprite s = plant();
  const std::uint64_t seed = seed_of("moss_clump");
  // The main blob is centred only 0.05 above the ground, so most of its lower half falls off the
  // sprite and a flat-footed mound remains.
  s.paint(
      any_of({blob(seed, 0, 0.05f, 0.42f, 0.22f, 0.2f), blob(seed + 1, 0.12f, 0.15f, 0.2f, 0.14f, 0.25f)}),
      foliage(seed, Rgb{56, 92, 36}, Rgb{118, 156, 62}, 1.0f, 1.0f, 0.1f));
  return s.image();
}

util::Image cactus_flower() {
  Sprite s = plant();
  s.paint(ellipse(0, 0.24f, 0.26f, 0.26f), [](float x, float) {
    // Adding 10 keeps the remainder positive for negative x, so the ribs are spaced the same on
    // both halves.
    return std::fmod(x + 10.0f, 0.1f) < 0.03f ? Rgb{46, 104, 44} : Rgb{72, 140, 60};
  });
  for (int i = 0; i < 3; ++i) {
    // The middle flower stands 0.06 higher to follow the round top of the cactus.
    const float cx = -0.12f + 0.12f * i, cy = 0.48f + (i == 1 ? 0.06f : 0.0f);
    for (int k = 0; k < 5; ++k) {
      const float a = 2 * PI * k / 5;
      s.paint(ellipse(cx + std::cos(a) * 0.05f, cy + std::sin(a) * 0.05f, 0.05f, 0.05f), Rgb{236, 96, 150});
    }
    s.paint(ellipse(cx, cy, 0.025f, 0.025f), Rgb{250, 222, 90});
  }
  return s.image();
}

util::Image pumpkin() {
  Sprite s = plant();
  s.paint(ellipse(0, 0.25f, 0.36f, 0.25f), [](float x, float y) {
    // Light ribs repeat about every 0.224 of the width, with one in the middle because the cosine
    // peaks at x = 0.
    const float rib = std::cos(x * 28.0f);
    // The second term darkens toward the ground, by about 8 at y = 0, and brightens above 0.27.
    return shade(Rgb{222, 120, 34}, rib * 16.0f - (0.27f - y) * 30.0f);
  });
  s.paint(stroke(0, 0.46f, 0.05f, 0.6f, 0.04f, 0.03f), Rgb{96, 110, 44});
  s.paint(stroke(0.05f, 0.52f, 0.26f, 0.6f, 0.06f, 0.02f), Rgb{70, 128, 48});
  return s.image();
}

util::Image gourd() {
  Sprite s = plant();
  // The two ellipses overlap between 0.32 and 0.4, which forms the neck, and are painted as one so
  // the stripes run through both.
  s.paint(any_of({ellipse(0, 0.2f, 0.26f, 0.2f), ellipse(0, 0.48f, 0.14f, 0.16f)}), [](float x, float y) {
    const bool stripe = std::fmod(x + 10.0f, 0.12f) < 0.03f;
    return shade(stripe ? Rgb{96, 136, 52} : Rgb{206, 196, 90}, (y - 0.3f) * 30.0f);
  });
  s.paint(stroke(0, 0.62f, 0.05f, 0.72f, 0.03f, 0.025f), Rgb{104, 100, 50});
  return s.image();
}

// Only fills the table. Nothing is painted until a recipe's function is called, so building it is
// cheap.
std::map<std::string, SpriteRecipe> make_sprites() {
  const std::string flora = "flora/sprites", lamps = "streetlights/sprites";
  std::map<std::string, SpriteRecipe> m;
  // The key must be unique, since a second add with the same name would replace the first.
  // Painters that take a name use it for the seed, and the tree painters also for the size, so it
  // should match the key.
  auto add = [&m](const std::string& name, const std::string& folder, std::function<util::Image()> fn) {
    m[name] = {std::move(fn), folder};
  };
  add("flower_white", flora, [] { return flower({240, 240, 232}, {236, 200, 60}); });
  add("flower_blue", flora, [] { return flower({92, 124, 222}, {240, 236, 200}); });
  add("flower_pink", flora, [] { return flower({238, 128, 176}, {250, 224, 120}); });
  add("flower_purple", flora, [] { return flower({150, 78, 190}, {244, 214, 90}); });
  add("yucca", flora, yucca);
  add("dry_grass", flora, [] {
    return blades("dry_grass", 12, {156, 124, 70}, {214, 186, 120}, 0.72f, 0.55f);
  });
  add("moss_clump", flora, moss_clump);
  add("bush_autumn", flora, [] { return bush("bush_autumn", {150, 56, 28}, {236, 150, 48}, false); });
  add("bush_snow", flora, [] { return bush("bush_snow", {40, 80, 44}, {84, 128, 70}, true); });
  add("cactus_flower", flora, cactus_flower);
  add("snow_logs", flora, [] { return logs(true); });
  add("forest_logs", flora, [] { return logs(false); });
  add("water_lily", flora, water_lily);
  add("reed", flora, reed);
  add("seagrass", flora, seagrass);
  add("kelp", flora, kelp);
  add("bolete", flora, [] { return mushroom({140, 88, 48}, {222, 206, 170}, false, 0.34f, 0.1f); });
  add("fly_agaric", flora, [] { return mushroom({204, 38, 30}, {240, 234, 220}, true, 0.38f, 0.07f); });
  add("pumpkin", flora, pumpkin);
  add("gourd", flora, gourd);

  // Empty braces mean the defaults of Broadleaf, so changing those redraws this tree and the other
  // trees that leave fields unset.
  add("tree_oak", flora, [] { return broadleaf("tree_oak", {}); });
  add("tree_autumn", flora, [] {
    Broadleaf p;
    p.dark = {150, 60, 26};
    p.light = {236, 158, 50};
    return broadleaf("tree_autumn", p);
  });
  add("tree_birch", flora, [] {
    Broadleaf p;
    p.trunk_w = 0.34f;
    p.crown_y = 0.66f;
    p.crown_rx = 0.38f;
    p.crown_ry = 0.28f;
    p.bark = {222, 220, 210};
    p.birch = true;
    p.dark = {80, 130, 44};
    p.light = {150, 190, 80};
    util::Image img = broadleaf("tree_birch", p);
    return img;
  });
  add("tree_blossom", flora, [] {
    Broadleaf p;
    p.trunk_w = 0.28f;
    p.crown_y = 0.62f;
    p.crown_rx = 0.42f;
    p.crown_ry = 0.3f;
    p.bark = {90, 64, 52};
    p.dark = {214, 128, 164};
    p.light = {252, 214, 230};
    return broadleaf("tree_blossom", p);
  });
  add("tree_park", flora, [] {
    Broadleaf p;
    p.trunk_w = 1.3f;
    p.crown_y = 0.6f;
    p.crown_rx = 0.42f;
    p.crown_ry = 0.36f;
    p.clumps = 7;
    return broadleaf("tree_park", p);
  });
  add("tree_plane", flora, plane);
  add("tree_elm", flora, elm);
  add("tree_clipped", flora, clipped);
  add("tree_eucalyptus", flora, eucalyptus);
  add("tree_baobab", flora, baobab);
  add("tree_palm", flora, palm);
  add("tree_acacia", flora, [] {
    // The crown height is in blocks, 5.7 * 0.74 = 4.218. It does not follow the size table and has
    // to be adjusted by hand if this tree's entry changes.
    return umbrella("tree_acacia", {110, 84, 56}, {86, 110, 40}, {150, 168, 72}, 5.7f * 0.74f, 0.36f, 0.11f,
                    0.36f);
  });
  add("tree_stone_pine", flora, [] {
    return umbrella("tree_stone_pine", {118, 84, 58}, {36, 82, 40}, {90, 140, 64}, 9.2f * 0.76f, 0.36f, 0.13f,
                    0.5f);
  });
  add("tree_fir", flora, [] { return conifer("tree_fir", {28, 72, 40}, {70, 122, 66}, 5, 0.6f, false); });
  add("tree_pine", flora, [] { return conifer("tree_pine", {26, 66, 48}, {62, 112, 76}, 7, 1.4f, false); });
  add("tree_fir_snow", flora, [] {
    return conifer("tree_fir_snow", {28, 70, 44}, {66, 116, 70}, 4, 0.5f, true);
  });
  add("tree_dead", flora, [] { return bare_tree("tree_dead", {110, 96, 80}, 0.4f, 6, false, false); });
  add("tree_dead_snow", flora, [] {
    return bare_tree("tree_dead_snow", {96, 84, 72}, 0.42f, 6, true, false);
  });
  add("tree_pine_burnt", flora, [] {
    return bare_tree("tree_pine_burnt", {40, 36, 34}, 0.36f, 8, false, true);
  });
  add("tree_dead_birch", flora, [] {
    // The last argument turns on the birch bands, and the one before it the broken top.
    return bare_tree("tree_dead_birch", {214, 210, 200}, 0.3f, 3, false, true, true);
  });
  add("bamboo_stand", flora, bamboo_stand);
  add("saguaro", flora, saguaro);

  add("streetlamp_road", lamps, lamp_road);
  add("streetlamp_avenue", lamps, lamp_avenue);
  add("streetlamp_twin", lamps, lamp_twin);
  add("streetlamp_lantern", lamps, lamp_lantern);
  add("streetlamp_globe", lamps, lamp_globe);
  add("streetlamp_cluster", lamps, lamp_cluster);
  return m;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// language makes this first build safe when several threads call at once.
const std::map<std::string, SpriteRecipe>& SPRITES() {
  static const auto table = make_sprites();
  return table;
}

}  // namespace artgen
