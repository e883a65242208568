// Trees: a few low-poly models per tree block, each fitted to the block's sprite size (width
// across, height up) with its trunk reaching through the block's collidable trunk cells.
#include <cmath>
#include <string>

#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "tools/floragen/floragen.h"

namespace floragen {

namespace {

// Builds procedural tree meshes and enters them in a catalogue, one type per block name.
// build_trees passes add a block name, a variant count and a maker; add looks up the block's size
// and trunk cells, names each variant and runs the maker with an Rng built from that name. The
// makers gather tubes, blobs, cones and blades in one mesh and call fit last, so that it takes in
// every part. A model's draws come from one stream, so a draw added, removed or moved in a maker
// changes what is drawn after it in that model, while models with other names keep their own
// streams.
const Colour SNOW = srgb(236, 242, 250);

// Aggregate filled by brace lists, so field order matters. With only a base given, banding is 0,
// no ring gets marked and the default band colour is not used.
struct Bark {
  Colour base;
  Colour band{};      // birch marks
  float banding = 0;  // share of rings marked
};

// The marks are drawn here, one per ring from 0 to rings, so a ring keeps its mark however often
// its colour is asked for. The returned function holds copies, not references to the bark or the
// Rng, and may outlive this call. The draws happen even when banding is 0, so barks do not differ
// in how far they advance the stream.
RingColour bark_colour(const Bark& bark, Rng& rng, int rings) {
  std::vector<bool> marked;
  for (int i = 0; i <= rings; ++i) marked.push_back(rng.uniform() < bark.banding);
  return [bark, marked, rings](float t, int side) {
    // Rounds to the nearest ring: with 5 rings, t = 0.5 gives 2.5 and so ring 3. The clamp on the
    // next line keeps the index valid if t falls slightly outside 0 to 1.
    const int ring = int(std::lround(t * float(rings)));
    // Sides 0, 3, 6 and so on keep the base colour, which breaks a mark into patches instead of a
    // closed hoop.
    const Colour c = marked[std::size_t(std::clamp(ring, 0, rings))] && side % 3 != 0 ? bark.band : bark.base;
    return shade(c, 0.82f + 0.06f * float(side % 4));
  };
}

// A trunk from the ground to `top`, swaying a little, wider at the foot.
std::vector<V3> trunk_path(Rng& rng, float height, int rings, float sway) {
  std::vector<V3> path;
  const float phase = rng.uniform(0, TWO_PI);
  for (int i = 0; i <= rings; ++i) {
    // rings must be at least 1, since 0 would divide zero by zero. The loop yields rings + 1
    // points.
    const float t = float(i) / float(rings);
    // Scaling the sway by t pins the foot to the origin and lets the drift grow with height. The
    // two different rates, 2.2 and 1.7, bend the trunk out of a single plane.
    path.push_back(
        {sway * std::sin(phase + t * 2.2f) * t, sway * std::cos(phase + t * 1.7f) * t, height * t});
  }
  return path;
}

// The radius runs in a straight line from r0 at the foot to r1 at the top. The path needs at least
// two points, because n - 1 is a divisor.
void trunk(Mesh& m, Rng& rng, const std::vector<V3>& path, float r0, float r1, const Bark& bark,
           int sides = 7) {
  std::vector<float> radii;
  const int n = int(path.size());
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / float(n - 1);
    // Only the first ring gets the extra 35%: r0 = 0.2 makes a foot of 0.27.
    radii.push_back(r0 + (r1 - r0) * t + (i == 0 ? r0 * 0.35f : 0.0f));
  }
  // n points make n - 1 steps, the count bark_colour expects, so it draws one mark per path point.
  tube(m, path, radii, sides, bark_colour(bark, rng, n - 1));
}

// A limb with its tip, for leaves or twigs to hang from.
V3 limb(Mesh& m, Rng& rng, V3 from, V3 dir, float length, float r0, const Bark& bark, int sides = 5) {
  // Only the direction of dir counts, since it is normalised; the reach comes from length alone.
  const V3 to = from + normalize(dir) * length;
  // Lifting the middle by 8% of the length arches the limb: a limb of 2 rises 0.16 above the
  // straight line there.
  const V3 mid = lerp(from, to, 0.5f) + V3{0, 0, length * 0.08f};
  tube(m, {from, mid, to}, {r0, r0 * 0.7f, r0 * 0.45f}, sides, bark_colour(bark, rng, 2));
  return to;
}

// The returned function captures its arguments by value, so temporaries may be passed in. A
// blossom_share of 0 skips the blossom draw altogether, so turning blossom on also shifts the
// later draws of the model.
PointColour leaves(Colour leaf, float snow = 0.0f, Colour blossom = {}, float blossom_share = 0.0f) {
  return [=](V3 d, Rng& rng) {
    // The second factor lightens the upper side: it is 0.78 where d.z is -1 and 1.08 where d.z is
    // 1.
    Colour c = shade(leaf, rng.uniform(0.78f, 1.12f) * (0.78f + 0.3f * (d.z * 0.5f + 0.5f)));
    if (blossom_share > 0 && rng.uniform() < blossom_share) c = shade(blossom, rng.uniform(0.9f, 1.05f));
    // Comes after the blossom choice, so that snow covers blossom as well as leaves.
    if (snow > 0 && d.z > 0.35f) c = mix(c, SNOW, snow);
    return c;
  };
}

struct Crown {
  float base;   // height where the crown starts, as a share of the height
  float width;  // crown width as a share of the model's width
  // Bounds for the number of lumps, cut to whole numbers before the draw.
  float lumps_lo, lumps_hi;
  float flat = 1.0f;  // lump height over lump width
};

// A broadleaf tree: a trunk forking into limbs, lumps of leaves around the crown.
Mesh broadleaf(Rng& rng, float w, float h, int trunk_cells, const Bark& bark, const PointColour& leaf,
               const Crown& crown) {
  Mesh m;
  // The crown starts no lower than 80% of the trunk cells. With h = 6, a base of 0.35 and 3 cells,
  // the share gives 2.1 and the cells give 2.4, so 2.4 is used.
  const float crown_base = std::max(h * crown.base, float(trunk_cells) * 0.8f);
  const float crown_h = h - crown_base;
  // The trunk runs on through the lowest 35% of the crown, so the limbs that start at its top fork
  // inside the leaves.
  const auto path = trunk_path(rng, crown_base + crown_h * 0.35f, 5, 0.12f);
  // The foot grows with the width up to the cap of 0.32, which is reached at w = 4.8.
  trunk(m, rng, path, std::min(0.32f, 0.05f * w + 0.08f), 0.09f, bark);
  const V3 top = path.back();
  const float cw = w * crown.width * 0.5f;
  const int lumps = rng.integer(int(crown.lumps_lo), int(crown.lumps_hi));
  // 55% of the smaller of half the crown's width and half its height, but at least 0.55. With cw =
  // 1.9 and crown_h = 3.6 that is 0.55 * 1.8 = 0.99.
  const float lump_r = std::max(0.55f, std::min(cw, crown_h * 0.5f) * 0.55f);
  for (int i = 0; i < lumps; ++i) {
    const float a = TWO_PI * float(i) / float(lumps) + rng.uniform(-0.35f, 0.35f);
    // Lump 0 sits on the axis and fills the middle. The others stand further out, pulled in by
    // part of their own radius; for a very narrow crown this can go negative, hence the max when
    // the centre is built.
    const float ring = i == 0 ? 0.0f : rng.uniform(0.45f, 1.0f) * (cw - lump_r * 0.6f);
    // Leaves room for a lump below and above its centre. With crown_base = 2.4, crown_h = 3.6,
    // lump_r = 0.99 and flat = 1, centres lie from 3.39 to 5.01. Where two lump heights exceed the
    // crown, the max gives 0 and all centres share one height.
    const float z = crown_base + lump_r * crown.flat +
                    rng.uniform(0.0f, 1.0f) * std::max(0.0f, crown_h - 2 * lump_r * crown.flat);
    const V3 centre = around(a, std::max(0.0f, ring), z);
    // At most five limbs are made, however many lumps there are. Lump 0 gets none, being on the
    // axis, and each limb stops at 80% of the way to its lump's centre.
    if (i > 0 && i <= 5) limb(m, rng, top, centre - top, length(centre - top) * 0.8f, 0.08f, bark);
    const float r = lump_r * rng.uniform(0.8f, 1.15f);
    blob(m, centre, {r, r, r * crown.flat}, 1, 0.18f, rng, leaf);
  }
  fit(m, w, h);
  return m;
}

// A conifer: a trunk under stacked cones, optionally snow-capped.
Mesh conifer(Rng& rng, float w, float h, int trunk_cells, int tiers, float snow, Colour needles) {
  Mesh m;
  // Bare trunk below the first tier: with h = 8 and 2 cells, 12% of the height gives 0.96 and the
  // cells give 0.9, so the skirt is 0.96.
  const float skirt = std::max(float(trunk_cells) * 0.45f, h * 0.12f);
  trunk(m, rng, trunk_path(rng, h * 0.96f, 4, 0.03f), std::min(0.22f, 0.06f * w + 0.06f), 0.03f,
        {srgb(92, 64, 44)}, 6);
  for (int i = 0; i < tiers; ++i) {
    const float t = float(i) / float(tiers);
    // With 5 tiers the steps are 17.2% of the space above the skirt, while a cone is 34% of it
    // high, so each tier overlaps the next and hides the trunk between them.
    const float z = skirt + (h - skirt) * t * 0.86f;
    const float r = w * 0.5f * (1.0f - t * 0.82f) * rng.uniform(0.9f, 1.0f);
    const float ch = (h - skirt) * 0.34f;
    const Colour c = shade(needles, rng.uniform(0.85f, 1.1f));
    // Each tier is built in its own mesh, so the snow pass below touches only this cone and can
    // measure from its base.
    Mesh tier;
    // The min stops the top cone at h: with 5 tiers it starts at 68.8% of the space above the
    // skirt and would otherwise end at 102.8%.
    cone(tier, {0, 0, z}, r, std::min(ch, h - z), 9, c, shade(c, 0.6f));
    // Snow lies on faces that point upwards and starts a little above the cone's base, which
    // leaves a green rim. verts, normals and rgb are read with one index and must stay the same
    // length.
    if (snow > 0)
      for (std::size_t v = 0; v < tier.verts.size(); ++v)
        if (tier.normals[v].z > 0.2f && tier.verts[v].z > z + 0.15f * ch)
          tier.rgb[v] = mix(tier.rgb[v], SNOW, snow);
    m.append(tier);
  }
  fit(m, w, h);
  return m;
}

// A bare tree: a trunk and two levels of branches; snow lies on the upper sides.
Mesh bare(Rng& rng, float w, float h, int trunk_cells, const Bark& bark, float snow) {
  Mesh m;
  const auto path = trunk_path(rng, h * 0.8f, 5, 0.15f);
  trunk(m, rng, path, std::min(0.26f, 0.05f * w + 0.07f), 0.05f, bark);
  const int limbs = rng.integer(4, 6);
  for (int i = 0; i < limbs; ++i) {
    // The min keeps the lower bound under the upper bound of 0.95, even where the trunk cells take
    // up nearly the whole height.
    const float t = rng.uniform(std::min(0.85f, float(trunk_cells) / h), 0.95f);
    // Taken on the straight line from foot to top, not on the swaying path. The sway of 0.15 is
    // small; a much larger one would pull the limbs away from the trunk.
    const V3 from = lerp(path.front(), path.back(), t);
    const float a = TWO_PI * float(i) / float(limbs) + rng.uniform(-0.4f, 0.4f);
    const V3 tip = limb(m, rng, from, around(a, 1.0f, rng.uniform(0.5f, 1.4f)), w * rng.uniform(0.3f, 0.45f),
                        0.07f, bark);
    // Two twigs leave each limb in its outer half, within 1.2 radians of the limb's own heading.
    for (int k = 0; k < 2; ++k)
      limb(m, rng, lerp(from, tip, rng.uniform(0.5f, 0.9f)),
           around(a + rng.uniform(-1.2f, 1.2f), 1.0f, rng.uniform(0.3f, 1.5f)), w * rng.uniform(0.12f, 0.22f),
           0.035f, bark, 4);
  }
  // Runs after all branches are in the mesh, so trunk, limbs and twigs are covered alike, and
  // before fit, so heights still compare with the trunk cells. The height test keeps the foot
  // bare.
  if (snow > 0)
    for (std::size_t v = 0; v < m.verts.size(); ++v)
      if (m.normals[v].z > 0.3f && m.verts[v].z > float(trunk_cells) * 0.5f)
        m.rgb[v] = mix(m.rgb[v], SNOW, snow);
  fit(m, w, h);
  return m;
}

Mesh palm(Rng& rng, float w, float h) {
  Mesh m;
  const float lean = rng.uniform(0.25f, 0.55f), dir = rng.uniform(0, TWO_PI);
  std::vector<V3> path;
  std::vector<float> radii;
  for (int i = 0; i <= 8; ++i) {
    const float t = float(i) / 8.0f;
    // Squaring t curves the trunk: halfway up it has moved only a quarter of the full lean.
    path.push_back(around(dir, lean * t * t, h * 0.86f * t));
    radii.push_back(0.2f - 0.08f * t);
  }
  tube(m, path, radii, 6, [](float t, int s) {
    return shade(srgb(140, 110, 74), (int(t * 16) % 2 ? 0.8f : 1.0f) + 0.03f * float(s % 3));
  });
  const V3 crown = path.back();
  const int fronds = rng.integer(7, 9);
  for (int i = 0; i < fronds; ++i) {
    const float a = TWO_PI * float(i) / float(fronds) + rng.uniform(-0.2f, 0.2f);
    blade(m, crown, around(a, 1.0f, rng.uniform(0.2f, 0.7f)), V3{0, 0, -0.9f}, w * rng.uniform(0.42f, 0.5f),
          0.55f, 6, srgb(60, 110, 40), srgb(120, 160, 60));
  }
  for (int i = 0; i < 3; ++i)
    blob(m, crown + around(TWO_PI * float(i) / 3.0f, 0.15f, -0.15f), {0.12f, 0.12f, 0.12f}, 0, 0.05f, rng,
         srgb(110, 80, 40));
  fit(m, w, h);
  return m;
}

// Flat pads of leaves, one on each fork and one over the middle.
Mesh acacia(Rng& rng, float w, float h, const Bark& bark) {
  Mesh m;
  const auto path = trunk_path(rng, h * 0.55f, 4, 0.2f);
  trunk(m, rng, path, 0.2f, 0.1f, bark);
  const int forks = rng.integer(3, 4);
  for (int i = 0; i < forks; ++i) {
    const float a = TWO_PI * float(i) / float(forks) + rng.uniform(-0.3f, 0.3f);
    const V3 tip = limb(m, rng, path.back(), around(a, 1.0f, 0.9f), h * 0.38f, 0.1f, bark);
    const float r = w * rng.uniform(0.2f, 0.26f);
    blob(m, tip + V3{0, 0, 0.2f}, {r, r, r * 0.3f}, 1, 0.15f, rng, leaves(srgb(96, 128, 48)));
  }
  // The middle pad sits at 0.55 + 0.33 = 0.88 of h, above the fork pads, and closes the gap
  // between them.
  blob(m, path.back() + V3{0, 0, h * 0.33f}, {w * 0.25f, w * 0.25f, 0.4f}, 1, 0.15f, rng,
       leaves(srgb(104, 134, 52)));
  fit(m, w, h);
  return m;
}

Mesh bamboo(Rng& rng, float w, float h) {
  Mesh m;
  const int canes = rng.integer(6, 8);
  for (int i = 0; i < canes; ++i) {
    // Cane 0 stands in the middle. The others lean outwards by 30% of their distance from it, so a
    // foot at 0.4 has its top at 0.52.
    const V3 base = around(rng.uniform(0, TWO_PI), i == 0 ? 0.0f : rng.uniform(0.1f, 0.45f));
    const float ch = h * rng.uniform(0.7f, 1.0f);
    const V3 top = base + V3{base.x * 0.3f, base.y * 0.3f, ch};
    const int joints = 5;
    tube(m, {base, lerp(base, top, 0.5f), top}, {0.06f, 0.055f, 0.045f}, 5, [joints](float t, int) {
      return shade(srgb(110, 150, 60), std::fmod(t * float(joints), 1.0f) < 0.1f ? 0.7f : 1.0f);
    });
    for (int k = 0; k < 3; ++k)
      blade(m, lerp(base, top, rng.uniform(0.55f, 1.0f)), around(rng.uniform(0, TWO_PI), 1.0f, 0.3f),
            V3{0, 0, -0.3f}, rng.uniform(0.4f, 0.6f), 0.12f, 3, srgb(80, 130, 50), srgb(130, 170, 70));
  }
  fit(m, w, h);
  return m;
}

Mesh saguaro(Rng& rng, float w, float h) {
  Mesh m;
  // Every second side is darker, which reads as ribs. The tubes below use 10 and 8 sides; an odd
  // count would put two light ribs side by side.
  const auto skin = [](float t, int s) {
    return shade(srgb(76, 120, 62), (s % 2 ? 0.8f : 1.0f) + 0.08f * t);
  };
  std::vector<V3> path;
  std::vector<float> radii;
  for (int i = 0; i <= 5; ++i) {
    path.push_back({0, 0, h * 0.97f * float(i) / 5.0f});
    // The last ring narrows to 0.16, the radius of the blob that closes the top. Change both
    // together.
    radii.push_back(i == 5 ? 0.16f : 0.24f);
  }
  tube(m, path, radii, 10, skin);
  blob(m, path.back(), {0.16f, 0.16f, 0.1f}, 0, 0.0f, rng, srgb(90, 134, 70));
  const int arms = rng.integer(1, 2);
  for (int i = 0; i < arms; ++i) {
    const float a = rng.uniform(0, TWO_PI) + float(i) * 3.14159f;
    // The 0.12 taken off is the arm's radius at its elbow, so the arm's outer face lies at half
    // the width: w = 2 gives 0.88 + 0.12 = 1.
    const float z = h * rng.uniform(0.35f, 0.55f), reach = w * 0.5f - 0.12f;
    // Starts on the trunk's axis so the joint is hidden, runs outwards, then turns up. The last
    // point is above the elbow only while h is greater than 1.
    const std::vector<V3> arm = {{0, 0, z},
                                 around(a, reach * 0.8f, z + 0.05f),
                                 around(a, reach, z + 0.3f),
                                 around(a, reach, z + h * 0.3f)};
    tube(m, arm, {0.13f, 0.13f, 0.12f, 0.11f}, 8, skin);
  }
  fit(m, w, h);
  return m;
}

Mesh baobab(Rng& rng, float w, float h) {
  Mesh m;
  std::vector<V3> path;
  std::vector<float> radii;
  for (int i = 0; i <= 6; ++i) {
    const float t = float(i) / 6.0f;
    path.push_back({0, 0, h * 0.72f * t});
    // Gives a swollen trunk: about 0.70 at the foot, 0.71 one ring up and 0.31 at the top. These
    // radii do not depend on w.
    radii.push_back(0.45f + 0.35f * std::sin(3.14159f * (0.25f + 0.6f * t)) - 0.3f * t);
  }
  tube(m, path, radii, 10, bark_colour({srgb(150, 128, 110)}, rng, 6));
  const int limbs = rng.integer(6, 8);
  for (int i = 0; i < limbs; ++i) {
    const float a = TWO_PI * float(i) / float(limbs) + rng.uniform(-0.3f, 0.3f);
    const V3 tip = limb(m, rng, path.back(), around(a, 1.0f, rng.uniform(0.4f, 0.9f)), w * 0.4f, 0.14f,
                        {srgb(140, 120, 104)});
    const float r = rng.uniform(0.7f, 1.0f);
    blob(m, tip + V3{0, 0, 0.2f}, {r, r, r * 0.55f}, 1, 0.15f, rng, leaves(srgb(90, 130, 52)));
  }
  fit(m, w, h);
  return m;
}

// An umbrella crown on a tall bare trunk.
Mesh stone_pine(Rng& rng, float w, float h, int trunk_cells) {
  Mesh m;
  const Bark bark{srgb(130, 86, 60)};
  const auto path = trunk_path(rng, h * 0.78f, 5, 0.35f);
  trunk(m, rng, path, 0.24f, 0.12f, bark);
  for (int i = 0; i < 4; ++i)
    limb(m, rng, lerp(path.front(), path.back(), std::max(float(trunk_cells) / h, 0.7f)),
         around(TWO_PI * float(i) / 4.0f, 1.0f, 1.2f), w * 0.3f, 0.1f, bark);
  const int lumps = rng.integer(8, 10);
  for (int i = 0; i < lumps; ++i) {
    const float a = TWO_PI * float(i) / float(lumps) + rng.uniform(-0.2f, 0.2f);
    const float r = w * 0.17f;
    // The outer lumps touch half the width: with w = 6, r is 1.02 and the centres stand at 1.98.
    // Lump 0 fills the middle.
    blob(m, around(a, i == 0 ? 0.0f : w * 0.5f - r, h * 0.85f + rng.uniform(0.0f, 0.4f)), {r, r, r * 0.4f}, 1,
         0.15f, rng, leaves(srgb(60, 100, 46)));
  }
  fit(m, w, h);
  return m;
}

// A smooth clipped crown on a straight stem, which runs 0.5 up into the leaves. h must exceed
// trunk_cells + 0.1, or the crown has no height.
Mesh clipped(Rng& rng, float w, float h, int trunk_cells) {
  Mesh m;
  trunk(m, rng, trunk_path(rng, float(trunk_cells) + 0.6f, 3, 0.0f), 0.1f, 0.08f, {srgb(104, 80, 56)}, 6);
  const float r = w * 0.5f, crown = h - float(trunk_cells) - 0.1f;
  // The crown spans from 0.1 above the trunk cells to h: with h = 3 and 1 cell it is 1.9 high,
  // centred at 2.05.
  blob(m, {0, 0, h - crown * 0.5f}, {r, r, crown * 0.5f}, 2, 0.03f, rng, leaves(srgb(58, 110, 46)));
  fit(m, w, h);
  return m;
}

// The block needs an entry in both the size and the trunk cell table. A second call for the same
// block replaces its type and any models of the same name.
void add(Catalogue& out, const std::string& block, int variants,
         const std::function<Mesh(Rng&, float, float, int)>& make) {
  const qorvale::BlockId id = qorvale::block_id(block);
  const auto size = qorvale::TREE_SPRITE_SIZE().at(id);
  const int cells = qorvale::TREE_TRUNK_CELLS().at(id);
  TypeEntry e;
  e.jitter = {0.9f, 1.1f};
  for (int i = 0; i < variants; ++i) {
    const std::string name = block + "_" + std::to_string(i);
    // A fresh Rng per name keeps a variant independent of how many others are built before it.
    Rng rng(name);
    out.models[name] = make(rng, size[0], size[1], cells);
    e.models.push_back(name);
  }
  out.types[block] = e;
}

}  // namespace

// The makers capture the barks and the crown by reference. That holds because add runs them before
// it returns and does not keep them.
void build_trees(Catalogue& out) {
  const Bark oak{srgb(98, 74, 52)}, birch{srgb(226, 222, 210), srgb(40, 38, 36), 0.35f};
  const Bark dark{srgb(70, 58, 48)}, grey{srgb(120, 110, 100)},
      charred{srgb(34, 30, 28), srgb(70, 50, 40), 0.2f};
  const Crown round{0.35f, 0.95f, 7, 9};

  add(out, "tree_oak", 3, [&](Rng& r, float w, float h, int c) {
    return broadleaf(r, w, h, c, oak, leaves(srgb(64, 118, 44)), round);
  });
  add(out, "tree_autumn", 3, [&](Rng& r, float w, float h, int c) {
    const Colour tones[3] = {srgb(206, 110, 36), srgb(196, 64, 34), srgb(222, 168, 52)};
    // The tone is drawn once, before broadleaf starts, so all leaves of one tree share it while
    // variants may differ.
    return broadleaf(r, w, h, c, oak, leaves(tones[r.integer(0, 2)]), round);
  });
  add(out, "tree_birch", 3, [&](Rng& r, float w, float h, int c) {
    return broadleaf(r, w, h, c, birch, leaves(srgb(110, 160, 60)), {0.45f, 0.9f, 6, 8, 1.3f});
  });
  add(out, "tree_plane", 3, [&](Rng& r, float w, float h, int c) {
    return broadleaf(r, w, h, c, {srgb(150, 140, 110), srgb(200, 190, 150), 0.4f}, leaves(srgb(80, 128, 50)),
                     {0.4f, 1.0f, 9, 11, 0.9f});
  });
  add(out, "tree_elm", 3, [&](Rng& r, float w, float h, int c) {
    return broadleaf(r, w, h, c, dark, leaves(srgb(70, 112, 46)), {0.5f, 1.0f, 8, 10, 1.1f});
  });
  add(out, "tree_eucalyptus", 3, [&](Rng& r, float w, float h, int c) {
    return broadleaf(r, w, h, c, {srgb(200, 190, 170), srgb(150, 130, 110), 0.3f},
                     leaves(srgb(110, 140, 110)), {0.5f, 0.9f, 6, 8, 0.8f});
  });
  add(out, "tree_park", 3, [&](Rng& r, float w, float h, int c) {
    return broadleaf(r, w, h, c, oak, leaves(srgb(58, 112, 42)), {0.3f, 1.0f, 11, 12, 0.8f});
  });
  add(out, "tree_blossom", 3, [&](Rng& r, float w, float h, int c) {
    // This Crown leaves out the last field, so flat stays at 1 and the lumps are as high as they
    // are wide.
    return broadleaf(r, w, h, c, dark, leaves(srgb(236, 170, 196), 0.0f, srgb(250, 230, 238), 0.35f),
                     {0.45f, 1.0f, 5, 6});
  });
  add(out, "tree_fir", 3, [](Rng& r, float w, float h, int c) {
    return conifer(r, w, h, c, r.integer(5, 6), 0.0f, srgb(40, 86, 50));
  });
  add(out, "tree_fir_snow", 3, [](Rng& r, float w, float h, int c) {
    return conifer(r, w, h, c, r.integer(5, 6), 0.85f, srgb(40, 80, 52));
  });
  add(out, "tree_pine", 3, [&](Rng& r, float w, float h, int c) {
    // Uses broadleaf, not conifer: a crown that starts at 60% of the height, with flattened lumps,
    // gives a pine with a long bare trunk.
    return broadleaf(r, w, h, c, {srgb(140, 86, 56)}, leaves(srgb(48, 90, 48)), {0.6f, 1.0f, 5, 6, 0.7f});
  });
  add(out, "tree_pine_burnt", 3,
      [&](Rng& r, float w, float h, int c) { return bare(r, w, h, c, charred, 0.0f); });
  add(out, "tree_dead", 3, [&](Rng& r, float w, float h, int c) { return bare(r, w, h, c, grey, 0.0f); });
  add(out, "tree_dead_snow", 3,
      [&](Rng& r, float w, float h, int c) { return bare(r, w, h, c, dark, 0.9f); });
  add(out, "tree_dead_birch", 3,
      [&](Rng& r, float w, float h, int c) { return bare(r, w, h, c, birch, 0.0f); });
  // Makers with an unnamed last argument ignore the trunk cells and take their trunk height from h
  // alone.
  add(out, "tree_palm", 3, [](Rng& r, float w, float h, int) { return palm(r, w, h); });
  add(out, "tree_acacia", 3,
      [&](Rng& r, float w, float h, int) { return acacia(r, w, h, {srgb(110, 84, 60)}); });
  add(out, "bamboo_stand", 3, [](Rng& r, float w, float h, int) { return bamboo(r, w, h); });
  add(out, "saguaro", 3, [](Rng& r, float w, float h, int) { return saguaro(r, w, h); });
  add(out, "tree_baobab", 2, [](Rng& r, float w, float h, int) { return baobab(r, w, h); });
  add(out, "tree_stone_pine", 3, [](Rng& r, float w, float h, int c) { return stone_pine(r, w, h, c); });
  add(out, "tree_clipped", 2, [](Rng& r, float w, float h, int c) { return clipped(r, w, h, c); });
}

}  // namespace floragen
