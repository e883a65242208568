/*
 * Draws sprite plants as textured quads lit flat by their own cell. Each public emitter hands a
 * lambda to emit_selected, which walks the chunk cells of one kind and drops ids that a flora
 * model draws. The lambda asks plant_cell for the cell's light and ground offset, then writes
 * corners through push_row and adds two triangles per quad. The emitters append to the part they
 * are given and share no other state, so they can run in any order.
 */
#include "game/mesh/mesher_plants.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "game/art/flora.h"
#include "game/mesh/mesher_light.h"
#include "game/mesh/mesher_shapes.h"

namespace qorvale {

namespace {

// What the corners of one cell share. zdrop is how far the support's top lies below the cell's
// floor: 0 on a full block, 0.5 on a bottom slab.
struct PlantCell {
  float colour[3];
  float blocklight[3];
  float zdrop;
};

// Trees draw untinted.
PlantCell plant_cell(const MeshFrame& frame, std::size_t c, BlockId id, bool tinted = true) {
  static constexpr Rgb WHITE{1.0f, 1.0f, 1.0f};
  PlantCell p{};
  const Rgb& t = tinted ? TINT()[id] : WHITE;
  const float bright = _light_curve(frame.light[c]);
  for (int ch = 0; ch < 3; ++ch) {
    p.colour[ch] = bright * t[ch];
    // The block light array is read only when the frame has one; otherwise these columns stay
    // zero.
    p.blocklight[ch] = frame.has_blocklight() ? frame.blocklight[c * 3 + ch] * t[ch] : 0.0f;
  }
  // Layers are contiguous in z, so c - 1 is the cell directly below.
  p.zdrop = 1.0f - support_top(frame.blocks[c - 1]);
  return p;
}

void push_row(MeshPart& out, const float p[3], float u, float v, const PlantCell& cell, const float t[4]) {
  // The normal points straight up whichever way the quad stands, so both quads of a cross shade
  // alike.
  const float row[ROW_BLOCKLIGHT] = {
      p[0], p[1], p[2], 0.0f, 0.0f, 1.0f, cell.colour[0],     cell.colour[1],     cell.colour[2],    1.0f,
      u,    v,    t[0], t[1], t[2], t[3], cell.blocklight[0], cell.blocklight[1], cell.blocklight[2]};
  // Block light sits last in the row, so copying only out.width floats drops it for a narrower
  // part.
  std::copy(row, row + out.width, out.add_rows(1));
}

// Ids a loaded flora set draws as models, so the sprite emitters leave them out.
bool has_template(const UVTables& uvt, BlockId id) { return uvt.flora && uvt.flora->find(id); }

// Runs `emit` over the chunk cells of `kind` that no flora model draws, appending to `out`;
// true when it drew anything.
template <class Fn>
bool emit_selected(const MeshInput& in, std::uint8_t kind, MeshPart& out, Fn&& emit) {
  const std::size_t before = out.indices.size();
  for_each_cell(in.frame, in.frame.kinds, kind, [&](int lx, int ly, int z, std::size_t c) {
    const BlockId id = in.frame.blocks[c];
    // Drawing a templated id here as well would put a sprite inside its model.
    if (!has_template(in.uvt, id)) emit(out, lx, ly, z, c, id);
  });
  return out.indices.size() > before;
}

// The diagonal from LO to HI is 0.708 * sqrt(2), about 1.0 long, so a square tile keeps its
// proportions on a quad one cell high.
constexpr float LO = 0.146f, HI = 0.854f;
constexpr float DIAG[2][2][2] = {{{LO, LO}, {HI, HI}}, {{LO, HI}, {HI, LO}}};
// Corner order of a crossed quad: (a, bottom), (b, bottom), (b, top), (a, top).
constexpr int END[4] = {0, 1, 1, 0};
constexpr float UP[4] = {0, 0, 1, 1};

}  // namespace

bool emit_crossed_plants(const MeshInput& in, MeshPart& part) {
  return emit_selected(
      in, CROSSED_PLANT, part, [&](MeshPart& out, int lx, int ly, int z, std::size_t c, BlockId id) {
        const PlantCell cell = plant_cell(in.frame, c, id);
        const float u0 = in.uvt.u0[id][0], v0 = in.uvt.v0[id][0], du = in.uvt.du;
        const float zb = float(z) - cell.zdrop;
        for (const auto& quad : DIAG) {
          const float dx = quad[1][0] - quad[0][0], dy = quad[1][1] - quad[0][1];
          const float len = std::sqrt(dx * dx + dy * dy);
          // The tangent follows increasing u, from end a to end b: about (0.707, 0.707) for the
          // first diagonal and (0.707, -0.707) for the second.
          const float t[4] = {dx / len, dy / len, 0.0f, 1.0f};
          // Taken before the quad's rows are added, so that the indices below point at them.
          const auto base = std::uint32_t(out.num_rows());
          for (int k = 0; k < 4; ++k) {
            const float p[3] = {float(lx) + quad[END[k]][0], float(ly) + quad[END[k]][1], zb + UP[k]};
            push_row(out, p, u0 + float(END[k]) * du, v0 + UP[k] * du, cell, t);
          }
          out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
      });
}

bool emit_flat_plants(const MeshInput& in, MeshPart& part) {
  return emit_selected(
      in, FLAT_PLANT_CELL, part, [&](MeshPart& out, int lx, int ly, int z, std::size_t c, BlockId id) {
        const PlantCell cell = plant_cell(in.frame, c, id);
        const float u0 = in.uvt.u0[id][0], v0 = in.uvt.v0[id][0], du = in.uvt.du;
        // The 0.02 lift keeps the quad from coinciding with the surface it lies on, which for
        // full-level water is already below the cell's top.
        const float zs = float(z) - cell.zdrop + 0.02f;
        const float t[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        constexpr float CORNER[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const auto base = std::uint32_t(out.num_rows());
        for (const auto& k : CORNER) {
          const float p[3] = {float(lx) + k[0], float(ly) + k[1], zs};
          push_row(out, p, u0 + k[0] * du, v0 + k[1] * du, cell, t);
        }
        out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      });
}

bool emit_tree_sprites(const MeshInput& in, MeshPart& part) {
  const auto& sizes = TREE_SPRITE_SIZE();
  return emit_selected(
      in, TREE_CELL, part, [&](MeshPart& out, int lx, int ly, int z, std::size_t c, BlockId id) {
        // The base cell stands for the whole trunk run above it.
        if (in.frame.blocks[c - 1] == id) return;
        // Ids without a listed size fall back to 3 wide and 5 high.
        const auto size = sizes.find(id);
        const std::array<float, 2> wh = size == sizes.end() ? std::array<float, 2>{3.0f, 5.0f} : size->second;
        // Hashing the position with the chunk origin added, plus the id, keeps a tree's size the
        // same when its chunk is meshed again.
        const float s = hash_scale(cell_hash(in.origin[0] + lx, in.origin[1] + ly, z, id), 0.85f, 1.15f);
        const float w = wh[0] * s, height = wh[1] * s;
        const PlantCell cell = plant_cell(in.frame, c, id, false);
        const float u0 = in.uvt.u0[id][0], v0 = in.uvt.v0[id][0], du = in.uvt.du;
        const float t[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        for (const auto& quad : DIAG) {
          const auto base = std::uint32_t(out.num_rows());
          for (int k = 0; k < 4; ++k) {
            // The diagonals are scaled about the cell's centre, so a card may reach past its cell:
            // at w = 3 the corners lie 0.354 * 3 = 1.06 from the centre along x and y.
            const float p[3] = {float(lx) + 0.5f + (quad[END[k]][0] - 0.5f) * w,
                                float(ly) + 0.5f + (quad[END[k]][1] - 0.5f) * w, float(z) + UP[k] * height};
            push_row(out, p, u0 + float(END[k]) * du, v0 + UP[k] * du, cell, t);
          }
          out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
      });
}

}  // namespace qorvale
