// Low-poly vehicles, the signal head and the street furniture, built from boxes. +Y is forward,
// the base lies at z = 0 and a vehicle's origin is its front (the car's point on its lane), so
// the body runs back along -Y. Lamp boxes carry their lamp code on every vertex; the signal
// head's lamps are told by their palette colour instead.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "tools/trafficgen/trafficgen.h"

namespace trafficgen {

namespace {

using util::Json;
using Rgb = std::array<float, 3>;

enum Lamp : std::uint8_t { BODY = 0, HEAD = 1, BRAKE = 2, REVERSE = 3, FOG = 4, ACCENT = 5 };

struct Mesh {
  std::vector<float> verts, normals, rgb;
  std::vector<std::int32_t> indices;
  std::vector<std::uint8_t> lamp;

  // An axis-aligned box from (x0, y0, z0) to (x1, y1, z1): four vertices per face, so each
  // face keeps its own normal.
  void box(float x0, float y0, float z0, float x1, float y1, float z1, Rgb c, Lamp code = BODY) {
    const float p[2][3] = {{x0, y0, z0}, {x1, y1, z1}};
    // Each face: normal and four corners as (x, y, z) picks of p, counter-clockwise seen from outside.
    struct Face {
      float n[3];
      int k[4][3];
    };
    static constexpr Face faces[6] = {
        {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
        {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
        {{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
        {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
        {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
        {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    };
    for (const Face& f : faces) {
      const auto base = static_cast<std::int32_t>(verts.size() / 3);
      for (const auto& k : f.k) {
        verts.insert(verts.end(), {p[k[0]][0], p[k[1]][1], p[k[2]][2]});
        normals.insert(normals.end(), {f.n[0], f.n[1], f.n[2]});
        rgb.insert(rgb.end(), c.begin(), c.end());
        lamp.push_back(code);
      }
      indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }

  util::Npz npz(bool with_lamps) const {
    util::Npz out;
    const std::size_t n = verts.size() / 3;
    const auto put = [&](const char* name, const std::vector<float>& v) {
      util::Array a(util::DType::f4, {n, 3});
      std::copy(v.begin(), v.end(), a.view<float>().begin());
      out.add(name, std::move(a));
    };
    put("verts", verts);
    put("normals", normals);
    put("rgb", rgb);
    util::Array idx(util::DType::i4, {indices.size() / 3, 3});
    std::copy(indices.begin(), indices.end(), idx.view<std::int32_t>().begin());
    out.add("indices", std::move(idx));
    if (with_lamps) {
      util::Array l(util::DType::u1, {n});
      std::copy(lamp.begin(), lamp.end(), l.view<std::uint8_t>().begin());
      out.add("lamp", std::move(l));
    }
    return out;
  }
};

constexpr Rgb GLASS{0.06f, 0.08f, 0.1f}, TYRE{0.03f, 0.03f, 0.03f}, GREY{0.35f, 0.35f, 0.37f};
constexpr Rgb WHITE_LAMP{0.95f, 0.93f, 0.85f}, RED_LAMP{0.6f, 0.03f, 0.02f};

struct Body {
  float w, l, h;    // size in blocks
  float deck;       // height of the lower body's top
  float cab_front;  // distance of the cabin's front from the nose
  float cab_len;    // cabin length
  Rgb paint;
};

// A car-shaped vehicle: wheels, lower body, a glass cabin with a painted roof, and lamps.
Mesh vehicle(const Body& b, bool roof_sign) {
  Mesh m;
  const float hw = b.w / 2, wheel = std::min(0.45f, b.h * 0.25f);
  for (const float y : {-b.l * 0.18f, -b.l * 0.82f})
    for (const float x : {-hw, hw - 0.3f}) m.box(x, y - wheel, 0.0f, x + 0.3f, y + wheel, wheel * 2, TYRE);
  m.box(-hw, -b.l, wheel, hw, 0.0f, b.deck, b.paint);
  const float cy1 = -b.cab_front, cy0 = cy1 - b.cab_len;
  m.box(-hw + 0.1f, cy0, b.deck, hw - 0.1f, cy1, b.h - 0.08f, GLASS);
  m.box(-hw + 0.08f, cy0 - 0.02f, b.h - 0.08f, hw - 0.08f, cy1 + 0.02f, b.h, b.paint);
  const float lz0 = b.deck - 0.35f, lz1 = b.deck - 0.1f;
  for (const float x : {-hw + 0.15f, hw - 0.55f}) {
    m.box(x, -0.02f, lz0, x + 0.4f, 0.04f, lz1, WHITE_LAMP, HEAD);
    m.box(x, -b.l - 0.04f, lz0, x + 0.4f, -b.l + 0.02f, lz1, RED_LAMP, BRAKE);
  }
  m.box(-0.15f, -b.l - 0.04f, lz0, 0.15f, -b.l + 0.02f, lz0 + 0.12f, WHITE_LAMP, REVERSE);
  if (roof_sign) {
    const float mid = (cy0 + cy1) / 2;
    m.box(-0.35f, mid - 0.15f, b.h, 0.35f, mid + 0.15f, b.h + 0.25f, {0.95f, 0.8f, 0.3f}, ACCENT);
  }
  return m;
}

// A truck: a cab at the front and a tall box behind it.
Mesh truck() {
  Mesh m = vehicle({2.5f, 8.0f, 3.0f, 1.3f, 0.15f, 1.5f, {0.55f, 0.06f, 0.05f}}, false);
  m.box(-1.25f, -7.95f, 1.0f, 1.25f, -2.3f, 3.2f, {0.7f, 0.7f, 0.68f});
  return m;
}

Json lamps_record(bool accent) {
  Json l{{"headlight", {{"rgb", {1.0, 0.94, 0.8}}}},
         {"brake", {{"rgb", {1.0, 0.06, 0.03}}}},
         {"reverse", {{"rgb", {0.9, 0.9, 0.9}}}}};
  if (accent) l["accent"] = {{"rgb", {1.0, 0.82, 0.35}}};
  return l;
}

Template car(const std::string& name, const std::string& kind, const Body& b, bool sign = false) {
  return {name,
          {{"kind", kind}, {"blocks", {b.w, b.l, b.h}}, {"lamps", lamps_record(sign)}},
          vehicle(b, sign).npz(true)};
}

// The signal head: a pole and a dark housing whose +Y face holds red over amber over green.
Template signal_head() {
  Mesh m;
  m.box(-0.1f, -0.1f, 0.0f, 0.1f, 0.1f, 2.4f, GREY);
  m.box(-0.3f, -0.2f, 2.4f, 0.3f, 0.2f, 3.8f, {0.04f, 0.04f, 0.04f});
  const std::array<Rgb, 3> palette{{{199 / 255.0f, 10 / 255.0f, 9 / 255.0f},
                                    {255 / 255.0f, 114 / 255.0f, 0 / 255.0f},
                                    {14 / 255.0f, 89 / 255.0f, 16 / 255.0f}}};
  for (std::size_t k = 0; k < 3; ++k) {
    const float z = 3.4f - 0.42f * float(k);
    m.box(-0.15f, 0.2f, z - 0.15f, 0.15f, 0.26f, z + 0.15f, palette[k]);
  }
  return {"traffic_light_002", {{"kind", "signal"}, {"blocks", {0.6, 0.5, 3.8}}}, m.npz(false)};
}

Template streetlamp() {
  Mesh m;
  m.box(-0.12f, -0.12f, 0.0f, 0.12f, 0.12f, 5.6f, {0.12f, 0.13f, 0.14f});
  m.box(-0.08f, 0.0f, 5.4f, 0.08f, 1.6f, 5.6f, {0.12f, 0.13f, 0.14f});
  m.box(-0.2f, 1.3f, 5.25f, 0.2f, 1.9f, 5.4f, {0.95f, 0.85f, 0.6f}, HEAD);
  return {"streetlamp_traffic",
          {{"kind", "streetlamp"},
           {"blocks", {0.4, 1.9, 5.6}},
           {"lamps", {{"headlight", {{"rgb", {1.0, 0.78, 0.45}}}}}}},
          m.npz(true)};
}

Template bench() {
  Mesh m;
  const Rgb wood{0.32f, 0.18f, 0.08f}, iron{0.08f, 0.08f, 0.08f};
  for (const float x : {-0.8f, 0.7f}) m.box(x, -0.25f, 0.0f, x + 0.1f, 0.25f, 0.45f, iron);
  m.box(-0.9f, -0.25f, 0.45f, 0.9f, 0.25f, 0.52f, wood);
  m.box(-0.9f, -0.3f, 0.52f, 0.9f, -0.22f, 0.95f, wood);
  return {"bench_park", {{"kind", "bench"}, {"blocks", {1.8, 0.6, 0.95}}}, m.npz(false)};
}

Template bin() {
  Mesh m;
  m.box(-0.25f, -0.25f, 0.0f, 0.25f, 0.25f, 0.85f, {0.1f, 0.22f, 0.12f});
  m.box(-0.28f, -0.28f, 0.85f, 0.28f, 0.28f, 0.92f, {0.06f, 0.06f, 0.06f});
  return {"bin_street", {{"kind", "bin"}, {"blocks", {0.56, 0.56, 0.92}}}, m.npz(false)};
}

}  // namespace

std::vector<Template> templates() {
  std::vector<Template> out;
  out.push_back(car("sedan", "sedan", {2.0f, 4.4f, 1.5f, 0.95f, 1.3f, 2.0f, {0.12f, 0.22f, 0.5f}}));
  out.push_back(car("suv", "suv", {2.1f, 4.8f, 1.9f, 1.15f, 1.2f, 2.6f, {0.1f, 0.28f, 0.16f}}));
  out.push_back(car("taxi", "taxi", {2.0f, 4.6f, 1.6f, 0.95f, 1.3f, 2.1f, {0.85f, 0.62f, 0.05f}}, true));
  out.push_back(car("van", "van", {2.1f, 5.2f, 2.3f, 1.1f, 0.6f, 4.2f, {0.8f, 0.8f, 0.78f}}));
  Template tr = car("truck", "truck", {2.5f, 8.0f, 3.0f, 1.3f, 0.15f, 1.5f, {0.55f, 0.06f, 0.05f}});
  tr.arrays = truck().npz(true);
  out.push_back(std::move(tr));
  out.push_back(car("bus", "bus", {2.6f, 11.0f, 3.2f, 1.2f, 0.3f, 10.4f, {0.1f, 0.4f, 0.25f}}));
  out.push_back(car("racing", "racing", {1.9f, 4.6f, 1.1f, 0.6f, 1.6f, 1.6f, {0.75f, 0.05f, 0.04f}}));
  out.push_back(signal_head());
  out.push_back(streetlamp());
  out.push_back(bench());
  out.push_back(bin());
  return out;
}

}  // namespace trafficgen
