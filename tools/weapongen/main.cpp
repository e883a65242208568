// qorvale-weapongen: writes the shipped weapon art, the same bytes on every run: the three
// skinned weapon models with their clips and meta files, the weapon-box icons and the
// explosion flipbook with its sidecar, plus a contact sheet of all of it.
//   qorvale-weapongen [--assets DIR] [--sheet FILE.png]
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/world/config.h"
#include "tools/toolcli.h"
#include "util/image.h"
#include "util/mtrng.h"

namespace fs = std::filesystem;

namespace {

using V3 = std::array<float, 3>;
using Q4 = std::array<float, 4>;  // x, y, z, w

// Joints of every rig: the body, the moving barrel part, the magazine and the trigger.
enum Joint { BODY, SLIDE, MAG, TRIGGER, JOINTS };
// Indexed by Joint, so the order must match the enum. write_model uses these strings as the node
// names in the exported rig.
const char* JOINT_NAMES[JOINTS] = {"body", "slide", "magazine", "trigger"};

// An axis-aligned block that follows one joint rigidly. lo must not exceed hi on any axis, since
// add_box relies on that for outward-facing triangles. `material` is an index into the owning
// Weapon's materials.
struct Box {
  V3 lo, hi;  // glTF space: x right, y up, -z forward (away from the camera)
  int joint;
  int material;
};

// `emission` comes last and defaults to black, so an entry that lists only name, colour, metallic
// and roughness does not glow.
struct Material {
  std::string name;
  std::array<float, 4> color;
  float metallic, roughness;
  std::array<float, 3> emission{0.0f, 0.0f, 0.0f};
};

// One pose at time t, in seconds. Both move and turn are relative to the rest pose, so all zeros
// means at rest and the same keys fit weapons with different pivots.
struct Key {
  float t;
  V3 move;  // added to the joint's rest position
  V3 turn;  // degrees about x, y, z
};
// Keys must be in ascending time and there must be at least one. Clip::duration reads the last
// key, and write_model takes the first and last times as the range of the track.
struct Track {
  int joint;
  std::vector<Key> keys;
};
struct Clip {
  std::string name;
  std::vector<Track> tracks;
  // The clip lasts as long as its longest track. A clip without tracks gives 0, but a track
  // without keys is not allowed because back() needs an element.
  float duration() const {
    float d = 0.0f;
    for (const auto& tr : tracks) d = std::max(d, tr.keys.back().t);
    return d;
  }
};

// A complete weapon in model space, before export. Material 3 has to be the glowing glass in each
// weapon, because side_view treats that index specially.
struct Weapon {
  std::string stem;
  std::vector<Material> materials;
  std::vector<Box> boxes;
  // Kept out of `boxes` because write_model exports it as a mesh and node of its own. Code that
  // needs the whole outline, such as side_view, has to add it back.
  Box sight;
  std::array<V3, JOINTS> pivots;  // rest positions of the joints (model space)
  V3 muzzle_gltf;
  std::vector<Clip> clips;
};

// Turns degrees about x, then y, then z into one quaternion. For {0, 0, 60} the half angle is 30
// degrees, which gives (0, 0, 0.5, 0.866).
Q4 euler(const V3& deg) {
  // The factor is pi / 360: it converts to radians and halves in one step, because a quaternion
  // holds the sine and cosine of half the angle.
  const float rx = deg[0] * 0.00872664626f, ry = deg[1] * 0.00872664626f, rz = deg[2] * 0.00872664626f;
  const float cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry), cz = std::cos(rz),
              sz = std::sin(rz);
  // q = qz * qy * qx
  return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
          cx * cy * cz + sx * sy * sz};
}

// The shared clips of a hand-held weapon; `recoil` scales the shot, `spin` turns the barrel.
std::vector<Clip> clips_for(float recoil, float shot_time, bool spin, float slide_back) {
  // Clips are appended in a fixed order, which is also their order in the model and in the meta
  // file. Times are in seconds.
  std::vector<Clip> c;
  c.push_back({"Get",
               {{BODY,
                 {{0.0f, {0.0f, -0.25f, 0.1f}, {-50.0f, 0, 10.0f}},
                  {0.35f, {0, -0.03f, 0.02f}, {-6.0f, 0, 0}},
                  {0.5f, {0, 0, 0}, {0, 0, 0}}}}}});
  // The two tracks interlock. The body is tilted by 0.3, the magazine starts to leave at 0.4, is
  // back at 1.25, and the body starts to level out at 1.3. The magazine joint hangs under the
  // body, so its drop follows the tilt. Its last key repeats the rest pose so both tracks end at
  // 1.6.
  c.push_back({"Reload",
               {{BODY,
                 {{0.0f, {0, 0, 0}, {0, 0, 0}},
                  {0.3f, {0, -0.04f, 0}, {18.0f, 0, -20.0f}},
                  {1.3f, {0, -0.04f, 0}, {18.0f, 0, -20.0f}},
                  {1.6f, {0, 0, 0}, {0, 0, 0}}}},
                {MAG,
                 {{0.0f, {0, 0, 0}, {0, 0, 0}},
                  {0.4f, {0, 0, 0}, {0, 0, 0}},
                  {0.7f, {0, -0.25f, 0.05f}, {0, 0, 0}},
                  {1.0f, {0, -0.25f, 0.05f}, {0, 0, 0}},
                  {1.25f, {0, 0, 0}, {0, 0, 0}},
                  {1.6f, {0, 0, 0}, {0, 0, 0}}}}}});
  // The kick peaks a quarter of the way in and then settles back more slowly. With recoil 2 and
  // shot_time 0.35 the body is 0.02 up, 0.06 back and pitched 16 degrees at about 0.09 s. The +z
  // moves go toward the camera.
  Clip shot{"Shot",
            {{BODY,
              {{0.0f, {0, 0, 0}, {0, 0, 0}},
               {shot_time * 0.25f, {0, 0.01f * recoil, 0.03f * recoil}, {8.0f * recoil, 0, 0}},
               {shot_time, {0, 0, 0}, {0, 0, 0}}}},
             {TRIGGER,
              {{0.0f, {0, 0, 0}, {0, 0, 0}},
               {shot_time * 0.2f, {0, 0, 0.01f}, {0, 0, 0}},
               {shot_time, {0, 0, 0}, {0, 0, 0}}}}}};
  // A spinning barrel ends at 120 degrees instead of returning to 0. That is two steps of a
  // six-barrel ring, so the barrel centres end on places that barrels held at the start and a
  // repeated shot seems to keep turning. slide_back has no effect in this branch; otherwise the
  // part moves back by it and returns.
  if (spin)
    shot.tracks.push_back({SLIDE,
                           {{0.0f, {0, 0, 0}, {0, 0, 0}},
                            {shot_time * 0.5f, {0, 0, 0}, {0, 0, 60.0f}},
                            {shot_time, {0, 0, 0}, {0, 0, 120.0f}}}});
  else
    shot.tracks.push_back({SLIDE,
                           {{0.0f, {0, 0, 0}, {0, 0, 0}},
                            {shot_time * 0.3f, {0, 0, slide_back}, {0, 0, 0}},
                            {shot_time, {0, 0, 0}, {0, 0, 0}}}});
  // Added only now because the SLIDE track had to be chosen first; push_back stores a copy, so
  // later changes to `shot` would be lost.
  c.push_back(shot);
  // Idle, Walk and Run begin and end at the rest pose, so they can repeat, or follow one another,
  // without a jump.
  c.push_back({"Idle",
               {{BODY,
                 {{0.0f, {0, 0, 0}, {0, 0, 0}},
                  {1.0f, {0, 0.006f, 0}, {1.0f, 0, 0}},
                  {2.0f, {0, 0, 0}, {0, 0, 0}}}}}});
  // Two mirrored steps: the weapon dips on both, and sways right on the first and left on the
  // second, passing through rest between them.
  c.push_back({"Walk",
               {{BODY,
                 {{0.0f, {0, 0, 0}, {0, 0, 0}},
                  {0.2f, {0.01f, -0.01f, 0}, {0, 2.0f, 2.0f}},
                  {0.4f, {0, 0, 0}, {0, 0, 0}},
                  {0.6f, {-0.01f, -0.01f, 0}, {0, -2.0f, -2.0f}},
                  {0.8f, {0, 0, 0}, {0, 0, 0}}}}}});
  // The same two-step figure as Walk, but wider and in 0.5 s instead of 0.8 s, with a pitch and a
  // small pull toward the camera added.
  c.push_back({"Run",
               {{BODY,
                 {{0.0f, {0, 0, 0}, {0, 0, 0}},
                  {0.125f, {0.025f, -0.025f, 0.01f}, {-4.0f, 5.0f, 6.0f}},
                  {0.25f, {0, 0, 0}, {0, 0, 0}},
                  {0.375f, {-0.025f, -0.025f, 0.01f}, {-4.0f, -5.0f, -6.0f}},
                  {0.5f, {0, 0, 0}, {0, 0, 0}}}}}});
  return c;
}

// Everything sits low and right of the eye, between 0.15 and 0.75 in front of it.
Weapon pistol() {
  Weapon w;
  w.stem = "pistol";
  // Boxes refer to these by position in the list, so inserting or reordering entries recolours the
  // model.
  w.materials = {{"gunmetal", {0.09f, 0.09f, 0.1f, 1}, 0.9f, 0.35f},
                 {"grip", {0.22f, 0.14f, 0.08f, 1}, 0.0f, 0.8f},
                 {"steel", {0.55f, 0.56f, 0.58f, 1}, 1.0f, 0.25f},
                 {"glass", {0.4f, 1.0f, 0.5f, 1}, 0.0f, 0.1f, {0.2f, 1.0f, 0.3f}}};
  const float x = 0.17f, y = -0.16f;
  // x and y place the whole weapon across the view, while the z values are absolute. The magazine
  // box lies wholly inside the grip box, so in the model it stays hidden until the Reload clip
  // pulls it down.
  w.boxes = {{{x - 0.025f, y - 0.02f, -0.62f}, {x + 0.025f, y + 0.03f, -0.34f}, SLIDE, 2},
             {{x - 0.022f, y - 0.05f, -0.58f}, {x + 0.022f, y - 0.02f, -0.36f}, BODY, 0},
             {{x - 0.02f, y - 0.19f, -0.42f}, {x + 0.02f, y - 0.05f, -0.34f}, BODY, 1},
             {{x - 0.016f, y - 0.18f, -0.415f}, {x + 0.016f, y - 0.06f, -0.355f}, MAG, 0},
             {{x - 0.006f, y - 0.085f, -0.46f}, {x + 0.006f, y - 0.05f, -0.445f}, TRIGGER, 2}};
  w.sight = {{x - 0.008f, y + 0.03f, -0.40f}, {x + 0.008f, y + 0.045f, -0.385f}, BODY, 3};
  // In Joint order: body, slide, magazine, trigger. Each is the point its joint turns about.
  w.pivots = {V3{x, y - 0.08f, -0.38f}, V3{x, y, -0.48f}, V3{x, y - 0.06f, -0.38f}, V3{x, y - 0.06f, -0.45f}};
  // Sits 0.01 in front of the slide's front face at -0.62.
  w.muzzle_gltf = {x, y + 0.005f, -0.63f};
  w.clips = clips_for(1.0f, 0.2f, false, 0.05f);
  return w;
}

Weapon gatling() {
  Weapon w;
  w.stem = "gatling";
  w.materials = {{"gunmetal", {0.1f, 0.1f, 0.11f, 1}, 0.9f, 0.4f},
                 {"olive", {0.2f, 0.24f, 0.12f, 1}, 0.1f, 0.7f},
                 {"steel", {0.6f, 0.6f, 0.62f, 1}, 1.0f, 0.3f},
                 {"glass", {1.0f, 0.4f, 0.2f, 1}, 0.0f, 0.1f, {1.0f, 0.3f, 0.1f}}};
  const float x = 0.2f, y = -0.2f;
  // The receiver's front face is at z -0.45, exactly where the barrels added below begin.
  w.boxes = {{{x - 0.06f, y - 0.06f, -0.45f}, {x + 0.06f, y + 0.05f, -0.2f}, BODY, 1},
             {{x - 0.05f, y - 0.14f, -0.3f}, {x + 0.05f, y - 0.06f, -0.22f}, BODY, 0},
             {{x - 0.05f, y - 0.2f, -0.42f}, {x + 0.05f, y - 0.06f, -0.32f}, MAG, 1},
             {{x - 0.008f, y - 0.1f, -0.27f}, {x + 0.008f, y - 0.06f, -0.255f}, TRIGGER, 2}};
  // Six barrels around the spin axis.
  for (int i = 0; i < 6; ++i) {
    // The step is pi / 3, or 60 degrees. For i = 1 the barrel centre is at x + 0.015, y + 0.026.
    const float a = float(i) * 1.04719755f;
    const float bx = x + 0.03f * std::cos(a), by = y + 0.03f * std::sin(a);
    // The blocks stay axis-aligned around the ring. Neighbouring centres are 0.03 apart and each
    // block is 0.018 wide, so they do not overlap.
    w.boxes.push_back({{bx - 0.009f, by - 0.009f, -0.8f}, {bx + 0.009f, by + 0.009f, -0.45f}, SLIDE, 2});
  }
  // A band around the barrels: they reach 0.039 from the axis and the band 0.045. It is on SLIDE
  // so that it turns with them.
  w.boxes.push_back({{x - 0.045f, y - 0.045f, -0.72f}, {x + 0.045f, y + 0.045f, -0.69f}, SLIDE, 0});
  w.sight = {{x - 0.012f, y + 0.05f, -0.36f}, {x + 0.012f, y + 0.075f, -0.34f}, BODY, 3};
  // The SLIDE pivot has the same x and y as the centre of the barrel ring. Moving one without the
  // other would make the barrels swing in a circle instead of spinning in place.
  w.pivots = {V3{x, y - 0.05f, -0.3f}, V3{x, y, -0.6f}, V3{x, y - 0.1f, -0.37f}, V3{x, y - 0.08f, -0.26f}};
  w.muzzle_gltf = {x, y, -0.82f};
  // Light recoil and a short shot, with the spin on; the slide travel is 0 because the spinning
  // branch does not use it.
  w.clips = clips_for(0.3f, 0.12f, true, 0.0f);
  return w;
}

Weapon launcher() {
  Weapon w;
  w.stem = "launcher";
  w.materials = {{"tube", {0.16f, 0.2f, 0.13f, 1}, 0.2f, 0.6f},
                 {"gunmetal", {0.08f, 0.08f, 0.09f, 1}, 0.9f, 0.4f},
                 {"warhead", {0.55f, 0.18f, 0.08f, 1}, 0.3f, 0.5f},
                 {"glass", {0.3f, 0.7f, 1.0f, 1}, 0.0f, 0.1f, {0.2f, 0.5f, 1.0f}}};
  const float x = 0.2f, y = -0.12f;
  // The round on the MAG joint lies inside the tube and shows only when Reload moves it out. The
  // SLIDE part is a collar, slightly wider than the tube, around its front end.
  w.boxes = {{{x - 0.05f, y - 0.05f, -0.85f}, {x + 0.05f, y + 0.05f, -0.15f}, BODY, 0},
             {{x - 0.055f, y - 0.055f, -0.88f}, {x + 0.055f, y + 0.055f, -0.8f}, SLIDE, 1},
             {{x - 0.02f, y - 0.17f, -0.45f}, {x + 0.02f, y - 0.05f, -0.38f}, BODY, 1},
             {{x - 0.03f, y - 0.03f, -0.3f}, {x + 0.03f, y + 0.03f, -0.16f}, MAG, 2},
             {{x - 0.006f, y - 0.09f, -0.5f}, {x + 0.006f, y - 0.05f, -0.485f}, TRIGGER, 1}};
  w.sight = {{x - 0.02f, y + 0.05f, -0.55f}, {x + 0.02f, y + 0.09f, -0.5f}, BODY, 3};
  w.pivots = {V3{x, y - 0.05f, -0.42f}, V3{x, y, -0.84f}, V3{x, y, -0.23f}, V3{x, y - 0.07f, -0.49f}};
  w.muzzle_gltf = {x, y, -0.9f};
  // Twice the pistol's recoil over a longer shot, while the front collar moves back 0.03.
  w.clips = clips_for(2.0f, 0.35f, false, 0.03f);
  return w;
}

// Appends the raw bytes to the model's one shared buffer and returns the index of a new view over
// them. buffers[0] must already exist. A target of 0 means the data is not vertex or index data,
// and the view is left without a target.
template <class T>
int add_buffer_data(tinygltf::Model& m, const std::vector<T>& data, int target) {
  // The padding below starts each view on a multiple of four, as float accessors need: after 6
  // bytes of data the next view would begin at 8.
  auto& buf = m.buffers[0].data;
  while (buf.size() % 4) buf.push_back(0);
  // Taken after the padding, so the padding bytes belong to no view.
  const size_t offset = buf.size();
  buf.resize(offset + data.size() * sizeof(T));
  std::memcpy(buf.data() + offset, data.data(), data.size() * sizeof(T));
  tinygltf::BufferView v;
  v.buffer = 0;
  v.byteOffset = offset;
  v.byteLength = data.size() * sizeof(T);
  if (target) v.target = target;
  m.bufferViews.push_back(v);
  return int(m.bufferViews.size()) - 1;
}

// Describes a whole view as `count` elements and returns the accessor's index. glTF requires min
// and max for vertex positions and animation times, so those callers pass them; the others leave
// the lists empty.
int add_accessor(tinygltf::Model& m, int view, int comp, int type, size_t count, std::vector<double> mn = {},
                 std::vector<double> mx = {}) {
  tinygltf::Accessor a;
  a.bufferView = view;
  a.componentType = comp;
  a.type = type;
  a.count = count;
  a.minValues = std::move(mn);
  a.maxValues = std::move(mx);
  m.accessors.push_back(a);
  return int(m.accessors.size()) - 1;
}

// Vertices of one material, as parallel arrays: three floats each in pos and nrm, four entries
// each in joints and weights. They must grow together, because the exported accessors share one
// vertex count.
struct MeshRows {
  std::vector<float> pos, nrm;
  std::vector<uint16_t> joints;
  std::vector<float> weights;
  std::vector<uint16_t> idx;
  // Starts inside out, so the first vertex added sets both ends.
  std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
};

// Adds 24 vertices and 36 indices. Corners are not shared between faces, because each face needs
// its own normal for hard edges.
void add_box(MeshRows& r, const Box& b) {
  // Each corner picks lo (0) or hi (1) per axis. The corners run counter-clockwise seen from
  // outside, which glTF takes as the front; `normals` must stay in the same face order.
  static const int faces[6][4][3] = {
      {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}},
      {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}},
      {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
  static const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    // Index of the face's first vertex: the third face of the first box starts at 8. Indices are
    // 16-bit, so one material has room for about 2730 boxes in a mesh.
    const uint16_t base = uint16_t(r.pos.size() / 3);
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 3; ++k) {
        const float v = faces[f][c][k] ? b.hi[k] : b.lo[k];
        r.pos.push_back(v);
        r.lo[k] = std::min(r.lo[k], v);
        r.hi[k] = std::max(r.hi[k], v);
        r.nrm.push_back(normals[f][k]);
      }
      // Full weight on one joint makes the box move rigidly. The three spare slots are filled with
      // joint 0 at weight 0.
      r.joints.insert(r.joints.end(), {uint16_t(b.joint), 0, 0, 0});
      r.weights.insert(r.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    // Splits the four corners into two triangles, 0-1-2 and 0-2-3, which keeps the winding of the
    // face.
    r.idx.insert(r.idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                               uint16_t(base + 3)});
  }
}

// Writes one primitive per material and returns the mesh index. The map is sorted by material, so
// the order of primitives, and with it the bytes, is the same on every run.
int add_primitive_mesh(tinygltf::Model& m, const std::string& name,
                       const std::map<int, MeshRows>& by_material) {
  tinygltf::Mesh mesh;
  mesh.name = name;
  for (const auto& [mat, r] : by_material) {
    tinygltf::Primitive p;
    p.attributes["POSITION"] = add_accessor(
        m, add_buffer_data(m, r.pos, TINYGLTF_TARGET_ARRAY_BUFFER), TINYGLTF_COMPONENT_TYPE_FLOAT,
        TINYGLTF_TYPE_VEC3, r.pos.size() / 3, {r.lo[0], r.lo[1], r.lo[2]}, {r.hi[0], r.hi[1], r.hi[2]});
    p.attributes["NORMAL"] =
        add_accessor(m, add_buffer_data(m, r.nrm, TINYGLTF_TARGET_ARRAY_BUFFER),
                     TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, r.nrm.size() / 3);
    p.attributes["JOINTS_0"] =
        add_accessor(m, add_buffer_data(m, r.joints, TINYGLTF_TARGET_ARRAY_BUFFER),
                     TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, r.joints.size() / 4);
    p.attributes["WEIGHTS_0"] =
        add_accessor(m, add_buffer_data(m, r.weights, TINYGLTF_TARGET_ARRAY_BUFFER),
                     TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, r.weights.size() / 4);
    p.indices = add_accessor(m, add_buffer_data(m, r.idx, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, r.idx.size());
    // The map key serves directly as the glTF material index, which holds because write_model adds
    // the materials in the weapon's own order.
    p.material = mat;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    mesh.primitives.push_back(p);
  }
  m.meshes.push_back(mesh);
  return int(m.meshes.size()) - 1;
}

// Set by write_model for the weapon it has just built and read by main for its report, so it must
// be printed before the next model is written.
int triangles = 0;

// Builds the whole glTF document in memory, then writes it; the result is false if the file could
// not be written.
bool write_model(const Weapon& w, const fs::path& path) {
  tinygltf::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "qorvale-weapongen";
  // add_buffer_data writes into buffer 0, so it must exist before any geometry or animation is
  // added.
  m.buffers.resize(1);
  for (const auto& mat : w.materials) {
    tinygltf::Material g;
    g.name = mat.name;
    g.pbrMetallicRoughness.baseColorFactor = {mat.color[0], mat.color[1], mat.color[2], mat.color[3]};
    g.pbrMetallicRoughness.metallicFactor = mat.metallic;
    g.pbrMetallicRoughness.roughnessFactor = mat.roughness;
    g.emissiveFactor = {mat.emission[0], mat.emission[1], mat.emission[2]};
    m.materials.push_back(g);
  }
  // Boxes of the same material are gathered into one primitive, whichever joint they follow. The
  // sight gets its own rows so that it becomes a separate mesh.
  std::map<int, MeshRows> body_rows, sight_rows;
  for (const Box& b : w.boxes) add_box(body_rows[b.material], b);
  add_box(sight_rows[w.sight.material], w.sight);
  // Reset for each weapon. The pistol has five boxes and a sight at 12 triangles each, so it
  // reports 72.
  triangles = 0;
  for (const auto* rows : {&body_rows, &sight_rows})
    for (const auto& [mat, r] : *rows) triangles += int(r.idx.size() / 3);
  const int body_mesh = add_primitive_mesh(m, w.stem, body_rows);
  const int sight_mesh = add_primitive_mesh(m, w.stem + "_sight", sight_rows);

  // Nodes: 0 the armature root, 1.. the joints (slide, magazine and trigger under the body),
  // then the two skinned meshes.
  tinygltf::Node root;
  root.name = w.stem + "_rig";
  m.nodes.push_back(root);
  for (int j = 0; j < JOINTS; ++j) {
    tinygltf::Node n;
    n.name = JOINT_NAMES[j];
    // Joints other than the body are its children, so their translation is the difference of the
    // two pivots. The pistol's slide comes out at (0, 0.08, -0.1) from the body.
    const V3 parent = j == BODY ? V3{0, 0, 0} : w.pivots[BODY];
    n.translation = {w.pivots[j][0] - parent[0], w.pivots[j][1] - parent[1], w.pivots[j][2] - parent[2]};
    m.nodes.push_back(n);
  }
  // These node numbers rely on the push order: root 0, joints 1 to 4, meshes 5 and 6. Adding a
  // joint means changing them, and the skin's joint list below.
  m.nodes[0].children = {1};
  m.nodes[1].children = {2, 3, 4};
  // Both nodes use skin 0, which is added further down; glTF refers to it by index, so the order
  // of creation does not matter.
  tinygltf::Node body_node, sight_node;
  body_node.name = w.stem + "_body";
  body_node.mesh = body_mesh;
  body_node.skin = 0;
  sight_node.name = w.stem + "_sight";
  sight_node.mesh = sight_mesh;
  sight_node.skin = 0;
  m.nodes.push_back(body_node);
  m.nodes.push_back(sight_node);
  m.nodes[0].children.push_back(5);
  m.nodes[0].children.push_back(6);

  std::vector<float> ibm;
  for (int j = 0; j < JOINTS; ++j) {
    // Column-major translation by minus the pivot in model space. It cancels the joint's rest
    // position, so at rest the vertices stay where the boxes put them.
    const float mat[16] = {
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -w.pivots[j][0], -w.pivots[j][1], -w.pivots[j][2], 1};
    ibm.insert(ibm.end(), mat, mat + 16);
  }
  tinygltf::Skin skin;
  skin.name = w.stem + "_skin";
  skin.skeleton = 1;
  // JOINTS_0 values index this list, not the nodes: SLIDE, which is 1, leads to node 2. The list
  // must stay in Joint order, as must the matrices.
  skin.joints = {1, 2, 3, 4};
  skin.inverseBindMatrices =
      add_accessor(m, add_buffer_data(m, ibm, 0), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, JOINTS);
  m.skins.push_back(skin);

  for (const Clip& c : w.clips) {
    tinygltf::Animation a;
    a.name = c.name;
    for (const Track& tr : c.tracks) {
      std::vector<float> times, moves, turns;
      // Same parent rule as for the nodes above. An animated translation replaces the node's own,
      // so the rest offset is added to each key's move; without it the joint would collapse onto
      // its parent.
      const V3 parent = tr.joint == BODY ? V3{0, 0, 0} : w.pivots[BODY];
      for (const Key& k : tr.keys) {
        times.push_back(k.t);
        for (int i = 0; i < 3; ++i) moves.push_back(w.pivots[tr.joint][i] - parent[i] + k.move[i]);
        const Q4 q = euler(k.turn);
        turns.insert(turns.end(), q.begin(), q.end());
      }
      // One time accessor serves both the translation and the rotation of the track. Its min and
      // max are the first and last key, which is correct only for ascending times.
      const int in = add_accessor(m, add_buffer_data(m, times, 0), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                  TINYGLTF_TYPE_SCALAR, times.size(), {times.front()}, {times.back()});
      for (const auto& [path_name, data, type] : {std::tuple{"translation", &moves, TINYGLTF_TYPE_VEC3},
                                                  std::tuple{"rotation", &turns, TINYGLTF_TYPE_VEC4}}) {
        tinygltf::AnimationSampler s;
        s.input = in;
        s.output =
            add_accessor(m, add_buffer_data(m, *data, 0), TINYGLTF_COMPONENT_TYPE_FLOAT, type, times.size());
        s.interpolation = "LINEAR";
        a.samplers.push_back(s);
        tinygltf::AnimationChannel ch;
        ch.sampler = int(a.samplers.size()) - 1;
        // Joint j is node j + 1, because the root takes node 0.
        ch.target_node = 1 + tr.joint;
        ch.target_path = path_name;
        a.channels.push_back(ch);
      }
    }
    m.animations.push_back(a);
  }
  tinygltf::Scene scene;
  scene.name = w.stem;
  scene.nodes = {0};
  m.scenes.push_back(scene);
  m.defaultScene = 0;
  tinygltf::TinyGLTF gltf;
  // The flags embed images and buffers, turn pretty printing off and choose the binary form, so
  // each model is a single .glb file.
  return gltf.WriteGltfSceneToFile(&m, path.string(), true, true, false, true);
}

// Writes the clip lengths and the muzzle point beside the model. Rounding to three decimals keeps
// float noise out of the text: 0.35f would otherwise print as 0.3499999940395355. The launcher's
// placed muzzle (0.24, -0.16, -0.94) is written as 0.24, 0.94, -0.16.
void write_meta(const Weapon& w, const fs::path& path) {
  nlohmann::ordered_json anims = nlohmann::ordered_json::object();
  for (const Clip& c : w.clips) anims[c.name] = {{"duration_s", std::round(c.duration() * 1000.0) / 1000.0}};
  // The view model's space: x right, y forward (glTF -z), z up (glTF y).
  const nlohmann::ordered_json doc = {
      {"anims", anims},
      {"muzzle",
       {std::round(w.muzzle_gltf[0] * 1000.0) / 1000.0, std::round(-w.muzzle_gltf[2] * 1000.0) / 1000.0,
        std::round(w.muzzle_gltf[1] * 1000.0) / 1000.0}},
      {"base_clip", "Idle"}};
  std::ofstream(path, std::ios::binary) << doc.dump(2) << "\n";
}

// Replaces the pixel without blending. Points outside the image are dropped, so callers need not
// clip their shapes, and channels are clamped before rounding to bytes.
void put(util::Image& img, int x, int y, const std::array<float, 4>& c) {
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return;
  for (int k = 0; k < 4; ++k) img.set(x, y, k, uint32_t(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255.0f)));
}

// A side view of the weapon (forward to the right), as the HUD's weapon box shows it.
util::Image side_view(const Weapon& w, int size, std::array<float, 3> tint, bool warhead) {
  util::Image img(size, size, 4);
  float zmin = 1e9f, zmax = -1e9f, ymin = 1e9f, ymax = -1e9f;
  // A copy with the sight added, so that it counts toward the extent and is painted last.
  std::vector<Box> boxes = w.boxes;
  boxes.push_back(w.sight);
  for (const Box& b : boxes) {
    zmin = std::min(zmin, b.lo[2]), zmax = std::max(zmax, b.hi[2]);
    ymin = std::min(ymin, b.lo[1]), ymax = std::max(ymax, b.hi[1]);
  }
  // One scale for both axes keeps the proportions, and the factor 1.1 leaves a margin. In a
  // 64-pixel icon the longer side covers about 58 pixels.
  const float span = std::max(zmax - zmin, ymax - ymin) * 1.1f;
  const float cz = (zmin + zmax) / 2, cy = (ymin + ymax) / 2;
  for (const Box& b : boxes) {
    const auto& mc = w.materials[size_t(b.material)];
    // The tint makes up 40 percent of the colour, so icons can differ while the materials stay
    // recognisable.
    std::array<float, 4> c{mc.color[0] * 0.6f + tint[0] * 0.4f, mc.color[1] * 0.6f + tint[1] * 0.4f,
                           mc.color[2] * 0.6f + tint[2] * 0.4f, 1.0f};
    if (b.material == 3) c = {mc.emission[0], mc.emission[1], mc.emission[2], 1.0f};
    // Forward is -z, so z is negated to point right, and the rows use cy minus y because image
    // rows run downward. The launcher spans columns 2 to 61 of a 64-pixel icon. Depth across x is
    // ignored: boxes are painted in list order, so a magazine hidden in the model is visible here.
    const int x0 = int((-(b.hi[2]) - (-cz)) / span * size + size / 2.0f);
    const int x1 = int((-(b.lo[2]) - (-cz)) / span * size + size / 2.0f);
    const int y0 = int((cy - b.hi[1]) / span * size + size / 2.0f);
    const int y1 = int((cy - b.lo[1]) / span * size + size / 2.0f);
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y) {
        // A border one pixel wide at half brightness keeps adjoining boxes of the same colour
        // apart.
        const bool edge = x == x0 || x == x1 || y == y0 || y == y1;
        put(img, x, y, edge ? std::array<float, 4>{c[0] * 0.5f, c[1] * 0.5f, c[2] * 0.5f, 1.0f} : c);
      }
  }
  if (warhead) {
    // The nuke: a fat round warhead at the tube's mouth with a trefoil-yellow band.
    const float r = size * 0.17f, mx = size * 0.78f, my = size * 0.42f;
    for (int x = 0; x < size; ++x)
      for (int y = 0; y < size; ++y) {
        // At size 64 the disc is centred near (50, 27) with a radius of about 11. Its inner 55
        // percent is dark and the rest yellow, and it covers whatever was painted there before.
        const float d = std::hypot(x - mx, y - my);
        if (d < r)
          put(img, x, y,
              d < r * 0.55f ? std::array<float, 4>{0.1f, 0.1f, 0.1f, 1}
                            : std::array<float, 4>{0.95f, 0.8f, 0.1f, 1});
      }
  }
  return img;
}

float hash_noise(util::MtRng& rng) { return float(rng.uniform()); }

// Value noise on a 16 x 16 lattice, smoothly interpolated, wrapping.
struct Noise {
  std::array<float, 256> v;
  // Fills the lattice from a generator with a given seed, so the same seed gives the same noise.
  explicit Noise(uint32_t seed) {
    util::MtRng rng(seed);
    for (float& x : v) x = hash_noise(rng);
  }
  float at(float x, float y) const {
    // floor, not truncation, keeps negative coordinates continuous: -0.25 falls in cell -1 with
    // fraction 0.75, and the mask turns -1 into column 15. fireball_frame does pass negative y
    // values.
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const float fx = x - xi, fy = y - yi;
    auto g = [&](int a, int b) { return v[size_t(((a & 15) + (b & 15) * 16))]; };
    // The smoothstep weights are flat at both ends, so no creases show along the lattice lines; a
    // fraction of 0.25 becomes about 0.156.
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return (g(xi, yi) * (1 - sx) + g(xi + 1, yi) * sx) * (1 - sy) +
           (g(xi, yi + 1) * (1 - sx) + g(xi + 1, yi + 1) * sx) * sy;
  }
  // Three layers, finer and weaker in turn. The weights add up to 1, so the sum stays within the
  // range of the lattice values. The uneven factors keep the layers' grid lines from coinciding.
  float fbm(float x, float y) const {
    return 0.55f * at(x, y) + 0.3f * at(x * 2.1f, y * 2.1f) + 0.15f * at(x * 4.3f, y * 4.3f);
  }
};

constexpr int FB_COLS = 5, FB_ROWS = 5, FB_CELL = 128;

// One frame of the fireball at t in 0..1: a hot core that grows and cools from white through
// orange to red, then thins into grey smoke. Premultiplied, gamma-encoded RGBA.
void fireball_frame(util::Image& img, int ox, int oy, float t, const Noise& noise) {
  // The square root makes the ball grow fast at first: 0.3 at t = 0, 0.61 at a quarter, 0.92 at
  // the end, in units of half a cell.
  const float radius = 0.3f + 0.62f * std::sqrt(t);
  // Heat runs out at t = 2/3 while smoke starts at 0.35, so the two overlap and the colour changes
  // gradually.
  const float heat = std::max(0.0f, 1.0f - t * 1.5f);
  const float smoke = std::clamp((t - 0.35f) / 0.65f, 0.0f, 1.0f);
  for (int px = 0; px < FB_CELL; ++px)
    for (int py = 0; py < FB_CELL; ++py) {
      const float x = (px + 0.5f) / FB_CELL * 2 - 1, y = (py + 0.5f) / FB_CELL * 2 - 1;
      // A cell spans eight lattice steps. The t terms slide the noise from frame to frame, so the
      // flames churn instead of only growing.
      const float n = noise.fbm(px / 16.0f + t * 3.0f, py / 16.0f - t * 5.0f);
      // 0 at the centre and 1 at the nominal edge, with the noise making that edge ragged. The
      // smoke term moves the centre up the image by as much as 0.15 as the ball cools.
      const float d = std::hypot(x, y + smoke * 0.15f) / radius + (n - 0.5f) * 0.6f;
      float a = std::clamp(1.0f - d, 0.0f, 1.0f);
      // The power below 1 fills out the body and the smoke factor thins it. Above 0.97 all is
      // clear; of the 25 frames only the last, at t = 1, is affected, so the flipbook ends on an
      // empty cell.
      a = std::pow(a, 0.6f) * (1.0f - 0.85f * smoke * smoke) * (t > 0.97f ? 0.0f : 1.0f);
      const float core = std::clamp(1.0f - d * 1.6f, 0.0f, 1.0f) * heat;
      // Linear colour: fire temperature blended toward smoke grey.
      std::array<float, 3> fire{1.0f, 0.35f + 0.55f * core, 0.08f + 0.8f * core * core};
      // Falls from 2.4 to 0.4 as the heat goes. The early excess is cut off at 1 below, which
      // pushes the young fireball toward white.
      const float glow = 0.4f + 2.0f * heat;
      std::array<float, 3> c;
      for (int k = 0; k < 3; ++k) c[k] = std::min(1.0f, fire[k] * glow * (1 - smoke) + 0.09f * smoke);
      // Premultiplied by the coverage as stored, so a texel that rounds to clear adds nothing.
      const float stored = std::round(a * 255.0f) / 255.0f;
      std::array<float, 4> out;
      // The gamma is applied after the multiplication by coverage, and alpha itself stays linear.
      // A full channel at coverage 0.5 is therefore stored as about 0.73, higher than its alpha.
      for (int k = 0; k < 3; ++k) out[k] = std::pow(c[k] * stored, 1.0f / 2.2f);
      out[3] = stored;
      put(img, ox + px, oy + py, out);
    }
}

// Moves a whole weapon, so its parts keep their proportions while it sits farther from the eye.
Weapon placed(Weapon w, const V3& d) {
  // Boxes, sight, pivots and muzzle must all move by the same amount, or the joints would turn
  // about points beside their parts. Clip keys are relative to the rest pose and need no change.
  auto shift = [&d](V3& v) {
    for (int k = 0; k < 3; ++k) v[k] += d[k];
  };
  for (Box& b : w.boxes) shift(b.lo), shift(b.hi);
  shift(w.sight.lo), shift(w.sight.hi);
  for (V3& p : w.pivots) shift(p);
  shift(w.muzzle_gltf);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  // The assets folder has a default that --assets replaces. An empty sheet path means that no
  // contact sheet is made.
  fs::path assets = qorvale::ASSETS, sheet;
  CLI::App cli{"Builds the weapon models, their icons and the explosion flipbook, and a contact sheet.",
               "qorvale-weapongen"};
  toolcli::add_path(cli, "--assets", assets, "DIR",
                    "the assets folder to write into (default: the shipped one)");
  toolcli::add_path(cli, "--sheet", sheet, "FILE.png", "also write a contact sheet of all of it");
  // When parsing yields a status, the program ends with it before any folder or file is touched.
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  const fs::path wdir = assets / "weapons", idir = wdir / "icons", edir = assets / "effects";
  // Also creates the weapons folder above it, which the models need; folders that already exist
  // are left alone.
  fs::create_directories(idir);
  fs::create_directories(edir);

  // Far enough forward and down that the weapons fill the lower right of the view, not half of it.
  const std::vector<Weapon> weapons{placed(pistol(), {0.03f, -0.03f, -0.12f}),
                                    placed(gatling(), {0.03f, -0.03f, -0.08f}),
                                    placed(launcher(), {0.04f, -0.04f, -0.04f})};
  for (const Weapon& w : weapons) {
    // The first model that cannot be written ends the run with 1, so no meta file is written for
    // it and the later weapons, icons and effects are not produced.
    if (!write_model(w, wdir / (w.stem + ".glb"))) {
      std::fprintf(stderr, "qorvale-weapongen: cannot write %s\n", (wdir / (w.stem + ".glb")).c_str());
      return 1;
    }
    write_meta(w, wdir / (w.stem + ".glb.meta.json"));
    std::printf("%s: %d triangles, %d joints, %zu clips\n", w.stem.c_str(), triangles, int(JOINTS),
                w.clips.size());
  }
  // The order must match icon_names below. The fourth icon is the launcher again, in a warmer tint
  // and with the round warhead on top.
  std::vector<util::Image> icons;
  icons.push_back(side_view(weapons[0], 64, {0.5f, 0.5f, 0.55f}, false));
  icons.push_back(side_view(weapons[1], 64, {0.45f, 0.5f, 0.3f}, false));
  icons.push_back(side_view(weapons[2], 64, {0.4f, 0.5f, 0.35f}, false));
  icons.push_back(side_view(weapons[2], 64, {0.5f, 0.3f, 0.2f}, true));
  const char* icon_names[4] = {"pistol", "gatling", "launcher", "nuke"};
  for (int i = 0; i < 4; ++i) util::png_save(idir / (std::string(icon_names[i]) + ".png"), icons[size_t(i)]);

  util::Image atlas(FB_COLS * FB_CELL, FB_ROWS * FB_CELL, 4);
  // One noise field for all frames: they sample it at shifting offsets, which keeps the motion
  // continuous.
  const Noise noise(7);
  const int frames = FB_COLS * FB_ROWS;
  // Cells fill row by row from the left. Frame 7 goes to column 2, row 1, at pixel (256, 128).
  // Dividing by frames - 1 makes the last frame land exactly on t = 1.
  for (int f = 0; f < frames; ++f)
    fireball_frame(atlas, (f % FB_COLS) * FB_CELL, (f / FB_COLS) * FB_CELL, float(f) / float(frames - 1),
                   noise);
  util::png_save(edir / "explosion_5_1_flipbook.png", atlas);
  // Describes the grid for whoever plays the flipbook; 25 frames at 25 per second last one second.
  const nlohmann::ordered_json side = {
      {"cols", FB_COLS}, {"rows", FB_ROWS}, {"frames", frames}, {"fps", 25.0}};
  std::ofstream(edir / "explosion_5_1_flipbook.json", std::ios::binary) << side.dump(2) << "\n";

  if (!sheet.empty()) {
    // Side views of the models at rest, the icons, then the flipbook frames on black.
    util::Image out(FB_COLS * FB_CELL, 256 + 64 + FB_ROWS * FB_CELL, 4);
    // The background is opaque, and blit leaves alpha alone, so the finished sheet has no
    // transparent pixels.
    for (int x = 0; x < out.width(); ++x)
      for (int y = 0; y < out.height(); ++y) put(out, x, y, {0.1f, 0.1f, 0.12f, 1.0f});
    // Source-over for premultiplied colour: the source is added as it is and only the background
    // is scaled by 1 - a. There is no clipping here, so each image must fit inside the sheet at
    // its offset.
    auto blit = [&out](const util::Image& src, int ox, int oy) {
      for (int x = 0; x < src.width(); ++x)
        for (int y = 0; y < src.height(); ++y) {
          const float a = src.at(x, y, 3) / 255.0f;
          for (int k = 0; k < 3; ++k)
            out.set(ox + x, oy + y, k,
                    uint32_t(std::lround(src.at(x, y, k) + out.at(ox + x, oy + y, k) * (1 - a))));
        }
    };
    // The three views end at column 630 of 640 and row 228, above the icons at 256. The icons are
    // 64 high, so the atlas starts at 320.
    for (int i = 0; i < 3; ++i)
      blit(side_view(weapons[size_t(i)], 200, {0.5f, 0.5f, 0.5f}, false), 10 + i * 210, 28);
    for (int i = 0; i < 4; ++i) blit(icons[size_t(i)], 10 + i * 80, 256);
    blit(atlas, 0, 320);
    util::png_save(sheet, out);
  }
  return 0;
}
