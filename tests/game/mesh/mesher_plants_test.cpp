/*
 * Meshes small scenes and reads back the cutout pass to check where plants stand. The helper
 * z_span reduces one column's rows to a height range, so a plant's offset from its support shows
 * as two numbers. Crossed plants follow the top of the block below, and a lily rests just above
 * the water surface.
 */
#include "game/mesh/mesher_plants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "game/mesh/mesher.h"
#include "game/world/blocklookup.h"
#include "tests/support/mesher_test_support.h"

namespace qorvale {
namespace {

using testing::TestRegion;
using testing::uvt;

BlockId bottom_slab() {
  for (const auto& [id, b] : SHAPE_DEF())
    if (*b->shape == "slab" && b->facing && *b->facing == "bottom") return id;
  return AIR;
}

// Lowest and highest z of the cutout rows in one column.
std::pair<float, float> z_span(const ChunkMesh& m, int lx, int ly, std::size_t* rows = nullptr) {
  const MeshPart* p = m.find("cutout");
  // With no matching row the range stays inverted, 1e9 to -1e9, so it cannot equal an expected
  // span.
  float lo = 1e9f, hi = -1e9f;
  std::size_t n = 0;
  if (p)
    for (std::size_t i = 0; i < p->num_rows(); ++i) {
      const float* r = &p->rows[i * p->width];
      if (r[0] < lx || r[0] > lx + 1 || r[1] < ly || r[1] > ly + 1) continue;
      lo = std::min(lo, r[2]), hi = std::max(hi, r[2]), ++n;
    }
  if (rows) *rows = n;
  return {lo, hi};
}

TEST(PlantMesh, crossed_plants_stand_on_the_support_below) {
  const BlockId slab = bottom_slab();
  ASSERT_NE(slab, AIR);
  TestRegion t;
  t.set(2, 2, 0, "stone");
  t.set(2, 2, 1, "poppy");
  t.set(6, 6, 0, block(slab)->name);
  t.set(6, 6, 1, "poppy");
  const ChunkMesh m = mesh_chunk(t.region, uvt());
  std::size_t rows = 0;
  EXPECT_EQ(z_span(m, 2, 2, &rows), std::pair(1.0f, 2.0f));
  EXPECT_EQ(rows, 8u);
  // The slab's top is at 0.5, so the whole plant drops half a cell and spans 0.5 to 1.5.
  EXPECT_EQ(z_span(m, 6, 6), std::pair(0.5f, 1.5f));

  const MeshPart* p = m.find("cutout");
  ASSERT_NE(p, nullptr);
  const std::vector<std::uint32_t> first(p->indices.begin(), p->indices.begin() + 12);
  EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  for (std::size_t i = 0; i < 8; ++i) {
    const float* r = &p->rows[i * p->width];
    EXPECT_EQ(r[5], 1.0f);  // lit like an upward surface
    EXPECT_NEAR(r[12] * r[12] + r[13] * r[13], 1.0f, 1e-5f);
  }
}

TEST(PlantMesh, lily_floats_on_still_water) {
  TestRegion t;
  t.set(3, 3, 0, "water");
  t.set(3, 3, 1, "water_lily");
  const ChunkMesh m = mesh_chunk(t.region, uvt());
  std::size_t rows = 0;
  const auto [lo, hi] = z_span(m, 3, 3, &rows);
  EXPECT_EQ(rows, 4u);
  // The lily's own cell starts at z 1, but its flat quad sits in the water's cell, 0.02 above a
  // still surface at 0.875.
  EXPECT_FLOAT_EQ(lo, 0.895f);
  EXPECT_FLOAT_EQ(hi, 0.895f);
}

}  // namespace
}  // namespace qorvale
