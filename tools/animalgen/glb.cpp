// Binary glTF writer for the generated animals: one skinned mesh with texture coordinates
// into the model's painted coat, which is embedded as a PNG, one skin over every joint and
// the clips. The JSON keeps insertion order and the floats print the same on every run, so a
// rerun rewrites identical bytes.
#include "util/glb.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/animalgen/animalgen.h"
#include "util/image.h"

namespace animalgen {

namespace {

using Json = nlohmann::ordered_json;
using Writer = util::GlbWriter;

// Parallel flat arrays with 3, 3, 2, 4 and 4 numbers per vertex for pos, nrm, uv, wgt and jnt.
// They must grow together, since the vertex count is taken from pos alone.
struct Mesh {
  std::vector<float> pos, nrm, uv, wgt;
  std::vector<uint16_t> jnt, idx;
};

// Each face flat-shaded with four corners of its own, wound counter-clockwise seen from outside.
void add_box(Mesh& m, const Part& p, const std::array<FaceUv, 6>& uvs, const std::array<bool, 6>& buried) {
  const auto corners = p.corners();
  const auto& faces = box_faces();
  for (size_t f = 0; f < 6; ++f) {
    if (buried[f]) continue;
    std::array<V3, 4> q;
    for (size_t k = 0; k < 4; ++k) q[k] = corners[static_cast<size_t>(faces[f][k])];
    // The same corners and diagonals as in paint_coat(), so the lit side and the painted side
    // agree.
    V3 n = cross(q[2] - q[0], q[3] - q[1]);
    n = n * (1.0f / length(n));
    // Read from the array because skipped faces make the count uneven. Indices have 16 bits, so a
    // model must stay within 65536 vertices, which is 2730 boxes with six visible faces.
    const auto base = static_cast<uint16_t>(m.pos.size() / 3);
    for (size_t k = 0; k < 4; ++k) {
      m.pos.insert(m.pos.end(), {q[k].x, q[k].y, q[k].z});
      m.nrm.insert(m.nrm.end(), {n.x, n.y, n.z});
      m.uv.insert(m.uv.end(), {uvs[f][k][0], uvs[f][k][1]});
      // The box follows one joint rigidly. The format wants four joints per vertex, so the other
      // three are filled with zero weight.
      m.jnt.insert(m.jnt.end(), {static_cast<uint16_t>(p.joint), 0, 0, 0});
      m.wgt.insert(m.wgt.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    // Two triangles, 0-1-2 and 0-2-3, share the diagonal and keep the winding of the quad.
    m.idx.insert(m.idx.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), base,
                               static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)});
  }
}

}  // namespace

// Expects a model that paint_coat() has been through: a missing uvs or buried entry throws from
// at(), and the coat image goes in as it is. Buffers are written first, because the JSON refers to
// them by the numbers the writer returns.
std::vector<unsigned char> glb_of(const Model& model) {
  Writer w;
  w.doc["asset"] = {{"generator", "qorvale-animalgen"}, {"version", "2.0"}};
  w.doc["scene"] = 0;
  Mesh m;
  for (size_t i = 0; i < model.parts.size(); ++i)
    add_box(m, model.parts[i], model.uvs.at(i), model.buried.at(i));
  // glTF requires the bounds of the positions. The coordinates lie flat in x, y, z order, so i % 3
  // picks the axis.
  std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (size_t i = 0; i < m.pos.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], m.pos[i]);
    hi[i % 3] = std::max(hi[i % 3], m.pos[i]);
  }
  const size_t verts = m.pos.size() / 3;
  // 5126 is the glTF code for 32-bit floats and 5123 the one for unsigned 16-bit integers. They
  // have to match the element types of the vectors passed.
  const int a_pos = w.accessor(m.pos, 5126, "VEC3", verts, {{"min", lo}, {"max", hi}});
  const int a_nrm = w.accessor(m.nrm, 5126, "VEC3", verts);
  const int a_uv = w.accessor(m.uv, 5126, "VEC2", verts);
  const int a_jnt = w.accessor(m.jnt, 5123, "VEC4", verts);
  const int a_wgt = w.accessor(m.wgt, 5126, "VEC4", verts);
  const int a_idx = w.accessor(m.idx, 5123, "SCALAR", m.idx.size());
  // Nearest texels close up keep the marks crisp, mipmaps keep a far herd from shimmering.
  w.doc["images"] =
      Json::array({{{"bufferView", w.view(util::png_write(model.coat, 9))}, {"mimeType", "image/png"}}});
  w.doc["samplers"] =
      Json::array({{{"magFilter", 9728}, {"minFilter", 9987}, {"wrapS", 33071}, {"wrapT", 33071}}});
  w.doc["textures"] = Json::array({{{"sampler", 0}, {"source", 0}}});
  // The white base factor leaves the painted colours as they are, since glTF multiplies it with
  // the texture.
  w.doc["materials"] = Json::array({{{"name", model.key},
                                     {"pbrMetallicRoughness",
                                      {{"baseColorFactor", {1.0, 1.0, 1.0, 1.0}},
                                       {"baseColorTexture", {{"index", 0}}},
                                       {"metallicFactor", 0.0},
                                       {"roughnessFactor", 0.85}}}}});
  w.doc["meshes"] = Json::array({{{"name", model.key},
                                  {"primitives",
                                   {{{"attributes",
                                      {{"POSITION", a_pos},
                                       {"NORMAL", a_nrm},
                                       {"TEXCOORD_0", a_uv},
                                       {"JOINTS_0", a_jnt},
                                       {"WEIGHTS_0", a_wgt}}},
                                     {"indices", a_idx},
                                     {"material", 0}}}}}});

  // Nodes: 0 the rig, 1 the mesh, then the joints in order.
  const int first_joint = 2;
  Json rig = {{"name", model.key}, {"children", Json::array({1})}};
  // The document stores a copy of rig, so root joints found later are added through nodes[0] and
  // not through this variable.
  w.doc["nodes"].push_back(rig);
  w.doc["nodes"].push_back({{"name", model.key + "_Mesh"}, {"mesh", 0}, {"skin", 0}});
  std::vector<float> ibm;
  Json joints = Json::array();
  for (size_t j = 0; j < model.joints.size(); ++j) {
    const Joint& jt = model.joints[j];
    // Joint positions are in model space while a node's translation is relative to its parent. A
    // joint at height 1.1 under a parent at 0.8 gets 0.3.
    const V3 parent = jt.parent >= 0 ? model.joints[static_cast<size_t>(jt.parent)].pos : V3{};
    Json node = {{"name", jt.name},
                 {"translation", {jt.pos.x - parent.x, jt.pos.y - parent.y, jt.pos.z - parent.z}}};
    // Joints know their parent but glTF lists children, so the link is turned round by a search.
    // The key is left out for a leaf because the format does not allow an empty list.
    Json children = Json::array();
    for (size_t k = 0; k < model.joints.size(); ++k)
      if (model.joints[k].parent == static_cast<int>(j))
        children.push_back(first_joint + static_cast<int>(k));
    if (!children.empty()) node["children"] = children;
    w.doc["nodes"].push_back(node);
    if (jt.parent < 0) w.doc["nodes"][0]["children"].push_back(first_joint + static_cast<int>(j));
    // Listed in model order, so place j in the skin is joint j, the number add_box() stored in the
    // vertices.
    joints.push_back(first_joint + static_cast<int>(j));
    // At rest the joints have no rotation, so the inverse of the bind pose is just the negated
    // position. Matrices are stored column by column, which puts the translation in the last four
    // numbers.
    ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -jt.pos.x, -jt.pos.y, -jt.pos.z, 1});
  }
  const int a_ibm = w.accessor(ibm, 5126, "MAT4", model.joints.size());
  w.doc["skins"] =
      Json::array({{{"name", model.key + "_Skin"}, {"joints", joints}, {"inverseBindMatrices", a_ibm}}});
  w.doc["scenes"] = Json::array({{{"nodes", {0}}}});

  for (const Clip& c : model.clips) {
    // Keys are spread evenly from 0 to the duration, with both ends included: five keys over 1
    // second fall at 0, 0.25, 0.5, 0.75 and 1. A clip needs at least two keys, since the spacing
    // divides by keys - 1.
    std::vector<float> times;
    for (int k = 0; k < c.keys; ++k)
      times.push_back(c.duration * static_cast<float>(k) / static_cast<float>(c.keys - 1));
    // One time accessor serves the tracks of the clip, so a track must hold as many values as the
    // clip has keys.
    const int a_t =
        w.accessor(times, 5126, "SCALAR", times.size(), {{"min", {times.front()}}, {"max", {times.back()}}});
    Json samplers = Json::array(), channels = Json::array();
    for (const Track& t : c.tracks) {
      const Joint& jt = model.joints[static_cast<size_t>(t.joint)];
      // An animated translation replaces that of the node and is not added to it. Tracks store
      // offsets from rest, so the rest position relative to the parent is added back in. Rotations
      // are written unchanged.
      const V3 parent = jt.parent >= 0 ? model.joints[static_cast<size_t>(jt.parent)].pos : V3{};
      std::vector<float> out;
      for (const auto& v : t.values) {
        if (t.translation)
          out.insert(out.end(),
                     {jt.pos.x - parent.x + v[0], jt.pos.y - parent.y + v[1], jt.pos.z - parent.z + v[2]});
        else
          out.insert(out.end(), v.begin(), v.end());
      }
      const int a_v = w.accessor(out, 5126, t.translation ? "VEC3" : "VEC4", t.values.size());
      samplers.push_back({{"input", a_t}, {"output", a_v}});
      // The channel points at the sampler pushed just before it, so the two pushes must stay in
      // this order.
      channels.push_back(
          {{"sampler", samplers.size() - 1},
           {"target",
            {{"node", first_joint + t.joint}, {"path", t.translation ? "translation" : "rotation"}}}});
    }
    w.doc["animations"].push_back({{"name", c.name}, {"samplers", samplers}, {"channels", channels}});
  }
  return w.finish();
}

}  // namespace animalgen
