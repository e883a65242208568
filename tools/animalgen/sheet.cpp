// The contact sheet: every model in its rest pose, seen from its left front and a little
// above, flat-shaded with a z-buffer, each scaled to its cell so the silhouettes can be
// checked at a glance.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/animalgen/animalgen.h"
#include "util/image.h"

namespace animalgen {

namespace {

constexpr int CELL = 128, COLS = 8;

struct P3 {
  float x, y, z;
};

}  // namespace

void write_sheet(const std::vector<Model>& models, const std::filesystem::path& png) {
  const int rows = static_cast<int>((models.size() + COLS - 1) / COLS);
  util::Image img(COLS * CELL, rows * CELL, 3);
  std::vector<float> depth(static_cast<size_t>(img.width() * img.height()), -1e30f);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const bool border = x % CELL == 0 || y % CELL == 0;
      for (int c = 0; c < 3; ++c) img.set(x, y, c, border ? 90 : 200);
    }
  // View: from the model's left and a little in front, the front (+Z) pointing right, tipped
  // 20 degrees down.
  const float yaw = -0.5f, tilt = 0.35f;
  const P3 light{0.4f, 0.8f, 0.45f};
  for (size_t i = 0; i < models.size(); ++i) {
    const Model& m = models[i];
    const int ox = static_cast<int>(i % COLS) * CELL, oy = static_cast<int>(i / COLS) * CELL;
    const auto view = [&](P3 p) {
      const float x1 = p.x * std::cos(yaw) - p.z * std::sin(yaw),
                  z1 = p.x * std::sin(yaw) + p.z * std::cos(yaw);
      const float y2 = p.y * std::cos(tilt) - x1 * std::sin(tilt),
                  d = p.y * std::sin(tilt) + x1 * std::cos(tilt);
      return P3{z1, y2, d};  // right, up, toward the viewer
    };
    float lo_u = 1e9f, hi_u = -1e9f, lo_v = 1e9f, hi_v = -1e9f;
    for (const auto& p : m.parts)
      for (int k = 0; k < 8; ++k) {
        const P3 c = view({k & 1 ? p.hi.x : p.lo.x, k & 2 ? p.hi.y : p.lo.y, k & 4 ? p.hi.z : p.lo.z});
        lo_u = std::min(lo_u, c.x);
        hi_u = std::max(hi_u, c.x);
        lo_v = std::min(lo_v, c.y);
        hi_v = std::max(hi_v, c.y);
      }
    const float scale = 0.85f * CELL / std::max(hi_u - lo_u, hi_v - lo_v);
    const float cu = (lo_u + hi_u) / 2, cv = (lo_v + hi_v) / 2;
    const auto to_px = [&](P3 c) {
      return P3{ox + CELL / 2.0f + (c.x - cu) * scale, oy + CELL / 2.0f - (c.y - cv) * scale, c.z};
    };
    for (const auto& p : m.parts) {
      // The three faces toward the viewer are enough for convex boxes with a z-buffer.
      const P3 corner[8] = {{p.lo.x, p.lo.y, p.lo.z}, {p.hi.x, p.lo.y, p.lo.z}, {p.lo.x, p.hi.y, p.lo.z},
                            {p.hi.x, p.hi.y, p.lo.z}, {p.lo.x, p.lo.y, p.hi.z}, {p.hi.x, p.lo.y, p.hi.z},
                            {p.lo.x, p.hi.y, p.hi.z}, {p.hi.x, p.hi.y, p.hi.z}};
      const int faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                               {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
      const P3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      for (int f = 0; f < 6; ++f) {
        const P3 n = normals[f];
        const float lambert = std::max(0.0f, n.x * light.x + n.y * light.y + n.z * light.z);
        const float shade = 0.4f + 0.6f * lambert;
        P3 q[4];
        for (int k = 0; k < 4; ++k) q[k] = to_px(view(corner[faces[f][k]]));
        for (const auto& tri : {std::array{0, 1, 2}, std::array{0, 2, 3}}) {
          const P3 a = q[tri[0]], b = q[tri[1]], c = q[tri[2]];
          const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
          if (std::abs(area) < 1e-6f) continue;
          const int x0 = std::max(ox, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
          const int x1 = std::min(ox + CELL - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
          const int y0 = std::max(oy, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
          const int y1 = std::min(oy + CELL - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
          for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
              const float px = x + 0.5f, py = y + 0.5f;
              const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
              const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
              const float w2 = 1 - w0 - w1;
              if (w0 < 0 || w1 < 0 || w2 < 0) continue;
              const float d = w0 * a.z + w1 * b.z + w2 * c.z;
              float& zb = depth[static_cast<size_t>(y * img.width() + x)];
              if (d <= zb) continue;
              zb = d;
              const Colour col = p.colour;
              img.set(x, y, 0, static_cast<std::uint32_t>(std::clamp(col.r * shade, 0.0f, 1.0f) * 255.0f));
              img.set(x, y, 1, static_cast<std::uint32_t>(std::clamp(col.g * shade, 0.0f, 1.0f) * 255.0f));
              img.set(x, y, 2, static_cast<std::uint32_t>(std::clamp(col.b * shade, 0.0f, 1.0f) * 255.0f));
            }
        }
      }
    }
  }
  util::png_save(png, img);
}

}  // namespace animalgen
