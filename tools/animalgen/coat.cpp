// The coat: every face of every box gets a rectangle of one small texture, and each texel is
// painted from the point of the body it shows, so that patches, stripes and masks run across
// the boxes as on the animal. The marks are laid out by noise seeded from the species key:
// the same key paints the same coat on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "game/worldgen/noise.h"
#include "tools/animalgen/roster.h"
#include "util/crc32.h"

namespace animalgen {

namespace {

// A texel of the body: the point it shows at rest, the face's outward normal, and where it
// lies in its box's own frame, in shares of the box's size (-0.5 to 0.5 along each axis).
struct Texel {
  // This borrows an element of the model's parts, so it holds only while that vector is not
  // resized.
  const Part* part;
  V3 p, n, local;
};

// The share t is not limited here. Callers pass a constant or a value they have clamped to 0 to 1,
// and a new caller must do the same.
Colour mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour scaled(Colour c, float f) { return {c.r * f, c.g * f, c.b * f}; }
// Floor instead of a cast keeps the result in 0 to 1 below zero as well: -0.25 gives 0.75. Stripes
// therefore keep their rhythm where a coordinate changes sign.
float frac(float v) { return v - std::floor(v); }

// Turns one texel into one colour. The plain colour of the part comes first, the pattern is laid
// over it, then hooves and head spots cover both, and grain goes on last. It keeps no state
// between texels, so they can be painted in whatever order suits the layout.
class Painter {
 public:
  // The noise and the lattice seed both come from the checksum of the key, so renaming a key moves
  // its marks. The floor of 0.05 on depth and trunk length keeps the division in flank() finite
  // when the measured lines coincide or are reversed.
  Painter(const Model& m, const Species& s)
      : _m(m),
        _s(s),
        _c(s.coat),
        _noise(util::crc32(s.key)),
        _seed(static_cast<std::int64_t>(util::crc32(s.key))),
        _depth(std::max(0.05f, m.lines.back - m.lines.belly)),
        _trunk(std::max(0.05f, m.lines.front - m.lines.rear)) {}

  // Order decides what wins. Hooves are set again after the pattern because a pattern may have
  // coloured the leg down to the ground, and where head spots overlap, the later one in the list
  // shows.
  Colour colour(const Texel& t) const {
    Colour c = pattern(t, base(t));
    if (hoof(t) && _s.plan == Plan::Quadruped) c = _c.feet;
    for (const Spot& sp : _m.spots)
      if ((t.part->role == Role::Head || t.part->role == Role::Muzzle || t.part->role == Role::Beak) &&
          length(t.p - sp.at) < sp.r)
        c = sp.colour;
    // A little unevenness, so that a flat face reads as fur or skin.
    const float grain =
        1.0f + 0.045f * static_cast<float>(_noise.noise3(t.p.x * 23.0, t.p.y * 23.0, t.p.z * 23.0));
    // The grain can lift a channel above 1. It is left so here, and paint_coat() clamps it when it
    // writes the texel.
    return scaled(c, grain);
  }

 private:
  float noise(V3 p, float freq, int octaves = 2) const {
    return static_cast<float>(_noise.fbm3(p.x, p.y, p.z, octaves, 2.0, 0.5, freq));
  }
  // Without a hair colour of its own, the species gets its body colour at 60 percent brightness.
  Colour hair() const { return _c.hair ? *_c.hair : scaled(_c.body, 0.6f); }
  // Besides shading the flank, this is the test by which several patterns leave the underside
  // unmarked. A face that looks down counts as low at whatever height it lies.
  bool low(const Texel& t) const {
    // The belly line wanders a little so it does not read as the box's edge.
    return t.n.y < -0.5f || t.p.y < _m.lines.belly + _depth * (0.1f + 0.05f * noise(t.p, 3.0f));
  }
  // The flank fades into the belly colour over the lower part of the trunk.
  Colour flank(const Texel& t) const {
    if (low(t)) return _c.belly;
    // Height as a share of the trunk's depth, 0 at the belly line and 1 at the back. The blend
    // starts at 0.1 and is complete at 0.35, so a texel at 0.225 is half belly and half body
    // colour.
    const float up = (t.p.y - _m.lines.belly) / _depth;
    return mix(_c.belly, _c.body, std::clamp((up - 0.1f) / 0.25f, 0.0f, 1.0f));
  }
  // Covers the front half of the trunk and whatever lies ahead of it, which is why base() asks it
  // for neck and head too: the shag runs on over the seams between those boxes.
  bool shaggy_front(const Texel& t) const {
    return _s.mane == Mane::Shag && _s.build == Build::Heavy && t.p.z > _m.lines.front - _trunk * 0.5f;
  }
  bool throat(const Texel& t) const { return t.part->role == Role::Neck && t.local.z > 0.25f; }
  bool hoof(const Texel& t) const { return t.part->role == Role::Leg && t.p.y < _m.lines.hoof; }
  // A foot counts at its full height, while a leg counts just below the knee line.
  bool lower_leg(const Texel& t) const {
    return (t.part->role == Role::Leg && t.p.y < _m.lines.knee) || t.part->role == Role::Foot;
  }
  float eye_distance(V3 p) const {
    return std::min(length(p - _m.lines.eyes[0]), length(p - _m.lines.eyes[1]));
  }

  // The colour a part has before its pattern. pattern() hands this colour back wherever it leaves
  // no mark, so a change here shows through in the gaps of the patterns as well.
  Colour base(const Texel& t) const {
    switch (t.part->role) {
      case Role::Body:
        // The chest patch lies on forward-looking faces and takes the middle 70 percent of the
        // box's width.
        if (_s.plan == Plan::Ape) return t.n.z > 0.5f && std::abs(t.local.x) < 0.35f ? _c.belly : _c.body;
        return shaggy_front(t) ? hair() : flank(t);
      case Role::Neck:
        return shaggy_front(t) ? hair() : throat(t) ? _c.belly : _c.body;
      case Role::Ear:
        return _s.plan == Plan::Ape && _c.hair ? *_c.hair : _c.body;
      case Role::Head:
        return shaggy_front(t) ? hair() : _c.body;
      case Role::Leg:
        return hoof(t) && _s.plan == Plan::Quadruped ? _c.feet : _c.body;
      case Role::Tail:
        // A tufted tail's end is hair.
        return _s.tail == Tail::Tuft && _s.plan == Plan::Quadruped && t.local.y > 0.3f ? hair() : _c.body;
      case Role::Hump:
        return t.part->role == Role::Hump && _s.mane == Mane::Shag ? hair() : _c.body;
      case Role::Wing:
        return scaled(_c.body, 0.86f);
      case Role::Muzzle:
      case Role::Beak:
        return _c.muzzle;
      case Role::Foot:
        return _c.feet;
      case Role::Horn:
        // Shares end at 0.5, so the darker tip is the last fifth of the horn.
        return t.local.y > 0.3f ? scaled(_c.horn, 0.75f) : _c.horn;
      case Role::Tusk:
        return _c.horn;
      case Role::Mane:
        return hair();
      case Role::Comb:
        return _c.mark;
    }
    return _c.body;
  }

  // Cells of a jittered lattice: the distances to the nearest and the second-nearest point.
  std::pair<float, float> cells(V3 p, float size, std::int64_t salt) const {
    // Floor gives points below zero a cell of their own: -0.3 of a cell falls in cell -1, where a
    // cast would put it in cell 0 and make that cell twice as wide.
    const int ix = static_cast<int>(std::floor(p.x / size)), iy = static_cast<int>(std::floor(p.y / size)),
              iz = static_cast<int>(std::floor(p.z / size));
    float d1 = 1e9f, d2 = 1e9f;
    // The nearest point often sits in a neighbouring cell, so the 27 cells around the texel are
    // searched. Looking in its own cell alone would cut the marks off along the lattice planes.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          // The hash depends on seed, cell and salt alone, so texels on different boxes find the
          // same points and a mark carries on across a seam. The callers use salts 1, 2 and 3 to
          // get unrelated lattices. Three bytes of the hash place the point along x, y and z
          // within its cell.
          const std::uint32_t h = qorvale::hash_coords(_seed, ix + dx, iy + dy, iz + dz, salt);
          const V3 at{(static_cast<float>(ix + dx) + static_cast<float>(h & 255u) / 255.0f) * size,
                      (static_cast<float>(iy + dy) + static_cast<float>((h >> 8) & 255u) / 255.0f) * size,
                      (static_cast<float>(iz + dz) + static_cast<float>((h >> 16) & 255u) / 255.0f) * size};
          const float d = length(p - at);
          // The old nearest distance moves down to second place before it is overwritten.
          // Reversing the two assignments would make both distances equal.
          if (d < d1) {
            d2 = d1;
            d1 = d;
          } else if (d < d2) {
            d2 = d;
          }
        }
    return {d1, d2};
  }

  // The parts that carry fur marks. Muzzle, beak, wing, foot, horn, tusk, mane and comb are left
  // out and keep their base colour in the patterns that ask this.
  bool coat_part(Role r) const {
    return r == Role::Body || r == Role::Neck || r == Role::Head || r == Role::Leg || r == Role::Tail ||
           r == Role::Hump || r == Role::Ear;
  }

  // Takes the base colour and returns either that or a mark. The tests mix two measures: t.p is
  // the place on the body, so marks made from it run on from box to box, while t.local is the
  // place within one box and turns with it.
  Colour pattern(const Texel& t, Colour c) const {
    const Role r = t.part->role;
    const float sc = _c.scale;
    switch (_c.pattern) {
      case Pattern::Plain:
        return c;
      case Pattern::Patches:
        if (!coat_part(r) || lower_leg(t) || (r == Role::Body && low(t))) return c;
        // A larger scale lowers the frequency and so widens the patches. Raising the threshold of
        // 0.08 would shrink them.
        return noise(t.p, 2.1f / sc) > 0.08f ? _c.mark : c;
      case Pattern::Stripes: {
        // A stripe is drawn where the fraction of the phase falls below a width, and the phase
        // grows by 1 for each period. At scale 1 a period is 0.2, of which a duty of 0.46 darkens
        // 0.092.
        const float period = 0.2f * sc;
        const bool tiger = _s.build == Build::Cat;
        const float duty = tiger ? 0.3f : 0.46f;
        float phase = 0;
        switch (r) {
          case Role::Body:
          case Role::Hump:
            // Tigers are white beneath; a zebra's stripes run down to the belly.
            if (low(t) && tiger) return c;
            // The last term slants the stripes of builds other than Cat. At 0.2 below the back,
            // with a period of 0.2, it takes 0.12 off the phase, which moves the stripe 0.024
            // forward.
            phase = t.p.z / period + 0.3f * noise(t.p, 1.4f) +
                    (tiger ? 0.0f : 0.12f * (t.p.y - _m.lines.back) / period);
            break;
          case Role::Neck:
          case Role::Mane:
            if (tiger && throat(t)) return c;
            // Multiplying the share by the box's height gives a length again, so long and short
            // necks get the same stripe spacing, and the bands tilt with the box.
            phase = t.local.y * t.part->size.y / (period * 0.8f) + 0.2f * noise(t.p, 2.0f);
            break;
          case Role::Head:
            // Height and depth are added, so the bands cross the head at a slant.
            phase = (t.p.y * 1.3f + t.local.z * t.part->size.z) / (period * 0.6f);
            if (tiger && t.local.y < -0.1f) return c;
            break;
          case Role::Leg:
            if (tiger && t.p.y < _m.lines.knee) return c;
            // Taken from the height above ground and not from the box, so the rings stay roughly
            // level on a leg that is set at an angle.
            phase = t.p.y / (period * 0.7f) + 0.15f * noise(t.p, 2.0f);
            break;
          case Role::Tail:
            phase = t.local.y * t.part->size.y / (period * 0.6f);
            break;
          default:
            return c;
        }
        // Noise makes a cat's stripes swell and thin out. With noise at 0 the width is 0.21 of a
        // period, at 0.5 it is 0.3.
        const float width = duty * (tiger ? 0.7f + 0.6f * noise(t.p, 3.0f, 1) : 1.0f);
        return frac(phase) < width ? _c.mark : c;
      }
      case Pattern::Giraffe: {
        if (!coat_part(r) || r == Role::Ear || t.p.y < _m.lines.knee * 0.9f) return c;
        const float size = (r == Role::Head ? 0.12f : 0.3f) * sc;
        const auto [d1, d2] = cells(t.p, size, 1);
        // Near the border between two cells both distances are almost equal, and there the base
        // colour shows as a pale seam. With cells of 0.3 the seam is where they differ by less
        // than 0.048.
        return d2 - d1 < size * 0.16f ? c : _c.mark;
      }
      case Pattern::Panda: {
        const Colour& black = _c.mark;
        if (r == Role::Leg || r == Role::Ear || r == Role::Foot) return black;
        if (r == Role::Head || r == Role::Muzzle) {
          // Drooping eye patches, a little below and behind the eyes.
          const V3 droop{0, -_m.lines.eye_r * 0.6f, -_m.lines.eye_r * 0.4f};
          const float d =
              std::min(length(t.p - (_m.lines.eyes[0] + droop)), length(t.p - (_m.lines.eyes[1] + droop)));
          // The distance is to the shifted centres, which is why eye_distance() is not used here.
          return d < _m.lines.eye_r * 2.3f ? black : c;
        }
        if (r == Role::Body) {
          // Distance back from the front of the trunk. On a trunk of length 1 the shoulder band
          // lies from 0.12 to 0.42 behind the front. The two low areas, ahead of 0.5 and behind
          // 0.72, carry the black of the legs up into the body.
          const float from_front = _m.lines.front - t.p.z;
          const bool band = from_front > _trunk * 0.12f && from_front < _trunk * 0.42f;
          const bool fore = from_front < _trunk * 0.5f && t.p.y < _m.lines.belly + _depth * 0.35f;
          const bool hind = from_front > _trunk * 0.72f && t.p.y < _m.lines.belly + _depth * 0.35f;
          return band || fore || hind ? black : c;
        }
        return c;
      }
      case Pattern::Raccoon: {
        if (r == Role::Head || r == Role::Muzzle) {
          // The height of the first eye stands for both. The level band is limited to the head
          // box, while the round patches about the eyes may spill onto the muzzle.
          const float dy = std::abs(t.p.y - _m.lines.eyes[0].y);
          const bool band = dy < _m.lines.eye_r * 1.3f && t.local.z > -0.1f && r == Role::Head;
          return band || eye_distance(t.p) < _m.lines.eye_r * 2.0f ? _c.mark : c;
        }
        // The box's length spans four periods, so there are about four rings. The second test
        // keeps the tip dark wherever the last ring happens to end.
        if (r == Role::Tail) return frac(t.local.y * 4.0f + 0.5f) < 0.45f || t.local.y > 0.38f ? _c.mark : c;
        if (r == Role::Body && t.p.y > _m.lines.back - _depth * 0.25f) return scaled(c, 0.82f);
        return lower_leg(t) ? _c.feet : c;
      }
      case Pattern::Saddle: {
        const Colour saddle = mix(_c.body, _c.mark, 0.65f);
        if ((r == Role::Body || r == Role::Hump) &&
            t.p.y > _m.lines.back - _depth * (0.35f + 0.1f * noise(t.p, 3.0f)))
          return saddle;
        // Forward is +z, so this is the rear of the neck. The same reading makes a normal with
        // negative z the back of an ear.
        if (r == Role::Neck && t.local.z < -0.2f) return saddle;
        if (r == Role::Tail) return t.local.y > 0.3f ? _c.mark : saddle;
        if (r == Role::Ear && t.n.z < -0.3f) return _c.mark;
        if (r == Role::Leg && t.p.y < _m.lines.knee * 1.3f) return _c.feet;
        return c;
      }
      case Pattern::Tabby: {
        if (r == Role::Tail) return frac(t.local.y * 5.0f) < 0.35f || t.local.y > 0.4f ? _c.mark : c;
        if (r == Role::Body && !low(t)) {
          // The spacing follows the animal's length, which keeps the number of stripes about the
          // same: 0.045 at length 0.55 and 0.09 at length 1.1.
          const float phase = t.p.z / (0.045f * _s.length / 0.55f) + 0.5f * noise(t.p, 9.0f);
          return frac(phase) < 0.32f ? _c.mark : c;
        }
        if (r == Role::Head && t.n.y > 0.5f)
          return frac(t.p.x / (0.03f * _s.length / 0.55f)) < 0.3f ? _c.mark : c;
        if (r == Role::Leg && !lower_leg(t))
          return frac(t.p.y / (0.04f * _s.length / 0.55f)) < 0.3f ? _c.mark : c;
        return lower_leg(t) ? _c.feet : c;
      }
      case Pattern::Fawn: {
        if (r != Role::Body || t.p.y < _m.lines.belly + _depth * 0.45f) return c;
        const auto [d1, d2] = cells(t.p, 0.075f, 2);
        (void)d2;
        // The distance to the nearest lattice point makes round dots. Their radius of 0.032 and
        // the cell of 0.075 are fixed, so the dots do not grow with the animal.
        return d1 < 0.032f ? _c.mark : c;
      }
      case Pattern::Dorsal: {
        // A line along the spine, one fifth of the box's width, on faces that look up. The next
        // test adds a bar across the shoulders, a twentieth of the trunk wide, reaching down 35
        // percent of its depth.
        if ((r == Role::Body || r == Role::Hump) && t.n.y > 0.5f && std::abs(t.local.x) < 0.1f)
          return _c.mark;
        if (r == Role::Body && t.p.y > _m.lines.back - _depth * 0.35f &&
            std::abs(_m.lines.front - _trunk * 0.12f - t.p.z) < _trunk * 0.025f)
          return _c.mark;
        if (r == Role::Ear && t.local.y > 0.28f) return _c.mark;
        if (r == Role::Head && eye_distance(t.p) < _m.lines.eye_r * 1.9f) return _c.belly;
        return c;
      }
      case Pattern::Socks: {
        if (r == Role::Leg && t.p.y < _m.lines.knee) return _c.mark;
        if (r == Role::Ear && t.n.z < -0.3f) return _c.mark;
        // Needs the optional extra colour. Without it the tail falls through to its base colour.
        if (r == Role::Tail && t.local.y > 0.25f && _c.extra) return *_c.extra;
        if (r == Role::Muzzle && _c.extra && t.local.y < -0.1f) return _c.belly;
        return c;
      }
      case Pattern::Wool: {
        // On a leg the wool ends 35 percent of the way from belly to knee: with the belly at 0.5
        // and the knee at 0.3 it stops at 0.43.
        const bool fleece =
            r == Role::Body || r == Role::Hump || r == Role::Neck || r == Role::Mane || r == Role::Tail ||
            (r == Role::Leg && t.p.y > _m.lines.belly - (_m.lines.belly - _m.lines.knee) * 0.35f);
        if (!fleece) return r == Role::Head || r == Role::Ear || r == Role::Leg ? _c.muzzle : c;
        const float curl = noise(t.p, 14.0f, 2);
        // Zero noise gives an even mix, and about 0.31 either way reaches pure body or pure mark
        // colour.
        return mix(_c.body, _c.mark, std::clamp(0.5f + 1.6f * curl, 0.0f, 1.0f));
      }
      case Pattern::Silverback:
        if (r == Role::Body && t.n.z < 0.5f && t.p.y > _m.lines.belly + _depth * 0.25f) return _c.mark;
        return c;
      case Pattern::Scutes: {
        if (r == Role::Muzzle && std::abs(t.n.x) > 0.7f && t.local.y < -0.3f)
          return frac(t.local.z * 9.0f) < 0.4f ? WHITE_TOOTH : c;
        if ((r == Role::Body || r == Role::Tail || r == Role::Head) && !low(t) && t.n.y > -0.2f) {
          // Seams repeat every seventh of a unit along the body and every eighth across it,
          // measured on the body so that they line up from trunk to tail.
          const bool seam = frac(t.p.z * 7.0f) < 0.18f || frac(t.p.x * 8.0f + 0.5f) < 0.16f;
          return seam ? _c.mark : c;
        }
        return c;
      }
      case Pattern::Spotted: {
        if (!coat_part(r) || (r == Role::Body && low(t)) || lower_leg(t)) return c;
        // Spots shrink with the animal down to length 0.8, after which the floor of 0.5 holds
        // them. At scale 1, length 1.6 gives cells of 0.13 and a spot radius of about 0.036.
        const float size = 0.13f * sc * std::max(0.5f, _s.length / 1.6f);
        const auto [d1, d2] = cells(t.p, size, 3);
        (void)d2;
        return d1 < size * 0.28f ? _c.mark : c;
      }
      case Pattern::Penguin: {
        if (r == Role::Body) {
          const bool front = t.n.z > 0.7f ||
                             (std::abs(t.n.x) > 0.7f && t.local.z > 0.15f && t.local.y < 0.3f) ||
                             t.n.y < -0.7f;
          // The values of the mark colour itself select the yellow breast. It blends in from 0.32
          // of the box's height and is held at 0.7 from about 0.44 up, so some belly colour
          // remains at the top.
          if (!front) return c;
          // The emperor's yellow runs from the cheeks into the top of the breast.
          if (t.n.z > 0.7f && t.local.y > 0.32f && _c.mark.r > 0.9f && _c.mark.b < 0.5f)
            return mix(_c.belly, _c.mark, std::clamp((t.local.y - 0.32f) * 6.0f, 0.0f, 0.7f));
          return _c.belly;
        }
        if (r == Role::Head) {
          // The mark colour also chooses between three heads, so retinting it past red 0.9 or blue
          // 0.5 changes which areas are painted and not just their shade.
          const Colour head = hair();
          const bool cheek = std::abs(t.n.x) > 0.7f && t.local.y < 0.05f && t.local.z < 0.2f;
          const bool face = t.n.z > 0.7f && t.local.y < 0.25f;
          if (_c.mark.r > 0.9f && _c.mark.b < 0.5f) return cheek ? _c.mark : head;  // a gold ear patch
          if (_c.mark.r > 0.9f) return cheek || face ? _c.mark : head;              // a chick's white face
          return head;
        }
        return c;
      }
      case Pattern::Mallard: {
        if (r == Role::Head || r == Role::Neck) return _c.mark;
        if (r == Role::Body && t.p.z > _m.lines.front - _trunk * 0.25f && !low(t) && _c.extra) {
          // The white ring must be tested before the breast colour, because it lies inside the
          // breast area.
          if (t.p.z > _m.lines.front - _trunk * 0.05f && t.p.y > _m.lines.back - _depth * 0.2f)
            return WHITE_TOOTH;
          return *_c.extra;
        }
        if (r == Role::Wing && t.local.z > -0.05f && t.local.z < 0.15f && t.local.y < 0.0f) return SPECULUM;
        if (r == Role::Tail) return scaled(_c.body, 0.45f);
        return c;
      }
      case Pattern::Pigeon: {
        if ((r == Role::Head && t.local.y < -0.2f) || r == Role::Neck) return _c.extra ? *_c.extra : c;
        if (r == Role::Wing) {
          const float z = t.local.z;
          // Two bars across the wing, each a tenth of its length, with a paler rear edge tested
          // after them.
          if ((z > -0.3f && z < -0.2f) || (z > -0.05f && z < 0.05f)) return _c.mark;
          if (z < -0.42f) return scaled(_c.mark, 1.1f);
        }
        if (r == Role::Tail && t.local.z < -0.25f) return _c.mark;
        return c;
      }
    }
    return c;
  }

  static constexpr Colour WHITE_TOOTH{0.95f, 0.94f, 0.9f};
  static constexpr Colour SPECULUM{0.2f, 0.3f, 0.72f};

  // The references borrow the arguments of the constructor, so a painter must not outlive them.
  // Painting into m.coat while it exists does not disturb it, since it reads just the lines and
  // spots of the model.
  const Model& _m;
  const Species& _s;
  const Coat& _c;
  qorvale::Noise _noise;
  std::int64_t _seed;
  float _depth, _trunk;
};

// Filtering at the edge of a face blends in the texels beside it. The gutter makes those show the
// same face and not its neighbour in the texture.
constexpr int GUTTER = 1;  // texels around each face's rectangle, painted past its edges

// The two sizes leave out the gutter, but x and y are the outer corner with the gutter included.
// Code that turns a rectangle into texels has to add GUTTER to the corner.
struct Rect {
  int part, face;
  int w, h;  // inside the gutter
  int x = 0, y = 0;
};

// Shelf packing, tallest first; false when the rectangles do not fit.
bool pack(std::vector<Rect>& rects, int size) {
  std::vector<size_t> order(rects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices leaves the rectangles in their own order, and the stable sort settles equal
  // heights the same way on each run, which the repeatable layout relies on.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rects[a].h > rects[b].h; });
  int x = 0, y = 0, shelf = 0;
  for (const size_t i : order) {
    Rect& r = rects[i];
    const int w = r.w + 2 * GUTTER, h = r.h + 2 * GUTTER;
    if (w > size) return false;
    // The row is full, so a new shelf starts below its tallest member. In a texture of 64, a
    // rectangle 20 wide at x 50 would end at 70 and moves down.
    if (x + w > size) {
      x = 0;
      y += shelf;
      shelf = 0;
    }
    if (y + h > size) return false;
    r.x = x;
    r.y = y;
    x += w;
    shelf = std::max(shelf, h);
  }
  return true;
}

// Corners 0 to 3 stand for (0,0), (1,0), (1,1) and (0,1). Shares outside 0 to 1 extend the face
// past its edges, which is how gutter texels get a point.
V3 bilinear(const std::array<V3, 4>& q, float s, float t) {
  return q[0] * ((1 - s) * (1 - t)) + q[1] * (s * (1 - t)) + q[2] * (s * t) + q[3] * ((1 - s) * t);
}

}  // namespace

// Needs the parts, lines, spots and buried flags in place, and fills m.coat and m.uvs, which
// glb_of() then reads. It measures the faces, finds a texture size and density that hold them,
// then paints rectangle by rectangle.
void paint_coat(Model& m, const Species& s) {
  const auto& faces = box_faces();
  struct Face {
    std::array<V3, 4> q, local;
    V3 n;
  };
  std::vector<std::array<Face, 6>> all(m.parts.size());
  float area = 0;
  for (size_t i = 0; i < m.parts.size(); ++i) {
    const Part& p = m.parts[i];
    const auto corners = p.corners();
    for (int f = 0; f < 6; ++f) {
      Face& face = all[i][static_cast<size_t>(f)];
      for (int k = 0; k < 4; ++k) {
        // The bits of a corner's index give its side: bit 0 for x, bit 1 for y, bit 2 for z.
        // Corner 5 is (0.5, -0.5, 0.5). This must agree with the order in which corners() lists
        // them.
        const int c = faces[static_cast<size_t>(f)][static_cast<size_t>(k)];
        face.q[static_cast<size_t>(k)] = corners[static_cast<size_t>(c)];
        face.local[static_cast<size_t>(k)] = {c & 1 ? 0.5f : -0.5f, c & 2 ? 0.5f : -0.5f,
                                              c & 4 ? 0.5f : -0.5f};
      }
      // The cross product of the diagonals gives a normal for tapered faces too, and the floor on
      // the length avoids a division by zero on a face without area.
      const V3 n = cross(face.q[2] - face.q[0], face.q[3] - face.q[1]);
      face.n = n * (1.0f / std::max(1e-9f, length(n)));
      if (m.buried[i][static_cast<size_t>(f)]) continue;
      area += std::max(length(face.q[1] - face.q[0]), length(face.q[2] - face.q[3])) *
              std::max(length(face.q[3] - face.q[0]), length(face.q[2] - face.q[1]));
    }
  }
  // The smallest texture that gives the coat about 30 texels a metre, then the densest layout
  // that fits in it.
  int size = 64;
  while (size < 256 && std::sqrt(0.5f * static_cast<float>(size * size) / area) < 30.0f) size *= 2;
  // Starts from 60 percent of the texture filled, which is tighter than the size was chosen for,
  // and lets the loop below back off. With an area of 2 the size stays 64 and the first density is
  // about 35.
  float density = std::min(400.0f, std::sqrt(0.6f * static_cast<float>(size * size) / area));
  std::vector<Rect> rects;
  for (int attempt = 0;; ++attempt) {
    rects.clear();
    for (size_t i = 0; i < all.size(); ++i)
      for (int f = 0; f < 6; ++f) {
        if (m.buried[i][static_cast<size_t>(f)]) continue;
        const Face& face = all[i][static_cast<size_t>(f)];
        const float eu = std::max(length(face.q[1] - face.q[0]), length(face.q[2] - face.q[3]));
        const float ev = std::max(length(face.q[3] - face.q[0]), length(face.q[2] - face.q[1]));
        // The longer of two opposite edges sets the size, so a tapered face is not undersampled at
        // its wide end. Even a sliver gets one texel, and the upper limit keeps a rectangle with
        // its gutter narrower than the texture.
        rects.push_back({static_cast<int>(i), f,
                         std::clamp(static_cast<int>(std::lround(eu * density)), 1, size / 2),
                         std::clamp(static_cast<int>(std::lround(ev * density)), 1, size / 2)});
      }
    if (pack(rects, size)) break;
    if (attempt > 60) throw std::runtime_error(m.stem + ": its coat does not fit a texture");
    // Sizes are rounded again at the new density, so the list is rebuilt on the next pass. After
    // 61 such steps the density is down to about 2 percent of its start.
    density *= 0.94f;
  }

  const Painter painter(m, s);
  m.coat = util::Image(size, size, 3);
  // Buried faces get no rectangle and keep this default entry. add_box() skips them by the same
  // flags.
  m.uvs.assign(m.parts.size(), {});
  for (const Rect& r : rects) {
    const Face& face = all[static_cast<size_t>(r.part)][static_cast<size_t>(r.face)];
    const Part& part = m.parts[static_cast<size_t>(r.part)];
    for (int py = r.y; py < r.y + r.h + 2 * GUTTER; ++py)
      for (int px = r.x; px < r.x + r.w + 2 * GUTTER; ++px) {
        // The half aims at the centre of the texel. With a width of 8, the gutter texel lies at
        // -0.0625 and the first one inside at 0.0625.
        const float u = (static_cast<float>(px - r.x - GUTTER) + 0.5f) / static_cast<float>(r.w);
        const float v = (static_cast<float>(py - r.y - GUTTER) + 0.5f) / static_cast<float>(r.h);
        const Colour c = painter.colour({&part, bilinear(face.q, u, v), face.n, bilinear(face.local, u, v)});
        const float rgb[3] = {c.r, c.g, c.b};
        for (int ch = 0; ch < 3; ++ch)
          m.coat.set(px, py, ch,
                     static_cast<std::uint32_t>(std::lround(std::clamp(rgb[ch], 0.0f, 1.0f) * 255.0f)));
      }
    // glTF reads v from the image's top row down.
    const float x0 = static_cast<float>(r.x + GUTTER) / static_cast<float>(size);
    // Texture coordinates leave the gutter out. With r.x 10, a width of 8 and a size of 64 they
    // run from 11/64 to 19/64.
    const float x1 = static_cast<float>(r.x + GUTTER + r.w) / static_cast<float>(size);
    const float y0 = static_cast<float>(r.y + GUTTER) / static_cast<float>(size);
    const float y1 = static_cast<float>(r.y + GUTTER + r.h) / static_cast<float>(size);
    // The corners go in the same order as face.q, so that the texel painted for a point is the one
    // shown there.
    m.uvs[static_cast<size_t>(r.part)][static_cast<size_t>(r.face)] = {
        {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  }
}

}  // namespace animalgen
