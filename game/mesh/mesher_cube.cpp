/*
 * Turns block ids into the lookup tables, the padded frame and the cube faces that chunk meshes
 * are built from. The tables are filled once and then read: atlas corners per block id, the kind
 * bits that pick an emitter, and the six face directions. For a chunk, make_frame copies blocks,
 * occluders, kind bits and light into a grid with a two-cell border. It must run before
 * append_cubes, which reaches neighbours by plain index offsets and relies on that border instead
 * of bounds checks. append_cubes gathers one direction's visible faces, then writes their rows and
 * triangles, for solid, cutout and water cubes alike.
 */
#include "game/mesh/mesher_cube.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "game/mesh/id_runs.h"
#include "game/mesh/mesher_water.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

// The lambda holds the atlas by reference but is called only during construction, so the atlas
// need not outlive the tables.
UVTables::UVTables(const AtlasSet& atlas, std::shared_ptr<const FloraSet> flora_set)
    : UVTables([&atlas](std::string_view name) { return atlas.uv(name); }, std::move(flora_set)) {}

// Ids without tiles keep zero corners.
UVTables::UVTables(const std::function<TileUV(std::string_view)>& uv,
                   std::shared_ptr<const FloraSet> flora_set)
    : u0(ID_SPACE, {0.0f, 0.0f, 0.0f}), v0(ID_SPACE, {0.0f, 0.0f, 0.0f}), flora(std::move(flora_set)) {
  // One tile's width stands for them all, so every tile must have the same extent in the atlas.
  du = float(uv("stone").du);
  for (const Block* b : block_defs()) {
    if (b->tiles.empty()) continue;
    for (int kind = 0; kind < 3; ++kind) {
      // A block naming fewer than three tiles repeats its last one: with two tiles, the top takes
      // tile 0 while side and bottom both take tile 1.
      const TileUV t = uv(b->tiles[std::min<std::size_t>(kind, b->tiles.size() - 1)]);
      u0[b->bid][kind] = float(t.u0);
      v0[b->bid][kind] = float(t.v0);
    }
  }
  // Gives a single point in the middle of a tile, as far from the neighbouring tiles as possible:
  // u0 0.25 with du 0.125 gives 0.3125.
  auto centre = [&](std::string_view name) {
    const TileUV t = uv(name);
    return std::array<float, 2>{float(t.u0 + t.du / 2), float(t.v0 + t.dv / 2)};
  };
  flora_uv = centre("flora_white");
  flora_glow_uv = centre("flora_glow");
}

// Built on the first call and shared from then on; initialising a function's static is
// thread-safe, so meshing threads may race to be first.
const IdTable<std::uint8_t>& CELL_KINDS() {
  static const auto table = [] {
    auto t = std::make_unique<IdTable<std::uint8_t>>();
    for (int id = 0; id < ID_SPACE; ++id) {
      int k = 0;
      // Blocks with an emitter of their own are excluded here, or they would be drawn a second
      // time as full cubes. Lava joins whatever its other flags say.
      if ((SOLID()[id] && !CUTOUT()[id] && !FENCE()[id] && !SHAPED()[id] && !TREE()[id]) || LAVA()[id])
        k |= SOLID_CUBE;
      if (CUTOUT()[id] && !SHAPED()[id]) k |= CUTOUT_CUBE;
      if (PLANT()[id] && !FLAT_PLANT()[id]) k |= CROSSED_PLANT;
      if (FLAT_PLANT()[id]) k |= FLAT_PLANT_CELL;
      if (TREE()[id]) k |= TREE_CELL;
      // Doors share the open-gate flag, but only gates are drawn with the fences.
      if (FENCE()[id] || (GATE_OPEN()[id] && !DOOR()[id])) k |= FENCE_CELL;
      // A shaped block gets its bit according to the pass it is drawn in, so the two shaped
      // emitters never pick the same cell.
      if (SHAPED()[id]) k |= CUTOUT()[id] ? SHAPED_CUTOUT : SHAPED_OPAQUE;
      (*t)[id] = std::uint8_t(k);
    }
    return t;
  }();
  return *table;
}

void CellKinds::reset(int n) {
  layers = n;
  // The 8 spare bytes cover the last column's final word: with 5 layers, a load at z 0 reads 3
  // bytes past the column. Assigning also zeroes what an earlier chunk left, while the capacity
  // stays.
  cells.assign(std::size_t(CHUNK) * CHUNK * n + 8, 0);
  columns.fill(0);
  all = 0;
}

MeshFrame make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                     const BlockLight* blocklight) {
  MeshFrame f;
  make_frame(region, layers, sky, sky_offset, blocklight, f);
  return f;
}

// Walks the frame's columns, copying ids and light and deriving occluders, kind bits and wet spans
// from the id runs. The region needs a pad of at least MeshFrame::PAD columns, and the sky grid
// must reach every frame column.
void make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                const BlockLight* blocklight, MeshFrame& f) {
  static const BlockId STONE = block_id("stone");
  const IdTable<bool>& opaque = OPAQUE();
  const IdTable<std::uint8_t>& kind_of = CELL_KINDS();
  const IdTable<bool>& water = WATER();
  const IdTable<bool>& underwater = UNDERWATER();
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
  f.kinds.reset(layers);
  f.has_water = false;
  // Region column of frame column 0: a region of CHUNK + 20 has a pad of 10, so the frame starts
  // at column 8.
  const int x0 = (region.size - CHUNK) / 2 - MeshFrame::PAD;
  for (int fx = 0; fx < MeshFrame::SIDE; ++fx)
    for (int fy = 0; fy < MeshFrame::SIDE; ++fy) {
      const std::size_t at = f.index(fx, fy, 0);
      BlockId* dst = &f.blocks[at];
      const BlockId* src = &region.ids[region.index(x0 + fx, x0 + fy, 0)];
      dst[0] = dst[1] = STONE;
      std::copy(src, src + layers, dst + 2);
      dst[layers + 2] = dst[layers + 3] = AIR;
      std::uint8_t* occ = &f.occluders[at];
      occ[0] = occ[1] = opaque[STONE];
      occ[layers + 2] = occ[layers + 3] = opaque[AIR];
      const bool chunk_column = fx >= MeshFrame::PAD && fx < MeshFrame::PAD + CHUNK && fy >= MeshFrame::PAD &&
                                fy < MeshFrame::PAD + CHUNK;
      const int lx = fx - MeshFrame::PAD, ly = fy - MeshFrame::PAD;
      // Kind bits exist for the chunk's own columns only; ring columns are there to be looked at
      // as neighbours, not drawn.
      std::uint8_t* kinds = chunk_column ? &f.kinds.cells[mask_index(lx, ly, 0, layers)] : nullptr;
      std::uint8_t column_kinds = 0;
      // Starts as an empty span, lo at the top and hi at 0, so that a dry column ends with lo >=
      // hi.
      MeshFrame::Wet wet{layers, 0, false};
      for_each_run(src, layers, [&](int z0, int z1, BlockId id) {
        std::fill(occ + 2 + z0, occ + 2 + z1, std::uint8_t(opaque[id]));
        if (water[id] || underwater[id]) {
          wet.lo = std::min(wet.lo, z0);
          // Runs arrive bottom up, so the last wet run sets the top. Water in [10, 14) and [20,
          // 21) gives the span [10, 21), dry gap included.
          wet.hi = z1;
          wet.plants = wet.plants || underwater[id];
        }
        if (!kinds) return;
        std::fill(kinds + z0, kinds + z1, kind_of[id]);
        column_kinds |= kind_of[id];
      });
      f.wet[fx * MeshFrame::SIDE + fy] = wet;
      if (kinds) {
        f.kinds.columns[lx * CHUNK + ly] = column_kinds;
        f.kinds.all |= column_kinds;
        // Water in the ring alone does not count, as this is reached for chunk columns only.
        f.has_water = f.has_water || wet.lo < wet.hi;
      }

      float* light = &f.light[at];
      // The sky grid may be a crop of the region, hence the shift by sky_offset; the block light
      // below is indexed by region column without it.
      const float* lsrc = &sky.values[sky.index(x0 + fx - sky_offset, x0 + fy - sky_offset, 0)];
      // The stone layers repeat the lowest layer's light, and the air above the crop counts as
      // fully lit.
      light[0] = light[1] = lsrc[0];
      std::copy(lsrc, lsrc + layers, light + 2);
      light[layers + 2] = light[layers + 3] = 1.0f;

      if (!blocklight) continue;
      // Trailing RGB from the channel planes; layers outside the stored slab are dark, and
      // the pad layers copy the nearest layer.
      float* bl = &f.blocklight[at * 3];
      const BlockLight& b = *blocklight;
      const std::size_t plane = b.plane();
      // The three channels lie in separate planes, one after another, each holding columns of z1 -
      // z0 layers; the frame interleaves them as RGB per cell.
      const float* column = &b.rgb[(std::size_t(x0 + fx) * b.ny + (x0 + fy)) * (b.z1 - b.z0)];
      std::fill_n(bl, std::size_t(f.nz) * 3, 0.0f);
      for (int z = std::max(b.z0, 0); z < std::min(b.z1, layers); ++z)
        for (int ch = 0; ch < 3; ++ch) bl[(z + 2) * 3 + ch] = column[ch * plane + (z - b.z0)];
      for (int ch = 0; ch < 3; ++ch) {
        bl[ch] = bl[3 + ch] = bl[6 + ch];
        bl[(layers + 2) * 3 + ch] = bl[(layers + 3) * 3 + ch] = bl[(layers + 1) * 3 + ch];
      }
    }
}

// Corners run so that the cross product of the first two edges points along `dir`, which fixes the
// winding of the triangles. The tangent follows growing u, and its fourth value is the sign that
// makes cross(normal, tangent) follow growing v.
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

namespace {

// `_light_curve` of the corner means met so far: a chunk's corners see few distinct means, and
// the power in the curve is what costs.
class CurveMemo {
 public:
  // The values stay unset: a slot is read only after its key matches, and the key is written
  // together with its value.
  CurveMemo() { _key.fill(EMPTY); }
  float operator()(float mean) {
    if (mean == 1.0f) return _open;  // the open sky, by far the commonest
    std::uint32_t bits;
    std::memcpy(&bits, &mean, sizeof bits);
    // Folds the high bits of the float into the slot number, since nearby means differ mostly in
    // low ones. Two means sharing a slot evict each other, which costs a recomputation but never
    // gives a wrong value.
    const std::size_t slot = (bits ^ (bits >> 11) ^ (bits >> 22)) % SLOTS;
    if (_key[slot] != bits) {
      _key[slot] = bits;
      _value[slot] = _light_curve(mean);
    }
    return _value[slot];
  }

 private:
  static constexpr std::size_t SLOTS = 512;
  static constexpr std::uint32_t EMPTY = 0xffffffffu;  // a NaN, which no mean is
  std::array<std::uint32_t, SLOTS> _key;
  std::array<float, SLOTS> _value;
  float _open = _light_curve(1.0f);
};

// sum / count for 1 to 4 values: halving and quartering are exact, so they are done as products.
float mean_of(float sum, int count) {
  // Entries 0 and 3 are placeholders: a count is at least 1, and a third has no exact float, so 3
  // is divided instead.
  static constexpr float INVERSE[5] = {0.0f, 1.0f, 0.5f, 0.0f, 0.25f};
  return count == 3 ? sum / 3.0f : sum * INVERSE[count];
}

}  // namespace

// `cells` must have the frame's layer count. Rows already in `out` must have the width this call
// uses, because the first new index is the float count divided by it.
bool append_cubes(const MeshFrame& frame, const CellKinds& cells, std::uint8_t bits, const UVTables& uvt,
                  MeshPart& out, const WaterAux* water) {
  const bool water_mode = water != nullptr;
  const bool with_blocklight = !water_mode && frame.has_blocklight();
  const IdTable<bool>& opaque = OPAQUE();
  const IdTable<bool>& is_water = WATER();
  const IdTable<Rgb>& tint = TINT();
  // The grid that neighbours are looked up in; the water pass brings its own, laid out like the
  // frame's.
  const BlockId* across = water_mode ? water->blocks.data() : frame.blocks.data();
  const BlockId* blocks = frame.blocks.data();
  const std::uint8_t* occluders = frame.occluders.data();
  const float* light = frame.light.data();
  const float* blocklight = frame.blocklight.data();
  const float ao[4] = {float(AO_LEVELS[0]), float(AO_LEVELS[1]), float(AO_LEVELS[2]), float(AO_LEVELS[3])};
  const int layers = frame.layers;
  const std::ptrdiff_t stride[3] = {std::ptrdiff_t(MeshFrame::SIDE) * frame.nz, frame.nz, 1};
  CurveMemo curve;

  const int width = with_blocklight ? ROW_BLOCKLIGHT : ROW_PLAIN;
  if (out.rows.empty()) out.width = width;
  std::vector<float>& rows = out.rows;
  std::vector<std::uint32_t>& indices = out.indices;
  const std::size_t indices_before = indices.size();
  if (!(cells.all & bits)) return false;
  // The visible faces of one direction, found first so that the arrays grow once per direction.
  struct Visible {
    int lx, ly, z;
    std::size_t c;
  };
  // Keeps its capacity between calls, and each thread has its own because chunks may be meshed at
  // once.
  thread_local std::vector<Visible> visible;
  // Repeats the bits in all eight bytes, so one AND selects from eight cells: bits 2 becomes
  // 0x0202020202020202.
  const std::uint64_t wide = std::uint64_t(bits) * 0x0101010101010101ull;
  for (int fi = 0; fi < 6; ++fi) {
    const Face& face = FACES()[fi];
    const std::ptrdiff_t step = face.dir[0] * stride[0] + face.dir[1] * stride[1] + face.dir[2] * stride[2];
    // Offsets from the cell across the face to the cells beside each corner.
    std::ptrdiff_t da[4], db[4];
    for (int k = 0; k < 4; ++k) {
      const auto& off = face.corner[k];
      // A corner at offset 1 looks forward along the axis, one at 0 backward. For the top face,
      // corner (1, 0) looks at +x and -y, in the layer above the cell.
      da[k] = (off[face.axes[0]] ? 1 : -1) * stride[face.axes[0]];
      db[k] = (off[face.axes[1]] ? 1 : -1) * stride[face.axes[1]];
    }
    // One visible face: its four rows and two triangles.
    float* row = nullptr;
    std::uint32_t* tri = nullptr;
    // Must be taken before the resize below, while the size still counts the earlier rows alone.
    auto base = static_cast<std::uint32_t>(rows.size() / width);
    auto emit = [&](int lx, int ly, int z, std::size_t c) {
      const std::size_t n = c + step;
      const BlockId me = blocks[c];
      const BlockId shade = water_mode ? across[c] : me;  // a replaced plant is tinted as water
      const Rgb& t = tint[shade];
      float factor[4], bright[4];
      float corner_light[4][3] = {};
      for (int k = 0; k < 4; ++k) {
        const std::size_t na = n + da[k], nb2 = n + db[k], nab = n + da[k] + db[k];
        const bool s1 = occluders[na], s2 = occluders[nb2], sc = occluders[nab];
        // Two occluded sides hide the corner cell, so they give the darkest level even if it is
        // open. One side plus the corner gives level 1, and no occluder gives 3.
        const int level = (s1 && s2) ? 0 : 3 - (int(s1) + int(s2) + int(sc));
        factor[k] = ao[level];
        // The cell across the face always counts, so the divisor is never 0. Occluded cells are
        // left out, not averaged in as dark, since occlusion already darkens the corner through
        // the factor.
        float sum = light[n];
        int count = 1;
        if (!s1) sum += light[na], ++count;
        if (!s2) sum += light[nb2], ++count;
        if (!sc) sum += light[nab], ++count;
        bright[k] = curve(mean_of(sum, count)) * factor[k];
        if (!with_blocklight) continue;
        for (int ch = 0; ch < 3; ++ch) {
          float bsum = blocklight[n * 3 + ch];
          if (!s1) bsum += blocklight[na * 3 + ch];
          if (!s2) bsum += blocklight[nb2 * 3 + ch];
          if (!sc) bsum += blocklight[nab * 3 + ch];
          // Block light shares the count and occlusion of the sky light but skips the light curve.
          corner_light[k][ch] = mean_of(bsum, count) * factor[k] * t[ch];
        }
      }
      for (int k = 0; k < 4; ++k, row += width) {
        const auto& off = face.corner[k];
        float zc = float(z + off[2]);
        float u, v;
        if (water_mode) {
          // Cells meeting at a corner get the same node (lx 3 with offset 1 and lx 4 with offset 0
          // both give 6), so their water surfaces join without a gap.
          const std::size_t node = water->node(lx + 2 + off[0], ly + 2 + off[1], z);
          if (off[2]) zc = float(z) + water->level[node];
          // Water has no tile coordinates here: u carries the depth, and v is 1 on top faces and 0
          // on the others.
          u = water->depth[node];
          v = fi == 0 ? 1.0f : 0.0f;
        } else {
          u = uvt.u0[me][face.kind] + face.uv[k][0] * uvt.du;
          v = uvt.v0[me][face.kind] + face.uv[k][1] * uvt.du;
        }
        row[0] = float(lx + off[0]);
        row[1] = float(ly + off[1]);
        row[2] = zc;
        row[3] = float(face.dir[0]);
        row[4] = float(face.dir[1]);
        row[5] = float(face.dir[2]);
        row[6] = bright[k] * t[0];
        row[7] = bright[k] * t[1];
        row[8] = bright[k] * t[2];
        row[9] = 1.0f;
        row[10] = u;
        row[11] = v;
        for (int i = 0; i < 4; ++i) row[12 + i] = face.tangent[i];
        if (with_blocklight)
          for (int ch = 0; ch < 3; ++ch) row[16 + ch] = corner_light[k][ch];
      }
      // Split along the brighter diagonal so a dark corner does not smear across the quad.
      const bool flip = factor[0] + factor[2] < factor[1] + factor[3];
      const std::uint32_t q = flip ? base + 1 : base;
      // With base 8 this gives 8, 9, 10 and 8, 10, 11, or flipped 9, 10, 11 and 9, 11, 8; both
      // keep the same winding.
      tri[0] = q, tri[1] = q + 1, tri[2] = q + 2, tri[3] = q, tri[4] = q + 2, tri[5] = flip ? base : base + 3;
      tri += 6;
      base += 4;
    };
    visible.clear();
    for (int lx = 0; lx < CHUNK; ++lx)
      for (int ly = 0; ly < CHUNK; ++ly) {
        if (!(cells.columns[lx * CHUNK + ly] & bits)) continue;
        const std::uint8_t* m = &cells.cells[mask_index(lx, ly, 0, layers)];
        const std::size_t c0 = frame.index(lx + 2, ly + 2, 2);
        // Eight cells at a time: a selected cell whose neighbour across the face is opaque never
        // shows the face (in the water pass either), and that is most buried cells.
        for (int z = 0; z < layers; z += 8) {
          std::uint64_t sel, occ;
          std::memcpy(&sel, m + z, sizeof sel);
          sel &= wide;
          if (!sel) continue;
          std::memcpy(&occ, occluders + c0 + step + z, sizeof occ);
          // Occluder bytes are 0 or 1, so the product turns each into 0x00 or 0xff without
          // carrying into the next byte.
          sel &= ~(occ * 0xffu);
          while (sel) {
            // The lowest set bit names the lowest remaining cell: bit 25 lies in byte 3, hence
            // cell z + 3.
            const int k = std::countr_zero(sel) / 8;
            sel &= ~(std::uint64_t(0xff) << (8 * k));
            const int cz = z + k;
            // The last word may run into the next column: with 10 layers, the word at z 8 holds
            // two cells of this column. Lanes come in rising order, so the rest can be dropped.
            if (cz >= layers) break;
            const std::size_t c = c0 + cz;
            const BlockId nb = across[c + step];
            if (water_mode) {
              // Opacity is tested again because the word test read the frame's occluders, not the
              // water pass's grid.
              if (is_water[nb] || opaque[nb]) continue;
              if (fi == 0 && water->suppress[mask_index(lx, ly, cz, layers)]) continue;
            } else if (nb == blocks[c]) {
              // Equal ids hide the face between them, as in a wall of glass; two different
              // non-opaque blocks both show theirs.
              continue;
            }
            visible.push_back({lx, ly, cz, c});
          }
        }
      }
    rows.resize(rows.size() + visible.size() * 4 * width);
    indices.resize(indices.size() + visible.size() * 6);
    // These pointers are set after the resize, which may move the storage; `emit` captured them by
    // reference and advances them face by face.
    row = rows.data() + rows.size() - visible.size() * 4 * width;
    tri = indices.data() + indices.size() - visible.size() * 6;
    for (const Visible& f : visible) emit(f.lx, f.ly, f.z, f.c);
  }
  return indices.size() > indices_before;
}

// The first present part is moved out and becomes the result; later ones are copied behind it.
// Their rows are not converted, so the parts must share one width.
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
    // With 8 rows already stacked, a part's index 3 becomes 11.
    const auto base = static_cast<std::uint32_t>(out->num_rows());
    out->rows.insert(out->rows.end(), p->rows.begin(), p->rows.end());
    for (std::uint32_t i : p->indices) out->indices.push_back(base + i);
  }
  return out;
}

}  // namespace qorvale
