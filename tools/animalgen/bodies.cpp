// The body plans and the species built from them. Each plan places its joints and boxes from
// a species' size, build and parts, and makes the clips: Idle, Walk and Run paced to the
// species' walk speed (Run at three times it), Swim and Fly where the species does so, and
// two flavour clips, one of them eating.
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/living/animal_data.h"
#include "tools/animalgen/roster.h"

namespace animalgen {

// Builds a unit quaternion stored as x, y, z, w, from the sine and cosine of half the angle. The
// axis must have length 1, since rotate() never normalises and a longer axis would stretch what it
// turns.
Quat axis_angle(V3 axis, float radians) {
  const float s = std::sin(radians / 2);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians / 2)};
}

// The Hamilton product with the scalar part at index 3. Order matters: a * b applies b first and
// then a, which is why a frame's own turn is always the left factor and a local turn the right
// one.
Quat operator*(const Quat& a, const Quat& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Turns v without building a matrix, for unit quaternions only. A quarter turn about X has q =
// (0.707, 0, 0, 0.707); for v = (0, 1, 0) it gives t = (0, 0, 1.414) and the result (0, 0, 1), so
// a positive turn about X takes +Y toward +Z, and +Z toward -Y.
V3 rotate(const Quat& q, V3 v) {
  const V3 u{q[0], q[1], q[2]};
  const V3 t = cross(u, v) * 2.0f;
  return v + t * q[3] + cross(u, t);
}

// Gives the eight corners in model space. Bits 0, 1 and 2 of the corner's index choose the plus
// side of x, y and z, so corner 0 is the all-minus corner and corner 5 is plus in x and z.
// box_faces() relies on this numbering.
std::array<V3, 8> Part::corners() const {
  std::array<V3, 8> out;
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  for (int k = 0; k < 8; ++k) {
    std::array<float, 3> c{k & 1 ? size.x / 2 : -size.x / 2, k & 2 ? size.y / 2 : -size.y / 2,
                           k & 4 ? size.z / 2 : -size.z / 2};
    // The taper touches just the four corners at the plus end of `axis`, and is applied before the
    // turn, so it follows the box's own axes. A factor above 1 flares that end instead of
    // narrowing it.
    if (k & (1 << axis)) {
      c[static_cast<size_t>(u)] *= tip_u;
      c[static_cast<size_t>(v)] *= tip_v;
    }
    out[static_cast<size_t>(k)] = centre + rotate(turn, {c[0], c[1], c[2]});
  }
  return out;
}

// Lists the corners of each face in the order +x, -x, +y, -y, +z, -z, anticlockwise seen from
// outside. Face 0 comes out as corners 1, 3, 7, 5 and face 1 as 4, 6, 2, 0. The table is built
// once, on the first call, and inside() needs this winding for its normals to point outward.
const std::array<std::array<int, 4>, 6>& box_faces() {
  static const auto faces = [] {
    std::array<std::array<int, 4>, 6> out{};
    for (int f = 0; f < 6; ++f) {
      const int a = f / 2, u = (a + 1) % 3, v = (a + 2) % 3;
      const bool plus = f % 2 == 0;
      // (u, v, a) is a right-handed cycle: this round faces +a; reversed it faces -a.
      const int us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
      for (int k = 0; k < 4; ++k) {
        const int i = plus ? k : 3 - k;
        out[static_cast<size_t>(f)][static_cast<size_t>(k)] =
            (plus ? 1 << a : 0) | (us[i] ? 1 << u : 0) | (vs[i] ? 1 << v : 0);
      }
    }
    return out;
  }();
  return faces;
}

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Model axes: +Y is up from the ground at 0, +Z runs toward the nose, and +X is the side whose
// joints end in L.
const V3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

// Triangles a model of each plan may have: herds draw dozens of animals at once, and a herd of
// the heaviest costs what one of the plain boxes cost before the coats and parts came.
int triangle_budget(Plan p) {
  switch (p) {
    case Plan::Quadruped:
      // A whole box costs 12 triangles, so 204 pays for 17 boxes. A plan can place more than that,
      // because build_body() doesn't count the faces that bury_hidden_faces() marks.
      return 204;
    case Plan::Bird:
    case Plan::Ape:
      return 144;
    case Plan::Reptile:
      return 168;
    case Plan::Penguin:
    case Plan::Seal:
      return 96;
  }
  return 0;
}

// A place and orientation that parts are laid out in.
struct Frame {
  V3 origin;
  Quat q = NO_TURN;
  // Takes a point in the frame's own axes to model space.
  V3 at(V3 local) const { return origin + rotate(q, local); }
  // The step is measured along the frame's turned axes, so `moved` then `turned` differs from
  // `turned` then `moved`: the first pivots about the new place, the second slides along the new
  // direction.
  Frame moved(V3 local) const { return {at(local), q}; }
  Frame turned(const Quat& r) const { return {origin, q * r}; }  // r about the frame's own axes
};

// Turns the frame's +Y toward a direction in the y-z plane, `rise` radians above +Z.
Quat rising(float rise) { return axis_angle(X, PI / 2 - rise); }

// Scale factors for the plus end of a box along `axis`. `u` goes to the next axis in the x, y, z
// cycle and `v` to the one after, so {1, a, b} scales z by a and x by b, while {2, a, b} scales x
// by a and y by b. The defaults leave the box straight.
struct Taper {
  int axis = 1;
  float u = 1, v = 1;
};

// Appends joints, boxes, spots and clips to one model, in call order. It keeps a reference, so the
// model must outlive it.
class Builder {
 public:
  explicit Builder(Model& m) : _m(m) {}
  // Returns the joint's index, which later calls use as a parent, as a box's owner or as a clip
  // channel. Parents therefore have to be made first; the root passes -1. Positions are in model
  // space, not relative to the parent, and the key prefix goes on here, so callers pass the bare
  // name.
  int joint(const std::string& name, int parent, V3 pos) {
    _m.joints.push_back({_m.key + "_" + name, parent, pos});
    return static_cast<int>(_m.joints.size()) - 1;
  }
  void box(int joint, Role role, const Frame& f, V3 centre, V3 size, Taper t = {},
           const Quat& turn = NO_TURN) {
    // The centre is placed through the frame before it is stored, and `turn` acts inside the frame
    // about the box's own centre, so it changes the box's orientation without moving it.
    _m.parts.push_back({joint, role, f.at(centre), size, t.axis, t.u, t.v, f.q * turn});
  }
  // A box along the model's own axes.
  void aligned(int joint, Role role, V3 centre, V3 size, Taper t = {}) {
    box(joint, role, Frame{}, centre, size, t);
  }
  void spot(V3 at, float r, Colour c) { _m.spots.push_back({at, r, c}); }
  // A clip whose every key comes from `pose(phase)`, phase running 0..1 over the duration.
  void clip(const std::string& role, float duration, const std::vector<std::pair<int, bool>>& channels,
            const std::function<std::vector<std::array<float, 4>>(float phase)>& pose, int keys = 9) {
    // `keys` must be at least 2, because the phase divides by keys - 1. Nine keys sample every
    // eighth of the cycle, which catches the peaks of the sin(4 PI p) bob in gait_clips(); five
    // would land on its zeros alone and lose the bob.
    Clip c{_m.key + "_" + role, duration, keys, {}};
    for (const auto& [j, translation] : channels) c.tracks.push_back({j, translation, {}});
    for (int k = 0; k < keys; ++k) {
      const float phase = static_cast<float>(k) / static_cast<float>(keys - 1);
      // The last key reuses phase 0, so the clip ends on exactly the values it began with and
      // loops without a jump. A pose function must therefore be periodic: any end pose of its own
      // would be ignored.
      const auto values = pose(k == keys - 1 ? 0.0f : phase);
      // Values are matched to channels by position and the length isn't checked, so `pose` must
      // return one entry per channel in the same order. An entry is a quaternion for a rotation
      // channel, or x, y, z and a spare for a translation.
      for (size_t t = 0; t < c.tracks.size(); ++t) c.tracks[t].values.push_back(values[t]);
    }
    _m.clips.push_back(std::move(c));
  }
  Model& model() { return _m; }

 private:
  Model& _m;
};

// Legs: the joints of the limbs that step, each with its phase offset in the gait cycle.
struct Gait {
  std::vector<std::pair<int, float>> legs;
  // Joint indexes, -1 until a plan sets them. The clip makers write `body` and `head` straight
  // into tracks, so both must be set before those are called.
  int body = -1, head = -1, tail = -1;
  // Length from pivot to ground, used for the stride. A plan may give more than the drawn leg's
  // length, which lengthens the period.
  float leg_length = 0.5f;
  float swing = 0.35f;  // radians either way at a walk
};

// Walk and Run paced to the walk speed: a foot sweeps 2 L sin(swing) during its half-cycle
// stance, so a cycle of 4 L sin(swing) / v keeps the feet planted on the ground.
void gait_clips(Builder& b, const Gait& g, double walk_speed) {
  // Run is three times as fast but swings 1.5 times as far, so its period falls to roughly half,
  // not a third. With leg 0.5, swing 0.35 and speed 1, Walk takes 4 * 0.5 * 0.343 = 0.69 s and Run
  // 2 * 0.501 / 3 = 0.33 s. The speed must be above zero, since the period divides by it.
  for (const auto& [role, mult, swing_mult] : {std::tuple{"Walk", 1.0, 1.0f}, std::tuple{"Run", 3.0, 1.5f}}) {
    const float swing = g.swing * swing_mult;
    const float v = static_cast<float>(walk_speed * mult);
    const float period = 4.0f * g.leg_length * std::sin(swing) / v;
    std::vector<std::pair<int, bool>> ch;
    for (const auto& leg : g.legs) ch.emplace_back(leg.first, false);
    // The body is the last channel here and the last value pushed in the pose; the two must stay
    // in step.
    ch.emplace_back(g.body, true);
    const float bob = g.leg_length * (mult > 1.0 ? 0.08f : 0.03f);
    b.clip(role, period, ch, [&](float p) {
      std::vector<std::array<float, 4>> out;
      for (const auto& leg : g.legs)
        out.push_back(axis_angle(X, swing * std::sin(2 * PI * (p + leg.second))));
      // Twice the leg frequency, so the body rises once for each half-cycle step. The value swings
      // round zero and is not the joint's height.
      out.push_back({0, bob * std::sin(4 * PI * p), 0, 0});
      return out;
    });
  }
}

void idle_and_flavour(Builder& b, const Gait& g, bool eats_low) {
  // Body and head sway in phase, and the head hangs below the body in the joint tree, so the turns
  // add up: at most 0.03 + 0.06 = 0.09 radians at the head.
  b.clip("Idle", 2.4f, {{g.body, false}, {g.head, false}}, [&](float p) {
    return std::vector<std::array<float, 4>>{axis_angle(X, 0.03f * std::sin(2 * PI * p)),
                                             axis_angle(X, 0.06f * std::sin(2 * PI * p))};
  });
  // Eating bows the head to the ground and back; looking turns it to either side.
  const float bow = eats_low ? 0.9f : 0.5f;
  // The squared sine starts and ends at zero with no speed, so the head eases out and back. Its
  // peak is at 1.5 s, where a low eater is bowed by 0.9 radians, about 52 degrees. A positive turn
  // about X brings the nose down.
  b.clip("Eat", 3.0f, {{g.head, false}}, [&](float p) {
    return std::vector<std::array<float, 4>>{axis_angle(X, bow * std::sin(PI * p) * std::sin(PI * p))};
  });
  b.clip("Look", 4.0f, {{g.head, false}}, [&](float p) {
    // A full sine: 0.6 radians toward +X at 1 s, straight at 2 s, and the same toward -X at 3 s.
    return std::vector<std::array<float, 4>>{axis_angle(Y, 0.6f * std::sin(2 * PI * p))};
  });
}

// Reuses the gait's limbs and phase offsets for paddling, so whatever a plan added to `legs`,
// flippers and tails included, also moves here. The body channel is a rotation, a slight roll
// about Z, where the gait clips use a translation. The 1.6 s length does not depend on speed.
void swim_clip(Builder& b, const Gait& g) {
  std::vector<std::pair<int, bool>> ch;
  for (const auto& leg : g.legs) ch.emplace_back(leg.first, false);
  ch.emplace_back(g.body, false);
  b.clip("Swim", 1.6f, ch, [&](float p) {
    std::vector<std::array<float, 4>> out;
    for (const auto& leg : g.legs) out.push_back(axis_angle(X, 0.5f * std::sin(2 * PI * (p + leg.second))));
    out.push_back(axis_angle(Z, 0.06f * std::sin(2 * PI * p)));
    return out;
  });
}

// Proportions of a quadruped build, as shares of the species' length L or height H.
struct BuildShape {
  float leg;     // leg length / H, unless the species sets its own
  float width;   // trunk width / L
  float trunk;   // trunk length / L
  float leg_w;   // leg thickness / trunk width
  float neck_w;  // neck thickness / trunk width
  float head;    // head size / trunk width
  float tuck;    // how far the belly rises toward the hind legs, as a share of the trunk depth
};
// Because the shares chain, a change of width also alters legs, neck and head. A Heavy animal of
// length 2 gets a trunk 0.62 wide and 1.24 long, and legs 0.62 * 0.3 = 0.186 thick before any wool
// or minimum.
BuildShape shape_of(Build b) {
  switch (b) {
    case Build::Heavy:
      return {0.45f, 0.31f, 0.62f, 0.3f, 0.72f, 0.92f, 0.05f};
    case Build::Slender:
      return {0.58f, 0.22f, 0.56f, 0.21f, 0.52f, 0.72f, 0.22f};
    case Build::Small:
      return {0.5f, 0.25f, 0.56f, 0.24f, 0.55f, 0.98f, 0.2f};
    case Build::Cat:
      return {0.5f, 0.22f, 0.6f, 0.27f, 0.6f, 0.88f, 0.15f};
  }
  return {};
}

// Head measurements that quadruped() hands to ears() and horns(). The floats have no initial
// values, so all of them must be filled in first, and the snout fields can be known only after the
// muzzle has been sized.
struct Head {
  Frame f;            // at the head joint, +Z toward the nose
  float hs;           // head size
  float cw, ch, cl;   // cranium width, height and length
  V3 cranium;         // its centre in the head frame
  float snout_front;  // z of the snout's tip in the head frame
  float snout_top;    // y of the snout's top at its tip
};

// Places one ear on each side from the cranium's size, so ears follow the head's scale and dip.
// Each kind sets its box off from a root point near the crown, and None leaves on the first pass.
void ears(Builder& b, int head, const Head& h, Ears kind) {
  for (const float side : {1.0f, -1.0f}) {
    const V3 base{side * h.cw * 0.36f, h.cranium.y + h.ch * 0.5f, h.cranium.z - h.cl * 0.18f};
    const Frame at = h.f.moved(base);
    switch (kind) {
      case Ears::None:
        return;
      case Ears::Pointed:
        // Turning by -side about Z leans the tip outward on either side. The box is 0.34 high with
        // its centre at 0.15, so its foot sinks 0.02 head sizes below the root and no gap shows.
        b.box(head, Role::Ear, at.turned(axis_angle(Z, -side * 0.25f)), {0, h.hs * 0.15f, 0},
              {h.hs * 0.26f, h.hs * 0.34f, h.hs * 0.1f}, {1, 0.22f, 0.55f});
        break;
      case Ears::Round:
        b.box(head, Role::Ear, at, {0, h.hs * 0.06f, 0}, {h.hs * 0.26f, h.hs * 0.22f, h.hs * 0.1f},
              {1, 0.8f, 0.8f});
        break;
      case Ears::Long:
        // Leans outward and then back, in the ear's own axes; swapping the factors would change
        // where the tip points.
        b.box(head, Role::Ear, at.turned(axis_angle(Z, -side * 0.45f) * axis_angle(X, -0.35f)),
              {0, h.hs * 0.28f, 0}, {h.hs * 0.2f, h.hs * 0.62f, h.hs * 0.09f}, {1, 0.6f, 0.6f});
        break;
      case Ears::Floppy: {
        // Narrowing toward its tip whichever side it hangs on.
        const Frame out = at.moved({side * h.hs * 0.05f, -h.ch * 0.12f, 0})
                              .turned(axis_angle(Z, -side * 0.5f) * axis_angle(Y, side > 0 ? 0.0f : PI));
        b.box(head, Role::Ear, out, {h.hs * 0.2f, 0, 0}, {h.hs * 0.4f, h.hs * 0.09f, h.hs * 0.22f},
              {0, 0.7f, 0.8f});
        break;
      }
      case Ears::Wide:
        b.box(head, Role::Ear,
              h.f.moved({side * (h.cw * 0.5f + h.hs * 0.05f), h.cranium.y, h.cranium.z - h.cl * 0.15f})
                  .turned(axis_angle(Y, side * 0.9f)),
              {side * h.hs * 0.05f, -h.hs * 0.12f, -h.hs * 0.5f}, {h.hs * 0.07f, h.hs * 1.25f, h.hs * 1.05f},
              {1, 1.0f, 0.75f});
        break;
    }
  }
}

// Builds each horn from straight boxes laid end to end, starting from a point on the crown or, for
// Rhino, on the snout. Pieces overlap a little where they join, so a change of length must carry
// the next piece's start with it.
void horns(Builder& b, int head, const Head& h, Horns kind) {
  const float hs = h.hs;
  for (const float side : {1.0f, -1.0f}) {
    const Frame top =
        h.f.moved({side * h.cw * 0.32f, h.cranium.y + h.ch * 0.45f, h.cranium.z + h.cl * 0.05f});
    const Quat outward = axis_angle(Z, -side * PI / 2);  // +Y toward the side
    switch (kind) {
      case Horns::None:
        return;
      case Horns::Cow:
      case Horns::Bull:
      case Horns::Bison: {
        const float k = kind == Horns::Bull ? 1.35f : kind == Horns::Bison ? 0.8f : 1.0f;
        // The one factor `k` scales lengths and thickness together: a bull's outward piece is 0.26
        // * 1.35 = 0.351 head sizes long against a cow's 0.26.
        const float out_len = hs * 0.26f * k, up_len = hs * 0.24f * k, t = hs * 0.09f * k;
        b.box(head, Role::Horn, top.turned(outward), {0, out_len * 0.5f, 0}, {t, out_len, t},
              {1, 0.85f, 0.85f});
        // The outward piece ends `out_len` from the root, which is where the second piece starts.
        // The step is taken in `top`, which hasn't been turned, so it runs along the head's own x
        // axis.
        const Frame bend = top.moved({side * out_len, 0, 0});
        // Bulls' horns sweep forward, cows' and bisons' rise.
        const float forward = kind == Horns::Bull ? 0.7f : 0.25f;
        b.box(head, Role::Horn, bend.turned(axis_angle(Z, -side * 0.35f) * axis_angle(X, forward)),
              {0, up_len * 0.45f, 0}, {t * 0.85f, up_len, t * 0.85f}, {1, 0.35f, 0.35f});
        break;
      }
      case Horns::Goat: {
        const Frame base = top.turned(axis_angle(X, -0.55f) * axis_angle(Z, -side * 0.15f));
        b.box(head, Role::Horn, base, {0, hs * 0.2f, 0}, {hs * 0.09f, hs * 0.42f, hs * 0.11f},
              {1, 0.8f, 0.8f});
        // The first piece ends 0.41 head sizes up and this one begins at 0.38 - 0.02 = 0.36, so
        // they overlap. Its frame is derived from `base`, so the backward lean of 0.7 adds to the
        // first piece's 0.55.
        b.box(head, Role::Horn, base.moved({0, hs * 0.38f, 0}).turned(axis_angle(X, -0.7f)),
              {0, hs * 0.14f, 0}, {hs * 0.075f, hs * 0.32f, hs * 0.09f}, {1, 0.35f, 0.35f});
        break;
      }
      case Horns::Ram: {
        // A heavy curl round the ear: four thick pieces along a circle on the side of the head.
        const float r = hs * 0.3f, t = hs * 0.2f;
        const V3 centre{side * (h.cw * 0.5f + t * 0.35f), h.cranium.y + h.ch * 0.18f,
                        h.cranium.z - h.cl * 0.35f};
        const float angles[3] = {1.55f, 0.0f, -1.55f};  // from the top, back and down, then forward
        for (int i = 0; i < 3; ++i) {
          const float a = angles[i];
          // Angle 1.55 puts a piece above the circle's centre, 0 behind it and -1.55 below it.
          // Each one also steps outward by a tenth of `t`, so the curl spirals away from the head.
          const Frame piece = h.f.moved(
              centre + V3{side * t * 0.1f * static_cast<float>(i), r * std::sin(a), -r * std::cos(a)});
          // Thickness falls along the curl: t, then 0.86 t, then 0.72 t.
          const float thick = t * (1.0f - 0.14f * static_cast<float>(i));
          // Along the circle: the tangent of the angle in the y-z plane.
          b.box(head, Role::Horn, piece.turned(axis_angle(X, a)), {0, 0, 0},
                {thick, r * 1.45f, thick * 1.1f});
        }
        break;
      }
      case Horns::Rhino:
        if (side < 0) break;  // one pair, on the nose
        // The main horn stands on the snout's upper surface near the tip, leaning back. The second
        // sits further up the snout and is less than half as tall, 0.24 against 0.55.
        b.box(head, Role::Horn,
              h.f.moved({0, h.snout_top, h.snout_front - hs * 0.16f}).turned(axis_angle(X, -0.35f)),
              {0, hs * 0.25f, 0}, {hs * 0.2f, hs * 0.55f, hs * 0.26f}, {1, 0.15f, 0.2f});
        b.box(
            head, Role::Horn,
            h.f.moved({0, h.snout_top + hs * 0.03f, h.snout_front - hs * 0.5f}).turned(axis_angle(X, -0.2f)),
            {0, hs * 0.1f, 0}, {hs * 0.16f, hs * 0.24f, hs * 0.18f}, {1, 0.2f, 0.25f});
        break;
      case Horns::Antlers:
      case Horns::Spikes: {
        const bool big = kind == Horns::Antlers;
        const float len = hs * (big ? 1.9f : 1.1f), t = hs * (big ? 0.09f : 0.075f);
        const Frame beam = top.turned(axis_angle(Z, -side * (big ? 0.5f : 0.2f)) * axis_angle(X, -0.3f));
        b.box(head, Role::Horn, beam, {0, len * 0.5f, 0}, {t, len, t}, {1, 0.7f, 0.7f});
        // Positions of the tines as shares of the beam's length: two for Antlers, one for Spikes.
        // Each added tine costs two boxes per animal, one a side, against the plan's triangle
        // budget.
        for (const float at : big ? std::vector<float>{0.3f, 0.72f} : std::vector<float>{0.6f})
          b.box(head, Role::Horn, beam.moved({0, len * at, 0}).turned(axis_angle(X, 0.9f)),
                {0, len * 0.15f, 0}, {t * 0.8f, len * 0.34f, t * 0.8f}, {1, 0.5f, 0.5f});
        break;
      }
      case Horns::Palmate: {
        // A short beam out to the side, then a broad palm turned up with tines on its rim.
        const Frame palm = top.moved({side * hs * 0.05f, 0, 0}).turned(axis_angle(Z, -side * 1.05f));
        // The frame is tipped about 60 degrees outward, so the palm's length runs out and up. It
        // keeps its depth along z and flares 1.3 times in thickness at its far end.
        b.box(head, Role::Horn, palm, {0, hs * 0.72f, -hs * 0.08f}, {hs * 0.08f, hs * 1.45f, hs * 0.95f},
              {1, 1.0f, 1.3f});
        for (const float z : {0.5f})
          b.box(head, Role::Horn, palm.moved({0, hs * 1.42f, z * hs}), {0, hs * 0.1f, 0},
                {hs * 0.07f, hs * 0.3f, hs * 0.08f}, {1, 0.4f, 0.4f});
        break;
      }
      case Horns::Ossicones:
        b.box(head, Role::Horn, top.turned(axis_angle(X, -0.25f)), {0, hs * 0.14f, 0},
              {hs * 0.09f, hs * 0.3f, hs * 0.09f});
        // The knob covers the horn's end: the horn stops at 0.29 head sizes and the knob spans
        // 0.26 to 0.34. It has the Mane role, so it is told apart from the horn beneath it.
        b.box(head, Role::Mane, top.turned(axis_angle(X, -0.25f)), {0, hs * 0.3f, 0},
              {hs * 0.13f, hs * 0.08f, hs * 0.13f});
        break;
    }
  }
}

// Works outward from the trunk: neck from chest, head from neck, then face, legs and tail, each
// placed from sizes already computed. The clips come last because they need the joint indexes
// collected on the way. Soles rest at y = 0 and the back at H.
void quadruped(Model& m, const Species& s) {
  Builder b(m);
  const BuildShape bs = shape_of(s.build);
  const bool wool = s.mane == Mane::Wool;
  const float L = s.length, H = s.height;
  // The minimum keeps tiny species from becoming slivers. Wool is applied after it, so a fleece
  // thickens even an animal held at the minimum, and the head, neck and legs sized from W grow as
  // well.
  const float W = std::max(0.07f, L * bs.width) * (wool ? 1.18f : 1.0f);
  // A species' own leg share, when above zero, replaces the build's. The trunk takes whatever
  // height is left, so the share must stay below 1.
  const float lh = H * (s.leg > 0 ? s.leg : bs.leg), depth = H - lh;
  const float tl = L * bs.trunk, tz = -L * 0.04f;
  const float front = tz + tl * 0.5f, rear = tz - tl * 0.5f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, lh, 0});
  // The trunk: a chest and a hind part, the belly rising toward the hind legs.
  const float chest_l = tl * 0.58f, hind_l = tl * 0.5f, tuck = depth * bs.tuck;
  // Chest and hind part together make 1.08 of the trunk's length, so they overlap by 0.08 in the
  // middle and the joint between them stays closed. The chest narrows toward the front.
  b.aligned(body, Role::Body, {0, lh + depth * 0.5f, front - chest_l * 0.5f}, {W, depth, chest_l},
            {2, 0.9f, 0.92f});
  // With depth 1 and tuck 0.22, the rear end runs from 0.20 to 0.98 above the leg top. Its front
  // end is flared to meet the deeper chest.
  b.aligned(body, Role::Body, {0, lh + (depth + tuck) * 0.5f - depth * 0.02f, rear + hind_l * 0.5f},
            {W * 0.96f, depth - tuck, hind_l}, {2, 1.06f, 1.08f});
  // Body landmarks, derived from the sizes above so that they follow the species. This replaces
  // the whole struct, so it has to come before the eye fields are set further down.
  m.lines = {lh + tuck * 0.5f, H, front, rear, lh * 0.11f, lh * 0.45f};
  if (s.hump) {
    // A camel's hump rises mid-back; the others (bison, bull, bear, moose) are shoulders.
    const bool mid = s.build == Build::Slender && s.neck > 0.3f;
    const float hz = mid ? tz : front - chest_l * 0.35f;
    const bool bison = s.mane == Mane::Shag && s.build == Build::Heavy;
    const float hh = mid ? depth * 0.5f : depth * (bison ? 0.3f : 0.2f);
    // The box is 1.3 hh high and centred 0.3 hh above the back, so it spans from 0.35 hh below the
    // back to 0.95 hh above it. The sunk part hides the seam.
    b.aligned(body, Role::Hump, {0, H + hh * 0.3f, hz},
              {W * (mid ? 0.6f : 0.9f), hh * 1.3f,
               tl * (mid     ? 0.32f
                     : bison ? 0.55f
                             : 0.4f)},
              {1, 0.6f, bison ? 0.75f : 0.6f});
  }

  // The neck rises from the top of the chest's front.
  const float nt = std::min(W * bs.neck_w, depth * 0.8f) * (wool ? 1.1f : 1.0f);
  const float nl = s.neck * H;
  // The pivot lies inside the chest, below the back and behind the front, so the neck's lower end
  // stays covered as it moves.
  const V3 neck_base{0, H - depth * 0.32f, front - nt * 0.35f};
  const Frame neck_f{neck_base, rising(s.neck_rise)};
  const int neck = b.joint("Neck", body, neck_base);
  // A species with no neck length still gets the joint, since the head hangs from it; only the
  // boxes are left out, and the head then sits at the neck's base.
  if (nl > 0) {
    // Longer than the neck by 0.6 nt, which leaves 0.3 nt buried in the trunk and as much in the
    // head.
    b.box(neck, Role::Neck, neck_f, {0, nl * 0.5f, 0}, {nt * 0.92f, nl + nt * 0.6f, nt}, {1, 0.82f, 0.78f});
    if (s.mane == Mane::Crest)
      b.box(neck, Role::Mane, neck_f, {0, nl * 0.5f + nt * 0.1f, -nt * 0.52f},
            {nt * 0.22f, nl + nt * 0.3f, nt * 0.3f}, {1, 0.9f, 0.8f});
  }

  Head h;
  // The minimum applies before the species' own head scale, so a scale below 1 can still go under
  // 0.05.
  h.hs = std::max(0.05f, W * bs.head) * s.head;
  const float hs = h.hs;
  const V3 head_at = neck_f.at({0, nl, 0});
  const int head = b.joint("Head", neck, head_at);
  // The dip is measured from level and not from the neck, so changing the neck's rise moves the
  // head without tilting it. A positive dip lowers the nose.
  h.f = Frame{head_at, axis_angle(X, s.head_dip)};
  h.cw = hs * 0.8f;
  h.ch = hs * 0.8f;
  h.cl = hs * 0.85f;
  h.cranium = {0, hs * 0.15f, hs * 0.2f};
  b.box(head, Role::Head, h.f, h.cranium, {h.cw, h.ch, h.cl});
  const float sl = std::max(0.3f, s.snout) * hs;
  // The snout starts at 0.42 of the cranium's length from its centre while the cranium ends at
  // 0.5, so the two overlap. A snout is never shorter than 0.3 head sizes.
  const V3 snout{0, -hs * 0.08f, h.cranium.z + h.cl * 0.42f + sl * 0.5f};
  b.box(head, Role::Muzzle, h.f, snout, {hs * 0.58f, hs * 0.5f, sl}, {2, 0.86f, 0.84f});
  h.snout_front = snout.z + sl * 0.5f;
  // Half the snout's height after the taper at its tip. With hs = 1 this is -0.08 + 0.5 * 0.84 *
  // 0.5 = 0.13. The 0.84 must match the taper given to the muzzle box, or the nose and nose horns
  // would float or sink.
  h.snout_top = snout.y + hs * 0.5f * 0.84f * 0.5f;
  // Eyes at the cranium's front corners, seen from the side and the front; a nose at the tip.
  const float eye_r = hs * (s.head > 1.2f ? 0.11f : 0.085f);
  for (const float side : {1.0f, -1.0f}) {
    const V3 eye = h.f.at({side * (h.cw * 0.5f - eye_r * 0.4f), h.cranium.y + h.ch * 0.16f,
                           h.cranium.z + h.cl * 0.5f - eye_r * 0.4f});
    b.spot(eye, eye_r, s.coat.eye);
    // Index 0 is the +X eye and index 1 the -X eye, at the same points as the spots.
    m.lines.eyes[side > 0 ? 0 : 1] = eye;
  }
  m.lines.eye_r = eye_r;
  b.spot(h.f.at({0, h.snout_top - hs * 0.04f, h.snout_front}), hs * (s.snout < 0.5f ? 0.12f : 0.15f),
         s.coat.nose);
  ears(b, head, h, s.ears);
  horns(b, head, h, s.horns);
  if (wool)  // a woolly cap over the crown
    b.box(head, Role::Mane, h.f, {0, h.cranium.y + h.ch * 0.42f, h.cranium.z - h.cl * 0.1f},
          {h.cw * 1.12f, h.ch * 0.32f, h.cl * 0.8f});
  if (s.mane == Mane::Lion) {
    b.box(head, Role::Mane, h.f, {0, h.cranium.y - hs * 0.05f, h.cranium.z - h.cl * 0.3f},
          {h.cw * 1.9f, h.ch * 1.85f, h.cl * 0.75f}, {2, 0.8f, 0.85f});
    // This part of the mane belongs to the neck joint and the ruff to the head joint, so each
    // follows its own bone when the head moves.
    b.box(neck, Role::Mane, neck_f, {0, nl * 0.3f, nt * 0.1f}, {nt * 1.45f, nl + hs * 1.1f, nt * 1.3f},
          {1, 0.9f, 0.85f});
  }
  if (s.mane == Mane::Shag)  // a beard or bell under the jaw
    b.box(head, Role::Mane, h.f, {0, snout.y - hs * 0.42f, h.cranium.z + h.cl * 0.2f},
          {hs * (s.build == Build::Heavy ? 0.42f : 0.14f), hs * 0.5f, hs * 0.28f}, {1, 1.2f, 1.3f});
  if (s.trunk) {
    const V3 root_at = h.f.at({0, snout.y - hs * 0.05f, h.snout_front - hs * 0.05f});
    // The trunk has a joint of its own, but the clips made here give it no channel, so it rides
    // along with the head.
    const int trunk = b.joint("Trunk", head, root_at);
    // Hanging from the face, narrowing toward the tip, which curls a little forward.
    const Frame down{root_at, axis_angle(X, PI - 0.12f)};
    const float len = H * 0.5f;
    b.box(trunk, Role::Muzzle, down, {0, len * 0.5f, 0}, {hs * 0.32f, len, hs * 0.32f}, {1, 0.55f, 0.55f});
    b.box(trunk, Role::Muzzle, down.moved({0, len, 0}).turned(axis_angle(X, -0.9f)), {0, hs * 0.08f, 0},
          {hs * 0.17f, hs * 0.2f, hs * 0.17f});
  }
  if (s.tusks)
    for (const float side : {1.0f, -1.0f})
      b.box(head, Role::Tusk,
            h.f.moved({side * hs * 0.22f, snout.y - hs * 0.18f, h.snout_front - hs * 0.15f})
                .turned(axis_angle(X, PI / 2 + 0.45f)),
            {0, hs * 0.28f, 0}, {hs * 0.1f, hs * 0.62f, hs * 0.1f}, {1, 0.45f, 0.45f});

  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = lh;
  const float lw = std::max(0.025f, W * bs.leg_w);
  // Diagonal legs share a phase, front left with back right, and the other pair is half a cycle
  // behind, which makes the gait a trot.
  const std::array<std::tuple<const char*, float, float, float>, 4> legs{
      {{"LegFL", 1, 1, 0.0f}, {"LegFR", -1, 1, 0.5f}, {"LegBL", 1, -1, 0.5f}, {"LegBR", -1, -1, 0.0f}}};
  for (const auto& [name, sx, sz, phase] : legs) {
    const V3 hip{sx * (W * 0.5f - lw * 0.62f), lh, sz > 0 ? front - lw * 1.0f : rear + lw * 1.1f};
    const int j = b.joint(name, body, hip);
    // One box from the hoof into the trunk, thicker at the thigh (an elephant's is a pillar);
    // the hoof or paw is painted on its foot.
    const float thigh = s.trunk ? 1.05f : sz > 0 ? 1.3f : 1.5f;
    // The box runs from the ground to 1.1 leg lengths, a tenth of it inside the trunk, so no gap
    // opens at the hip as the leg swings. The taper widens the upper end.
    b.aligned(j, Role::Leg, {hip.x, lh * 0.55f, hip.z}, {lw * 0.85f, lh * 1.1f, lw * 0.9f},
              {1, thigh, thigh});
    g.legs.emplace_back(j, phase);
  }

  const V3 tail_at{0, H - depth * 0.12f, rear + W * 0.02f};
  // Made even for Tail::None, so every quadruped has the joint.
  const int tail = b.joint("Tail", body, tail_at);
  g.tail = tail;
  // The tail's frame points its +Y down and `back` radians toward the rear.
  const auto tail_frame = [&](float back) { return Frame{tail_at, axis_angle(X, PI + back)}; };
  switch (s.tail) {
    case Tail::None:
      break;
    case Tail::Tuft: {
      // Thin, widening into the tuft of hair painted on its end.
      const float len = depth * 1.15f, t = std::max(0.02f, W * 0.07f);
      // The +Y end points down here, so the factor 2.4 widens the tail's lower end.
      b.box(tail, Role::Tail, tail_frame(0.22f), {0, len * 0.5f, 0}, {t, len, t}, {1, 2.4f, 2.4f});
      break;
    }
    case Tail::Bushy:
      b.box(tail, Role::Tail, tail_frame(0.95f), {0, L * 0.2f, 0}, {W * 0.36f, L * 0.44f, W * 0.4f},
            {1, 0.5f, 0.55f});
      break;
    case Tail::Long:
      b.box(tail, Role::Tail, tail_frame(0.55f), {0, L * 0.22f, 0}, {W * 0.13f, L * 0.46f, W * 0.13f},
            {1, 0.8f, 0.8f});
      break;
    case Tail::Hair:
      b.box(tail, Role::Mane, tail_frame(0.28f), {0, depth * 0.62f, 0}, {W * 0.2f, depth * 1.35f, W * 0.12f},
            {1, 1.4f, 1.6f});
      break;
    case Tail::Short:
      b.box(tail, Role::Tail, tail_frame(1.15f), {0, depth * 0.12f, 0}, {W * 0.2f, depth * 0.32f, W * 0.14f},
            {1, 0.7f, 0.7f});
      break;
    case Tail::Curl: {
      const float len = L * (s.build == Build::Heavy ? 0.1f : 0.28f);
      // PI plus PI - 0.75 is a full turn less 0.75, so this tail stands up and leans 0.75 radians
      // to the rear, where the others hang.
      b.box(tail, Role::Tail, tail_frame(PI - 0.75f), {0, len * 0.45f, 0}, {W * 0.12f, len, W * 0.12f},
            {1, 0.7f, 0.7f});
      break;
    }
  }
  // The speed is looked up from the game by key, so the stride fits the speed the animal really
  // walks at.
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  if (s.swims) swim_clip(b, g);
  idle_and_flavour(b, g, true);
}

void bird(Model& m, const Species& s) {
  Builder b(m);
  const float L = s.length, H = s.height;
  // A long-necked bird that doesn't swim stands on legs half its height; others get 0.3. For H = 1
  // the body is then 0.3 or 0.42 high. `bent` below uses the same test for the bill, so the two
  // must change together.
  const float leg = H * (s.neck > 0.3f && !s.swims ? 0.5f : 0.3f);
  const float body_h = (H - leg) * 0.6f, W = L * 0.5f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.aligned(body, Role::Body, {0, leg + body_h * 0.5f, 0}, {W, body_h, L * 0.7f}, {2, 0.8f, 0.85f});
  m.lines = {leg + body_h * 0.35f, leg + body_h, L * 0.35f, -L * 0.35f, leg * 0.1f};
  const float neck_len = s.neck * H;
  const int neck = b.joint("Neck", body, {0, leg + body_h * 0.8f, L * 0.3f});
  if (neck_len > 0)
    b.aligned(neck, Role::Neck, {0, leg + body_h * 0.8f + neck_len * 0.5f, L * 0.32f},
              {W * 0.2f, neck_len, W * 0.2f});
  const float head_y = leg + body_h * 0.8f + neck_len;
  const float hs = std::max(0.05f, W * 0.5f);
  const int head = b.joint("Head", neck, {0, head_y, L * 0.33f});
  b.aligned(head, Role::Head, {0, head_y + hs * 0.3f, L * 0.33f + hs * 0.2f},
            {hs * 0.8f, hs * 0.8f, hs * 0.9f});
  // The flamingo's bill bends down half way along.
  const bool bent = s.neck > 0.3f && !s.swims;
  b.aligned(head, Role::Beak, {0, head_y + hs * 0.2f, L * 0.33f + hs * 0.8f},
            {hs * 0.3f, hs * 0.22f, hs * 0.55f}, {2, 0.55f, 0.6f});
  if (bent)
    b.aligned(head, Role::Beak, {0, head_y - hs * 0.05f, L * 0.33f + hs * 1.05f},
              {hs * 0.2f, hs * 0.4f, hs * 0.18f}, {1, 1.0f, 1.0f});
  // Two pieces: one on the crown, and one hanging under the beak.
  if (s.comb) {
    b.aligned(head, Role::Comb, {0, head_y + hs * 0.8f, L * 0.33f + hs * 0.25f},
              {hs * 0.14f, hs * 0.35f, hs * 0.6f}, {1, 0.6f, 0.8f});
    b.aligned(head, Role::Comb, {0, head_y - hs * 0.05f, L * 0.33f + hs * 0.62f},
              {hs * 0.12f, hs * 0.3f, hs * 0.16f});
  }
  for (const float side : {1.0f, -1.0f})
    b.spot({side * hs * 0.4f, head_y + hs * 0.45f, L * 0.33f + hs * 0.42f}, hs * 0.1f, s.coat.eye);
  // Matched by the exact key, so a renamed species would lose this spot without any error.
  if (s.key == std::string("Swan"))
    b.spot({0, head_y + hs * 0.3f, L * 0.33f + hs * 0.6f}, hs * 0.14f, s.coat.nose);
  if (bent) b.spot({0, head_y - hs * 0.2f, L * 0.33f + hs * 1.1f}, hs * 0.2f, s.coat.mark);
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg;
  g.swing = 0.45f;
  for (const auto& [name, sx, phase] : {std::tuple{"LegL", 1.0f, 0.0f}, std::tuple{"LegR", -1.0f, 0.5f}}) {
    const V3 hip{sx * W * 0.25f, leg, 0};
    const int j = b.joint(name, body, hip);
    b.aligned(j, Role::Foot, {hip.x, leg * 0.5f, 0}, {W * 0.08f, leg, W * 0.08f});
    // The foot is a flat slab from the ground to 0.08 of the leg, set forward, and shares the
    // leg's joint so both swing as one.
    b.aligned(j, Role::Foot, {hip.x, leg * 0.04f, W * 0.08f}, {W * 0.2f, leg * 0.08f, W * 0.3f});
    g.legs.emplace_back(j, phase);
  }
  // Left first, then right; the Fly clip reads them by index and gives them opposite turns.
  std::vector<int> wings;
  for (const auto& [name, sx] : {std::pair{"WingL", 1.0f}, std::pair{"WingR", -1.0f}}) {
    const V3 shoulder{sx * W * 0.5f, leg + body_h * 0.75f, L * 0.1f};
    const int j = b.joint(name, body, shoulder);
    b.aligned(j, Role::Wing, {sx * W * 0.55f, leg + body_h * 0.5f, -L * 0.05f},
              {W * 0.12f, body_h * 0.6f, L * 0.55f}, {2, 1.0f, 0.8f});
    wings.push_back(j);
  }
  const int tail = b.joint("Tail", body, {0, leg + body_h * 0.6f, -L * 0.35f});
  b.aligned(tail, Role::Tail, {0, leg + body_h * 0.65f, -L * 0.42f}, {W * 0.5f, body_h * 0.2f, L * 0.2f});
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  if (s.swims) swim_clip(b, g);
  if (s.flies) {
    // Opposite turns about Z lift both wings together, up to 0.9 radians at an eighth of a second.
    // The legs get the same value on every key, so they stay held at a fixed angle instead of
    // keeping their standing pose.
    b.clip("Fly", 0.5f,
           {{wings[0], false}, {wings[1], false}, {g.legs[0].first, false}, {g.legs[1].first, false}},
           [&](float p) {
             const float a = 0.9f * std::sin(2 * PI * p);
             return std::vector<std::array<float, 4>>{axis_angle(Z, a), axis_angle(Z, -a),
                                                      axis_angle(X, -0.8f), axis_angle(X, -0.8f)};
           });
  }
  idle_and_flavour(b, g, true);
}

// Upright bodies (apes, kangaroos, koalas): legs under the hips, arms at the shoulders.
void ape(Model& m, const Species& s) {
  Builder b(m);
  const float H = s.height, W = s.length * 0.6f;
  const bool hopper = s.tail == Tail::Bushy;  // a kangaroo: long feet, a heavy tail, a long face
  // Legs and torso make 0.8 H and an ordinary head 0.2 H, which adds up to the full height. A
  // kangaroo's smaller head ends at 0.96 H, before its ears.
  const float leg = H * 0.38f, torso = H * 0.42f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.aligned(body, Role::Body, {0, leg + torso * 0.5f, 0.05f * H}, {W, torso, W * 0.7f},
            {1, hopper ? 0.7f : 1.05f, 0.9f});
  m.lines = {leg + torso * 0.1f, leg + torso, 0.05f * H + W * 0.35f, 0.05f * H - W * 0.35f, leg * 0.1f};
  const float hs = H * (hopper ? 0.16f : 0.2f);
  const int head = b.joint("Head", body, {0, leg + torso, 0.05f * H});
  const float hy = leg + torso + hs * 0.5f, hz = 0.08f * H;
  b.aligned(head, Role::Head, {0, hy, hz}, {hs, hs, hs});
  b.aligned(head, Role::Muzzle, {0, hy - hs * 0.15f, hz + hs * (hopper ? 0.7f : 0.5f)},
            {hs * 0.6f, hs * 0.45f, hs * (hopper ? 0.6f : 0.22f)}, {2, 0.8f, 0.8f});
  // The muzzle's front face, where the nose goes: 0.7 + 0.3 = 1.0 head sizes for a kangaroo, 0.5 +
  // 0.11 = 0.61 for the rest. It must follow any change to the muzzle's offset or length.
  const float face = hz + hs * (hopper ? 1.0f : 0.61f);
  for (const float side : {1.0f, -1.0f})
    b.spot({side * hs * 0.24f, hy + hs * 0.18f, hz + hs * 0.5f}, hs * 0.085f, s.coat.eye);
  // Round ears with no tail pick out the koala, whose nose is twice as big.
  b.spot({0, hy - hs * 0.02f, face}, hs * (s.ears == Ears::Round && s.tail == Tail::None ? 0.2f : 0.1f),
         s.coat.nose);
  for (const float side : {1.0f, -1.0f}) {
    if (s.ears == Ears::Round)
      b.aligned(head, Role::Ear, {side * hs * 0.55f, hy + hs * 0.3f, hz - hs * 0.05f},
                {hs * 0.18f, hs * (s.tail == Tail::None ? 0.5f : 0.3f), hs * 0.32f});
    else if (s.ears == Ears::Long)
      b.aligned(head, Role::Ear, {side * hs * 0.3f, hy + hs * 0.7f, hz - hs * 0.1f},
                {hs * 0.2f, hs * 0.65f, hs * 0.1f}, {1, 0.6f, 0.7f});
  }
  if (s.tail == Tail::Long)
    b.box(body, Role::Tail, Frame{{0, leg + torso * 0.1f, 0.05f * H - W * 0.35f}, axis_angle(X, PI + 0.9f)},
          {0, H * 0.3f, 0}, {W * 0.12f, H * 0.6f, W * 0.12f}, {1, 0.7f, 0.7f});
  else if (hopper)
    b.box(body, Role::Tail, Frame{{0, leg + torso * 0.15f, 0.05f * H - W * 0.3f}, axis_angle(X, PI + 1.05f)},
          {0, H * 0.3f, 0}, {W * 0.36f, H * 0.62f, W * 0.32f}, {1, 0.35f, 0.4f});
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg;
  for (const auto& [name, sx, phase] : {std::tuple{"LegL", 1.0f, 0.0f}, std::tuple{"LegR", -1.0f, 0.5f}}) {
    const V3 hip{sx * W * 0.3f, leg, 0};
    const int j = b.joint(name, body, hip);
    b.aligned(j, Role::Leg, {hip.x, leg * 0.5f, 0},
              {W * (hopper ? 0.36f : 0.3f), leg, W * (hopper ? 0.42f : 0.3f)}, {1, 1.1f, 1.1f});
    b.aligned(j, Role::Foot, {hip.x, leg * 0.05f, W * (hopper ? 0.35f : 0.15f)},
              {W * 0.32f, leg * 0.1f, W * (hopper ? 1.0f : 0.5f)});
    g.legs.emplace_back(j, phase);
  }
  const float arm = torso * (hopper ? 0.6f : 0.95f);
  // Arms join the gait as extra limbs, each in step with the opposite leg, so they swing in Walk
  // and Run without a clip of their own.
  for (const auto& [name, sx, phase] : {std::tuple{"ArmL", 1.0f, 0.5f}, std::tuple{"ArmR", -1.0f, 0.0f}}) {
    const V3 shoulder{sx * W * 0.62f, leg + torso * 0.9f, 0.05f * H + (hopper ? W * 0.2f : 0)};
    const int j = b.joint(name, body, shoulder);
    b.aligned(j, Role::Leg, {shoulder.x, leg + torso * 0.9f - arm * 0.5f, shoulder.z},
              {W * (hopper ? 0.14f : 0.22f), arm, W * (hopper ? 0.14f : 0.22f)});
    g.legs.emplace_back(j, phase);
  }
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  idle_and_flavour(b, g, false);
}

void penguin(Model& m, const Species& s) {
  Builder b(m);
  const float H = s.height, W = H * 0.45f;
  const float foot = H * 0.08f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, foot, 0});
  b.aligned(body, Role::Body, {0, foot + H * 0.35f, 0}, {W, H * 0.7f, W * 0.85f}, {1, 0.82f, 0.85f});
  m.lines = {foot + H * 0.1f, foot + H * 0.7f, W * 0.42f, -W * 0.42f, foot};
  const int head = b.joint("Head", body, {0, foot + H * 0.7f, 0});
  const float hs = W * 0.7f, hy = foot + H * 0.7f + hs * 0.45f;
  b.aligned(head, Role::Head, {0, hy, 0.02f}, {hs, hs * 0.9f, hs});
  b.aligned(head, Role::Beak, {0, hy - hs * 0.1f, hs * 0.65f}, {hs * 0.25f, hs * 0.18f, hs * 0.4f},
            {2, 0.5f, 0.6f});
  for (const float side : {1.0f, -1.0f}) {
    const V3 eye{side * hs * 0.5f, hy + hs * 0.12f, hs * 0.3f};
    if (s.coat.extra) b.spot(eye, hs * 0.17f, *s.coat.extra);  // a white ring round the eye
    b.spot(eye, hs * 0.08f, s.coat.eye);
  }
  Gait g;
  g.body = body;
  g.head = head;
  // More than the foot's real height, which would give a frantic shuffle. For H = 1 the stride
  // uses 0.2 and not 0.08, so each period is 2.5 times as long.
  g.leg_length = foot * 2.5f;
  g.swing = 0.4f;
  for (const auto& [name, sx, phase] : {std::tuple{"FootL", 1.0f, 0.0f}, std::tuple{"FootR", -1.0f, 0.5f}}) {
    const int j = b.joint(name, body, {sx * W * 0.25f, foot, 0});
    b.aligned(j, Role::Foot, {sx * W * 0.25f, foot * 0.5f, W * 0.15f}, {W * 0.25f, foot, W * 0.45f});
    g.legs.emplace_back(j, phase);
  }
  // Flippers count as limbs, half a cycle from the foot on the same side, so the walk and swim
  // clips both move them.
  for (const auto& [name, sx, phase] : {std::tuple{"FlipL", 1.0f, 0.5f}, std::tuple{"FlipR", -1.0f, 0.0f}}) {
    const V3 shoulder{sx * W * 0.48f, foot + H * 0.6f, 0};
    const int j = b.joint(name, body, shoulder);
    b.aligned(j, Role::Wing, {shoulder.x, foot + H * 0.38f, 0}, {W * 0.08f, H * 0.45f, W * 0.3f},
              {1, 1.0f, 0.7f});
    g.legs.emplace_back(j, phase);
  }
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  // Called for this plan whatever the species' `swims` flag says; the reptile and seal plans do
  // the same.
  swim_clip(b, g);
  idle_and_flavour(b, g, false);
}

void reptile(Model& m, const Species& s) {
  Builder b(m);
  const float L = s.length, H = s.height, W = L * 0.16f;
  const float leg = H * 0.4f, d = H - leg;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.aligned(body, Role::Body, {0, leg + d * 0.5f, 0}, {W, d, L * 0.4f});
  m.lines = {leg + d * 0.3f, H, L * 0.2f, -L * 0.2f, 0.0f};
  const int head = b.joint("Head", body, {0, leg + d * 0.5f, L * 0.2f});
  b.aligned(head, Role::Head, {0, leg + d * 0.5f, L * 0.26f}, {W * 0.72f, d * 0.7f, L * 0.12f});
  // The long flat jaws.
  b.aligned(head, Role::Muzzle, {0, leg + d * 0.38f, L * 0.38f}, {W * 0.6f, d * 0.45f, L * 0.16f},
            {2, 0.7f, 0.85f});
  for (const float side : {1.0f, -1.0f})
    b.spot({side * W * 0.3f, leg + d * 0.85f, L * 0.27f}, W * 0.1f, s.coat.eye);
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg * 1.5f;
  g.swing = 0.5f;
  const std::array<std::tuple<const char*, float, float, float>, 4> legs{
      {{"LegFL", 1, 1, 0.0f}, {"LegFR", -1, 1, 0.5f}, {"LegBL", 1, -1, 0.5f}, {"LegBR", -1, -1, 0.0f}}};
  for (const auto& [name, sx, sz, phase] : legs) {
    // The pivot is at the body's side while the leg's box sits further out, at 0.7 W against 0.5
    // W, which gives the sprawling stance.
    const V3 hip{sx * W * 0.5f, leg, sz * L * 0.15f};
    const int j = b.joint(name, body, hip);
    b.aligned(j, Role::Leg, {sx * W * 0.7f, leg * 0.5f, hip.z}, {W * 0.3f, leg, W * 0.3f});
    b.aligned(j, Role::Foot, {sx * W * 0.75f, leg * 0.06f, hip.z + W * 0.1f},
              {W * 0.38f, leg * 0.12f, W * 0.45f});
    g.legs.emplace_back(j, phase);
  }
  const int tail = b.joint("Tail", body, {0, leg + d * 0.5f, -L * 0.2f});
  b.aligned(tail, Role::Tail, {0, leg + d * 0.4f, -L * 0.3f}, {W * 0.7f, d * 0.7f, L * 0.2f});
  const int tip = b.joint("TailTip", tail, {0, leg + d * 0.4f, -L * 0.4f});
  // The plus end of z faces the body, so these factors widen the front and the tail thins
  // backward: 0.4 * 1.6 = 0.64 W where it meets a tail 0.7 W wide, and 0.4 W at the tip.
  b.aligned(tip, Role::Tail, {0, leg + d * 0.3f, -L * 0.47f}, {W * 0.4f, d * 0.4f, L * 0.14f},
            {2, 1.6f, 1.5f});
  g.tail = tail;
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  swim_clip(b, g);
  idle_and_flavour(b, g, false);
}

void seal(Model& m, const Species& s) {
  Builder b(m);
  const float L = s.length, H = s.height, W = L * 0.3f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, H * 0.1f, 0});
  b.aligned(body, Role::Body, {0, H * 0.45f, 0}, {W, H * 0.8f, L * 0.55f}, {2, 0.8f, 0.85f});
  m.lines = {H * 0.2f, H * 0.85f, L * 0.27f, -L * 0.27f, 0.0f};
  const int head = b.joint("Head", body, {0, H * 0.6f, L * 0.25f});
  const float hs = W * 0.7f;
  b.aligned(head, Role::Head, {0, H * 0.6f + hs * 0.3f, L * 0.3f + hs * 0.3f}, {hs, hs, hs * 1.1f});
  // Tusked species get a broader, deeper muzzle for the tusks to hang from.
  b.aligned(head, Role::Muzzle, {0, H * 0.6f + hs * 0.1f, L * 0.3f + hs * 0.85f},
            {hs * (s.tusks ? 0.75f : 0.5f), hs * (s.tusks ? 0.45f : 0.3f), hs * 0.22f});
  for (const float side : {1.0f, -1.0f})
    b.spot({side * hs * 0.5f, H * 0.6f + hs * 0.6f, L * 0.3f + hs * 0.7f}, hs * 0.09f, s.coat.eye);
  b.spot({0, H * 0.6f + hs * 0.25f, L * 0.3f + hs * 0.96f}, hs * 0.1f, s.coat.nose);
  if (s.tusks)
    for (const float side : {1.0f, -1.0f})
      b.aligned(head, Role::Tusk, {side * hs * 0.2f, H * 0.6f - hs * 0.3f, L * 0.3f + hs * 0.85f},
                {hs * 0.09f, hs * 0.7f, hs * 0.09f}, {1, 1.5f, 1.5f});
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = H * 0.45f;
  g.swing = 0.45f;
  for (const auto& [name, sx, phase] : {std::tuple{"FlipL", 1.0f, 0.0f}, std::tuple{"FlipR", -1.0f, 0.5f}}) {
    const V3 shoulder{sx * W * 0.5f, H * 0.3f, L * 0.12f};
    const int j = b.joint(name, body, shoulder);
    b.aligned(j, Role::Foot, {sx * W * 0.62f, H * 0.12f, L * 0.14f}, {W * 0.3f, H * 0.2f, L * 0.15f});
    g.legs.emplace_back(j, phase);
  }
  const int tail = b.joint("Tail", body, {0, H * 0.3f, -L * 0.27f});
  b.aligned(tail, Role::Foot, {0, H * 0.2f, -L * 0.38f}, {W * 0.7f, H * 0.25f, L * 0.2f}, {2, 1.5f, 0.6f});
  // The tail works as a third limb, a quarter cycle off the flippers, so it rocks up and down in
  // Walk, Run and Swim.
  g.legs.emplace_back(tail, 0.25f);
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  swim_clip(b, g);
  idle_and_flavour(b, g, false);
}

// Whether a point lies inside a box by more than `margin` on every side.
bool inside(const Part& p, V3 at, float margin) {
  const auto c = p.corners();
  for (const auto& f : box_faces()) {
    // The cross product of the face's diagonals gives a normal that holds for tapered faces too,
    // and points outward thanks to the winding of box_faces().
    const V3 n = cross(c[static_cast<size_t>(f[2])] - c[static_cast<size_t>(f[0])],
                       c[static_cast<size_t>(f[3])] - c[static_cast<size_t>(f[1])]);
    const float len = length(n);
    // The distance from the face's plane is negative on the inner side, so the point has to be
    // deeper than `margin` behind all six planes. A face with no area has no usable normal and
    // makes the answer false.
    if (len <= 0 || dot(at - c[static_cast<size_t>(f[0])], n) / len > -margin) return false;
  }
  return true;
}

// A face is buried when all its corners lie inside another box that moves with it.
void bury_hidden_faces(Model& m) {
  m.buried.assign(m.parts.size(), {});
  for (size_t i = 0; i < m.parts.size(); ++i) {
    const auto c = m.parts[i].corners();
    for (size_t f = 0; f < 6; ++f)
      for (size_t o = 0; o < m.parts.size() && !m.buried[i][f]; ++o) {
        // Boxes on other joints don't count, because a clip could swing them away and show the
        // hole.
        if (o == i || m.parts[o].joint != m.parts[i].joint) continue;
        bool all = true;
        // One box must hold all four corners; since it is convex, the rest of the face is then
        // inside too. A face covered by two boxes between them stays visible, and the 0.002 margin
        // keeps faces that merely touch a surface.
        for (const int k : box_faces()[f]) all = all && inside(m.parts[o], c[static_cast<size_t>(k)], 0.002f);
        m.buried[i][f] = all;
      }
  }
}

}  // namespace

void build_body(Model& m, const Species& s) {
  // Sets the budget, builds the plan, then hides faces and counts. The order is fixed: burying
  // compares each box with all the others, so every part has to be in place first.
  m.triangle_budget = triangle_budget(s.plan);
  switch (s.plan) {
    case Plan::Quadruped:
      quadruped(m, s);
      break;
    case Plan::Bird:
      bird(m, s);
      break;
    case Plan::Ape:
      ape(m, s);
      break;
    case Plan::Penguin:
      penguin(m, s);
      break;
    case Plan::Reptile:
      reptile(m, s);
      break;
    case Plan::Seal:
      seal(m, s);
      break;
  }
  bury_hidden_faces(m);
  int triangles = 0;
  // Each visible face is a quad of two triangles. Going over the budget throws, and build_models()
  // doesn't catch it, so one species that is too heavy stops the whole run with no models
  // returned.
  for (const auto& faces : m.buried)
    for (const bool buried : faces) triangles += buried ? 0 : 2;
  if (triangles > m.triangle_budget)
    throw std::runtime_error(m.stem + " has " + std::to_string(triangles) + " triangles, over its plan's " +
                             std::to_string(m.triangle_budget));
}

std::vector<Model> build_models() {
  // The key must be set before build_body(), which puts it in joint and clip names, and the stem
  // is needed for the error text. The coat comes last, since it is painted on the finished body.
  const auto make = [](const Species& s, const std::string& folder, const std::string& stem) {
    Model m;
    m.key = s.key;
    m.folder = folder;
    m.stem = stem;
    build_body(m, s);
    paint_coat(m, s);
    return m;
  };
  std::vector<Model> out;
  for (const auto& s : species_list()) out.push_back(make(s, s.folder, std::string(s.key) + "_01"));
  // Second looks keep the species' key and shape and change only the coat, on a copy, so the list
  // itself stays as it was. A look whose key matches no species adds nothing and raises no error.
  for (const auto& look : second_looks())
    for (const auto& s : species_list())
      if (std::string_view(s.key) == look.key) {
        Species other = s;
        other.coat = look.coat;
        out.push_back(make(other, "Breeds", std::string(s.key) + "_02"));
      }
  return out;
}

}  // namespace animalgen
