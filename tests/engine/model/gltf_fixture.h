/*
 * Builds a glTF document as JSON alongside the bytes it describes. Every add returns the index of
 * the new entry, and later entries refer to it by that number, so data goes in before the meshes,
 * skins and animations that use it. The writers are const and add the buffer entry to a copy, so a
 * test can patch the document between building and saving. The ready-made bar at the end goes
 * through the same calls, and its entry order matters to tests that patch nodes or accessors by
 * index.
 */
#pragma once

// Small glTF files written by the tests: one binary buffer, views and accessors added by
// hand, saved as .gltf (buffer as a data URI or a side file) or as .glb.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/base64.h"

namespace engine::test {

struct Gltf {
  nlohmann::json doc = {{"asset", {{"version", "2.0"}}}};
  std::vector<uint8_t> bin;

  // Pads before the new data rather than after it, so the view starts on a multiple of four and
  // its length counts only its own bytes. After a 2-byte view at offset 0, the next one starts at
  // 4.
  int view(const void* data, size_t size, int stride = 0) {
    while (bin.size() % 4) bin.push_back(0);
    nlohmann::json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
    if (stride) v["byteStride"] = stride;
    const auto* p = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), p, p + size);
    return push("bufferViews", v);
  }
  // A key not used before is null in the document, and push_back turns null into an array, so the
  // first entry of a kind needs no set-up and gets index 0.
  int push(const char* key, nlohmann::json value) {
    doc[key].push_back(std::move(value));
    return static_cast<int>(doc[key].size()) - 1;
  }
  template <class T>
  int accessor(const std::vector<T>& values, int component_type, const char* type, size_t count,
               bool minmax = false) {
    const int v = view(values.data(), values.size() * sizeof(T));
    nlohmann::json a = {
        {"bufferView", v}, {"componentType", component_type}, {"type", type}, {"count", count}};
    // An empty list has no smallest element to dereference. The bounds are one number over all
    // values, which suits SCALAR data; a vector accessor needs one bound per component, written by
    // the caller.
    if (minmax && !values.empty()) {
      a["min"] = {static_cast<double>(*std::min_element(values.begin(), values.end()))};
      a["max"] = {static_cast<double>(*std::max_element(values.begin(), values.end()))};
    }
    return push("accessors", a);
  }
  // The count is in elements, not floats: 18 floats as VEC3 with 3 comps give 6. The type and
  // comps must agree.
  int floats(const std::vector<float>& v, const char* type, int comps) {
    return accessor(v, 5126, type, v.size() / comps);
  }
  // glTF requires min and max on an animation's key times, hence the bounds here.
  int times(const std::vector<float>& v) { return accessor(v, 5126, "SCALAR", v.size(), true); }

  nlohmann::json finished(const std::string& uri) const {
    nlohmann::json d = doc;
    // The length is that of the bytes as gathered, without the padding a GLB chunk may add. With
    // an empty uri the entry has none, which in a GLB means the binary chunk.
    nlohmann::json buffer = {{"byteLength", bin.size()}};
    if (!uri.empty()) buffer["uri"] = uri;
    // The explicit array call keeps a single buffer object as a list of one.
    d["buffers"] = nlohmann::json::array({buffer});
    return d;
  }
  // Buffer inside the file as a data URI.
  void write_gltf(const std::filesystem::path& path) const {
    std::ofstream(path)
        << finished("data:application/octet-stream;base64," + util::base64_encode(bin)).dump();
  }
  // Buffer in a side file named `uri` (written next to the model unless `write_bin` is off).
  void write_gltf(const std::filesystem::path& path, const std::string& uri, bool write_bin = true) const {
    if (write_bin)
      std::ofstream(path.parent_path() / uri, std::ios::binary)
          .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
    std::ofstream(path) << finished(uri).dump();
  }
  std::vector<uint8_t> glb() const {
    // GLB chunks must have lengths that are multiples of four. JSON is filled with spaces, which a
    // parser skips, and the binary part with zeros.
    std::string json = finished("").dump();
    while (json.size() % 4) json.push_back(' ');
    std::vector<uint8_t> b = bin;
    while (b.size() % 4) b.push_back(0);
    std::vector<uint8_t> out;
    // GLB numbers are little-endian, so the low byte goes out first whatever the host's byte
    // order.
    const auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    // The total covers the 12-byte file header, two 8-byte chunk headers and both padded chunks.
    u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + b.size()));
    u32(static_cast<uint32_t>(json.size()));
    // Stored low byte first, this chunk type reads as the letters JSON; the one below reads as BIN
    // and a zero byte.
    u32(0x4E4F534Au);
    out.insert(out.end(), json.begin(), json.end());
    u32(static_cast<uint32_t>(b.size()));
    u32(0x004E4942u);
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  void write_glb(const std::filesystem::path& path) const {
    const auto b = glb();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

// A bar two units tall along glTF's +Y (up), 0.2 wide, in six vertices: joint "Root" at the
// foot, joint "Tip" one unit up. The middle row is shared half and half. Clips: "Bend" turns
// Tip 90 degrees about glTF's Z over one second while the "Bulge" weight rises over two;
// "Stand" holds Tip straight. A plain node "Marker" sits at glTF (1, 2, 3).
inline Gltf two_bone_bar() {
  Gltf g;
  // Rows run from foot to top, left before right: vertices 0 and 1, then 2 and 3, then 4 and 5.
  const std::vector<float> pos = {-0.1f, 0, 0, 0.1f, 0, 0, -0.1f, 1, 0, 0.1f, 1, 0, -0.1f, 2, 0, 0.1f, 2, 0};
  const std::vector<float> nrm = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::vector<uint16_t> joints = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                        0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<float> weights = {1,    0,    0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0,
                                      0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1,    0,    0, 0};
  // The target pushes the lower two rows outwards by 0.1 and leaves the top row where it is, so
  // vertices 4 and 5 show joint motion alone.
  const std::vector<float> bulge = {-0.1f, 0, 0, 0.1f, 0, 0, -0.1f, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint16_t> index = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
  const int p = g.floats(pos, "VEC3", 3);
  // Positions need bounds for each axis, so they are set by hand.
  g.doc["accessors"][p]["min"] = {-0.1, 0, 0};
  g.doc["accessors"][p]["max"] = {0.1, 2, 0};
  const int n = g.floats(nrm, "VEC3", 3);
  const int j = g.accessor(joints, 5123, "VEC4", 6);
  const int w = g.floats(weights, "VEC4", 4);
  const int b = g.floats(bulge, "VEC3", 3);
  const int i = g.accessor(index, 5123, "SCALAR", index.size());
  g.push("meshes", {{"name", "bar"},
                    {"extras", {{"targetNames", {"Bulge"}}}},
                    {"primitives",
                     {{{"attributes", {{"POSITION", p}, {"NORMAL", n}, {"JOINTS_0", j}, {"WEIGHTS_0", w}}},
                       {"indices", i},
                       {"material", 0},
                       {"targets", {{{"POSITION", b}}}}}}}});
  g.push("materials",
         {{"name", "bar"},
          {"pbrMetallicRoughness",
           {{"baseColorFactor", {0.8, 0.2, 0.1, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.6}}}});
  // Matrices are column by column, so the translation sits in the last four numbers. Tip rests one
  // unit up, hence its inverse moves down by one.
  const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,  0, 1,
                                  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
  const int ib = g.floats(ibm, "MAT4", 16);
  // nodes: 0 scene root "Rig", 1 Root, 2 Tip, 3 mesh "Bar", 4 Marker
  g.push("nodes", {{"name", "Rig"}, {"children", {1, 3, 4}}});
  g.push("nodes", {{"name", "Root"}, {"children", {2}}});
  g.push("nodes", {{"name", "Tip"}, {"translation", {0, 1, 0}}});
  g.push("nodes", {{"name", "Bar"}, {"mesh", 0}, {"skin", 0}});
  g.push("nodes", {{"name", "Marker"}, {"translation", {1, 2, 3}}});
  g.push("skins", {{"name", "BarRig"}, {"joints", {1, 2}}, {"inverseBindMatrices", ib}});
  g.doc["scenes"] = {{{"nodes", {0}}}};
  g.doc["scene"] = 0;
  // Quaternions are x, y, z, w. A quarter turn about Z has the sine and cosine of 45 degrees in z
  // and w, both the square root of a half.
  const float s = std::sqrt(0.5f);
  const int t01 = g.times({0.0f, 1.0f});
  const int bend = g.floats({0, 0, 0, 1, 0, 0, s, s}, "VEC4", 4);
  const int t02 = g.times({0.0f, 2.0f});
  const int bulge_w = g.floats({0.0f, 1.0f}, "SCALAR", 1);
  g.push("animations",
         {{"name", "Bend"},
          {"samplers", {{{"input", t01}, {"output", bend}}, {{"input", t02}, {"output", bulge_w}}}},
          {"channels",
           {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}},
            {{"sampler", 1}, {"target", {{"node", 3}, {"path", "weights"}}}}}}});
  const int t1 = g.times({0.0f, 1.0f});
  const int stand = g.floats({0, 0, 0, 1, 0, 0, 0, 1}, "VEC4", 4);
  g.push("animations", {{"name", "Stand"},
                        {"samplers", {{{"input", t1}, {"output", stand}}}},
                        {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}}}}});
  return g;
}

}  // namespace engine::test
