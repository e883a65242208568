/*
 * Checks how the float rows of a MeshPart become vertex arrays, indices and a scene node. row_form
 * decides, for one group of columns at a time, whether the values can be stored in fewer bytes
 * without loss; geom_arrays lays the rows out in that form, and build_geomnode wraps the result,
 * taking either a part or finished arrays. Most checks read values back through VertexData, where
 * a narrowed column has to give the original floats. The AVX-512 and portable row code must also
 * produce identical bytes.
 */
#include "game/stream/mesher_geom.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/geom.h"
#include "game/mesh/mesher_cube.h"

namespace qorvale {
namespace {

// A value spells out its place as row * 100 + column, so 216 is column 16 of row 2. The indices
// name rows 0 to 3, so a part with fewer than four rows needs other indices before it is used.
MeshPart rows_of_width(int width, int count) {
  MeshPart p;
  p.width = width;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < width; ++c) p.rows.push_back(float(i * 100 + c));
  p.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

TEST(MeshGeom, block_light_rows_split_into_two_arrays_of_equal_rows) {
  const engine::NodePath node = build_geomnode("opaque_3_-2", rows_of_width(ROW_BLOCKLIGHT, 4));
  EXPECT_EQ(node.get_name(), "opaque_3_-2");
  // The node comes back detached; attaching it is left to the caller.
  EXPECT_FALSE(node.get_parent());
  const auto* geoms = node.node()->payload_as<engine::GeomNode>();
  ASSERT_TRUE(geoms);
  ASSERT_EQ(geoms->get_num_geoms(), 1);
  const engine::Geom& geom = *geoms->get_geom(0);
  const engine::VertexData& data = *geom.vertex_data();
  EXPECT_EQ(data.name(), "opaque_3_-2");
  ASSERT_EQ(data.format()->arrays().size(), 2u);
  // The stride is read from the format because it varies: these whole numbers fit in halves, so
  // positions and texture coordinates narrow here.
  EXPECT_EQ(data.array_bytes(0).size(), 4u * data.format()->arrays()[0].stride());
  EXPECT_EQ(data.array_bytes(1).size(), 4 * 3 * sizeof(float));
  EXPECT_EQ(data.format()->find("blocklight")->array, 1);
  // Block light fills columns 16 to 18 of a row. Only three components are stored, so the fourth
  // reads as 1.
  EXPECT_EQ(*data.get_value("blocklight", 2), glm::vec4(216, 217, 218, 1));
  // Tangents fill columns 12 to 15, so the last one in row 3 is 315. Texture coordinates start at
  // column 10, which gives 110 in row 1.
  EXPECT_EQ(data.get_value("tangent", 3)->w, 315.0f);
  EXPECT_EQ(data.get_value("texcoord", 1)->x, 110.0f);
  EXPECT_EQ(geom.index_type(), engine::IndexType::u16);
  EXPECT_EQ(geom.indices16(), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
}

TEST(MeshGeom, plain_rows_make_one_array) {
  const engine::NodePath node = build_geomnode("water_0_0", rows_of_width(ROW_PLAIN, 4));
  const engine::VertexData& data = *node.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
  ASSERT_EQ(data.format()->arrays().size(), 1u);
  EXPECT_FALSE(data.has_column("blocklight"));
  EXPECT_EQ(data.num_rows(), 4u);
  EXPECT_EQ(*data.get_value("vertex", 3), glm::vec4(300, 301, 302, 1));
  // The colour's fourth value is 9 rather than 1, so it has to be stored and come back.
  EXPECT_EQ(*data.get_value("color", 0), glm::vec4(6, 7, 8, 9));
}

TEST(MeshGeom, handed_over_arrays_hold_the_rows_bytes_exactly_when_nothing_narrows) {
  for (const int width : {ROW_PLAIN, ROW_BLOCKLIGHT}) {
    MeshPart part = rows_of_width(width, 5);
    // One such value keeps its whole column in floats. Normals, tangents and alphas need no
    // change, as their numbered values already rule out narrowing.
    part.rows[0] = 0.1f;   // a position no half holds
    part.rows[11] = 0.3f;  // a texture coordinate no half holds
    // Copied now, because the part is moved from below.
    const std::vector<float> rows = part.rows;
    // The loop below reads the bytes back as floats, which makes sense only if no column was
    // narrowed.
    ASSERT_EQ(row_form(part), RowForm{});
    const engine::NodePath node = build_geomnode("opaque_0_0", geom_arrays(std::move(part)));
    const engine::Geom& geom = *node.node()->payload_as<engine::GeomNode>()->get_geom(0);
    const engine::VertexData& data = *geom.vertex_data();
    ASSERT_EQ(data.num_rows(), 5u) << width;
    std::vector<float> joined;
    // Joins a row again from its arrays: 16 floats from the first and, for block-light rows, 3
    // more from the second.
    for (std::size_t r = 0; r < 5; ++r) {
      for (int a = 0; a < int(data.format()->arrays().size()); ++a) {
        const auto bytes = data.array_bytes(a);
        const std::size_t stride = data.format()->arrays()[a].stride();
        std::vector<float> row(stride / sizeof(float));
        std::memcpy(row.data(), bytes.data() + r * stride, stride);
        joined.insert(joined.end(), row.begin(), row.end());
      }
    }
    EXPECT_EQ(joined, rows) << width;
    EXPECT_EQ(geom.indices16(), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3})) << width;
  }
}

// Rows of block faces as the mesher makes them: every normal and tangent component -1, 0 or
// 1, positions on block corners, atlas coordinates, opaque colours of light curves.
MeshPart face_rows(int width, int count) {
  // Columns 0 to 15 are overwritten below; block light keeps its numbered values, so row 4 still
  // holds 416, 417 and 418.
  MeshPart p = rows_of_width(width, count);
  for (int i = 0; i < count; ++i) {
    float* row = &p.rows[std::size_t(i) * width];
    // Steps of a half and a quarter are exact in a half float at these sizes, so the positions can
    // narrow.
    const float v[3] = {float(i) - 160.0f, 0.5f * float(i), 80.0f + 0.25f * float(i)};
    const float n[3] = {0, 0, float(i % 2 ? -1 : 1)}, t[4] = {1, 0, 0, float(i % 3 ? 1 : -1)};
    const float c[4] = {0.8f * 0.9f, 0.137f * float(i), 1.0f / 3.0f, 1.0f};
    // The results are 1344 / 4096 = 0.328125 or 1472 / 4096 = 0.359375, and 2368 / 4096 =
    // 0.578125, all exact in a half float.
    const float uv[2] = {(256.0f * 5 + 64 + 128 * float(i % 2)) / 4096.0f, (256.0f * 9 + 64) / 4096.0f};
    std::memcpy(row + 0, v, sizeof v);
    std::memcpy(row + 3, n, sizeof n);
    std::memcpy(row + 6, c, sizeof c);
    std::memcpy(row + 10, uv, sizeof uv);
    std::memcpy(row + 12, t, sizeof t);
  }
  return p;
}

TEST(MeshGeom, each_column_narrows_only_while_every_value_of_the_part_survives_it) {
  // The flags stand for positions, normals with tangents, texture coordinates, and colours.
  // Normals and tangents share one, so a bad value in either keeps both in floats.
  const RowForm all{true, true, true, true};
  // Halves step by 2 between 2048 and 4096, so 2049 is lost, and by 0.5 between 512 and 1024, so
  // 1000.0625 is lost. The sixteenth of a tile gives 2376 / 4096 = 0.580078125, which a half still
  // holds.
  const struct {
    const char* what;
    int at;  // column in the row, -1: none changed
    float value;
    RowForm form;
  } cases[] = {
      {"block faces", -1, 0, all},
      {"a negative zero corner", 1, -0.0f, all},
      {"a corner past 2048", 0, 2049.0f, {false, true, true, true}},
      {"a slab's fraction of a block off the origin", 2, 1000.0625f, {false, true, true, true}},
      {"a plant's slanted normal", 4, 0.70710678f, {true, false, true, true}},
      {"a frame scaled past unit length", 13, 2.0f, {true, false, true, true}},
      {"a model's tangent handedness", 15, -0.5f, {true, false, true, true}},
      {"a sixteenth of a tile", 11, (256.0f * 9 + 64 + 8) / 4096.0f, all},
      {"a third of the atlas", 10, 1.0f / 3.0f, {true, true, false, true}},
      {"a translucent corner", 9, 0.5f, {true, true, true, false}},
  };
  // The value in the first row, one in the middle and the last.
  for (const int width : {ROW_PLAIN, ROW_BLOCKLIGHT}) {
    for (const auto& c : cases) {
      for (const int changed : {0, 4, 5}) {
        // Built afresh for every case, so that changes do not add up.
        MeshPart part = face_rows(width, 6);
        if (c.at >= 0) part.rows[std::size_t(changed * width + c.at)] = c.value;
        const std::string what = std::string(c.what) + " in row " + std::to_string(changed);
        EXPECT_EQ(row_form(part), c.form) << what << " width " << width;
        // The form stored beside the arrays must agree with row_form, since it says how their
        // bytes are to be read.
        EXPECT_EQ(geom_arrays(part).form, c.form) << what << " width " << width;
        // Whatever the form, the engine reads back the rows' floats to the bit, and positions and
        // normals the 1 that GL gives a missing fourth component.
        const engine::NodePath node = build_geomnode("opaque_0_0", part);
        const engine::VertexData& data =
            *node.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
        ASSERT_EQ(data.num_rows(), 6u);
        const struct {
          const char* column;
          int at, components;
        } columns[] = {
            {"vertex", 0, 3}, {"normal", 3, 3}, {"color", 6, 4}, {"texcoord", 10, 2}, {"tangent", 12, 4}};
        for (std::size_t r = 0; r < 6; ++r)
          for (const auto& col : columns) {
            const glm::vec4 got = *data.get_value(col.column, r);
            // For a narrowed colour this covers the alpha too, which is no longer stored and must
            // read back as 1.
            for (int k = 0; k < col.components; ++k) {
              const float want = part.rows[r * width + col.at + k];
              // Compared as bits because -0.0f == 0.0f would hide a lost sign.
              EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want))
                  << what << ": " << col.column << " row " << r << " width " << width;
            }
            if (col.components == 3) {
              EXPECT_EQ(got[3], 1.0f) << what << ": " << col.column << " row " << r;
            }
          }
      }
    }
  }
}

// Values at the edges of each narrowing: halves just in and out of range, subnormal halves
// and floats, infinities, NaNs and signed zeros, in every column of rows of both widths.
TEST(MeshGeom, the_avx512_and_portable_builds_lay_out_the_same_bytes) {
  // Without AVX-512 both layouts below would come from the portable code and agree without proving
  // anything.
  if (!rows_kernel_is_avx512()) GTEST_SKIP() << "no AVX-512 here: only the portable build runs";
  const float values[] = {
      0x1p-24f,    // the smallest subnormal half
      0x1.8p-20f,  // a subnormal half
      0x1.8p-25f,  // rounds to a half, but is none
      0x1p-126f,
      1e-40f,  // the smallest normal float, a subnormal one
      65504.0f,
      65505.0f,  // the largest half, and past it
      2049.0f,
      1.0f / 3.0f,  // past a half's whole numbers, no half's fraction
      -1.0f,
      2.0f,
      0.5f,
      -0.0f,
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),
      std::bit_cast<float>(0x7fc00000u),  // NaNs a half holds the bits of
  };
  // The switch outlasts the call, so it is turned back straight after the layout; otherwise later
  // layouts and tests would stay on the portable code.
  const auto laid_out = [](const MeshPart& part, bool portable) {
    force_portable_rows(portable);
    GeomArrays a = geom_arrays(part);
    force_portable_rows(false);
    return a;
  };
  for (const int width : {ROW_PLAIN, ROW_BLOCKLIGHT}) {
    // A 512-bit register holds sixteen floats, so 17 rows go one past a full group, and a single
    // row stays well short of one.
    for (const int rows : {1, 17}) {
      for (const float value : values) {
        for (int at = -1; at < width; ++at) {
          MeshPart part = face_rows(width, rows);
          part.indices.clear();
          // Makes 4 indices for one row and 52 for 17, neither a multiple of sixteen. The
          // remainder keeps them below the row count, and steps of seven take the rows out of
          // order.
          for (int i = 0; i < 3 * rows + 1; ++i) part.indices.push_back(std::uint32_t((i * 7) % rows));
          // Changes row 0 of one or row 8 of 17; at -1 the rows stay plain block faces.
          if (at >= 0) part.rows[std::size_t((rows / 2) * width + at)] = value;
          const GeomArrays a = laid_out(part, false), b = laid_out(part, true);
          const std::string what = "value " + std::to_string(value) + " at " + std::to_string(at) +
                                   " width " + std::to_string(width) + " rows " + std::to_string(rows);
          EXPECT_EQ(a.form, b.form) << what;
          // The arrays hold bytes, so a NaN matches when its bits do, where comparing floats would
          // fail.
          EXPECT_EQ(a.arrays, b.arrays) << what;
          EXPECT_EQ(a.indices16, b.indices16) << what;
        }
      }
    }
  }
}

TEST(MeshGeom, narrowed_block_faces_take_32_bytes_a_row_and_keep_their_block_light) {
  // Fully narrowed, a row takes 6 bytes of position, 3 of normal, 12 of colour, 4 of texture
  // coordinates and 4 of tangent: 29, padded to 32. Float positions make it 35 and float texture
  // coordinates or a kept alpha 33, all padded to 36; float normals and tangents make it 50,
  // padded to 52.
  const struct {
    const char* what;
    int at;
    float value;
    std::size_t stride;
  } cases[] = {
      {"every column narrowed", -1, 0, 32},
      {"positions kept in floats", 0, 0.1f, 36},
      {"texture coordinates kept in floats", 10, 0.1f, 36},
      {"colours keep their alpha", 9, 0.5f, 36},
      {"a plant's frames kept in floats", 4, 0.70710678f, 52},
  };
  for (const auto& c : cases) {
    MeshPart part = face_rows(ROW_BLOCKLIGHT, 6);
    // A change in row 2 alone has to widen the column in all six rows, since they share one
    // stride.
    if (c.at >= 0) part.rows[std::size_t(2 * ROW_BLOCKLIGHT + c.at)] = c.value;
    const GeomArrays arrays = geom_arrays(part);
    ASSERT_EQ(arrays.arrays.size(), 2u) << c.what;
    EXPECT_EQ(arrays.arrays[0].size(), 6 * c.stride) << c.what;
    const engine::NodePath node = build_geomnode("opaque_0_0", part);
    const engine::VertexData& data = *node.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
    // Only the fully narrowed case has these types throughout; the others keep some column wider.
    if (c.at < 0) {
      const auto& format = *data.format();
      EXPECT_EQ(format.find("vertex")->column->type, engine::NumericType::float16);
      EXPECT_EQ(format.find("texcoord")->column->type, engine::NumericType::float16);
      EXPECT_EQ(format.find("normal")->column->type, engine::NumericType::int8);
      EXPECT_EQ(format.find("tangent")->column->type, engine::NumericType::int8);
      EXPECT_EQ(format.find("color")->column->components, 3);
    }
    EXPECT_EQ(*data.get_value("blocklight", 4), glm::vec4(416, 417, 418, 1)) << c.what;
    // Each column starts aligned to the size of its numbers.
    for (const auto& column : data.format()->arrays()[0].columns())
      EXPECT_EQ(column.offset % engine::numeric_size(column.type), 0) << c.what << " " << column.name;
  }
}

TEST(MeshGeom, indices_are_16_bits_while_every_row_number_fits) {
  // The limit lies in the last row's number, not the count: 0x10000 rows end at 65535, which fits
  // in 16 bits, and one more row ends at 65536, which does not.
  for (const std::size_t rows : {std::size_t{3}, std::size_t{0x10000}, std::size_t{0x10001}}) {
    MeshPart part = rows_of_width(ROW_PLAIN, 0);
    // rows_of_width made no rows here, so resize fills them all with zeros; only their number
    // matters.
    part.rows.resize(rows * ROW_PLAIN);
    part.indices = {0, std::uint32_t(rows - 1), std::uint32_t(rows / 2)};
    const GeomArrays arrays = geom_arrays(part);
    const bool narrow = rows <= 0x10000;
    EXPECT_EQ(arrays.indices16.size(), narrow ? 3u : 0u) << rows;
    EXPECT_EQ(arrays.indices32.size(), narrow ? 0u : 3u) << rows;
    // The part can be moved only now, as geom_arrays above still needed its rows and indices.
    const engine::NodePath node = build_geomnode("opaque_0_0", std::move(part));
    const engine::Geom& geom = *node.node()->payload_as<engine::GeomNode>()->get_geom(0);
    EXPECT_EQ(geom.index_type(), narrow ? engine::IndexType::u16 : engine::IndexType::u32) << rows;
    EXPECT_EQ(geom.num_vertices(), 3u);
    // Reads the list that is in use. Had 65536 been cut to 16 bits, this would be 0.
    const std::uint32_t last = narrow ? geom.indices16()[1] : geom.indices32()[1];
    EXPECT_EQ(last, rows - 1) << rows;
  }
}

}  // namespace
}  // namespace qorvale
