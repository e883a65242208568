#include "game/mesh/mesher_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "game/mesh/mesher.h"
#include "game/world/blocklookup.h"
#include "tests/support/mesher_test_support.h"

namespace qorvale {
namespace {

using testing::TestRegion;
using testing::uvt;

// First shaped block with this shape and facing ("" for any facing).
BlockId shaped(std::string_view shape, std::string_view facing = "") {
  for (const auto& [id, b] : SHAPE_DEF())
    if (b->shape && *b->shape == shape && (facing.empty() || (b->facing && *b->facing == facing))) return id;
  ADD_FAILURE() << "no block of shape " << shape << " facing " << facing;
  return AIR;
}

std::string name_of(BlockId id) { return block(id)->name; }

// Rows of one pass whose position lies in the box [lo, hi].
std::size_t rows_in(const MeshPart* p, float x0, float y0, float z0, float x1, float y1, float z1) {
  if (!p) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < p->num_rows(); ++i) {
    const float* r = &p->rows[i * p->width];
    const float e = 1e-4f;
    n += r[0] >= x0 - e && r[0] <= x1 + e && r[1] >= y0 - e && r[1] <= y1 + e && r[2] >= z0 - e &&
         r[2] <= z1 + e;
  }
  return n;
}

const MeshPart* pass_of(const ChunkMesh& m, BlockId id) { return m.find(CUTOUT()[id] ? "cutout" : "opaque"); }

// Every triangle of every shaped block, in every facing and lone on a stone floor, winds
// toward its normal, and its tangent's w says which way v runs, as on the cube faces.
TEST(ShapeMesh, winding_and_tangent_sign_agree_with_normals_for_every_shape) {
  for (const auto& [id, b] : SHAPE_DEF()) {
    TestRegion t;
    t.set(5, 5, 1, b->name);
    const ChunkMesh m = mesh_chunk(t.region, uvt());
    const MeshPart* p = pass_of(m, id);
    ASSERT_NE(p, nullptr) << b->name;
    int checked = 0;
    for (std::size_t i = 0; i + 2 < p->indices.size(); i += 3) {
      const float* v[3];
      for (int k = 0; k < 3; ++k) v[k] = &p->rows[p->indices[i + k] * p->width];
      float e1[3], e2[3];
      for (int a = 0; a < 3; ++a) e1[a] = v[1][a] - v[0][a], e2[a] = v[2][a] - v[0][a];
      const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
      const float* n = v[0] + 3;
      EXPECT_GT(c[0] * n[0] + c[1] * n[1] + c[2] * n[2], 0.0f) << b->name << " triangle " << i / 3;
      // v along the triangle: solve for the position gradient of v.
      const float du1 = v[1][10] - v[0][10], dv1 = v[1][11] - v[0][11];
      const float du2 = v[2][10] - v[0][10], dv2 = v[2][11] - v[0][11];
      const float det = du1 * dv2 - du2 * dv1;
      if (std::abs(det) < 1e-9f) continue;
      const float* t4 = v[0] + 12;
      const float nt[3] = {n[1] * t4[2] - n[2] * t4[1], n[2] * t4[0] - n[0] * t4[2],
                           n[0] * t4[1] - n[1] * t4[0]};
      float along = 0.0f;
      for (int a = 0; a < 3; ++a) along += nt[a] * (e2[a] * du1 - e1[a] * du2) / det;
      EXPECT_EQ(along > 0 ? 1.0f : -1.0f, t4[3]) << b->name << " triangle " << i / 3;
      ++checked;
    }
    EXPECT_GT(checked, 0) << b->name;
  }
}

TEST(ShapeMesh, slab_and_stair_boxes) {
  const BlockId slab = shaped("slab", "bottom");
  const BlockId stair = shaped("stair", "e");
  TestRegion t;
  t.set(2, 2, 5, name_of(slab));
  t.set(8, 8, 5, name_of(stair));
  const ChunkMesh m = mesh_chunk(t.region, uvt());
  const MeshPart* p = pass_of(m, slab);
  ASSERT_NE(p, nullptr);
  // A floating bottom slab: six faces, none above half height.
  EXPECT_EQ(rows_in(p, 2, 2, 5, 3, 3, 5.5f), 24u);
  EXPECT_EQ(rows_in(p, 2, 2, 5.5f + 1e-3f, 3, 3, 6), 0u);
  // The east stair: its upper step covers only the east half.
  const MeshPart* q = pass_of(m, stair);
  EXPECT_EQ(rows_in(q, 8, 8, 5, 9, 9, 6), 48u);
  EXPECT_EQ(rows_in(q, 8, 8, 5.5f + 1e-3f, 8.5f - 1e-3f, 9, 6), 0u);
  EXPECT_GT(rows_in(q, 8.5f, 8, 6, 9, 9, 6), 0u);
}

TEST(ShapeMesh, wedges_join_and_hide_against_stone) {
  const BlockId wedge = shaped("wedge", "e");
  TestRegion t;
  t.set(5, 5, 3, name_of(wedge));
  t.set(5, 6, 3, name_of(wedge));
  t.set(6, 5, 3, "stone");
  const ChunkMesh m = mesh_chunk(t.region, uvt());
  const MeshPart* p = pass_of(m, wedge);
  ASSERT_NE(p, nullptr);
  // No face on the boundary between the two wedges (y = 6), none toward the stone from x = 6.
  std::size_t between = 0, toward_stone = 0;
  for (std::size_t i = 0; i < p->num_rows(); ++i) {
    const float* r = &p->rows[i * p->width];
    between += r[1] == 6.0f && r[4] != 0.0f && r[0] < 6.0f;
    toward_stone += r[0] == 6.0f && r[3] == 1.0f && r[1] < 6.0f;
  }
  EXPECT_EQ(between, 0u);
  EXPECT_EQ(toward_stone, 0u);
  // The outer ends keep their triangles and the second wedge its full east face; the stone
  // cube adds four rows to each of these sides.
  auto with_normal = [&](float nx, float ny) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < p->num_rows(); ++i)
      n += p->rows[i * p->width + 3] == nx && p->rows[i * p->width + 4] == ny;
    return n;
  };
  EXPECT_EQ(with_normal(0, -1), 3u + 4u);
  EXPECT_EQ(with_normal(0, 1), 3u + 4u);
  EXPECT_EQ(with_normal(1, 0), 4u + 4u);
}

std::size_t opaque_rows(const TestRegion& t) {
  const ChunkMesh m = mesh_chunk(t.region, uvt());
  const MeshPart* p = m.find("opaque");
  return p ? p->num_rows() : 0;
}

TEST(FenceMesh, rails_join_fences_and_stop_at_open_doorways) {
  TestRegion pair;
  pair.set(4, 4, 3, "fence_wood");
  pair.set(5, 4, 3, "fence_wood");
  // Each: a post (six faces) and two rails toward the other without their end faces.
  EXPECT_EQ(opaque_rows(pair), 2 * (24u + 2 * 16u));

  BlockId open_door = AIR;
  for (const auto& [id, b] : SHAPE_DEF())
    if (DOOR()[id] && GATE_OPEN()[id] && !CUTOUT()[id]) {
      open_door = id;
      break;
    }
  ASSERT_NE(open_door, AIR);
  TestRegion door;
  door.set(11, 10, 3, name_of(open_door));
  TestRegion beside = door;
  beside.set(10, 10, 3, "fence_wood");
  // Beside an open door the fence is its post alone.
  EXPECT_EQ(opaque_rows(beside), opaque_rows(door) + 24u);
}

TEST(FenceMesh, gate_between_posts_draws_bars_only_when_closed) {
  // Two fences with a post and rails toward the gate, the gate's two posts, and three bars
  // without their end faces when closed.
  for (const auto& [gate, rows] :
       {std::pair{"gate_wood", 2 * 56u + 48u + 3 * 16u}, {"gate_wood_open", 2 * 56u + 48u}}) {
    TestRegion t;
    t.set(4, 4, 3, "fence_wood");
    t.set(5, 4, 3, gate);
    t.set(6, 4, 3, "fence_wood");
    EXPECT_EQ(opaque_rows(t), rows) << gate;
  }
}

}  // namespace
}  // namespace qorvale
