/*
 * Builds block regions, meshes them with mesh_chunk and checks the rows and indices that come out:
 * which faces are drawn, their tiles, corner shading, block light and water surfaces. Rows are
 * flat floats read by position: 0 to 2 place, 3 to 5 normal, 6 to 8 colour, 10 and 11 texture
 * coordinates (in water, depth and an upward mark), 12 onward the tangent. A quad is four rows and
 * six indices, which explains the expected counts. The terrain tests compare whole meshes, under
 * two pad widths and with fresh against reused buffers.
 */
#include "game/mesh/mesher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/mesher_test_support.h"

namespace qorvale {
namespace {

using testing::fake_atlas;
using testing::FakeAtlas;
using testing::TestRegion;
using testing::uvt;

// BLOCKLIGHT_BAKE is a global, so a test that changed it would leak into later ones. The
// destructor restores it also when an ASSERT returns early, and a guard made inside a loop is
// undone before the next pass.
class BakeBlockLight {
 public:
  explicit BakeBlockLight(bool on) : _saved(BLOCKLIGHT_BAKE) { BLOCKLIGHT_BAKE = on; }
  ~BakeBlockLight() { BLOCKLIGHT_BAKE = _saved; }

 private:
  bool _saved;
};

// Borrows a pointer into a MeshPart's rows and owns nothing, so the part must outlive it and its
// rows must not be reallocated. Normals are compared exactly, which works for axis-aligned faces.
struct Row {
  const float* v;
  float x() const { return v[0]; }
  float y() const { return v[1]; }
  float z() const { return v[2]; }
  bool normal_is(float nx, float ny, float nz) const { return v[3] == nx && v[4] == ny && v[5] == nz; }
};
std::vector<Row> rows_of(const MeshPart& p) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < p.num_rows(); ++i) out.push_back({&p.rows[i * p.width]});
  return out;
}
// Counts rows, not faces: one quad adds 4. A missing pass counts as 0, so a test can compare
// without first checking that the pass exists.
std::size_t count_rows(const MeshPart* p, float nx, float ny, float nz) {
  if (!p) return 0;
  const auto rows = rows_of(*p);
  return std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.normal_is(nx, ny, nz); });
}

TEST(CubeMesh, single_stone_block_in_open_air) {
  TestRegion t;
  t.set(5, 5, 100, "stone");
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  ASSERT_EQ(mesh.passes.size(), 1u);
  ASSERT_EQ(mesh.passes[0].name, "opaque");
  const MeshPart& p = mesh.passes[0].part;
  EXPECT_EQ(p.width, ROW_PLAIN);
  EXPECT_EQ(p.num_rows(), 24u);
  EXPECT_EQ(p.indices.size(), 36u);
  const Rgb tint = TINT()[block_id("stone")];
  for (const Row& r : rows_of(p)) {
    EXPECT_GE(r.x(), 5.0f);
    EXPECT_LE(r.x(), 6.0f);
    EXPECT_EQ(r.v[9], 1.0f);
    // The block itself cuts the sky from the cell below, which gets only light spread from the
    // sides. The cells beside and above are in full sky, so those faces keep the plain tint.
    if (r.normal_is(0, 0, -1)) {
      EXPECT_LT(r.v[6], tint[0]);  // the cell under it is shaded
    } else {
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(r.v[6 + c], tint[c]);
    }
  }
  // Unoccluded quads keep the first diagonal.
  EXPECT_EQ(std::vector<std::uint32_t>(p.indices.begin(), p.indices.begin() + 6),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(CubeMesh, ground_plane_shows_only_tops_with_their_tiles) {
  TestRegion t;
  t.fill_layers(0, 1, "bedrock");
  t.fill_layers(1, 10, "stone");
  t.fill_layers(10, 11, "grass");
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  const MeshPart* p = mesh.find("opaque");
  ASSERT_TRUE(p);
  // One top quad per column; the sides at the chunk's edge are hidden because the layers continue
  // in the ring around it.
  EXPECT_EQ(p->num_rows(), 16u * 16u * 4u);
  EXPECT_EQ(count_rows(p, 0, 0, 1), p->num_rows());  // no sides, no bottom under bedrock
  const TileUV top = fake_atlas()("grass_top");
  for (const Row& r : rows_of(*p)) {
    EXPECT_EQ(r.z(), 11.0f);
    EXPECT_TRUE(r.v[10] == float(top.u0) || r.v[10] == float(top.u0) + uvt().du);
    EXPECT_TRUE(r.v[11] == float(top.v0) || r.v[11] == float(top.v0) + uvt().du);
    EXPECT_EQ(r.v[12], 1.0f);  // tangent along +x
  }
}

TEST(CubeMesh, uv_tables_take_each_kind_from_its_tile) {
  const BlockId grass = block_id("grass"), torch = block_id("torch");
  for (const auto& [kind, tile] : {std::pair{0, "grass_top"}, {1, "grass_side"}, {2, "dirt"}}) {
    EXPECT_EQ(uvt().u0[grass][kind], float(fake_atlas()(tile).u0)) << tile;
    EXPECT_EQ(uvt().v0[grass][kind], float(fake_atlas()(tile).v0)) << tile;
  }
  for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(uvt().u0[torch][kind], float(fake_atlas()("torch").u0));
  EXPECT_EQ(uvt().du, float(FakeAtlas::STEP));
  // An id past the last known block still has an entry, and it is 0.
  EXPECT_EQ(uvt().u0[MAX_ID + 5][0], 0.0f);
  const TileUV glow = fake_atlas()("flora_glow");
  EXPECT_EQ(uvt().flora_glow_uv[0], float(glow.u0 + glow.du / 2));
}

TEST(CubeMesh, glass_hides_faces_only_against_the_same_glass) {
  for (const char* name : {"glass", "window_glass"}) {
    ASSERT_TRUE(CUTOUT()[block_id(name)] && !SHAPED()[block_id(name)]) << name;
  }
  struct Case {
    const char* second;
    std::size_t rows;
  };
  // Two cubes have 12 faces. Equal glass drops the two that touch, leaving 10 * 4 = 40 rows;
  // different glass keeps all 48.
  for (const Case& c : {Case{"glass", 10 * 4}, Case{"window_glass", 12 * 4}}) {
    TestRegion t;
    t.set(5, 5, 50, "glass");
    t.set(6, 5, 50, c.second);
    const ChunkMesh mesh = mesh_chunk(t.region, uvt());
    EXPECT_FALSE(mesh.find("opaque"));
    const MeshPart* p = mesh.find("cutout");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->num_rows(), c.rows) << c.second;
  }
}

// The top face of (5, 5, 10) with stone on two sides of its corner 0 and the diagonal either
// open or closed: the corner is 0.42 either way and the quad splits along the other diagonal.
TEST(CubeMesh, corner_between_two_occluders_is_darkest) {
  for (bool diagonal : {false, true}) {
    TestRegion t;
    t.fill_layers(0, 11, "stone");
    t.set(4, 5, 11, "stone");
    t.set(5, 4, 11, "stone");
    if (diagonal) t.set(4, 4, 11, "stone");
    const ChunkMesh mesh = mesh_chunk(t.region, uvt());
    const MeshPart& p = *mesh.find("opaque");
    const auto rows = rows_of(p);
    bool found = false;
    // A quad's four rows start at a multiple of 4 and its six indices at i / 4 * 6, so rows from
    // 40 use indices from 60. Row i is corner 0, and row i + 2 is the corner opposite.
    for (std::size_t i = 0; i + 3 < rows.size(); i += 4) {
      if (!(rows[i].normal_is(0, 0, 1) && rows[i].x() == 5 && rows[i].y() == 5 && rows[i].z() == 11))
        continue;
      found = true;
      EXPECT_FLOAT_EQ(rows[i].v[6], 0.42f) << diagonal;
      EXPECT_FLOAT_EQ(rows[i + 2].v[6], 1.0f);
      const auto base = std::uint32_t(i);
      const std::size_t tri = i / 4 * 6;
      // The split runs between corners 1 and 3 rather than 0 and 2, so the dark corner belongs to
      // one triangle only.
      EXPECT_EQ(std::vector<std::uint32_t>(p.indices.begin() + tri, p.indices.begin() + tri + 6),
                (std::vector<std::uint32_t>{base + 1, base + 2, base + 3, base + 1, base + 3, base}));
    }
    EXPECT_TRUE(found);
  }
}

TEST(CubeMesh, block_light_columns_only_with_an_emitter_and_baking) {
  struct Case {
    bool bake;
    bool torch;
    int width;
  };
  for (const Case& c :
       {Case{true, false, ROW_PLAIN}, Case{true, true, ROW_BLOCKLIGHT}, Case{false, true, ROW_PLAIN}}) {
    SCOPED_TRACE(::testing::Message() << "bake " << c.bake << " torch " << c.torch);
    BakeBlockLight bake(c.bake);
    TestRegion t(14);
    t.fill_layers(0, 10, "stone");
    t.set(3, 3, 10, "glass");
    t.box(8, 8, 9, 10, 10, 10, "water");
    // Ten cells from the chunk's edge is further than the light reaches, so the wider rows follow
    // from an emitter being in the region, not from any corner being lit.
    if (c.torch) t.set(-10, 0, 10, "torch");  // in the ring, outside the chunk
    const ChunkMesh mesh = mesh_chunk(t.region, uvt());
    ASSERT_TRUE(mesh.find("opaque") && mesh.find("cutout") && mesh.find("water"));
    EXPECT_EQ(mesh.find("opaque")->width, c.width);
    EXPECT_EQ(mesh.find("cutout")->width, c.width);
    EXPECT_EQ(mesh.find("water")->width, ROW_PLAIN);
  }
  // Near the torch the corners carry its light.
  BakeBlockLight bake(true);
  TestRegion t(14);
  t.fill_layers(0, 10, "stone");
  t.set(1, 1, 10, "torch");
  const ChunkMesh lit = mesh_chunk(t.region, uvt());
  const MeshPart& p = *lit.find("opaque");
  float brightest = 0.0f;
  // Columns 12 to 15 hold the tangent; 16 is the first of the block light and exists only in the
  // wider rows, so this read needs baking on and an emitter present.
  for (const Row& r : rows_of(p)) brightest = std::max(brightest, r.v[16]);
  EXPECT_GT(brightest, 0.0f);
}

TEST(CubeMesh, air_gives_no_passes) {
  TestRegion t;
  EXPECT_TRUE(mesh_chunk(t.region, uvt()).passes.empty());
}

TEST(CubeMesh, lava_flows_are_full_cubes_in_the_opaque_pass) {
  TestRegion t;
  t.fill_layers(0, 40, "stone");
  t.set(5, 5, 40, "lava_flow_3");
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  EXPECT_FALSE(mesh.find("water"));
  const MeshPart& p = *mesh.find("opaque");
  // The z > 40 test below drops the sides' lower corners and the tops of the floor around the
  // block, both at 40.
  std::size_t lava_rows = 0;
  for (const Row& r : rows_of(p))
    if (r.x() >= 5 && r.x() <= 6 && r.y() >= 5 && r.y() <= 6 && r.z() > 40) {
      EXPECT_EQ(r.z(), 41.0f);
      ++lava_rows;
    }
  EXPECT_EQ(lava_rows, 4u + 4u * 2u);  // the top face and the upper corners of four sides
}

TEST(MeshAssembly, concat_raises_indices_by_the_rows_before) {
  MeshPart a, b;
  a.rows.assign(3 * ROW_PLAIN, 1.0f);
  a.indices = {0, 1, 2};
  b.rows.assign(4 * ROW_PLAIN, 2.0f);
  b.indices = {0, 2, 3};
  const auto joined = concat_parts({a, std::nullopt, b});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->num_rows(), 7u);
  // The absent part adds no rows, so b's indices rise by a's 3 rows alone: 0, 2, 3 become 3, 5, 6.
  EXPECT_EQ(joined->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6}));
  EXPECT_FALSE(concat_parts({std::nullopt, std::nullopt}));
  EXPECT_EQ(concat_parts({std::nullopt, b})->indices, b.indices);
}

TEST(MeshAssembly, region_without_the_two_cell_ring_is_refused) {
  TestRegion t(1);
  EXPECT_THROW(mesh_chunk(t.region, uvt()), std::invalid_argument);
}

// The sea: stone to 100, water to sea level, a cliff of stone from x = 12 with a cave at sea
// level, and an air bubble under the surface.
TestRegion sea() {
  // Order matters: the cliff overwrites water already placed, and the cave and bubble are cut out
  // of what the earlier calls filled.
  TestRegion t;
  t.fill_layers(0, 100, "stone");
  t.fill_layers(100, SEA_LEVEL + 1, "water");
  t.box(12, -8, 100, 24, 24, 140, "stone");
  t.set(12, 5, 125, "air");
  t.set(5, 5, 110, "air");
  return t;
}

std::vector<Row> tops_at(const MeshPart* p, float z) {
  std::vector<Row> out;
  if (!p) return out;
  for (const Row& r : rows_of(*p))
    if (r.normal_is(0, 0, 1) && r.z() == z) out.push_back(r);
  return out;
}

TEST(WaterPass, open_sea_surface_belongs_to_the_sea_plane) {
  const TestRegion t = sea();
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  const MeshPart* w = mesh.find("water");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, ROW_PLAIN);
  EXPECT_TRUE(tops_at(w, float(SEA_LEVEL) + 0.875f).empty());
  // Left: the faces around the bubble (one per side) and the one into the cliff's cave.
  EXPECT_EQ(count_rows(w, 0, 0, 1), 4u);
  EXPECT_EQ(count_rows(w, 0, 0, -1), 4u);
  EXPECT_EQ(count_rows(w, 1, 0, 0), 8u);
  EXPECT_EQ(count_rows(w, -1, 0, 0), 4u);
  EXPECT_EQ(count_rows(w, 0, 1, 0), 4u);
  EXPECT_EQ(count_rows(w, 0, -1, 0), 4u);
  for (const Row& r : rows_of(*w)) EXPECT_EQ(r.v[11], r.normal_is(0, 0, 1) ? 1.0f : 0.0f);
}

// A block above the sea covers its column, so that one surface quad comes from the chunk mesh
// instead of the sea plane. The neighbouring columns still draw none, hence exactly four rows.
TEST(WaterPass, sea_under_a_floating_block_draws_its_top) {
  TestRegion t = sea();
  t.set(3, 3, 135, "stone");
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  const auto tops = tops_at(mesh.find("water"), float(SEA_LEVEL) + 0.875f);
  ASSERT_EQ(tops.size(), 4u);
  for (const Row& r : tops) {
    EXPECT_TRUE(r.x() == 3 || r.x() == 4);
    EXPECT_TRUE(r.y() == 3 || r.y() == 4);
  }
}

TEST(WaterPass, seagrass_stands_in_water) {
  ASSERT_TRUE(UNDERWATER()[block_id("seagrass")] && UNDERWATER()[block_id("kelp")]);
  TestRegion plain = sea();
  TestRegion grown = sea();
  grown.set(7, 7, 120, "seagrass");
  grown.set(9, 9, SEA_LEVEL, "seagrass");  // at the surface it is sea water too
  grown.set(2, 2, SEA_LEVEL + 1, "kelp");  // above the sea it is water stacked on it
  plain.set(2, 2, SEA_LEVEL + 1, "water");
  const ChunkMesh plain_mesh = mesh_chunk(plain.region, uvt()), grown_mesh = mesh_chunk(grown.region, uvt());
  const MeshPart* a = plain_mesh.find("water");
  const MeshPart* b = grown_mesh.find("water");
  ASSERT_TRUE(a && b);
  // Equal counts show that water draws no extra faces toward the plant cells: grass below the
  // surface, grass at it and kelp stacked above it behave as the water cells of the plain scene.
  EXPECT_EQ(a->num_rows(), b->num_rows());
  EXPECT_EQ(tops_at(b, float(SEA_LEVEL) + 1.875f).size(), 4u);
}

TEST(WaterPass, lake_top_sits_below_the_cell_top_with_depth_in_u) {
  TestRegion t;
  t.fill_layers(0, 141, "stone");
  t.box(4, 4, 140, 9, 9, 141, "water");
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  const MeshPart* w = mesh.find("water");
  ASSERT_TRUE(w);
  const auto tops = tops_at(w, 140.875f);
  EXPECT_EQ(tops.size(), 25u * 4u);
  EXPECT_EQ(count_rows(w, 0, 0, 1), tops.size());
  for (const Row& r : tops) {
    EXPECT_EQ(r.v[11], 1.0f);
    // Only corners with water in all four columns around them have the full depth of 1; at the
    // lake's rim dry columns are averaged in.
    const bool inner = r.x() > 4 && r.x() < 9 && r.y() > 4 && r.y() < 9;
    if (inner) {
      EXPECT_EQ(r.v[10], 1.0f);
    }
  }
}

// A source column and a level-4 flow column, three deep, side by side in the open.
TEST(WaterPass, surface_slopes_between_source_and_flow) {
  TestRegion t;
  t.fill_layers(0, 150, "stone");
  for (int z = 150; z < 153; ++z) {
    t.set(5, 5, z, "water");
    t.set(6, 5, z, "water_flow_4");
  }
  const ChunkMesh mesh = mesh_chunk(t.region, uvt());
  const MeshPart* w = mesh.find("water");
  ASSERT_TRUE(w);
  bool shared_corner = false, falling_side = false;
  for (const Row& r : rows_of(*w)) {
    if (r.normal_is(0, 0, 1) && r.x() == 6 && r.y() == 5) {
      shared_corner = true;
      // The height averages only the two wet columns, 0.875 and 0.4375, giving 152.65625. The
      // depth in u averages all four around the corner, (3 + 3 + 0 + 0) / 4 = 1.5.
      EXPECT_FLOAT_EQ(r.z(), 152.0f + (0.875f + 0.4375f) / 2);
      EXPECT_FLOAT_EQ(r.v[10], 1.5f);  // two columns of run 3, two dry
    }
    // The z window takes in the top edge of the lowest cells. A flow cell that sloped in spite of
    // the water above it would show at 150.4375 and fail the check for 151.
    if (r.normal_is(0, -1, 0) && r.x() == 6 && r.y() == 5 && r.z() > 150.0f && r.z() < 151.5f) {
      falling_side = true;
      EXPECT_EQ(r.z(), 151.0f);  // water with water on top stays full height
      EXPECT_EQ(r.v[11], 0.0f);
    }
  }
  EXPECT_TRUE(shared_corner);
  EXPECT_TRUE(falling_side);
}

class MeshTerrain : public testing::WorldTest {};

// A chunk's mesh never depends on the region's edge: pad 8 and pad 14 give the same rows.
TEST_F(MeshTerrain, sky_pad_beyond_eight_columns_changes_nothing) {
  BakeBlockLight bake(false);
  World world("w", 3);
  const Spawn s = world.gen().find_spawn();
  const int cx = int(s.wx >> 4), cy = int(s.wy >> 4);
  obtain_square(world, cx, cy, 1);
  const ChunkRegion wide = *world.region_for(cx, cy);
  ASSERT_EQ(wide.pad, SKYLIGHT_PAD);
  ChunkRegion narrow = wide;
  ChunkRegion widened;
  widened.pad = 14;
  widened.size = CHUNK + 28;
  // The six extra columns on each side stay solid stone, so if sky light from beyond the original
  // pad mattered, the two meshes could differ.
  widened.ids.assign(std::size_t(widened.size) * widened.size * WORLD_H, block_id("stone"));
  // The shift of 6 is 14 - 8: it keeps the chunk's first column right behind the new pad. A
  // column's z cells are contiguous, so WORLD_H ids go over in one copy.
  for (int x = 0; x < wide.size; ++x)
    for (int y = 0; y < wide.size; ++y)
      std::copy_n(&wide.ids[wide.index(x, y, 0)], WORLD_H, &widened.ids[widened.index(x + 6, y + 6, 0)]);
  const ChunkMesh a = mesh_chunk(narrow, uvt()), b = mesh_chunk(widened, uvt());
  ASSERT_EQ(a.passes.size(), b.passes.size());
  ASSERT_FALSE(a.passes.empty());
  for (std::size_t i = 0; i < a.passes.size(); ++i) {
    EXPECT_EQ(a.passes[i].name, b.passes[i].name);
    EXPECT_EQ(a.passes[i].part.rows, b.passes[i].part.rows) << a.passes[i].name;
    EXPECT_EQ(a.passes[i].part.indices, b.passes[i].part.indices);
  }
}

// Compares pass order, names, widths, rows and indices exactly. A different pass count returns
// early, since indexing got by want's size could run past its end.
void expect_same_mesh(const ChunkMesh& got, const ChunkMesh& want, const std::string& what) {
  ASSERT_EQ(got.passes.size(), want.passes.size()) << what;
  for (std::size_t i = 0; i < want.passes.size(); ++i) {
    EXPECT_EQ(got.passes[i].name, want.passes[i].name) << what;
    EXPECT_EQ(got.passes[i].part.width, want.passes[i].part.width) << what << " " << want.passes[i].name;
    EXPECT_EQ(got.passes[i].part.rows, want.passes[i].part.rows) << what << " " << want.passes[i].name;
    EXPECT_EQ(got.passes[i].part.indices, want.passes[i].part.indices) << what << " " << want.passes[i].name;
  }
}

// One set of buffers meshing chunk after chunk, as a worker does, gives each chunk exactly
// the mesh fresh buffers give: nothing of a busier chunk before it (rows, water, block
// light, height) shows in a quieter one.
TEST_F(MeshTerrain, reused_buffers_mesh_like_fresh_ones_in_any_order) {
  BakeBlockLight bake(true);
  World world("w", 3);
  const Spawn s = world.gen().find_spawn();
  const int cx = int(s.wx >> 4), cy = int(s.wy >> 4);
  obtain_square(world, cx, cy, 1);
  const ChunkRegion terrain = *world.region_for(cx, cy);

  // A tall lit room with a pool, glass and plants: every pass, 19-wide rows.
  TestRegion lit(terrain.pad);
  lit.fill_layers(0, 140, "stone");
  lit.box(2, 2, 140, 12, 12, 141, "water");
  // The wall reaches z 199, so this region is much taller than the low and empty ones that reuse
  // the same buffers after it.
  lit.box(0, 0, 141, 16, 1, 200, "glass");
  lit.set(5, 5, 141, "torch");
  lit.set(8, 8, 141, "tall_grass");
  TestRegion pool(terrain.pad);  // water without an emitter, lower
  pool.fill_layers(0, 40, "stone");
  pool.box(3, 3, 39, 6, 6, 40, "water");
  TestRegion block(terrain.pad);
  block.set(4, 4, 10, "stone");
  const TestRegion empty(terrain.pad);

  // Quieter regions come right after busier ones and earlier regions come back later, so leftovers
  // show either way. The entries are pointers, so the regions must stay alive through the loop.
  const std::vector<std::pair<std::string, const ChunkRegion*>> order{
      {"terrain", &terrain},       {"lit", &lit.region},          {"empty", &empty.region},
      {"lit again", &lit.region},  {"pool", &pool.region},        {"block", &block.region},
      {"terrain again", &terrain}, {"empty again", &empty.region}};
  MeshBuffers buffers;
  for (const auto& [name, region] : order) {
    const ChunkMesh fresh = mesh_chunk(*region, uvt());
    // The result is compared within the same step, before the next call writes to these buffers
    // again.
    const ChunkMesh& reused = mesh_chunk(*region, uvt(), {0, 0}, buffers);
    expect_same_mesh(reused, fresh, name);
  }
  // The table covers what it means to: block-lit rows, water and an empty chunk.
  const ChunkMesh lit_mesh = mesh_chunk(lit.region, uvt());
  ASSERT_TRUE(lit_mesh.find("opaque") && lit_mesh.find("water") && lit_mesh.find("cutout"));
  EXPECT_EQ(lit_mesh.find("opaque")->width, ROW_BLOCKLIGHT);
  EXPECT_TRUE(mesh_chunk(empty.region, uvt()).passes.empty());
  const ChunkMesh pool_mesh = mesh_chunk(pool.region, uvt());
  ASSERT_TRUE(pool_mesh.find("opaque"));
  EXPECT_EQ(pool_mesh.find("opaque")->width, ROW_PLAIN);

  // The region may be the buffers' own, as a worker assembles it there.
  buffers.region = terrain;
  // Here the input lives inside the buffers being filled, so meshing must not clear or overwrite
  // the region before it has been read.
  expect_same_mesh(mesh_chunk(buffers.region, uvt(), {0, 0}, buffers), mesh_chunk(terrain, uvt()),
                   "own region");
}

}  // namespace
}  // namespace qorvale
