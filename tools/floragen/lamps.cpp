// Street lamps: the whole lamp (post, arm and head) as one model, its lit parts emissive.
// Arms reach toward +x, the east facing; the other facings turn the same model.
#include <cmath>
#include <string>

#include "tools/floragen/floragen.h"

namespace floragen {

namespace {

const Colour IRON = srgb(52, 56, 60), IRON_LIGHT = srgb(84, 88, 92), GLOW = srgb(255, 226, 170);

void post(Mesh& m, float height, float r0, float r1) {
  box(m, {-r0 * 1.6f, -r0 * 1.6f, 0}, {r0 * 1.6f, r0 * 1.6f, 0.25f}, IRON);
  tube(m, {{0, 0, 0.25f}, {0, 0, height * 0.5f}, {0, 0, height}}, {r0, (r0 + r1) * 0.5f, r1}, 8,
       [](float t, int s) { return shade(IRON_LIGHT, 0.8f + 0.05f * float(s % 3) - 0.1f * t); });
}

// A curved arm from the post top out to `reach` along +x (or -x), ending at `drop` below its top.
void arm(Mesh& m, float z, float reach, float radius) {
  const float s = reach < 0 ? -1.0f : 1.0f, r = std::fabs(reach);
  tube(m,
       {{0, 0, z - 0.2f}, {s * r * 0.25f, 0, z + 0.1f}, {s * r * 0.7f, 0, z + 0.18f}, {s * r, 0, z + 0.12f}},
       {radius, radius, radius * 0.9f, radius * 0.85f}, 6, [](float, int) { return IRON; });
}

// A cobra head hanging at the arm's end: a housing over a glowing lens.
void road_head(Mesh& m, float x, float z) {
  box(m, {x - 0.32f, -0.16f, z - 0.08f}, {x + 0.3f, 0.16f, z + 0.08f}, IRON_LIGHT);
  box(m, {x - 0.26f, -0.12f, z - 0.14f}, {x + 0.24f, 0.12f, z - 0.08f}, GLOW, true);
}

Mesh road(float size) {
  Mesh m;
  const float top = size * 0.94f;
  post(m, top, 0.09f, 0.06f);
  arm(m, top, size * 0.42f, 0.05f);
  road_head(m, size * 0.42f, top + 0.08f);
  return m;
}

Mesh twin(float size) {
  Mesh m;
  const float top = size * 0.93f;
  post(m, top, 0.1f, 0.07f);
  for (const float s : {1.0f, -1.0f}) {
    arm(m, top, s * size * 0.38f, 0.05f);
    road_head(m, s * size * 0.38f, top + 0.08f);
  }
  return m;
}

// A lantern of four glass panes and a glowing core under a pointed roof.
void lantern_head(Mesh& m, V3 at, float s) {
  box(m, at + V3{-0.14f, -0.14f, 0} * s, at + V3{0.14f, 0.14f, 0.05f} * s, IRON);
  box(m, at + V3{-0.1f, -0.1f, 0.05f} * s, at + V3{0.1f, 0.1f, 0.36f} * s, GLOW, true);
  for (const float x : {-0.12f, 0.12f})
    for (const float y : {-0.12f, 0.12f})
      box(m, at + V3{x - 0.02f, y - 0.02f, 0.05f} * s, at + V3{x + 0.02f, y + 0.02f, 0.36f} * s, IRON);
  cone(m, at + V3{0, 0, 0.36f * s}, 0.2f * s, 0.18f * s, 4, IRON_LIGHT, IRON);
}

Mesh avenue(float size) {
  Mesh m;
  const float top = size * 0.8f;
  post(m, top, 0.1f, 0.055f);
  for (const float z : {0.6f, top * 0.6f}) tube(m, {0, 0, z}, {0, 0, z + 0.08f}, 0.1f, 0.1f, 8, IRON_LIGHT);
  arm(m, top, size * 0.36f, 0.04f);
  lantern_head(m, {size * 0.36f, 0, top - 0.3f}, 1.1f);
  tube(m, {size * 0.36f, 0, top - 0.3f + 0.55f}, {size * 0.36f, 0, top + 0.12f}, 0.015f, 0.015f, 4, IRON);
  return m;
}

Mesh lantern(float size) {
  Mesh m;
  const float top = size - 0.62f;
  post(m, top, 0.08f, 0.06f);
  lantern_head(m, {0, 0, top}, 1.5f);
  return m;
}

Mesh globe(float size, Rng& rng) {
  Mesh m;
  const float r = 0.24f, top = size - 2 * r - 0.02f;
  post(m, top, 0.08f, 0.05f);
  tube(m, {0, 0, top - 0.05f}, {0, 0, top + 0.04f}, 0.1f, 0.12f, 8, IRON_LIGHT);
  blob(m, {0, 0, top + r}, {r, r, r}, 2, 0.0f, rng, GLOW, true);
  return m;
}

Mesh cluster(float size, Rng& rng) {
  Mesh m;
  const float r = 0.17f, top = size - 0.5f;
  post(m, top, 0.09f, 0.06f);
  for (int i = 0; i < 3; ++i) {
    const float a = TWO_PI * float(i) / 3.0f;
    const V3 tip{std::cos(a) * 0.42f, std::sin(a) * 0.42f, top + 0.05f};
    tube(m, {{0, 0, top - 0.25f}, {tip.x * 0.6f, tip.y * 0.6f, top + 0.02f}, tip}, {0.035f, 0.035f, 0.03f}, 5,
         [](float, int) { return IRON; });
    blob(m, tip + V3{0, 0, r}, {r, r, r}, 1, 0.0f, rng, GLOW, true);
  }
  blob(m, {0, 0, top + 0.1f + r}, {r, r, r}, 1, 0.0f, rng, GLOW, true);
  return m;
}

}  // namespace

void build_lamps(Catalogue& out) {
  Rng rng("streetlamps");
  // Sizes are the lamps' sprite cards: as tall as they are wide.
  out.models["streetlamp_road"] = road(3.8f);
  out.models["streetlamp_avenue"] = avenue(3.3f);
  out.models["streetlamp_twin"] = twin(3.4f);
  out.models["streetlamp_lantern"] = lantern(2.8f);
  out.models["streetlamp_globe"] = globe(2.4f, rng);
  out.models["streetlamp_cluster"] = cluster(2.6f, rng);
  const char* facings[] = {"", "_n", "_w", "_s"};
  for (const char* base : {"streetlamp_road", "streetlamp_avenue", "streetlamp_twin"})
    for (int k = 0; k < (std::string(base) == "streetlamp_twin" ? 2 : 4); ++k)
      out.types[std::string(base) + facings[k]] = {{base}, {1.0f, 1.0f}, k};
  for (const char* base : {"streetlamp_lantern", "streetlamp_globe", "streetlamp_cluster"})
    out.types[base] = {{base}, {1.0f, 1.0f}, -1};
}

}  // namespace floragen
