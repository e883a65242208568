#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>

#include "game/art/flora.h"
#include "game/mesh/mesher.h"
#include "game/mesh/mesher_plants.h"
#include "game/world/blocklookup.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/mesher_test_support.h"

namespace qorvale {
namespace {

using testing::FakeAtlas;
using testing::TestRegion;

// A one-triangle model whose every quarter-turn is told apart by its x offset.
FloraModel marked_model(float mark, bool glow_last) {
  FloraModel m;
  m.name = "marked";
  for (int k = 0; k < 4; ++k) {
    const float x = mark + 10.0f * float(k);
    m.yaws[k].positions = {{x, 0, 0}, {x + 0.5f, 0, 0}, {x, 0, 0.5f}};
    m.yaws[k].normals = {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
    m.yaws[k].tangents = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  }
  m.rgb = {{0.5f, 0.25f, 1.0f}, {0.5f, 0.25f, 1.0f}, {0.5f, 0.25f, 1.0f}};
  m.indices = {0, 1, 2};
  if (glow_last) m.emis = std::vector<bool>{false, false, true};
  return m;
}

std::shared_ptr<FloraSet> empty_set() {
  return std::make_shared<FloraSet>(std::filesystem::path("/nonexistent"), [](const std::string&) {});
}

void put(FloraSet& set, std::string_view block_name, FloraEntry entry) {
  const BlockId id = block_id(block_name);
  set.by_bid[id] = std::move(entry);
  set.mask[id] = true;
}

UVTables tables(std::shared_ptr<const FloraSet> flora) {
  static FakeAtlas atlas;
  return UVTables([](std::string_view name) { return atlas(name); }, std::move(flora));
}

const float* row(const MeshPart& p, std::size_t i) { return &p.rows[i * p.width]; }

TEST(FloraMesh, template_placement_follows_the_cell_hash) {
  auto set = empty_set();
  put(*set, "poppy", {.models = {marked_model(0.0f, true)}, .jitter = {0.5f, 1.5f}, .yaw = 2});
  put(*set, "dandelion",
      {.models = {marked_model(100.0f, false), marked_model(200.0f, false)},
       .jitter = {1.0f, 1.0f},
       .yaw = std::nullopt});
  const UVTables uvt = tables(set);
  const BlockId poppy = block_id("poppy"), dandelion = block_id("dandelion");

  TestRegion t;
  t.set(3, 4, 0, "stone");
  t.set(3, 4, 1, "poppy");
  t.set(9, 9, 0, "stone");
  t.set(9, 9, 1, "dandelion");
  const std::array<int, 2> origin{32, -16};
  const ChunkMesh m = mesh_chunk(t.region, uvt, origin);
  const MeshPart* p = m.find("cutout");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->num_rows(), 6u);  // two templates, and no sprite quads for templated ids
  EXPECT_EQ(p->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));

  // The poppy keeps its fixed yaw 2 whatever its hash; its scale comes from the hash.
  const std::uint32_t hp = cell_hash(35, -12, 1, poppy);
  const float s = hash_scale(hp, 0.5f, 1.5f);
  EXPECT_NEAR(row(*p, 0)[0], 20.0f * s + 3.5f, 1e-4f);
  EXPECT_NEAR(row(*p, 1)[0], 20.5f * s + 3.5f, 1e-4f);
  EXPECT_NEAR(row(*p, 0)[1], 4.5f, 1e-6f);
  EXPECT_NEAR(row(*p, 2)[2], 0.5f * s + 1.0f, 1e-4f);
  // Open sky: full light, so the colour is the template's own, untinted.
  EXPECT_FLOAT_EQ(row(*p, 0)[6], 0.5f);
  EXPECT_FLOAT_EQ(row(*p, 0)[8], 1.0f);
  EXPECT_EQ(row(*p, 0)[4], -1.0f);  // template normal, unscaled
  // Only the emissive corner samples the glow tile.
  EXPECT_EQ(row(*p, 0)[10], uvt.flora_uv[0]);
  EXPECT_EQ(row(*p, 2)[10], uvt.flora_glow_uv[0]);
  EXPECT_EQ(row(*p, 2)[11], uvt.flora_glow_uv[1]);
  EXPECT_NE(uvt.flora_uv, uvt.flora_glow_uv);

  // The dandelion's model and yaw both come from its hash.
  const std::uint32_t hd = cell_hash(41, -7, 1, dandelion);
  const float mark = (hd % 2 ? 200.0f : 100.0f) + 10.0f * float((hd >> 8) % 4);
  EXPECT_NEAR(row(*p, 3)[0], mark + 9.5f, 1e-3f);

  // Meshing the same chunk again gives the same variants.
  const ChunkMesh again = mesh_chunk(t.region, uvt, origin);
  EXPECT_EQ(again.find("cutout")->rows, p->rows);
}

TEST(FloraMesh, templates_stand_on_slabs_and_only_at_the_base_of_a_run) {
  auto set = empty_set();
  put(*set, "poppy", {.models = {marked_model(0.0f, false)}, .jitter = {1.0f, 1.0f}, .yaw = 0});
  put(*set, "tree_pine", {.models = {marked_model(0.0f, false)}, .jitter = {1.0f, 1.0f}, .yaw = 0});
  BlockId slab = AIR;
  for (const auto& [id, b] : SHAPE_DEF())
    if (*b->shape == "slab" && b->facing && *b->facing == "bottom") slab = id;
  TestRegion t;
  t.set(2, 2, 0, block(slab)->name);
  t.set(2, 2, 1, "poppy");
  t.set(8, 8, 0, "grass");
  for (int z = 1; z <= 4; ++z) t.set(8, 8, z, "tree_pine");
  t.set(13, 2, 0, "stone");
  t.set(13, 2, 1, "dandelion");  // no template in this set: crossed quads, after the models
  // An id past the registry (an old save's) is passed over, not looked up in the templates.
  t.region.ids[t.region.index(t.region.pad + 12, t.region.pad + 12, 1)] = 5000;
  const MeshPart* p = nullptr;
  const ChunkMesh m = mesh_chunk(t.region, tables(set));
  p = m.find("cutout");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->num_rows(), 14u);
  EXPECT_FLOAT_EQ(row(*p, 0)[0], 13.146f);  // the crossed dandelion comes first in the pass
  EXPECT_FLOAT_EQ(row(*p, 8)[2], 0.5f);     // poppy on a bottom slab
  EXPECT_FLOAT_EQ(row(*p, 11)[2], 1.0f);    // the tree's model at its base, nothing above
}

TEST(FloraMesh, tree_sprite_at_the_base_of_its_run) {
  TestRegion t;
  t.set(5, 6, 9, "grass");
  for (int z = 10; z <= 13; ++z) t.set(5, 6, z, "tree_pine");
  t.set(1, 1, 0, "stone");
  t.set(1, 1, 1, "poppy");  // no template in sprite style: crossed quads
  const std::array<int, 2> origin{-48, 16};
  const ChunkMesh m = mesh_chunk(t.region, tables(nullptr), origin);
  const MeshPart* p = m.find("cutout");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->num_rows(), 16u);  // 8 for the poppy, 8 for one tree card
  const float s = 0.85f + float((cell_hash(-43, 22, 10, block_id("tree_pine")) >> 16) & 255u) / 255.0f * 0.3f;
  float xlo = 1e9f, xhi = -1e9f, zlo = 1e9f, zhi = -1e9f;
  for (std::size_t i = 8; i < 16; ++i) {
    xlo = std::min(xlo, row(*p, i)[0]), xhi = std::max(xhi, row(*p, i)[0]);
    zlo = std::min(zlo, row(*p, i)[2]), zhi = std::max(zhi, row(*p, i)[2]);
    EXPECT_EQ(row(*p, i)[12], 1.0f);
  }
  EXPECT_NEAR(xhi - xlo, (0.854f - 0.146f) * 1.9f * s, 1e-4f);
  EXPECT_NEAR((xhi + xlo) / 2, 5.5f, 1e-4f);
  EXPECT_FLOAT_EQ(zlo, 10.0f);
  EXPECT_NEAR(zhi, 10.0f + 8.7f * s, 1e-4f);
}

// Every shipped template, stamped into a chunk: triangles face the way their normals do and
// tangents lie in the surface, under every yaw.
TEST(FloraMesh, shipped_templates_wind_with_their_normals) {
  const auto set = std::make_shared<const FloraSet>();
  ASSERT_FALSE(set->empty());
  TestRegion t;
  int n = 0;
  for (const auto& [id, entry] : set->by_bid) {
    const int x = (n % 4) * 4, y = (n / 4 % 4) * 4, z = 1 + (n / 16) * 16;
    t.set(x, y, z - 1, "stone");
    t.set(x, y, z, block(id)->name);
    ++n;
  }
  const ChunkMesh m = mesh_chunk(t.region, tables(set), {7, 11});
  const MeshPart* p = m.find("cutout");
  ASSERT_NE(p, nullptr);
  std::size_t against = 0, skew = 0;
  for (std::size_t k = 0; k < p->indices.size(); k += 3) {
    const float* a = row(*p, p->indices[k]);
    const float* b = row(*p, p->indices[k + 1]);
    const float* c = row(*p, p->indices[k + 2]);
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    const float area = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    float along = 0;
    for (const float* r : {a, b, c}) along += f[0] * r[3] + f[1] * r[4] + f[2] * r[5];
    if (area > 1e-7f && along <= 0) ++against;
  }
  for (std::size_t i = 0; i < p->num_rows(); ++i) {
    const float* r = row(*p, i);
    const float nl = std::sqrt(r[3] * r[3] + r[4] * r[4] + r[5] * r[5]);
    const float tl = std::sqrt(r[12] * r[12] + r[13] * r[13] + r[14] * r[14]);
    const float dot = (r[3] * r[12] + r[4] * r[13] + r[5] * r[14]) / nl;
    if (std::fabs(tl - 1.0f) > 1e-4f || std::fabs(dot) > 1e-4f || r[15] != 1.0f) ++skew;
  }
  EXPECT_EQ(against, 0u);
  EXPECT_EQ(skew, 0u);
}

TEST(FloraMesh, shipped_set_loads_cleanly_within_budgets) {
  std::vector<std::string> lines;
  const FloraSet set(ASSETS, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(lines.empty()) << lines.front();
  std::size_t plants = 0, trees = 0;
  for (const Block* b : block_defs()) {
    if (!b->plant && !b->tree) continue;
    const FloraEntry* e = set.find(b->bid);
    ASSERT_NE(e, nullptr) << b->name << " has no template";
    (b->tree ? trees : plants) += 1;
    for (const FloraModel& m : e->models) {
      EXPECT_LE(m.indices.size() / 3, b->tree ? 2000u : 350u) << m.name;
      if (!b->tree || b->name.starts_with("streetlamp_")) continue;
      // A tree stays inside its sprite card at the largest jitter, and its trunk reaches its trunk cells.
      const auto size = TREE_SPRITE_SIZE().at(b->bid);
      float reach = 0, top = 0;
      for (const auto& p : m.yaws[0].positions) {
        reach = std::max(reach, std::hypot(p[0], p[1]));
        top = std::max(top, p[2]);
      }
      EXPECT_LE(reach, size[0] / 2 + 1e-3f) << m.name;
      EXPECT_NEAR(top, size[1], 1e-3f) << m.name;
      EXPECT_GE(top, float(TREE_TRUNK_CELLS().at(b->bid))) << m.name;
    }
  }
  EXPECT_GT(plants, 20u);
  EXPECT_GT(trees, 20u);
  // The lamps glow from their heads only.
  const FloraModel& lamp = set.find(block_id("streetlamp_road"))->models.at(0);
  ASSERT_TRUE(lamp.emis);
  float glow_low = 1e9f;
  for (std::size_t i = 0; i < lamp.num_vertices(); ++i)
    if ((*lamp.emis)[i]) glow_low = std::min(glow_low, lamp.yaws[0].positions[i][2]);
  EXPECT_GT(glow_low, 3.0f);
  EXPECT_EQ(set.find(block_id("streetlamp_road_n"))->yaw, 1);
}

class FloraWorld : public testing::WorldTest {};

// A generated forest: its mesh shows a model at every tree base and every plant.
TEST_F(FloraWorld, forest_chunks_show_trees_and_plants) {
  const auto set = std::make_shared<const FloraSet>();
  const UVTables uvt = tables(set);
  World world("w", 7);
  const Spawn s = world.gen().find_spawn();
  const int cx0 = int(s.wx >> 4), cy0 = int(s.wy >> 4);
  obtain_square(world, cx0, cy0, 3);
  std::size_t trees = 0, plants = 0;
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      const ChunkRegion region = *world.region_for(cx0 + dx, cy0 + dy);
      const ChunkMesh m = mesh_chunk(region, uvt, {16 * (cx0 + dx), 16 * (cy0 + dy)});
      const MeshPart* p = m.find("cutout");
      for (int x = 0; x < CHUNK; ++x)
        for (int y = 0; y < CHUNK; ++y)
          for (int z = 1; z < WORLD_H; ++z) {
            const BlockId id = region.at(x + region.pad, y + region.pad, z);
            if ((!PLANT()[id] && !TREE()[id]) || region.at(x + region.pad, y + region.pad, z - 1) == id)
              continue;
            (TREE()[id] ? trees : plants) += 1;
            // Something drawn over this cell, reaching past the trunk for a tree.
            ASSERT_NE(p, nullptr);
            float top = -1;
            for (std::size_t i = 0; i < p->num_rows(); ++i) {
              const float* r = row(*p, i);
              if (std::fabs(r[0] - (x + 0.5f)) < 0.6f && std::fabs(r[1] - (y + 0.5f)) < 0.6f &&
                  r[2] >= z - 0.6f)
                top = std::max(top, r[2]);
            }
            const float need = TREE()[id] ? float(z + TREE_TRUNK_CELLS().at(id))
                                          : float(z) - 0.2f;  // a lily floats below its cell
            EXPECT_GE(top, need) << block(id)->name << " at " << x << "," << y << "," << z;
          }
    }
  EXPECT_GT(trees, 0u);
  EXPECT_GT(plants, 0u);
}

}  // namespace
}  // namespace qorvale
