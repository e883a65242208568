#include "game/mesh/mesher_cube.h"

#include <algorithm>
#include <cstddef>

#include "game/mesh/mesher_water.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

UVTables::UVTables(const AtlasSet& atlas, std::shared_ptr<const FloraSet> flora_set)
    : UVTables([&atlas](std::string_view name) { return atlas.uv(name); }, std::move(flora_set)) {}

UVTables::UVTables(const std::function<TileUV(std::string_view)>& uv,
                   std::shared_ptr<const FloraSet> flora_set)
    : u0(ID_SPACE, {0.0f, 0.0f, 0.0f}), v0(ID_SPACE, {0.0f, 0.0f, 0.0f}), flora(std::move(flora_set)) {
  du = float(uv("stone").du);
  for (const Block* b : block_defs()) {
    if (b->tiles.empty()) continue;
    for (int kind = 0; kind < 3; ++kind) {
      const TileUV t = uv(b->tiles[std::min<std::size_t>(kind, b->tiles.size() - 1)]);
      u0[b->bid][kind] = float(t.u0);
      v0[b->bid][kind] = float(t.v0);
    }
  }
  auto centre = [&](std::string_view name) {
    const TileUV t = uv(name);
    return std::array<float, 2>{float(t.u0 + t.du / 2), float(t.v0 + t.dv / 2)};
  };
  flora_uv = centre("flora_white");
  flora_glow_uv = centre("flora_glow");
}

MeshFrame make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                     const BlockLight* blocklight) {
  MeshFrame f;
  make_frame(region, layers, sky, sky_offset, blocklight, f);
  return f;
}

void make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                const BlockLight* blocklight, MeshFrame& f) {
  static const BlockId STONE = block_id("stone");
  const IdTable<bool>& opaque = OPAQUE();
  f.layers = layers;
  f.nz = layers + 2 * MeshFrame::PAD;
  const std::size_t cells = std::size_t(MeshFrame::SIDE) * MeshFrame::SIDE * f.nz;
  // Every cell is written below, so kept buffers are only resized; an empty block light
  // says that nothing emits.
  f.blocks.resize(cells);
  f.occluders.resize(cells);
  f.light.resize(cells);
  if (blocklight)
    f.blocklight.resize(cells * 3);
  else
    f.blocklight.clear();
  const int x0 = (region.size - CHUNK) / 2 - MeshFrame::PAD;
  for (int fx = 0; fx < MeshFrame::SIDE; ++fx)
    for (int fy = 0; fy < MeshFrame::SIDE; ++fy) {
      const std::size_t at = f.index(fx, fy, 0);
      BlockId* dst = &f.blocks[at];
      const BlockId* src = &region.ids[region.index(x0 + fx, x0 + fy, 0)];
      dst[0] = dst[1] = STONE;
      std::copy(src, src + layers, dst + 2);
      dst[layers + 2] = dst[layers + 3] = AIR;
      for (int z = 0; z < f.nz; ++z) f.occluders[at + z] = opaque[dst[z]];

      float* light = &f.light[at];
      const float* lsrc = &sky.values[sky.index(x0 + fx - sky_offset, x0 + fy - sky_offset, 0)];
      light[0] = light[1] = lsrc[0];
      std::copy(lsrc, lsrc + layers, light + 2);
      light[layers + 2] = light[layers + 3] = 1.0f;

      if (!blocklight) continue;
      float* bl = &f.blocklight[at * 3];
      for (int fz = 0; fz < f.nz; ++fz) {
        const Rgb rgb = blocklight->at(x0 + fx, x0 + fy, std::clamp(fz - 2, 0, layers - 1));
        std::copy(rgb.begin(), rgb.end(), bl + fz * 3);
      }
    }
}

CellMask select_cells(const MeshFrame& frame, const std::vector<BlockId>& blocks,
                      const IdTable<bool>& select) {
  CellMask mask(std::size_t(CHUNK) * CHUNK * frame.layers);
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      const BlockId* col = &blocks[frame.index(lx + 2, ly + 2, 2)];
      std::uint8_t* out = &mask[mask_index(lx, ly, 0, frame.layers)];
      for (int z = 0; z < frame.layers; ++z) out[z] = select[col[z]];
    }
  return mask;
}

const std::array<Face, 6>& FACES() {
  static const std::array<Face, 6> faces{{
      {{0, 0, 1},
       0,
       {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
       {1, 0, 0, 1},
       {0, 1}},
      {{0, 0, -1},
       2,
       {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
       {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
       {1, 0, 0, -1},
       {0, 1}},
      {{1, 0, 0},
       1,
       {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
       {0, 1, 0, 1},
       {1, 2}},
      {{-1, 0, 0},
       1,
       {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
       {{{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
       {0, -1, 0, 1},
       {1, 2}},
      {{0, 1, 0},
       1,
       {{{1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
       {-1, 0, 0, 1},
       {0, 2}},
      {{0, -1, 0},
       1,
       {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
       {1, 0, 0, 1},
       {0, 2}},
  }};
  return faces;
}

bool append_cubes(const MeshFrame& frame, const CellMask& mask, const UVTables& uvt, MeshPart& out,
                  const WaterAux* water) {
  const bool water_mode = water != nullptr;
  const bool with_blocklight = !water_mode && frame.has_blocklight();
  const IdTable<bool>& opaque = OPAQUE();
  const IdTable<bool>& is_water = WATER();
  const IdTable<Rgb>& tint = TINT();
  const std::vector<BlockId>& across = water_mode ? water->blocks : frame.blocks;
  const float ao[4] = {float(AO_LEVELS[0]), float(AO_LEVELS[1]), float(AO_LEVELS[2]), float(AO_LEVELS[3])};
  const int layers = frame.layers;
  const std::ptrdiff_t stride[3] = {std::ptrdiff_t(MeshFrame::SIDE) * frame.nz, frame.nz, 1};

  struct Cell {
    int lx, ly, z;
  };
  thread_local std::vector<Cell> cells;
  cells.clear();
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      const std::uint8_t* m = &mask[mask_index(lx, ly, 0, layers)];
      for (int z = 0; z < layers; ++z)
        if (m[z]) cells.push_back({lx, ly, z});
    }

  const int width = with_blocklight ? ROW_BLOCKLIGHT : ROW_PLAIN;
  if (out.rows.empty()) out.width = width;
  std::vector<float>& rows = out.rows;
  std::vector<std::uint32_t>& indices = out.indices;
  const std::size_t indices_before = indices.size();
  for (int fi = 0; fi < 6; ++fi) {
    const Face& face = FACES()[fi];
    const std::ptrdiff_t step = face.dir[0] * stride[0] + face.dir[1] * stride[1] + face.dir[2] * stride[2];
    // Offsets from the cell across the face to the cells beside each corner.
    std::ptrdiff_t da[4], db[4];
    for (int k = 0; k < 4; ++k) {
      const auto& off = face.corner[k];
      da[k] = (off[face.axes[0]] ? 1 : -1) * stride[face.axes[0]];
      db[k] = (off[face.axes[1]] ? 1 : -1) * stride[face.axes[1]];
    }
    for (const Cell& cell : cells) {
      const std::size_t c = frame.index(cell.lx + 2, cell.ly + 2, cell.z + 2);
      const std::size_t n = c + step;
      const BlockId me = frame.blocks[c];
      const BlockId nb = across[n];
      if (water_mode) {
        if (is_water[nb] || opaque[nb]) continue;
        if (fi == 0 && water->suppress[mask_index(cell.lx, cell.ly, cell.z, layers)]) continue;
      } else if (opaque[nb] || nb == me) {
        continue;
      }
      const BlockId shade = water_mode ? across[c] : me;  // a replaced plant is tinted as water
      const Rgb& t = tint[shade];
      float factor[4], bright[4];
      float blocklight[4][3] = {};
      for (int k = 0; k < 4; ++k) {
        const std::size_t na = n + da[k], nb2 = n + db[k], nab = n + da[k] + db[k];
        const bool s1 = frame.occluders[na], s2 = frame.occluders[nb2], sc = frame.occluders[nab];
        const int level = (s1 && s2) ? 0 : 3 - (int(s1) + int(s2) + int(sc));
        factor[k] = ao[level];
        float sum = frame.light[n];
        int count = 1;
        if (!s1) sum += frame.light[na], ++count;
        if (!s2) sum += frame.light[nb2], ++count;
        if (!sc) sum += frame.light[nab], ++count;
        bright[k] = _light_curve(sum / float(count)) * factor[k];
        if (!with_blocklight) continue;
        for (int ch = 0; ch < 3; ++ch) {
          float bsum = frame.blocklight[n * 3 + ch];
          if (!s1) bsum += frame.blocklight[na * 3 + ch];
          if (!s2) bsum += frame.blocklight[nb2 * 3 + ch];
          if (!sc) bsum += frame.blocklight[nab * 3 + ch];
          blocklight[k][ch] = bsum / float(count) * factor[k] * t[ch];
        }
      }
      const auto base = static_cast<std::uint32_t>(rows.size() / width);
      for (int k = 0; k < 4; ++k) {
        const auto& off = face.corner[k];
        float z = float(cell.z + off[2]);
        float u, v;
        if (water_mode) {
          const std::size_t node = water->node(cell.lx + 2 + off[0], cell.ly + 2 + off[1], cell.z);
          if (off[2]) z = float(cell.z) + water->level[node];
          u = water->depth[node];
          v = fi == 0 ? 1.0f : 0.0f;
        } else {
          u = uvt.u0[me][face.kind] + face.uv[k][0] * uvt.du;
          v = uvt.v0[me][face.kind] + face.uv[k][1] * uvt.du;
        }
        const float row[ROW_BLOCKLIGHT] = {float(cell.lx + off[0]),
                                           float(cell.ly + off[1]),
                                           z,
                                           float(face.dir[0]),
                                           float(face.dir[1]),
                                           float(face.dir[2]),
                                           bright[k] * t[0],
                                           bright[k] * t[1],
                                           bright[k] * t[2],
                                           1.0f,
                                           u,
                                           v,
                                           face.tangent[0],
                                           face.tangent[1],
                                           face.tangent[2],
                                           face.tangent[3],
                                           blocklight[k][0],
                                           blocklight[k][1],
                                           blocklight[k][2]};
        rows.insert(rows.end(), row, row + width);
      }
      // Split along the brighter diagonal so a dark corner does not smear across the quad.
      if (factor[0] + factor[2] < factor[1] + factor[3])
        indices.insert(indices.end(), {base + 1, base + 2, base + 3, base + 1, base + 3, base});
      else
        indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
  return indices.size() > indices_before;
}

void append_part(MeshPart& out, const MeshPart& part) {
  if (out.rows.empty() && out.indices.empty()) {
    out.width = part.width;
    out.rows.assign(part.rows.begin(), part.rows.end());
    out.indices.assign(part.indices.begin(), part.indices.end());
    return;
  }
  const auto base = static_cast<std::uint32_t>(out.num_rows());
  out.rows.insert(out.rows.end(), part.rows.begin(), part.rows.end());
  for (std::uint32_t i : part.indices) out.indices.push_back(base + i);
}

std::optional<MeshPart> concat_parts(std::vector<std::optional<MeshPart>> parts) {
  std::optional<MeshPart> out;
  std::size_t rows = 0, indices = 0;
  for (const std::optional<MeshPart>& p : parts)
    if (p) rows += p->rows.size(), indices += p->indices.size();
  for (std::optional<MeshPart>& p : parts) {
    if (!p) continue;
    if (!out) {
      out = std::move(p);
      // One allocation for the whole pass instead of one per part.
      out->rows.reserve(rows);
      out->indices.reserve(indices);
      continue;
    }
    const auto base = static_cast<std::uint32_t>(out->num_rows());
    out->rows.insert(out->rows.end(), p->rows.begin(), p->rows.end());
    for (std::uint32_t i : p->indices) out->indices.push_back(base + i);
  }
  return out;
}

}  // namespace qorvale
