// Flora models stamped into the cutout pass: each templated plant or tree cell shows one of
// its type's models, turned and scaled by the cell's hash, lit flat by its own cell.

#include <cstddef>

#include "game/art/flora.h"
#include "game/mesh/id_runs.h"
#include "game/mesh/mesher_light.h"
#include "game/mesh/mesher_plants.h"
#include "game/mesh/mesher_shapes.h"

namespace qorvale {

namespace {

void stamp(MeshPart& out, const FloraModel& model, const FloraVariant& v, const float origin[3], float bright,
           const float* blocklight, const UVTables& uvt) {
  const FloraYaw& yaw = model.yaws[v.yaw];
  const std::size_t n = model.num_vertices();
  const auto base = std::uint32_t(out.num_rows());
  std::size_t at = out.rows.size();
  out.rows.resize(at + n * out.width);
  float* row = &out.rows[at];
  for (std::size_t i = 0; i < n; ++i, row += out.width) {
    const auto& p = yaw.positions[i];
    const auto& nrm = yaw.normals[i];
    const auto& t = yaw.tangents[i];
    const auto& rgb = model.rgb[i];
    const auto& uv = model.emis && (*model.emis)[i] ? uvt.flora_glow_uv : uvt.flora_uv;
    row[0] = p[0] * v.scale + origin[0];
    row[1] = p[1] * v.scale + origin[1];
    row[2] = p[2] * v.scale + origin[2];
    row[3] = nrm[0], row[4] = nrm[1], row[5] = nrm[2];
    row[6] = rgb[0] * bright, row[7] = rgb[1] * bright, row[8] = rgb[2] * bright;
    row[9] = 1.0f;
    row[10] = uv[0], row[11] = uv[1];
    row[12] = t[0], row[13] = t[1], row[14] = t[2], row[15] = 1.0f;
    if (blocklight)
      for (int ch = 0; ch < 3; ++ch) row[16 + ch] = rgb[ch] * blocklight[ch];
  }
  at = out.indices.size();
  out.indices.resize(at + model.indices.size());
  for (std::size_t i = 0; i < model.indices.size(); ++i) out.indices[at + i] = base + model.indices[i];
}

}  // namespace

bool emit_flora(const MeshInput& in, MeshPart& part) {
  const FloraSet* flora = in.uvt.flora.get();
  if (!flora || flora->empty()) return false;
  const MeshFrame& frame = in.frame;
  const std::size_t before = part.indices.size();
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      // From the stone layer under the world up, so that a run's first cell is its base.
      const std::size_t col = frame.index(lx + 2, ly + 2, 1);
      for_each_run(&frame.blocks[col], frame.layers + 1, [&](int start, int, BlockId id) {
        // Only the base of a run: the model stands for the cells above it.
        if (start == 0 || id == AIR) return;
        const FloraEntry* entry = flora->find(id);
        if (!entry) return;
        const int z = start - 1;
        const std::size_t c = col + start;
        const FloraVariant v = flora_variant(*entry, cell_hash(in.origin[0] + lx, in.origin[1] + ly, z, id));
        const float origin[3] = {float(lx) + 0.5f, float(ly) + 0.5f,
                                 float(z) - (1.0f - support_top(frame.blocks[c - 1]))};
        stamp(part, entry->models[v.model], v, origin, _light_curve(frame.light[c]),
              frame.has_blocklight() ? &frame.blocklight[c * 3] : nullptr, in.uvt);
      });
    }
  return part.indices.size() > before;
}

}  // namespace qorvale
