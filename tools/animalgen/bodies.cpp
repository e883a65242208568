// The body plans and the species built from them. Each plan places its joints and boxes from
// a species' length and height, and makes the clips: Idle, Walk and Run paced to the
// species' walk speed (Run at three times it), Swim and Fly where the species does so, and
// two flavour clips, one of them eating.
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "game/living/animal_data.h"
#include "tools/animalgen/animalgen.h"

namespace animalgen {

namespace {

enum class Plan { Quadruped, Bird, Ape, Penguin, Reptile, Seal };

struct Species {
  const char* key;
  Plan plan;
  float length, height;  // metres, nose to tail and feet to back (head for upright plans)
  Colour body, accent;
  const char* folder;
  bool swims = false, flies = false;
  float neck = 0.0f;  // extra neck length, as a share of the height
  bool trunk = false, horns = false;
};

constexpr Colour rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

const std::vector<Species>& species_list() {
  using P = Plan;
  static const std::vector<Species> list{
      {"Chick", P::Bird, 0.16f, 0.2f, rgb(250, 220, 90), rgb(240, 150, 40), "Farm"},
      {"Chicken", P::Bird, 0.4f, 0.45f, rgb(240, 236, 226), rgb(210, 50, 40), "Farm"},
      {"Duck", P::Bird, 0.45f, 0.4f, rgb(120, 95, 70), rgb(40, 110, 60), "Birds", true, true},
      {"Pigeon", P::Bird, 0.32f, 0.3f, rgb(140, 145, 160), rgb(90, 120, 110), "Birds", false, true},
      {"Kitty", P::Quadruped, 0.35f, 0.2f, rgb(230, 160, 90), rgb(250, 240, 230), "Farm"},
      {"Cat", P::Quadruped, 0.55f, 0.3f, rgb(120, 110, 105), rgb(235, 230, 220), "Farm"},
      {"Dog", P::Quadruped, 0.85f, 0.55f, rgb(175, 120, 70), rgb(245, 235, 220), "Farm"},
      {"Sheep", P::Quadruped, 1.2f, 0.85f, rgb(238, 234, 222), rgb(60, 55, 50), "Farm"},
      {"Goat", P::Quadruped, 1.1f, 0.8f, rgb(200, 190, 170), rgb(90, 80, 70), "Farm", false, false, 0.1f,
       false, true},
      {"Pig", P::Quadruped, 1.2f, 0.75f, rgb(240, 170, 165), rgb(220, 130, 130), "Farm"},
      {"Cow", P::Quadruped, 2.0f, 1.4f, rgb(245, 245, 240), rgb(40, 35, 35), "Farm"},
      {"Donkey", P::Quadruped, 1.6f, 1.2f, rgb(130, 120, 115), rgb(230, 225, 220), "Farm", false, false,
       0.15f},
      {"Horse", P::Quadruped, 2.2f, 1.6f, rgb(140, 85, 45), rgb(40, 25, 15), "Farm", false, false, 0.2f},
      {"Bull", P::Quadruped, 2.2f, 1.5f, rgb(70, 45, 30), rgb(230, 220, 200), "Farm", false, false, 0.0f,
       false, true},
      {"Bison", P::Quadruped, 2.6f, 1.8f, rgb(90, 60, 40), rgb(50, 35, 25), "Wild", false, false, 0.0f, false,
       true},
      {"Wolf", P::Quadruped, 1.4f, 0.8f, rgb(130, 130, 135), rgb(220, 220, 215), "Wild"},
      {"Fox", P::Quadruped, 0.9f, 0.45f, rgb(215, 110, 40), rgb(245, 240, 230), "Wild"},
      {"Deer", P::Quadruped, 1.7f, 1.3f, rgb(160, 105, 60), rgb(240, 225, 200), "Wild", false, false, 0.15f,
       false, true},
      {"Deer_Female", P::Quadruped, 1.5f, 1.15f, rgb(170, 115, 70), rgb(240, 225, 200), "Wild", false, false,
       0.15f},
      {"Deer_Cub", P::Quadruped, 0.9f, 0.7f, rgb(180, 120, 70), rgb(250, 240, 225), "Wild", false, false,
       0.1f},
      {"Roe_Deer", P::Quadruped, 1.2f, 0.9f, rgb(175, 100, 55), rgb(240, 230, 215), "Wild", false, false,
       0.12f, false, true},
      {"Seal", P::Seal, 1.6f, 0.5f, rgb(110, 115, 120), rgb(170, 170, 165), "Arctic", true},
      {"Walrus", P::Seal, 3.0f, 1.0f, rgb(150, 100, 80), rgb(245, 240, 225), "Arctic", true, false, 0.0f,
       false, true},
      {"Pinguin_Adelie", P::Penguin, 0.4f, 0.7f, rgb(30, 30, 35), rgb(245, 245, 245), "Arctic", true},
      {"Pinguin_Emperor", P::Penguin, 0.5f, 1.1f, rgb(35, 35, 45), rgb(250, 220, 120), "Arctic", true},
      {"Pinguin_Cub", P::Penguin, 0.3f, 0.45f, rgb(140, 140, 145), rgb(240, 240, 240), "Arctic", true},
      {"Polar_Bear", P::Quadruped, 2.4f, 1.5f, rgb(245, 243, 235), rgb(40, 40, 40), "Arctic", true},
      {"Polar_Bear_Cub", P::Quadruped, 1.1f, 0.7f, rgb(250, 248, 240), rgb(40, 40, 40), "Arctic", true},
      {"Moose", P::Quadruped, 2.8f, 2.0f, rgb(85, 60, 40), rgb(200, 180, 150), "Wild", false, false, 0.1f,
       false, true},
      {"Moose_Female", P::Quadruped, 2.6f, 1.85f, rgb(95, 70, 50), rgb(200, 180, 150), "Wild", false, false,
       0.1f},
      {"Moose_Cub", P::Quadruped, 1.4f, 1.1f, rgb(120, 90, 60), rgb(210, 190, 160), "Wild", false, false,
       0.1f},
      {"Swan", P::Bird, 1.2f, 1.0f, rgb(248, 248, 245), rgb(240, 130, 40), "Birds", true, true, 0.5f},
      {"Camel", P::Quadruped, 2.6f, 2.0f, rgb(200, 160, 100), rgb(170, 130, 80), "Savanna", false, false,
       0.3f},
      {"Ram", P::Quadruped, 1.3f, 0.9f, rgb(225, 215, 195), rgb(150, 130, 100), "Wild", false, false, 0.0f,
       false, true},
      {"Zebra", P::Quadruped, 2.1f, 1.4f, rgb(245, 245, 245), rgb(25, 25, 25), "Savanna", false, false,
       0.15f},
      {"Flamingo", P::Bird, 0.9f, 1.3f, rgb(245, 140, 160), rgb(40, 30, 30), "Birds", false, true, 0.5f},
      {"Tiger", P::Quadruped, 2.4f, 1.0f, rgb(225, 120, 35), rgb(30, 25, 20), "Savanna"},
      {"Lion", P::Quadruped, 2.3f, 1.15f, rgb(200, 150, 80), rgb(120, 70, 30), "Savanna"},
      {"Lion_Female", P::Quadruped, 2.1f, 1.0f, rgb(210, 165, 100), rgb(240, 220, 180), "Savanna"},
      {"Lion_Cub", P::Quadruped, 0.8f, 0.45f, rgb(215, 175, 115), rgb(240, 225, 190), "Savanna"},
      {"Bear", P::Quadruped, 2.2f, 1.3f, rgb(100, 65, 40), rgb(60, 40, 25), "Wild"},
      {"Bear_Cub", P::Quadruped, 1.0f, 0.6f, rgb(115, 75, 45), rgb(70, 45, 30), "Wild"},
      {"Raccoon", P::Quadruped, 0.8f, 0.35f, rgb(130, 125, 120), rgb(35, 35, 35), "Wild"},
      {"Crocodile", P::Reptile, 3.0f, 0.5f, rgb(75, 95, 50), rgb(170, 170, 110), "Wetland", true},
      {"Gorilla", P::Ape, 0.9f, 1.7f, rgb(45, 45, 48), rgb(90, 85, 85), "Jungle"},
      {"Kangoroo", P::Ape, 1.2f, 1.5f, rgb(190, 120, 75), rgb(230, 200, 170), "Savanna"},
      {"Koala", P::Ape, 0.5f, 0.7f, rgb(150, 150, 155), rgb(235, 235, 235), "Jungle"},
      {"Lama", P::Quadruped, 1.8f, 1.7f, rgb(240, 235, 225), rgb(160, 120, 80), "Farm", false, false, 0.45f},
      {"Monkey", P::Ape, 0.5f, 0.8f, rgb(140, 95, 60), rgb(225, 190, 160), "Jungle"},
      {"Panda", P::Quadruped, 1.7f, 1.0f, rgb(245, 245, 245), rgb(30, 30, 30), "Jungle"},
      {"Panda_Cub", P::Quadruped, 0.8f, 0.5f, rgb(245, 245, 245), rgb(30, 30, 30), "Jungle"},
      {"Tiger_Cub", P::Quadruped, 0.8f, 0.4f, rgb(230, 135, 50), rgb(30, 25, 20), "Savanna"},
      {"Elephant", P::Quadruped, 4.0f, 3.0f, rgb(140, 140, 145), rgb(240, 235, 215), "Savanna", false, false,
       0.0f, true},
      {"Elephant_Cub", P::Quadruped, 1.8f, 1.4f, rgb(150, 150, 155), rgb(240, 235, 215), "Savanna", false,
       false, 0.0f, true},
      {"Giraffe", P::Quadruped, 2.6f, 2.2f, rgb(225, 175, 90), rgb(130, 80, 40), "Savanna", false, false,
       1.1f, false, true},
      {"Hippopotamus", P::Quadruped, 3.4f, 1.5f, rgb(120, 105, 115), rgb(200, 150, 150), "Wetland", true},
      {"Rhinoceros", P::Quadruped, 3.4f, 1.7f, rgb(130, 128, 125), rgb(200, 195, 185), "Savanna", false,
       false, 0.0f, false, true},
  };
  return list;
}

// A few species ship a second look in another folder; the manager's sorted-path pick
// chooses between the two per herd member.
struct Variant {
  const char* key;
  Colour body, accent;
};
const std::vector<Variant>& variants() {
  static const std::vector<Variant> list{
      {"Cow", rgb(120, 70, 40), rgb(245, 240, 230)},     {"Sheep", rgb(60, 55, 55), rgb(230, 225, 215)},
      {"Horse", rgb(235, 230, 220), rgb(150, 140, 130)}, {"Dog", rgb(40, 35, 35), rgb(200, 150, 90)},
      {"Cat", rgb(240, 150, 60), rgb(250, 245, 235)},
  };
  return list;
}

constexpr float PI = std::numbers::pi_v<float>;

using Quat = std::array<float, 4>;
Quat axis_angle(V3 axis, float radians) {
  const float s = std::sin(radians / 2);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians / 2)};
}
const V3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

Colour darker(Colour c, float f) { return {c.r * f, c.g * f, c.b * f}; }

class Builder {
 public:
  explicit Builder(Model& m) : _m(m) {}
  int joint(const std::string& name, int parent, V3 pos) {
    _m.joints.push_back({_m.key + "_" + name, parent, pos});
    return static_cast<int>(_m.joints.size()) - 1;
  }
  void box(int joint, V3 centre, V3 size, Colour c) {
    _m.parts.push_back({joint,
                        {centre.x - size.x / 2, centre.y - size.y / 2, centre.z - size.z / 2},
                        {centre.x + size.x / 2, centre.y + size.y / 2, centre.z + size.z / 2},
                        c});
  }
  // A clip whose every key comes from `pose(phase)`, phase running 0..1 over the duration.
  using Pose = std::function<void(float phase, std::vector<Track>& tracks, int key)>;
  void clip(const std::string& role, float duration, const std::vector<std::pair<int, bool>>& channels,
            const std::function<std::vector<std::array<float, 4>>(float phase)>& pose, int keys = 9) {
    Clip c{_m.key + "_" + role, duration, keys, {}};
    for (const auto& [j, translation] : channels) c.tracks.push_back({j, translation, {}});
    for (int k = 0; k < keys; ++k) {
      const float phase = static_cast<float>(k) / static_cast<float>(keys - 1);
      const auto values = pose(k == keys - 1 ? 0.0f : phase);
      for (size_t t = 0; t < c.tracks.size(); ++t) c.tracks[t].values.push_back(values[t]);
    }
    _m.clips.push_back(std::move(c));
  }

 private:
  Model& _m;
};

// Legs: the joints of the limbs that step, each with its phase offset in the gait cycle.
struct Gait {
  std::vector<std::pair<int, float>> legs;
  int body = -1, head = -1, tail = -1;
  float leg_length = 0.5f;
  float swing = 0.35f;  // radians either way at a walk
};

// Walk and Run paced to the walk speed: a foot sweeps 2 L sin(swing) during its half-cycle
// stance, so a cycle of 4 L sin(swing) / v keeps the feet planted on the ground.
void gait_clips(Builder& b, const Gait& g, double walk_speed) {
  for (const auto& [role, mult, swing_mult] : {std::tuple{"Walk", 1.0, 1.0f}, std::tuple{"Run", 3.0, 1.5f}}) {
    const float swing = g.swing * swing_mult;
    const float v = static_cast<float>(walk_speed * mult);
    const float period = 4.0f * g.leg_length * std::sin(swing) / v;
    std::vector<std::pair<int, bool>> ch;
    for (const auto& leg : g.legs) ch.emplace_back(leg.first, false);
    ch.emplace_back(g.body, true);
    const float bob = g.leg_length * (mult > 1.0 ? 0.08f : 0.03f);
    b.clip(role, period, ch, [&](float p) {
      std::vector<std::array<float, 4>> out;
      for (const auto& leg : g.legs)
        out.push_back(axis_angle(X, swing * std::sin(2 * PI * (p + leg.second))));
      out.push_back({0, bob * std::sin(4 * PI * p), 0, 0});
      return out;
    });
  }
}

void idle_and_flavour(Builder& b, const Gait& g, bool eats_low) {
  b.clip("Idle", 2.4f, {{g.body, false}, {g.head, false}}, [&](float p) {
    return std::vector<std::array<float, 4>>{axis_angle(X, 0.03f * std::sin(2 * PI * p)),
                                             axis_angle(X, 0.06f * std::sin(2 * PI * p))};
  });
  // Eating bows the head to the ground and back; looking turns it to either side.
  const float bow = eats_low ? 0.9f : 0.5f;
  b.clip("Eat", 3.0f, {{g.head, false}}, [&](float p) {
    return std::vector<std::array<float, 4>>{axis_angle(X, bow * std::sin(PI * p) * std::sin(PI * p))};
  });
  b.clip("Look", 4.0f, {{g.head, false}}, [&](float p) {
    return std::vector<std::array<float, 4>>{axis_angle(Y, 0.6f * std::sin(2 * PI * p))};
  });
}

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

void quadruped(Model& m, const Species& s) {
  Builder b(m);
  const float L = s.length, H = s.height, W = std::max(0.18f, L * 0.32f);
  const float leg = H * 0.5f, body_h = H - leg;
  const Colour dark = darker(s.accent, 0.6f);
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.box(body, {0, leg + body_h * 0.5f, 0}, {W, body_h, L * 0.7f}, s.body);
  b.box(body, {0, leg + body_h * 0.12f, 0.02f * L}, {W * 0.8f, body_h * 0.3f, L * 0.5f}, s.accent);
  const float neck_len = s.neck * H;
  const int neck = b.joint("Neck", body, {0, H * 0.85f, L * 0.32f});
  if (neck_len > 0)
    b.box(neck, {0, H * 0.85f + neck_len * 0.5f, L * 0.36f}, {W * 0.35f, neck_len + body_h * 0.3f, W * 0.35f},
          s.body);
  const float head_y = H * 0.85f + neck_len;
  const int head = b.joint("Head", neck, {0, head_y, L * 0.38f});
  // Heads a little oversized, so the kind reads at a distance.
  const float hs = std::max(0.08f, std::min(W * 0.9f, H * 0.45f));
  b.box(head, {0, head_y + hs * 0.1f, L * 0.38f + hs * 0.55f}, {hs * 0.8f, hs * 0.8f, hs * 1.1f}, s.body);
  b.box(head, {0, head_y - hs * 0.1f, L * 0.38f + hs * 1.15f}, {hs * 0.5f, hs * 0.4f, hs * 0.3f}, s.accent);
  b.box(head, {hs * 0.3f, head_y + hs * 0.25f, L * 0.38f + hs * 1.0f}, {hs * 0.1f, hs * 0.12f, hs * 0.1f},
        rgb(15, 15, 15));
  b.box(head, {-hs * 0.3f, head_y + hs * 0.25f, L * 0.38f + hs * 1.0f}, {hs * 0.1f, hs * 0.12f, hs * 0.1f},
        rgb(15, 15, 15));
  if (s.horns)
    for (float side : {-1.0f, 1.0f})
      b.box(head, {side * hs * 0.35f, head_y + hs * 0.6f, L * 0.38f + hs * 0.4f},
            {hs * 0.12f, hs * 0.5f, hs * 0.12f}, rgb(225, 215, 190));
  if (s.trunk) {
    const int trunk = b.joint("Trunk", head, {0, head_y, L * 0.38f + hs * 1.1f});
    b.box(trunk, {0, head_y - H * 0.25f, L * 0.38f + hs * 1.25f}, {hs * 0.35f, H * 0.55f, hs * 0.35f},
          s.body);
    for (float side : {-1.0f, 1.0f})  // ears
      b.box(head, {side * hs * 0.55f, head_y + hs * 0.2f, L * 0.38f + hs * 0.3f},
            {hs * 0.15f, hs * 0.9f, hs * 0.7f}, darker(s.body, 0.9f));
  }
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg;
  const float lw = std::max(0.04f, W * 0.28f);
  const std::array<std::tuple<const char*, float, float, float>, 4> legs{
      {{"LegFL", 1, 1, 0.0f}, {"LegFR", -1, 1, 0.5f}, {"LegBL", 1, -1, 0.5f}, {"LegBR", -1, -1, 0.0f}}};
  for (const auto& [name, sx, sz, phase] : legs) {
    const V3 hip{sx * W * 0.32f, leg, sz * L * 0.26f};
    const int j = b.joint(name, body, hip);
    b.box(j, {hip.x, leg * 0.5f, hip.z}, {lw, leg, lw}, s.body);
    b.box(j, {hip.x, leg * 0.06f, hip.z}, {lw * 1.05f, leg * 0.12f, lw * 1.1f}, dark);
    g.legs.emplace_back(j, phase);
  }
  const int tail = b.joint("Tail", body, {0, H * 0.9f, -L * 0.35f});
  b.box(tail, {0, H * 0.8f, -L * 0.38f}, {W * 0.12f, body_h * 0.5f, W * 0.12f}, dark);
  g.tail = tail;
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  if (s.swims) swim_clip(b, g);
  idle_and_flavour(b, g, true);
}

void bird(Model& m, const Species& s) {
  Builder b(m);
  const float L = s.length, H = s.height;
  const float leg = H * (s.neck > 0.3f && !s.swims ? 0.5f : 0.3f);
  const float body_h = (H - leg) * 0.6f, W = L * 0.5f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.box(body, {0, leg + body_h * 0.5f, 0}, {W, body_h, L * 0.7f}, s.body);
  const float neck_len = s.neck * H;
  const int neck = b.joint("Neck", body, {0, leg + body_h * 0.8f, L * 0.3f});
  if (neck_len > 0)
    b.box(neck, {0, leg + body_h * 0.8f + neck_len * 0.5f, L * 0.32f}, {W * 0.2f, neck_len, W * 0.2f},
          s.body);
  const float head_y = leg + body_h * 0.8f + neck_len;
  const float hs = std::max(0.05f, W * 0.5f);
  const int head = b.joint("Head", neck, {0, head_y, L * 0.33f});
  b.box(head, {0, head_y + hs * 0.3f, L * 0.33f + hs * 0.2f}, {hs * 0.8f, hs * 0.8f, hs * 0.9f}, s.body);
  b.box(head, {0, head_y + hs * 0.2f, L * 0.33f + hs * 0.8f}, {hs * 0.3f, hs * 0.2f, hs * 0.5f}, s.accent);
  for (float side : {-1.0f, 1.0f})
    b.box(head, {side * hs * 0.38f, head_y + hs * 0.45f, L * 0.33f + hs * 0.4f},
          {hs * 0.06f, hs * 0.12f, hs * 0.12f}, rgb(15, 15, 15));
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg;
  g.swing = 0.45f;
  for (const auto& [name, sx, phase] : {std::tuple{"LegL", 1.0f, 0.0f}, std::tuple{"LegR", -1.0f, 0.5f}}) {
    const V3 hip{sx * W * 0.25f, leg, 0};
    const int j = b.joint(name, body, hip);
    b.box(j, {hip.x, leg * 0.5f, 0}, {W * 0.08f, leg, W * 0.08f}, s.accent);
    b.box(j, {hip.x, leg * 0.04f, W * 0.08f}, {W * 0.2f, leg * 0.08f, W * 0.3f}, s.accent);
    g.legs.emplace_back(j, phase);
  }
  std::vector<int> wings;
  for (const auto& [name, sx] : {std::pair{"WingL", 1.0f}, std::pair{"WingR", -1.0f}}) {
    const V3 shoulder{sx * W * 0.5f, leg + body_h * 0.75f, L * 0.1f};
    const int j = b.joint(name, body, shoulder);
    b.box(j, {sx * W * 0.55f, leg + body_h * 0.5f, -L * 0.05f}, {W * 0.12f, body_h * 0.6f, L * 0.55f},
          darker(s.body, 0.85f));
    wings.push_back(j);
  }
  const int tail = b.joint("Tail", body, {0, leg + body_h * 0.6f, -L * 0.35f});
  b.box(tail, {0, leg + body_h * 0.65f, -L * 0.42f}, {W * 0.5f, body_h * 0.2f, L * 0.2f},
        darker(s.body, 0.8f));
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  if (s.swims) swim_clip(b, g);
  if (s.flies) {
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
  const float leg = H * 0.38f, torso = H * 0.42f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.box(body, {0, leg + torso * 0.5f, 0.05f * H}, {W, torso, W * 0.7f}, s.body);
  b.box(body, {0, leg + torso * 0.4f, 0.05f * H + W * 0.3f}, {W * 0.6f, torso * 0.6f, W * 0.15f}, s.accent);
  const float hs = H * 0.2f;
  const int head = b.joint("Head", body, {0, leg + torso, 0.05f * H});
  b.box(head, {0, leg + torso + hs * 0.5f, 0.08f * H}, {hs, hs, hs}, s.body);
  b.box(head, {0, leg + torso + hs * 0.35f, 0.08f * H + hs * 0.5f}, {hs * 0.6f, hs * 0.45f, hs * 0.2f},
        s.accent);
  for (float side : {-1.0f, 1.0f})
    b.box(head, {side * hs * 0.22f, leg + torso + hs * 0.65f, 0.08f * H + hs * 0.52f},
          {hs * 0.12f, hs * 0.12f, hs * 0.06f}, rgb(15, 15, 15));
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg;
  for (const auto& [name, sx, phase] : {std::tuple{"LegL", 1.0f, 0.0f}, std::tuple{"LegR", -1.0f, 0.5f}}) {
    const V3 hip{sx * W * 0.3f, leg, 0};
    const int j = b.joint(name, body, hip);
    b.box(j, {hip.x, leg * 0.5f, 0}, {W * 0.3f, leg, W * 0.3f}, s.body);
    b.box(j, {hip.x, leg * 0.05f, W * 0.15f}, {W * 0.32f, leg * 0.1f, W * 0.5f}, darker(s.body, 0.7f));
    g.legs.emplace_back(j, phase);
  }
  for (const auto& [name, sx, phase] : {std::tuple{"ArmL", 1.0f, 0.5f}, std::tuple{"ArmR", -1.0f, 0.0f}}) {
    const V3 shoulder{sx * W * 0.62f, leg + torso * 0.9f, 0.05f * H};
    const int j = b.joint(name, body, shoulder);
    b.box(j, {shoulder.x, leg + torso * 0.45f, 0.05f * H}, {W * 0.22f, torso * 0.95f, W * 0.22f}, s.body);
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
  b.box(body, {0, foot + H * 0.35f, 0}, {W, H * 0.7f, W * 0.85f}, s.body);
  b.box(body, {0, foot + H * 0.33f, W * 0.4f}, {W * 0.75f, H * 0.6f, W * 0.1f}, rgb(245, 245, 245));
  const int head = b.joint("Head", body, {0, foot + H * 0.7f, 0});
  const float hs = W * 0.7f;
  b.box(head, {0, foot + H * 0.7f + hs * 0.45f, 0.02f}, {hs, hs * 0.9f, hs}, s.body);
  b.box(head, {0, foot + H * 0.7f + hs * 0.35f, hs * 0.65f}, {hs * 0.25f, hs * 0.18f, hs * 0.4f}, s.accent);
  for (float side : {-1.0f, 1.0f})
    b.box(head, {side * hs * 0.3f, foot + H * 0.7f + hs * 0.6f, hs * 0.5f},
          {hs * 0.15f, hs * 0.15f, hs * 0.05f}, rgb(245, 245, 245));
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = foot * 2.5f;
  g.swing = 0.4f;
  for (const auto& [name, sx, phase] : {std::tuple{"FootL", 1.0f, 0.0f}, std::tuple{"FootR", -1.0f, 0.5f}}) {
    const int j = b.joint(name, body, {sx * W * 0.25f, foot, 0});
    b.box(j, {sx * W * 0.25f, foot * 0.5f, W * 0.15f}, {W * 0.25f, foot, W * 0.45f}, rgb(240, 150, 60));
    g.legs.emplace_back(j, phase);
  }
  for (const auto& [name, sx, phase] : {std::tuple{"FlipL", 1.0f, 0.5f}, std::tuple{"FlipR", -1.0f, 0.0f}}) {
    const V3 shoulder{sx * W * 0.52f, foot + H * 0.6f, 0};
    const int j = b.joint(name, body, shoulder);
    b.box(j, {shoulder.x, foot + H * 0.38f, 0}, {W * 0.08f, H * 0.45f, W * 0.3f}, s.body);
    g.legs.emplace_back(j, phase);
  }
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  swim_clip(b, g);
  idle_and_flavour(b, g, false);
}

void reptile(Model& m, const Species& s) {
  Builder b(m);
  const float L = s.length, H = s.height, W = L * 0.16f;
  const float leg = H * 0.4f;
  const int root = b.joint("Root", -1, {0, 0, 0});
  const int body = b.joint("Body", root, {0, leg, 0});
  b.box(body, {0, leg + (H - leg) * 0.5f, 0}, {W, H - leg, L * 0.4f}, s.body);
  b.box(body, {0, leg + (H - leg) * 0.1f, 0}, {W * 0.9f, (H - leg) * 0.25f, L * 0.38f}, s.accent);
  const int head = b.joint("Head", body, {0, leg + (H - leg) * 0.5f, L * 0.2f});
  b.box(head, {0, leg + (H - leg) * 0.45f, L * 0.33f}, {W * 0.7f, (H - leg) * 0.6f, L * 0.26f}, s.body);
  for (float side : {-1.0f, 1.0f})
    b.box(head, {side * W * 0.25f, leg + (H - leg) * 0.85f, L * 0.25f}, {W * 0.12f, W * 0.12f, W * 0.12f},
          rgb(200, 180, 40));
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = leg * 1.5f;
  g.swing = 0.5f;
  const std::array<std::tuple<const char*, float, float, float>, 4> legs{
      {{"LegFL", 1, 1, 0.0f}, {"LegFR", -1, 1, 0.5f}, {"LegBL", 1, -1, 0.5f}, {"LegBR", -1, -1, 0.0f}}};
  for (const auto& [name, sx, sz, phase] : legs) {
    const V3 hip{sx * W * 0.5f, leg, sz * L * 0.15f};
    const int j = b.joint(name, body, hip);
    b.box(j, {sx * W * 0.7f, leg * 0.5f, hip.z}, {W * 0.3f, leg, W * 0.3f}, s.body);
    g.legs.emplace_back(j, phase);
  }
  const int tail = b.joint("Tail", body, {0, leg + (H - leg) * 0.5f, -L * 0.2f});
  b.box(tail, {0, leg + (H - leg) * 0.4f, -L * 0.3f}, {W * 0.7f, (H - leg) * 0.7f, L * 0.2f}, s.body);
  const int tip = b.joint("TailTip", tail, {0, leg + (H - leg) * 0.4f, -L * 0.4f});
  b.box(tip, {0, leg + (H - leg) * 0.3f, -L * 0.47f}, {W * 0.4f, (H - leg) * 0.4f, L * 0.14f}, s.body);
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
  b.box(body, {0, H * 0.45f, 0}, {W, H * 0.8f, L * 0.55f}, s.body);
  const int head = b.joint("Head", body, {0, H * 0.6f, L * 0.25f});
  const float hs = W * 0.7f;
  b.box(head, {0, H * 0.6f + hs * 0.3f, L * 0.3f + hs * 0.3f}, {hs, hs, hs * 1.1f}, s.body);
  b.box(head, {0, H * 0.6f + hs * 0.1f, L * 0.3f + hs * 0.85f}, {hs * 0.5f, hs * 0.3f, hs * 0.2f}, s.accent);
  if (s.horns)  // tusks
    for (float side : {-1.0f, 1.0f})
      b.box(head, {side * hs * 0.2f, H * 0.6f - hs * 0.3f, L * 0.3f + hs * 0.85f},
            {hs * 0.08f, hs * 0.7f, hs * 0.08f}, s.accent);
  Gait g;
  g.body = body;
  g.head = head;
  g.leg_length = H * 0.45f;
  g.swing = 0.45f;
  for (const auto& [name, sx, phase] : {std::tuple{"FlipL", 1.0f, 0.0f}, std::tuple{"FlipR", -1.0f, 0.5f}}) {
    const V3 shoulder{sx * W * 0.5f, H * 0.3f, L * 0.12f};
    const int j = b.joint(name, body, shoulder);
    b.box(j, {sx * W * 0.62f, H * 0.12f, L * 0.14f}, {W * 0.3f, H * 0.2f, L * 0.15f}, darker(s.body, 0.8f));
    g.legs.emplace_back(j, phase);
  }
  const int tail = b.joint("Tail", body, {0, H * 0.3f, -L * 0.27f});
  b.box(tail, {0, H * 0.2f, -L * 0.38f}, {W * 0.7f, H * 0.25f, L * 0.2f}, darker(s.body, 0.8f));
  g.legs.emplace_back(tail, 0.25f);
  gait_clips(b, g, qorvale::walk_speed_of(s.key));
  swim_clip(b, g);
  idle_and_flavour(b, g, false);
}

Model make(const Species& s, const std::string& folder, const std::string& stem) {
  Model m;
  m.key = s.key;
  m.folder = folder;
  m.stem = stem;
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
  return m;
}

}  // namespace

std::vector<Model> build_models() {
  std::vector<Model> out;
  for (const auto& s : species_list()) out.push_back(make(s, s.folder, std::string(s.key) + "_01"));
  for (const auto& v : variants())
    for (const auto& s : species_list())
      if (std::string_view(s.key) == v.key) {
        Species look = s;
        look.body = v.body;
        look.accent = v.accent;
        out.push_back(make(look, "Breeds", std::string(s.key) + "_02"));
      }
  return out;
}

}  // namespace animalgen
