// Ground, water and sea plants: a few low-poly models each, a few hundred triangles at most,
// standing inside their cell.
#include <cmath>
#include <string>

#include "tools/floragen/floragen.h"

namespace floragen {

namespace {

// A tuft of blades leaning outward from the centre.
void tuft(Mesh& m, Rng& rng, int count, float spread, float h_lo, float h_hi, float width, Colour root,
          Colour tip, float lean = 0.35f) {
  // Each blade gets its own place, lean, bend, length and tone from the shared generator, so
  // changing the count also changes whatever the same model draws afterwards.
  for (int i = 0; i < count; ++i) {
    // Drawing the radius evenly, not the area, packs the blades closer together near the centre.
    const float a = rng.uniform(0, TWO_PI), r = rng.uniform(0, spread);
    const V3 base = around(a, r);
    // The blade heads away from the centre, give or take 0.4 radians, so that neighbours do not
    // line up like spokes.
    const V3 out = around(a + rng.uniform(-0.4f, 0.4f), 1.0f);
    // The factor on `out` is sideways travel per unit of height, so the default lean of 0.35
    // allows a tilt of about 19 degrees.
    const V3 dir = normalize(V3{0, 0, 1} + out * rng.uniform(0.05f, lean));
    const float h = rng.uniform(h_lo, h_hi);
    blade(m, base, dir, out * rng.uniform(0.1f, 0.5f), h, width * rng.uniform(0.8f, 1.2f), 3,
          shade(root, rng.uniform(0.85f, 1.1f)), shade(tip, rng.uniform(0.85f, 1.1f)));
  }
}

// A flower head of `petals` double-sided petals around a centre bud, facing up and tilted.
void flower_head(Mesh& m, Rng& rng, V3 at, float radius, int petals, Colour petal, Colour centre,
                 float cup = 0.25f) {
  // A random turn for the whole head keeps several heads on one plant from showing their petals at
  // the same angles.
  const float turn = rng.uniform(0, TWO_PI);
  for (int i = 0; i < petals; ++i) {
    const float a = turn + TWO_PI * float(i) / float(petals);
    // Half a petal's angle, a little under half the spacing. With 4 petals the spacing is 90
    // degrees and half is 40.5, so each petal spans 81 degrees and a gap of 9 remains.
    const float half = TWO_PI / float(petals) * 0.45f;
    // `cup` is the rise of the tip as a share of the radius: 0.25 at radius 0.12 lifts it by 0.03.
    // The side corners rise by 0.4 of that.
    const V3 tip = at + around(a, radius, radius * cup);
    const V3 l = at + around(a - half, radius * 0.55f, radius * cup * 0.4f);
    const V3 r = at + around(a + half, radius * 0.55f, radius * cup * 0.4f);
    // In this corner order the first side faces down. The side seen from above is the second one,
    // so `both` has to stay true.
    flat_quad(m, at, r, tip, l, shade(petal, rng.uniform(0.9f, 1.08f)), true);
  }
  blob(m, at + V3{0, 0, radius * 0.12f}, {radius * 0.3f, radius * 0.3f, radius * 0.22f}, 0, 0.05f, rng,
       centre);
}

// A bent stem from the ground to `top`.
void stem(Mesh& m, V3 top, float radius, Colour c) {
  // The middle point has gone 40% of the way sideways but 55% of the way up, so the stem starts
  // steep and bows out near the top. For a top at (0.2, 0, 0.6) it is (0.08, 0, 0.33).
  const V3 mid = V3{top.x * 0.4f, top.y * 0.4f, top.z * 0.55f};
  // The upper end is left open because the flower head's bud covers it.
  tube(
      m, {{0, 0, 0}, mid, top}, {radius, radius * 0.9f, radius * 0.8f}, 4,
      [c](float t, int) { return shade(c, 0.85f + 0.3f * t); }, false);
}

// A flat round face at `centre` looking along `facing`.
void disc(Mesh& m, V3 centre, V3 facing, float radius, int sides, Colour c) {
  const V3 n = normalize(facing);
  // The helper axis changes to x once the face looks within about 26 degrees of straight up or
  // down, where a cross product with z would shrink towards zero. Since v is n cross u, angles
  // from u to v run counter-clockwise seen from the front.
  const V3 u = normalize(cross(n, std::fabs(n.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0})), v = cross(n, u);
  // The disc has vertices of its own, with the face normal, so its edge stays sharp against a tube
  // it closes.
  const std::uint32_t mid = m.vertex(centre, n, c);
  const auto ring = std::uint32_t(m.verts.size());
  for (int s = 0; s < sides; ++s) {
    const float a = TWO_PI * float(s) / float(sides);
    m.vertex(centre + (u * std::cos(a) + v * std::sin(a)) * radius, n, c);
  }
  // The modulo joins the last rim vertex to the first. Going round in rising angle makes the
  // triangles face along n.
  for (int s = 0; s < sides; ++s) m.triangle(mid, ring + s, ring + (s + 1) % sides);
}

const Colour LEAF = srgb(62, 118, 42), LEAF_TIP = srgb(120, 170, 62), STEM = srgb(70, 112, 44);

Mesh grass(Rng& rng, Colour root, Colour tip, int blades, float h) {
  Mesh m;
  tuft(m, rng, blades, 0.3f, h * 0.55f, h, 0.09f, root, tip);
  return m;
}

Mesh flower(Rng& rng, Colour petal, Colour centre, int petals, int heads) {
  Mesh m;
  // Four short leaves at the foot, allowed to lean further than grass does.
  tuft(m, rng, 4, 0.12f, 0.25f, 0.4f, 0.1f, LEAF, LEAF_TIP, 0.6f);
  for (int i = 0; i < heads; ++i) {
    const float a = rng.uniform(0, TWO_PI);
    // A lone head stays within 0.08 of the centre. Several are placed 0.1 to 0.25 out so that they
    // stand apart.
    const V3 top =
        around(a, heads > 1 ? rng.uniform(0.1f, 0.25f) : rng.uniform(0, 0.08f), rng.uniform(0.5f, 0.75f));
    stem(m, top, 0.018f, STEM);
    flower_head(m, rng, top, rng.uniform(0.1f, 0.14f), petals, petal, centre);
  }
  return m;
}

// A leafy bush of a few lumps; `snow` whitens the tops.
Mesh bush(Rng& rng, Colour leaf, float snow) {
  Mesh m;
  // A blob at detail 1 has 80 triangles, so four lumps and the trunk's 8 make 328, close under
  // main's plant budget of 350. Another lump or a finer blob would go over it.
  const int lumps = rng.integer(3, 4);
  for (int i = 0; i < lumps; ++i) {
    const float a = TWO_PI * float(i) / float(lumps) + rng.uniform(-0.3f, 0.3f);
    // The first lump sits in the middle and the others around it, which keeps the bush from being
    // hollow.
    const V3 c = around(a, i == 0 ? 0.0f : rng.uniform(0.12f, 0.2f), rng.uniform(0.25f, 0.4f));
    const float r = rng.uniform(0.2f, 0.27f);
    blob(m, c, {r, r, r * 0.85f}, 1, 0.12f, rng, [&](V3 d, Rng& g) {
      // `d` is the direction from the lump's centre, with d.z from -1 at the bottom to 1 at the
      // top. The second factor therefore darkens the underside to 0.55 and lifts the top to 1.05.
      const Colour base = shade(leaf, g.uniform(0.8f, 1.15f) * (0.8f + 0.25f * d.z));
      // Snow colours vertices whose direction points clearly upward. It is a blend, so 0.85 lets a
      // little leaf colour through and 0 leaves the leaf as it was.
      return d.z > 0.45f ? mix(base, srgb(236, 242, 248), snow) : base;
    });
  }
  tube(m, {0, 0, 0}, {0, 0, 0.2f}, 0.04f, 0.03f, 4, srgb(92, 66, 40), false);
  return m;
}

Mesh mushrooms(Rng& rng, int count, Colour cap, Colour stalk, float size, bool spots) {
  Mesh m;
  for (int i = 0; i < count; ++i) {
    // The first mushroom stands in the centre at full size; the others are smaller and set at
    // least 0.15 away from it.
    const V3 at = i == 0 ? V3{0, 0, 0} : around(rng.uniform(0, TWO_PI), rng.uniform(0.15f, 0.28f));
    const float s = size * (i == 0 ? 1.0f : rng.uniform(0.55f, 0.8f));
    const V3 top = at + V3{rng.uniform(-0.02f, 0.02f), rng.uniform(-0.02f, 0.02f), 0.35f * s};
    // The stalk needs no cap at its upper end, which is buried in the mushroom's cap.
    tube(
        m, {at, lerp(at, top, 0.5f), top}, {0.07f * s, 0.06f * s, 0.055f * s}, 6,
        [&](float t, int) { return shade(stalk, 0.85f + 0.15f * t); }, false);
    // The lower part of the cap takes the stalk's colour, darkened, and the rest the cap's own.
    blob(m, top + V3{0, 0, 0.02f * s}, {0.2f * s, 0.2f * s, 0.13f * s}, 1, 0.04f, rng, [&](V3 d, Rng& g) {
      if (d.z < -0.1f) return shade(stalk, 0.75f);
      // The random draw happens just for spotted caps, and just on their upper part. It uses the
      // patch's own generator, so turning spots on also changes the mushrooms that follow in the
      // same patch.
      return spots && d.z > 0.2f && g.uniform() < 0.22f ? srgb(246, 240, 228) : shade(cap, 0.9f + 0.2f * d.z);
    });
  }
  return m;
}

Mesh logs(Rng& rng, Colour bark, Colour cut, float snow) {
  Mesh m;
  const float turn = rng.uniform(0, TWO_PI);
  const int count = rng.integer(2, 3);
  for (int i = 0; i < count; ++i) {
    const float a = turn + rng.uniform(-0.25f, 0.25f);
    const float r = rng.uniform(0.08f, 0.11f);
    // The first two logs lie side by side, 0.1 either way from the middle across the pile's
    // direction, and a third goes on top.
    const V3 off = i == 2 ? V3{0, 0, 0.17f} : around(turn + TWO_PI / 4, (i == 0 ? -1.0f : 1.0f) * 0.1f);
    const V3 half = around(a, rng.uniform(0.32f, 0.42f));
    // Both ends are raised by the radius, so `off` marks the log's underside and not its axis: the
    // third log's lowest edge is at 0.17.
    const V3 a0 = off - half + V3{0, 0, r}, a1 = off + half + V3{0, 0, r};
    tube(m, {a0, a1}, {r, r}, 7, [&](float, int s) {
      const float up = std::sin(TWO_PI * float(s) / 7.0f);
      // tube asks for its end cap with side -1, and that is where the sawn wood shows.
      if (s < 0) return cut;
      return up > 0.55f && snow > 0 ? srgb(236, 242, 248) : shade(bark, 0.85f + 0.2f * rng.uniform());
    });
    // tube closes the last end of its path alone, so the end at a0 gets a disc that looks outward,
    // away from a1.
    disc(m, a0, a0 - a1, r, 7, cut);
  }
  return m;
}

Mesh yucca(Rng& rng) {
  Mesh m;
  const int leaves = rng.integer(14, 18);
  for (int i = 0; i < leaves; ++i) {
    const float a = TWO_PI * float(i) / float(leaves) + rng.uniform(-0.2f, 0.2f);
    const V3 out = around(a, 1.0f);
    // blade normalizes its direction, so this sets the leaf's angle and not its length: 0.35 is
    // about 19 degrees above level, 1.6 about 58.
    const float up = rng.uniform(0.35f, 1.6f);
    // The small downward bend makes the leaves sag towards their tips, by 5% of their length at
    // the end.
    blade(m, V3{0, 0, 0.05f}, out + V3{0, 0, up}, V3{0, 0, -0.05f}, rng.uniform(0.4f, 0.6f), 0.07f, 3,
          srgb(70, 98, 58), srgb(150, 168, 96));
  }
  // Not every yucca flowers, so the variants can differ by more than their leaves.
  if (rng.uniform() < 0.6f) {
    tube(m, {0, 0, 0}, {0, 0, 0.9f}, 0.02f, 0.015f, 4, srgb(120, 128, 70), false);
    // The blossoms are centred every 0.05 from 0.7 to 0.9 and are 0.06 in half-height, so they
    // overlap into one spike around the stalk's top.
    for (int i = 0; i < 5; ++i)
      blob(m, {rng.uniform(-0.05f, 0.05f), rng.uniform(-0.05f, 0.05f), 0.7f + 0.05f * float(i)},
           {0.05f, 0.05f, 0.06f}, 0, 0.1f, rng, srgb(240, 236, 200));
  }
  return m;
}

Mesh cactus_flower(Rng& rng) {
  Mesh m;
  const float h = rng.uniform(0.35f, 0.5f);
  std::vector<V3> path;
  std::vector<float> radii;
  for (int i = 0; i <= 4; ++i) {
    const float t = float(i) / 4.0f;
    path.push_back({0, 0, h * t});
    // The body narrows slowly and then faster, from 0.2 at the ground to about 0.089 at the top,
    // where 1 - 0.8 leaves 0.2 under the root. The lower limit keeps the root above zero should
    // the taper be made steeper.
    radii.push_back(0.2f * std::sqrt(std::max(0.05f, 1.0f - t * t * 0.8f)));
  }
  // Light and dark sides alternate to suggest ribs, which needs an even number of sides: an odd
  // one would put two light sides together where the ring closes.
  tube(m, path, radii, 10,
       [](float t, int s) { return shade(srgb(74, 128, 70), (s % 2 ? 0.8f : 1.05f) + 0.1f * t); });
  flower_head(m, rng, {0, 0, h + 0.01f}, 0.11f, 6, srgb(236, 90, 150), srgb(250, 210, 90), 0.5f);
  return m;
}

Mesh reeds(Rng& rng) {
  Mesh m;
  tuft(m, rng, 10, 0.25f, 0.6f, 1.1f, 0.06f, srgb(70, 100, 48), srgb(150, 170, 90), 0.2f);
  const int heads = rng.integer(2, 3);
  for (int i = 0; i < heads; ++i) {
    const V3 base = around(rng.uniform(0, TWO_PI), rng.uniform(0, 0.15f));
    const V3 top =
        base + V3{rng.uniform(-0.06f, 0.06f), rng.uniform(-0.06f, 0.06f), rng.uniform(0.95f, 1.25f)};
    tube(m, base, top, 0.015f, 0.012f, 4, srgb(96, 120, 60), false);
    // The brown head covers 78% to 94% of the stem, so a bare tip sticks out above it. It keeps
    // its default cap handling, while the thin stem is told to leave its end open.
    tube(m, lerp(base, top, 0.78f), lerp(base, top, 0.94f), 0.04f, 0.04f, 6, srgb(110, 70, 40));
  }
  return m;
}

Mesh seagrass(Rng& rng) {
  Mesh m;
  tuft(m, rng, 12, 0.3f, 0.5f, 0.95f, 0.08f, srgb(40, 92, 48), srgb(96, 150, 70), 0.4f);
  return m;
}

Mesh kelp(Rng& rng) {
  Mesh m;
  const int stalks = rng.integer(2, 3);
  for (int k = 0; k < stalks; ++k) {
    // The first stalk starts from the centre and the others 0.12 away from it.
    const V3 base = k == 0 ? V3{} : around(rng.uniform(0, TWO_PI), 0.12f);
    const float h = rng.uniform(2.6f, 3.3f);
    std::vector<V3> path;
    std::vector<float> radii;
    for (int i = 0; i <= 6; ++i) {
      const float t = float(i) / 6.0f;
      // The stalk number shifts the phase so that the stalks sway differently. The sway is not
      // zero at the foot: the first stalk starts at y = 0.1.
      path.push_back(base +
                     V3{0.12f * std::sin(t * 5.0f + float(k)), 0.1f * std::cos(t * 4.0f + float(k)), h * t});
      radii.push_back(0.03f * (1.0f - 0.5f * t));
    }
    tube(
        m, path, radii, 4, [](float t, int) { return mix(srgb(84, 70, 30), srgb(120, 110, 40), t); }, false);
    // Leaves and floats sit on the inner path points 1 to 5, leaving the foot and the tip bare.
    // The limit depends on the path having seven points.
    for (int i = 1; i <= 5; ++i) {
      const V3 at = path[i];
      const float a = rng.uniform(0, TWO_PI);
      blade(m, at, around(a, 1.0f, 0.8f), V3{0, 0, 0.2f}, rng.uniform(0.45f, 0.7f), 0.16f, 3,
            srgb(90, 96, 36), srgb(140, 140, 52));
      blob(m, at, {0.04f, 0.04f, 0.05f}, 0, 0.0f, rng, srgb(130, 112, 40));
    }
  }
  // This has to come after all the parts, as it stretches what is already in the mesh. The stalk
  // heights drawn above therefore set proportions, while the tallest point ends at 3.3.
  fit(m, 0.7f, 3.3f);  // kelp is sized like its sprite card
  return m;
}

Mesh lily(Rng& rng, bool bloom) {
  Mesh m;
  const int sides = 14;
  const float r = rng.uniform(0.36f, 0.44f), notch = rng.uniform(0, TWO_PI);
  const std::uint32_t c = m.vertex({0, 0, 0.02f}, {0, 0, 1}, srgb(70, 132, 52));
  // A disc with a wedge cut out of it, as lily pads have.
  std::vector<std::uint32_t> ring;
  // One more rim point than there are triangles, 15 for 14, because the rim does not close on
  // itself.
  for (int s = 0; s <= sides; ++s) {
    // The rim starts 0.35 radians past the notch's middle and stops 0.35 short of it, leaving a
    // gap of 0.7, about 40 degrees.
    const float a = notch + 0.35f + (TWO_PI - 0.7f) * float(s) / float(sides);
    ring.push_back(m.vertex(around(a, r * rng.uniform(0.95f, 1.03f), 0.02f), {0, 0, 1},
                            shade(srgb(62, 120, 48), rng.uniform(0.85f, 1.1f))));
  }
  // No modulo here: joining the last point to the first would fill the notch. Rising angles make
  // the pad face up, and it has no underside.
  for (int s = 0; s < sides; ++s) m.triangle(c, ring[s], ring[s + 1]);
  if (bloom)
    flower_head(m, rng, {0.08f, -0.05f, 0.05f}, 0.13f, 8, srgb(246, 220, 236), srgb(250, 220, 90), 0.8f);
  return m;
}

Mesh gourd(Rng& rng, bool pumpkin) {
  Mesh m;
  const float r = pumpkin ? rng.uniform(0.3f, 0.36f) : rng.uniform(0.16f, 0.2f);
  // `h` is both the half-height and the height of the centre, so the fruit stands on the ground
  // and is 2h tall. A pumpkin with r = 0.32 gets h = 0.24 and is squat; a gourd with r = 0.18 gets
  // 0.288 and is taller than wide.
  const float h = pumpkin ? r * 0.75f : r * 1.6f;
  const Colour skin = pumpkin ? srgb(222, 120, 34) : srgb(196, 176, 70);
  blob(m, {0, 0, h}, {r, r * (pumpkin ? 1.0f : 0.9f), h}, 1, 0.03f, rng, [&](V3 d, Rng&) {
    // The cosine of eight times the angle gives eight bright ridges around the fruit, moved from
    // -1..1 into 0..1 before shading.
    const float rib = 0.5f + 0.5f * std::cos(std::atan2(d.y, d.x) * 8.0f);
    return shade(skin, 0.8f + 0.25f * rib);
  });
  // The stalk begins at 1.85h, below the top at 2h, so that no gap shows where it leaves the skin.
  tube(m, {0, 0, h * 1.85f}, {0.03f, 0.02f, h * 2.0f + 0.06f}, 0.03f, 0.02f, 5, srgb(96, 100, 40));
  tuft(m, rng, 3, 0.35f, 0.15f, 0.25f, 0.16f, LEAF, LEAF_TIP, 1.2f);
  return m;
}

Mesh moss(Rng& rng) {
  Mesh m;
  const int lumps = rng.integer(3, 5);
  for (int i = 0; i < lumps; ++i) {
    const V3 c = around(rng.uniform(0, TWO_PI), rng.uniform(0, 0.25f));
    const float r = rng.uniform(0.12f, 0.2f);
    // Each lump is flattened to 45% of its width, and its tone is brighter towards the top with
    // some random variation per vertex.
    blob(m, c, {r, r, r * 0.45f}, 1, 0.15f, rng, [](V3 d, Rng& g) {
      return shade(srgb(80, 120, 44), g.uniform(0.8f, 1.15f) * (0.85f + 0.2f * d.z));
    });
  }
  return m;
}

Mesh torch(Rng& rng) {
  Mesh m;
  tube(m, {0, 0, 0}, {0, 0, 0.6f}, 0.045f, 0.05f, 6, srgb(110, 76, 44));
  // The flame reaches down to about 0.57, below the post's top at 0.6, so the two stay joined. Its
  // glow flag is what gives the torch's template an emis array.
  blob(m, {0, 0, 0.68f}, {0.07f, 0.07f, 0.11f}, 1, 0.1f, rng, srgb(255, 200, 110), true);
  return m;
}

Mesh pennant(Rng& rng, Colour cloth) {
  Mesh m;
  tube(m, {0, 0, 0}, {0, 0, 1.0f}, 0.025f, 0.02f, 5, srgb(120, 96, 70));
  const float droop = rng.uniform(0.0f, 0.08f);
  // The cloth is one triangle without thickness, so it needs a face on each side. Droop lowers the
  // free corner alone.
  flat_tri(m, {0, 0, 0.95f}, {0, 0, 0.6f}, {0.45f, 0, 0.8f - droop}, cloth, true);
  return m;
}

void add(Catalogue& out, const std::string& block, int variants, const std::function<Mesh(Rng&, int)>& make,
         std::array<float, 2> jitter = {0.8f, 1.2f}) {
  TypeEntry e;
  e.jitter = jitter;
  for (int i = 0; i < variants; ++i) {
    // main finds the block again by cutting this name at its last underscore, so the number has to
    // stay the final part.
    const std::string name = block + "_" + std::to_string(i);
    // Each variant has a generator seeded by its own name, so adding, removing or reordering other
    // plants does not change its shape.
    Rng rng(name);
    out.models[name] = make(rng, i);
    e.models.push_back(name);
  }
  // A second call with the same block name would replace this entry.
  out.types[block] = e;
}

}  // namespace

void build_plants(Catalogue& out) {
  add(out, "tall_grass", 3,
      [](Rng& r, int) { return grass(r, srgb(72, 124, 40), srgb(146, 194, 74), 22, 0.85f); });
  add(out, "dry_grass", 3,
      [](Rng& r, int) { return grass(r, srgb(150, 124, 62), srgb(222, 196, 118), 18, 0.6f); });
  add(out, "seagrass", 3, [](Rng& r, int) { return seagrass(r); });
  add(out, "reed", 3, [](Rng& r, int) { return reeds(r); });
  // The variant number sets the head count: with i % 2 the three variants have 1, 2 and 1 heads,
  // with i % 3 they have 1, 2 and 3.
  add(out, "poppy", 3,
      [](Rng& r, int i) { return flower(r, srgb(214, 40, 32), srgb(40, 30, 30), 4, 1 + i % 2); });
  add(out, "dandelion", 3,
      [](Rng& r, int i) { return flower(r, srgb(246, 206, 40), srgb(236, 170, 30), 12, 1 + i % 2); });
  add(out, "flower_white", 3,
      [](Rng& r, int i) { return flower(r, srgb(244, 244, 236), srgb(240, 200, 60), 7, 1 + i % 3); });
  add(out, "flower_blue", 3,
      [](Rng& r, int i) { return flower(r, srgb(80, 120, 220), srgb(240, 230, 200), 5, 1 + i % 3); });
  add(out, "flower_pink", 3,
      [](Rng& r, int i) { return flower(r, srgb(236, 120, 176), srgb(250, 230, 140), 5, 1 + i % 3); });
  add(out, "flower_purple", 3,
      [](Rng& r, int i) { return flower(r, srgb(140, 74, 196), srgb(250, 220, 120), 6, 1 + i % 3); });
  add(out, "bush", 3, [](Rng& r, int) { return bush(r, srgb(58, 112, 44), 0.0f); });
  add(out, "bush_autumn", 3, [](Rng& r, int i) {
    // The variant number picks the tone, so asking for more than three variants needs more tones
    // here.
    const Colour tones[3] = {srgb(196, 96, 36), srgb(214, 150, 50), srgb(170, 60, 40)};
    return bush(r, tones[i], 0.0f);
  });
  add(out, "bush_snow", 3, [](Rng& r, int) { return bush(r, srgb(56, 92, 60), 0.85f); });
  add(out, "moss_clump", 3, [](Rng& r, int) { return moss(r); });
  add(out, "mushroom", 3, [](Rng& r, int i) {
    return mushrooms(r, 1 + i, srgb(196, 160, 118), srgb(232, 224, 204), 0.8f, false);
  });
  add(out, "bolete", 3, [](Rng& r, int i) {
    return mushrooms(r, 1 + i % 2, srgb(124, 74, 40), srgb(222, 206, 170), 1.0f, false);
  });
  add(out, "fly_agaric", 3, [](Rng& r, int i) {
    return mushrooms(r, 1 + i % 2, srgb(214, 36, 28), srgb(240, 236, 226), 1.0f, true);
  });
  add(out, "forest_logs", 3,
      [](Rng& r, int) { return logs(r, srgb(96, 70, 46), srgb(196, 160, 110), 0.0f); });
  add(out, "snow_logs", 3, [](Rng& r, int) { return logs(r, srgb(90, 70, 52), srgb(196, 164, 120), 1.0f); });
  add(out, "yucca", 3, [](Rng& r, int) { return yucca(r); });
  add(out, "cactus_flower", 3, [](Rng& r, int) { return cactus_flower(r); });
  // Just the first variant carries a flower.
  add(out, "water_lily", 3, [](Rng& r, int i) { return lily(r, i == 0); }, {0.85f, 1.1f});
  add(out, "kelp", 3, [](Rng& r, int) { return kelp(r); }, {0.85f, 1.1f});
  add(out, "pumpkin", 2, [](Rng& r, int) { return gourd(r, true); });
  add(out, "gourd", 2, [](Rng& r, int) { return gourd(r, false); });
  add(out, "torch", 1, [](Rng& r, int) { return torch(r); }, {1.0f, 1.0f});
  const std::pair<const char*, Colour> pennants[] = {{"pennant_red", srgb(200, 40, 36)},
                                                     {"pennant_gold", srgb(230, 180, 40)},
                                                     {"pennant_blue", srgb(40, 80, 190)},
                                                     {"pennant_green", srgb(40, 150, 70)}};
  for (const auto& [name, cloth] : pennants)
    add(out, name, 1, [cloth](Rng& r, int) { return pennant(r, cloth); }, {1.0f, 1.0f});
}

}  // namespace floragen
