// The props: materials, their small tiling images and the boxes of every model, written as
// binary glTF with external textures in the sibling folder "textures".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "tools/interiorgen/interiorgen.h"
#include "util/glb.h"

namespace interiorgen {

namespace {

using Json = util::GlbWriter::Json;
// Defines the props in three layers tied together by name: images paints the tiling pictures,
// materials gives each a colour factor and surface values, and props lists boxes that name a
// material. glb_of turns one prop into a glTF mesh with one primitive per material, and images_of
// reports the pictures the same boxes need. The names are only matched at run time: glb_of throws
// on an unknown material, while images_of passes over it. The patterns depend on pixel position
// and fixed seeds alone, so repeated calls paint the same pictures.
constexpr int IMG = 64;

// The corners are not sorted, so each low value must stay below its high one. Otherwise glb_of,
// which takes hi as the outer side, would build faces that look inwards.
Box box(float x0, float y0, float z0, float x1, float y1, float z1, const char* m) {
  return {{x0, y0, z0}, {x1, y1, z1}, m};
}
// A box centred on (cx, cy) standing on z0.
Box block(float cx, float cy, float w, float d, float z0, float h, const char* m) {
  // h is a height, not a top edge: the sofa's back, with z0 = 0.42 and h = 0.45, ends at 0.87.
  return box(cx - w / 2, cy - d / 2, z0, cx + w / 2, cy + d / 2, z0 + h, m);
}
// w and d are measured over the outer faces of the legs: w = 1.5 and t = 0.07 put the leg centres
// at 0.715, so the outside lies at 0.75.
void legs(std::vector<Box>& b, float w, float d, float h, float t, const char* m) {
  for (const float sx : {-1.0f, 1.0f})
    for (const float sy : {-1.0f, 1.0f})
      b.push_back(block(sx * (w / 2 - t / 2), sy * (d / 2 - t / 2), t, t, 0, h, m));
}

// Relies on unsigned arithmetic, which wraps on overflow by definition; signed integers would not
// allow this. The shifts carry high bits down into the low ones that noise reads. Any change to
// the constants repaints the images.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2147483647u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}
// The mask wraps coordinates to 0 to 63, negative ones too (-1 becomes 63), and is tied to IMG
// being 64. The low 16 bits over 65535 give a value from 0 to 1, both ends included.
float noise(int x, int y, uint32_t seed) {
  return float(hash(uint32_t(x) & 63u, uint32_t(y) & 63u, seed) & 0xffff) / 65535.0f;
}
// Smooth value noise that tiles over the image.
float smooth(float x, float y, int cell, uint32_t seed) {
  // Lattice cells across the image, for example 4 for a cell of 16. The cell must divide IMG
  // evenly or the wrap will not meet the edge.
  const int n = IMG / cell;
  const float fx = x / cell, fy = y / cell;
  const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  const float tx = fx - ix, ty = fy - iy;
  // Wraps lattice points so that opposite edges share values: with n = 4, point 4 becomes 0. The
  // added n is needed because % keeps the sign of a negative number, so -1 becomes 3.
  auto g = [&](int a, int b) { return noise(((a % n) + n) % n, ((b % n) + n) % n, seed); };
  // Eases the blend so that its slope is zero at the lattice points and no creases show: 0.25
  // becomes about 0.16, while 0, 0.5 and 1 stay as they are.
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  return (g(ix, iy) * (1 - sx) + g(ix + 1, iy) * sx) * (1 - sy) +
         (g(ix, iy + 1) * (1 - sx) + g(ix + 1, iy + 1) * sx) * sy;
}

// The pattern picks the mix per pixel: 0 gives base, 1 gives alt. It may return values outside
// that range, as several patterns do on purpose, because they are clamped. It is a plain function
// pointer, so a lambda passed here cannot capture anything.
util::Image paint(const std::array<float, 3>& base, const std::array<float, 3>& alt,
                  float (*pattern)(int, int)) {
  util::Image img(IMG, IMG, 3);
  for (int y = 0; y < IMG; ++y)
    for (int x = 0; x < IMG; ++x) {
      const float t = std::clamp(pattern(x, y), 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c)
        img.set(x, y, c,
                uint32_t(std::lround(std::clamp(base[c] * (1 - t) + alt[c] * t, 0.0f, 1.0f) * 255.0f)));
    }
  return img;
}

}  // namespace

V3 Prop::lo() const {
  // Starts beyond any real corner so that the first box always wins. A prop without boxes returns
  // these start values, which leaves lo above hi.
  V3 v{1e9f, 1e9f, 1e9f};
  for (const Box& b : boxes)
    for (int i = 0; i < 3; ++i) v[i] = std::min(v[i], b.lo[i]);
  return v;
}
V3 Prop::hi() const {
  V3 v{-1e9f, -1e9f, -1e9f};
  for (const Box& b : boxes)
    for (int i = 0; i < 3; ++i) v[i] = std::max(v[i], b.hi[i]);
  return v;
}

// Built on the first call and kept for the whole run, so references into the list stay valid.
// Materials may share a picture and differ by factor: the fabric image is light grey so that the
// factor can dye it red, blue or green.
const std::vector<Material>& materials() {
  static const std::vector<Material> m{
      {"wood", "wood", {1, 1, 1, 1}, 0.0f, 0.7f},
      {"dark_wood", "wood", {0.45f, 0.36f, 0.3f, 1}, 0.0f, 0.6f},
      {"fabric_red", "fabric", {0.62f, 0.16f, 0.13f, 1}, 0.0f, 0.95f},
      {"fabric_blue", "fabric", {0.16f, 0.24f, 0.55f, 1}, 0.0f, 0.95f},
      {"fabric_green", "fabric", {0.2f, 0.42f, 0.24f, 1}, 0.0f, 0.95f},
      {"linen", "fabric", {0.9f, 0.88f, 0.82f, 1}, 0.0f, 0.9f},
      {"metal", "metal", {0.7f, 0.7f, 0.72f, 1}, 0.85f, 0.35f},
      {"enamel", "metal", {0.92f, 0.92f, 0.9f, 1}, 0.05f, 0.3f},
      {"black", "metal", {0.05f, 0.05f, 0.06f, 1}, 0.3f, 0.5f},
      {"marble", "marble", {1, 1, 1, 1}, 0.0f, 0.25f},
      {"shade", "paper", {1.0f, 0.92f, 0.78f, 1}, 0.0f, 0.8f, {1.0f, 0.78f, 0.5f}},
      {"books", "books", {1, 1, 1, 1}, 0.0f, 0.85f},
      {"leaves", "leaves", {1, 1, 1, 1}, 0.0f, 0.8f},
      {"clay", "clay", {1, 1, 1, 1}, 0.0f, 0.9f},
      {"rug", "rug", {1, 1, 1, 1}, 0.0f, 1.0f},
      {"curtain", "fabric", {0.55f, 0.18f, 0.3f, 1}, 0.0f, 0.95f},
      {"canvas", "painting", {1, 1, 1, 1}, 0.0f, 0.7f},
      {"goods", "books", {0.9f, 0.75f, 0.5f, 1}, 0.0f, 0.8f},
  };
  return m;
}

std::vector<std::pair<std::string, util::Image>> images() {
  std::vector<std::pair<std::string, util::Image>> out;
  out.emplace_back("wood", paint({0.55f, 0.36f, 0.2f}, {0.36f, 0.22f, 0.11f}, [](int x, int y) {
                     // Smooth noise shifts the sine by up to 10 pixels along y, which makes the
                     // grain lines wander instead of running straight.
                     const float grain = std::sin((y + smooth(float(x), float(y), 16, 1) * 10.0f) * 0.6f);
                     return 0.5f + 0.4f * grain + 0.15f * (noise(x, y, 2) - 0.5f);
                   }));
  out.emplace_back("fabric", paint({0.95f, 0.95f, 0.95f}, {0.72f, 0.72f, 0.72f}, [](int x, int y) {
                     // Diagonal stripes two pixels wide. Noise moves them by at most 0.15, so the
                     // bands 0.10 to 0.40 and 0.50 to 0.80 do not overlap and the weave stays
                     // visible.
                     return ((x + y) % 4 < 2 ? 0.25f : 0.65f) + 0.3f * (noise(x, y, 3) - 0.5f);
                   }));
  out.emplace_back("metal", paint({0.92f, 0.92f, 0.94f}, {0.7f, 0.7f, 0.74f}, [](int x, int y) {
                     // Squeezing y to a tenth stretches the noise tenfold that way, which gives
                     // the look of brushed streaks.
                     return smooth(float(x), float(y) * 0.1f, 8, 4) * 0.6f + 0.2f * noise(x, y, 5);
                   }));
  out.emplace_back("marble", paint({0.94f, 0.93f, 0.9f}, {0.55f, 0.55f, 0.58f}, [](int x, int y) {
                     const float v = std::sin((x + y) * 0.15f + smooth(float(x), float(y), 16, 6) * 8.0f);
                     // The eighth power leaves only thin veins near the peaks of the sine: 0.9
                     // becomes about 0.43, but 0.7 only about 0.06.
                     return std::pow(std::fabs(v), 8.0f);
                   }));
  out.emplace_back("paper", paint({1.0f, 0.97f, 0.9f}, {0.88f, 0.82f, 0.7f}, [](int x, int y) {
                     return 0.4f * smooth(float(x), float(y), 8, 7) + 0.2f * noise(x, y, 8);
                   }));
  out.emplace_back("books", paint({0.55f, 0.15f, 0.12f}, {0.15f, 0.3f, 0.5f}, [](int x, int y) {
                     const int spine = x / 5;
                     const float shelf = (y % 32) < 3 ? 2.0f : 0.0f;
                     // Hashing the spine number gives all pixels of one five-pixel spine the same
                     // mix: 0, 0.5 or 1, so three cover colours. The top three rows of every 32
                     // return -1, which clamps to the plain base colour and marks a shelf line.
                     return shelf > 0 ? -1.0f : float(hash(uint32_t(spine), 0, 9) % 3) * 0.5f;
                   }));
  out.emplace_back("leaves", paint({0.16f, 0.45f, 0.14f}, {0.35f, 0.62f, 0.2f}, [](int x, int y) {
                     // Stretches the noise to the range -0.1 to 1.1, so the extremes clamp to the
                     // pure colours and the contrast rises.
                     return smooth(float(x), float(y), 4, 10) * 1.2f - 0.1f;
                   }));
  out.emplace_back("clay", paint({0.72f, 0.36f, 0.22f}, {0.55f, 0.25f, 0.15f}, [](int x, int y) {
                     return 0.5f * smooth(float(x), float(y), 8, 11) + 0.2f * noise(x, y, 12);
                   }));
  out.emplace_back("rug", paint({0.58f, 0.12f, 0.1f}, {0.9f, 0.75f, 0.4f}, [](int x, int y) {
                     // The sum of both distances makes diamond rings around the middle, each 6
                     // wide: 0 to 5 takes the alt colour, 6 to 11 the base. The border is 4 pixels
                     // on every side.
                     const int dx = std::abs(x - 31) + std::abs(y - 31);
                     const bool border = x < 4 || y < 4 || x > 59 || y > 59;
                     return border || (dx / 6) % 2 == 0 ? 1.0f : 0.0f;
                   }));
  out.emplace_back("painting", paint({0.2f, 0.45f, 0.75f}, {0.95f, 0.75f, 0.3f}, [](int x, int y) {
                     // A sunset over hills.
                     const float hill = 40.0f + 8.0f * std::sin(x * 0.12f);
                     // Values below 0 clamp to the base colour, so the hills are a flat area under
                     // the wavy edge.
                     if (y > hill) return -0.4f + 0.2f * noise(x, y, 13);
                     const float sun = std::hypot(x - 44.0f, y - 22.0f);
                     // Inside the disc of radius 8 the value 1.2 clamps to the full alt colour.
                     // Elsewhere the sky blends from base towards alt as y grows.
                     return sun < 8.0f ? 1.2f : float(y) / 64.0f;
                   }));
  return out;
}

// Where a prop has a front, it faces -y, with doors, drawers and handles there and backs or
// headboards at +y. Heights start from the prop's own floor at z = 0. Materials are given by name
// and must exist in materials().
std::vector<Prop> props() {
  std::vector<Prop> p;
  {
    Prop s{"sofa", "seating", {}};
    // Seat up to 0.42, back up to 0.87 and arms up to 0.64. The arms end at x = 1.01, 1 cm outside
    // the seat block.
    s.boxes = {block(0, 0, 2.0f, 0.85f, 0.0f, 0.42f, "fabric_blue"),
               block(0, 0.32f, 2.0f, 0.22f, 0.42f, 0.45f, "fabric_blue"),
               block(-0.92f, 0, 0.18f, 0.85f, 0.42f, 0.22f, "fabric_blue"),
               block(0.92f, 0, 0.18f, 0.85f, 0.42f, 0.22f, "fabric_blue")};
    p.push_back(s);
  }
  {
    Prop s{"armchair", "seating", {}};
    s.boxes = {block(0, 0, 0.9f, 0.85f, 0.0f, 0.42f, "fabric_green"),
               block(0, 0.32f, 0.9f, 0.2f, 0.42f, 0.5f, "fabric_green"),
               block(-0.38f, 0, 0.14f, 0.85f, 0.42f, 0.2f, "fabric_green"),
               block(0.38f, 0, 0.14f, 0.85f, 0.42f, 0.2f, "fabric_green")};
    p.push_back(s);
  }
  {
    Prop s{"chair", "seating", {}};
    legs(s.boxes, 0.44f, 0.44f, 0.44f, 0.04f, "wood");
    // The parts stack by height: the legs end at 0.44, where the seat starts, and the back stands
    // on the seat's top at 0.49. A change to one needs the next one moved too.
    s.boxes.push_back(block(0, 0, 0.46f, 0.46f, 0.44f, 0.05f, "wood"));
    s.boxes.push_back(block(0, 0.2f, 0.46f, 0.05f, 0.49f, 0.45f, "wood"));
    p.push_back(s);
  }
  {
    Prop s{"table", "table", {}};
    legs(s.boxes, 1.5f, 0.85f, 0.7f, 0.07f, "wood");
    s.boxes.push_back(block(0, 0, 1.6f, 0.9f, 0.7f, 0.05f, "wood"));
    p.push_back(s);
  }
  {
    Prop s{"coffee_table", "table", {}};
    legs(s.boxes, 1.0f, 0.55f, 0.36f, 0.06f, "dark_wood");
    s.boxes.push_back(block(0, 0, 1.1f, 0.6f, 0.36f, 0.05f, "dark_wood"));
    p.push_back(s);
  }
  {
    Prop s{"bed", "bed", {}};
    // The blanket starts at 0.5, 2 cm below the mattress top, and is 4 cm wider, so it seems to
    // wrap over the edges. The pillow lies on the mattress at 0.52, at the headboard end.
    s.boxes = {block(0, 0, 1.6f, 2.1f, 0.0f, 0.3f, "dark_wood"),
               block(0, -0.02f, 1.5f, 2.0f, 0.3f, 0.22f, "linen"),
               block(0, 0.75f, 1.1f, 0.4f, 0.52f, 0.12f, "linen"),
               block(0, -0.25f, 1.54f, 1.4f, 0.5f, 0.04f, "fabric_red"),
               block(0, 1.02f, 1.6f, 0.06f, 0.0f, 1.1f, "dark_wood")};
    p.push_back(s);
  }
  {
    Prop s{"nightstand", "storage", {}};
    // The drawer front is a 1 cm slab set against the cabinet: the body ends at y = -0.21 and the
    // slab fills -0.22 to -0.21. Changing the depth means moving the slab as well.
    s.boxes = {block(0, 0, 0.5f, 0.42f, 0.0f, 0.55f, "wood"),
               block(0, -0.215f, 0.4f, 0.01f, 0.3f, 0.16f, "dark_wood")};
    p.push_back(s);
  }
  {
    Prop s{"wardrobe", "storage", {}};
    // Each door is 0.56 wide and centred 0.3 off the middle, which leaves a 4 cm strip of body
    // showing between them.
    s.boxes = {block(0, 0, 1.2f, 0.6f, 0.0f, 2.0f, "wood"),
               block(-0.3f, -0.305f, 0.56f, 0.01f, 0.08f, 1.84f, "dark_wood"),
               block(0.3f, -0.305f, 0.56f, 0.01f, 0.08f, 1.84f, "dark_wood")};
    p.push_back(s);
  }
  {
    Prop s{"bookshelf", "storage", {}};
    s.boxes = {block(0, 0.15f, 1.0f, 0.05f, 0.0f, 2.0f, "dark_wood"),
               block(-0.48f, 0, 0.04f, 0.35f, 0.0f, 2.0f, "dark_wood"),
               block(0.48f, 0, 0.04f, 0.35f, 0.0f, 2.0f, "dark_wood")};
    // Boards repeat every 0.48 and are 0.03 thick, so the fifth ends at 2.0, level with the sides.
    // Each book row starts on its board, the first at 0.08, and ends 9 cm below the next board.
    // The two loops must keep the same step.
    for (int i = 0; i < 5; ++i)
      s.boxes.push_back(block(0, 0, 0.92f, 0.35f, 0.05f + i * 0.48f, 0.03f, "dark_wood"));
    for (int i = 0; i < 4; ++i)
      s.boxes.push_back(block(0, 0.02f, 0.9f, 0.28f, 0.08f + i * 0.48f, 0.36f, "books"));
    p.push_back(s);
  }
  {
    Prop s{"desk", "table", {}};
    s.boxes = {block(0, 0, 1.3f, 0.65f, 0.72f, 0.05f, "wood"),
               block(-0.6f, 0, 0.05f, 0.62f, 0.0f, 0.72f, "wood"),
               block(0.45f, 0, 0.35f, 0.62f, 0.0f, 0.72f, "wood"),
               block(0.45f, -0.315f, 0.3f, 0.01f, 0.5f, 0.14f, "dark_wood")};
    p.push_back(s);
  }
  {
    Prop s{"kitchen_counter", "kitchen", {}};
    s.boxes = {block(0, 0, 2.4f, 0.62f, 0.0f, 0.86f, "wood"),
               block(0, 0, 2.44f, 0.66f, 0.86f, 0.04f, "marble")};
    // Four doors centred at -0.9, -0.3, 0.3 and 0.9, each 0.54 wide, so gaps of 6 cm show the body
    // between them.
    for (int i = 0; i < 4; ++i)
      s.boxes.push_back(block(-0.9f + i * 0.6f, -0.315f, 0.54f, 0.01f, 0.08f, 0.7f, "dark_wood"));
    p.push_back(s);
  }
  {
    Prop s{"stove", "kitchen", {}};
    s.boxes = {block(0, 0, 0.7f, 0.62f, 0.0f, 0.88f, "enamel"),
               block(0, 0, 0.7f, 0.62f, 0.88f, 0.02f, "black"),
               block(0, -0.315f, 0.55f, 0.01f, 0.15f, 0.5f, "black")};
    p.push_back(s);
  }
  {
    Prop s{"fridge", "kitchen", {}};
    s.boxes = {block(0, 0, 0.75f, 0.68f, 0.0f, 1.85f, "enamel"),
               block(0.3f, -0.35f, 0.04f, 0.03f, 1.0f, 0.6f, "metal")};
    p.push_back(s);
  }
  {
    Prop s{"shop_counter", "shop", {}};
    s.boxes = {block(0, 0, 2.2f, 0.7f, 0.0f, 0.95f, "wood"),
               block(0, 0, 2.26f, 0.76f, 0.95f, 0.05f, "dark_wood"),
               block(0, -0.36f, 2.0f, 0.01f, 0.1f, 0.75f, "dark_wood")};
    p.push_back(s);
  }
  {
    Prop s{"shelf_rack", "shop", {}};
    legs(s.boxes, 1.8f, 0.5f, 1.8f, 0.04f, "metal");
    for (int i = 0; i < 4; ++i) {
      s.boxes.push_back(block(0, 0, 1.8f, 0.5f, 0.1f + i * 0.55f, 0.03f, "metal"));
      // The height cycles through 0.22, 0.28 and 0.34 with board and place, so neighbours differ.
      // On the top board the goods reach 2.12, above the 1.8 legs, and so set the prop's full
      // height.
      for (int k = 0; k < 3; ++k)
        s.boxes.push_back(block(-0.55f + k * 0.55f, 0, 0.4f, 0.35f, 0.13f + i * 0.55f,
                                0.22f + 0.06f * ((i + k) % 3), "goods"));
    }
    p.push_back(s);
  }
  {
    Prop s{"cafe_table", "table", {}};
    s.boxes = {block(0, 0, 0.5f, 0.5f, 0.0f, 0.03f, "black"), block(0, 0, 0.07f, 0.07f, 0.03f, 0.7f, "black"),
               block(0, 0, 0.7f, 0.5f, 0.73f, 0.03f, "marble"),
               block(0, 0, 0.5f, 0.7f, 0.73f, 0.03f, "marble")};
    p.push_back(s);
  }
  {
    Prop s{"stool", "seating", {}};
    legs(s.boxes, 0.34f, 0.34f, 0.62f, 0.035f, "metal");
    s.boxes.push_back(block(0, 0, 0.38f, 0.38f, 0.62f, 0.05f, "fabric_red"));
    p.push_back(s);
  }
  {
    Prop s{"floor_lamp", "lamp", {}};
    // The pole ends at 1.33, 3 cm inside the shade, so no gap shows at the joint. The table lamp
    // below overlaps in the same way.
    s.boxes = {block(0, 0, 0.3f, 0.3f, 0.0f, 0.03f, "black"), block(0, 0, 0.04f, 0.04f, 0.03f, 1.3f, "black"),
               block(0, 0, 0.42f, 0.42f, 1.3f, 0.32f, "shade")};
    p.push_back(s);
  }
  {
    Prop s{"table_lamp", "lamp", {}};
    s.boxes = {block(0, 0, 0.14f, 0.14f, 0.0f, 0.03f, "black"),
               block(0, 0, 0.03f, 0.03f, 0.03f, 0.2f, "black"),
               block(0, 0, 0.26f, 0.26f, 0.2f, 0.2f, "shade")};
    p.push_back(s);
  }
  {
    Prop s{"pendant_lamp", "lamp", {}};
    // The origin is at the bottom of the shade and the cord runs up to 1.15, so whoever places the
    // lamp has to raise it to hanging height.
    s.boxes = {block(0, 0, 0.5f, 0.5f, 0.0f, 0.25f, "shade"),
               block(0, 0, 0.02f, 0.02f, 0.25f, 0.9f, "black")};
    p.push_back(s);
  }
  {
    Prop s{"plant", "decor", {}};
    s.boxes = {block(0, 0, 0.36f, 0.36f, 0.0f, 0.36f, "clay"), block(0, 0, 0.6f, 0.3f, 0.36f, 0.7f, "leaves"),
               block(0, 0, 0.3f, 0.6f, 0.5f, 0.6f, "leaves")};
    p.push_back(s);
  }
  {
    Prop s{"rug", "carpet", {}};
    s.boxes = {block(0, 0, 2.4f, 1.7f, 0.0f, 0.015f, "rug")};
    p.push_back(s);
  }
  {
    Prop s{"curtain", "curtain", {}};
    // The drapes hang from 2.25 to the floor and cover x from 0.225 to 0.675 on each side, leaving
    // the middle 0.45 open.
    s.boxes = {block(0, 0, 1.4f, 0.04f, 2.25f, 0.04f, "black"),
               block(-0.45f, 0, 0.45f, 0.06f, 0.0f, 2.25f, "curtain"),
               block(0.45f, 0, 0.45f, 0.06f, 0.0f, 2.25f, "curtain")};
    p.push_back(s);
  }
  {
    Prop s{"painting", "picture", {}};
    // The canvas lies 1 cm in front of the frame and leaves a 5 cm border all round. The bottom
    // edge is at z = 0, so the hanging height comes from the placement.
    s.boxes = {block(0, 0, 0.96f, 0.04f, 0.0f, 0.76f, "dark_wood"),
               block(0, -0.025f, 0.86f, 0.01f, 0.05f, 0.66f, "canvas")};
    p.push_back(s);
  }
  return p;
}

std::vector<std::string> images_of(const Prop& prop) {
  // The set removes repeats and sorts: a prop of wood and dark_wood lists the wood image once.
  std::set<std::string> names;
  for (const Box& b : prop.boxes)
    for (const Material& m : materials())
      if (m.name == b.material && !m.image.empty()) names.insert(m.image);
  return {names.begin(), names.end()};
}

std::vector<unsigned char> glb_of(const Prop& prop) {
  util::GlbWriter w;
  w.doc["asset"] = {{"generator", "qorvale-interiorgen"}, {"version", "2.0"}};
  w.doc["scene"] = 0;
  // Materials and images in first use, each used material once.
  std::vector<std::string> mats, imgs;
  // Keeps first-use order, and that order is a contract: primitives refer to materials by position
  // in mats, and the material array further down is filled in the same order.
  for (const Box& b : prop.boxes)
    if (std::find(mats.begin(), mats.end(), b.material) == mats.end()) mats.push_back(b.material);
  auto material = [](const std::string& name) -> const Material& {
    for (const Material& m : materials())
      if (m.name == name) return m;
    throw std::logic_error("no material " + name);
  };
  Json primitives = Json::array();
  for (size_t mi = 0; mi < mats.size(); ++mi) {
    std::vector<float> pos, nrm, uv;
    std::vector<uint16_t> idx;
    for (const Box& b : prop.boxes) {
      if (b.material != mats[mi]) continue;
      // Faces in game space (z up); each face maps its two in-plane axes to u and v in metres.
      for (int axis = 0; axis < 3; ++axis)
        for (const int side : {1, -1}) {
          // Taking the axes in cyclic order makes u cross v point along the positive axis, so the
          // corners run counter-clockwise when seen from the high side.
          const int u = (axis + 1) % 3, v = (axis + 2) % 3;
          const float face = side > 0 ? b.hi[axis] : b.lo[axis];
          std::array<std::array<float, 3>, 4> q;
          const float us[4] = {b.lo[u], b.hi[u], b.hi[u], b.lo[u]},
                      vs[4] = {b.lo[v], b.lo[v], b.hi[v], b.hi[v]};
          for (int k = 0; k < 4; ++k) {
            q[k][axis] = face;
            q[k][u] = us[k];
            q[k][v] = vs[k];
          }
          // Seen from the low side the same corners run clockwise. Swapping corners 1 and 3 turns
          // them round; without it these faces would point inwards and could be culled.
          if (side < 0) std::swap(q[1], q[3]);
          // Read before the four corners are added. A box uses 24 vertices and indices are 16
          // bits, so one material can hold at most 2730 boxes in a prop before the index wraps.
          const auto base = uint16_t(pos.size() / 3);
          for (const auto& c : q) {
            // glTF is y up: game (x, y, z) is glTF (x, z, -y).
            pos.insert(pos.end(), {c[0], c[2], -c[1]});
            std::array<float, 3> n{0, 0, 0};
            n[axis] = float(side);
            // The normal gets the same axis change as the position. That change is a pure
            // rotation, so the winding order set above stays right.
            nrm.insert(nrm.end(), {n[0], n[2], -n[1]});
            // Vertical faces keep v along height, so grain and spines stand upright.
            const float cu = axis == 2 ? c[0] : c[axis == 0 ? 1 : 0], cv = axis == 2 ? c[1] : c[2];
            // Texture coordinates are metres, so an image covers one metre and repeats beyond it,
            // which depends on the repeat wrap in the sampler. v is flipped because glTF counts it
            // downwards from the top of the image.
            uv.insert(uv.end(), {cu, 1.0f - cv});
          }
          idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                                 uint16_t(base + 3)});
        }
    }
    // glTF requires min and max on the position accessor. They are taken from pos after the axis
    // change, so they are in glTF axes, unlike Prop::lo and Prop::hi.
    std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (size_t i = 0; i < pos.size(); ++i) {
      lo[i % 3] = std::min(lo[i % 3], pos[i]);
      hi[i % 3] = std::max(hi[i % 3], pos[i]);
    }
    const size_t verts = pos.size() / 3;
    const int a_pos = w.accessor(pos, 5126, "VEC3", verts, {{"min", lo}, {"max", hi}});
    const int a_nrm = w.accessor(nrm, 5126, "VEC3", verts);
    const int a_uv = w.accessor(uv, 5126, "VEC2", verts);
    const int a_idx = w.accessor(idx, 5123, "SCALAR", idx.size());
    primitives.push_back({{"attributes", {{"POSITION", a_pos}, {"NORMAL", a_nrm}, {"TEXCOORD_0", a_uv}}},
                          {"indices", a_idx},
                          {"material", mi}});
  }
  Json jmats = Json::array(), textures = Json::array(), jimages = Json::array();
  // Returns the texture index for an image and adds it on first use. imgs, jimages and textures
  // grow together, so one index fits all three, and materials that share an image share its
  // texture.
  auto texture_of = [&](const std::string& image) {
    auto it = std::find(imgs.begin(), imgs.end(), image);
    if (it == imgs.end()) {
      imgs.push_back(image);
      jimages.push_back({{"uri", "../textures/" + image + ".png"}});
      textures.push_back({{"sampler", 0}, {"source", imgs.size() - 1}});
      return int(imgs.size()) - 1;
    }
    return int(it - imgs.begin());
  };
  for (const std::string& name : mats) {
    const Material& m = material(name);
    Json pbr = {
        {"baseColorFactor", m.factor}, {"metallicFactor", m.metallic}, {"roughnessFactor", m.roughness}};
    Json jm = {{"name", m.name}};
    if (!m.image.empty()) pbr["baseColorTexture"] = {{"index", texture_of(m.image)}};
    jm["pbrMetallicRoughness"] = pbr;
    // Written only for materials that emit light. The base image is used again as the emission
    // image, so a lamp shade glows with its paper pattern.
    if (m.emission != std::array<float, 3>{0, 0, 0}) {
      jm["emissiveFactor"] = m.emission;
      if (!m.image.empty()) jm["emissiveTexture"] = {{"index", texture_of(m.image)}};
    }
    jmats.push_back(jm);
  }
  w.doc["materials"] = jmats;
  // glTF does not allow empty arrays here, so all three entries are left out when no material has
  // an image.
  if (!imgs.empty()) {
    // Repeat wrap (10497) with trilinear minification (9987) and linear magnification (9729).
    w.doc["samplers"] =
        Json::array({{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
    w.doc["images"] = jimages;
    w.doc["textures"] = textures;
  }
  w.doc["meshes"] = Json::array({{{"name", prop.asset}, {"primitives", primitives}}});
  w.doc["nodes"] = Json::array({{{"name", prop.asset}, {"mesh", 0}}});
  w.doc["scenes"] = Json::array({{{"nodes", {0}}}});
  return w.finish();
}

}  // namespace interiorgen
