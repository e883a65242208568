/*
 * Runs densify_sparse_accessors on small glTF documents built in memory and checks what it
 * rewrites, what it leaves alone and how it fails. Buffer bytes mostly go in as base64 data URIs,
 * and a rewritten accessor is read back through BufferReader, so its new view and buffer are
 * tested together. Failing input is compared with a copy taken beforehand, because the document
 * must come through an exception unaltered. The last test covers the one-time install.
 */
#include "render/gltf_compat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/base64.h"

namespace qorlume::gltf_compat {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Embeds the bytes in the document itself, so a test needs no buffer file.
std::string data_uri(const std::vector<uint8_t>& bytes) {
  return "data:application/octet-stream;base64," + util::base64_encode(bytes);
}

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
  // Copies raw memory, so T must be trivially copyable, and the bytes have the host's order. glTF
  // is little-endian, so the tests expect a little-endian host.
  std::vector<uint8_t> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<float> floats_of(const std::vector<std::byte>& b) {
  // Bytes beyond the last whole float are dropped.
  std::vector<float> out(b.size() / 4);
  std::memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

// The bytes the accessor now reads from its (new) view.
std::vector<float> accessor_floats(const Json& doc, size_t i) {
  // Built anew from the changed document, so it sees the added buffer. No folder is given, as the
  // documents passed here embed their buffers.
  BufferReader reader(doc, std::nullopt);
  return floats_of(reader.dense_base(doc["accessors"][i]));
}

class GltfCompat : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id together keep tests apart even when they run in parallel
    // processes.
    dir = fs::temp_directory_path() /
          ("qor_gltf_compat_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(GltfCompat, file_without_sparse_or_viewless_accessors_is_unchanged) {
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  Json doc = {{"asset", {{"version", "2.0"}}},
              {"buffers", {{{"uri", data_uri(bytes_of(pos))}, {"byteLength", 36}}}},
              {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}}}},
              {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 3}}}}};
  const Json before = doc;
  EXPECT_EQ(densify_sparse_accessors(doc), 0);
  EXPECT_EQ(doc, before);
  // Comparing the text as well also catches a change in how the untouched document would be
  // written out.
  EXPECT_EQ(doc.dump(), before.dump());
}

TEST_F(GltfCompat, sparse_accessor_without_a_view_becomes_its_zero_base_with_the_values) {
  // Two 16-bit indices take 4 bytes, so the values start at offset 4, which suits floats, and fill
  // 2 * 12 = 24 bytes.
  const std::vector<uint16_t> idx = {1, 3};
  const std::vector<float> vals = {7, 8, 9, -1, -2, -3};
  std::vector<uint8_t> bin = bytes_of(idx);
  const std::vector<uint8_t> vb = bytes_of(vals);
  bin.insert(bin.end(), vb.begin(), vb.end());
  Json doc = {{"asset", {{"version", "2.0"}}},
              {"buffers", {{{"uri", data_uri(bin)}, {"byteLength", bin.size()}}}},
              {"bufferViews",
               {{{"buffer", 0}, {"byteLength", 4}}, {{"buffer", 0}, {"byteOffset", 4}, {"byteLength", 24}}}},
              {"accessors",
               {{{"componentType", 5126},
                 {"type", "VEC3"},
                 {"count", 4},
                 {"byteOffset", 0},
                 {"sparse",
                  {{"count", 2},
                   {"indices", {{"bufferView", 0}, {"componentType", 5123}}},
                   {"values", {{"bufferView", 1}}}}}}}}};
  // The return value is the number of accessors rewritten.
  EXPECT_EQ(densify_sparse_accessors(doc), 1);
  const Json& a = doc["accessors"][0];
  EXPECT_FALSE(a.contains("sparse"));
  // The packed data starts at the beginning of its new view, so an old offset would shift the
  // reads.
  EXPECT_FALSE(a.contains("byteOffset"));
  // The new view is appended after the two existing ones, so indices held elsewhere in the
  // document stay right.
  ASSERT_EQ(a["bufferView"], 2);
  // Four elements of three floats take 4 * 12 = 48 bytes, stored in a buffer of their own.
  EXPECT_EQ(doc["bufferViews"][2], (Json{{"buffer", 1}, {"byteOffset", 0}, {"byteLength", 48}}));
  EXPECT_EQ(doc["buffers"][1]["byteLength"], 48);
  // Without a view the base is zeros; indices 1 and 3 then replace the second and fourth element.
  EXPECT_EQ(accessor_floats(doc, 0), (std::vector<float>{0, 0, 0, 7, 8, 9, 0, 0, 0, -1, -2, -3}));
  // Keys the pass did not touch keep their order.
  EXPECT_EQ(a.begin().key(), "componentType");
}

TEST_F(GltfCompat, interleaved_view_is_packed_before_the_sparse_values) {
  // Stride 24 for a 12-byte element: the other half of each row is noise.
  const std::vector<float> rows = {1, 2, 3, 99, 99, 99, 4, 5, 6, 99, 99, 99, 7, 8, 9, 99, 99, 99};
  // One 8-bit index with the value 2, and three padding bytes that bring the values to offset 72 +
  // 4 = 76, a multiple of four.
  const std::vector<uint8_t> idx = {2, 0, 0, 0};
  const std::vector<float> vals = {-7, -8, -9};
  std::vector<uint8_t> bin = bytes_of(rows);
  bin.insert(bin.end(), idx.begin(), idx.end());
  const auto vb = bytes_of(vals);
  bin.insert(bin.end(), vb.begin(), vb.end());
  Json doc = {{"buffers", {{{"uri", data_uri(bin)}, {"byteLength", bin.size()}}}},
              {"bufferViews",
               {{{"buffer", 0}, {"byteLength", 72}, {"byteStride", 24}},
                {{"buffer", 0}, {"byteOffset", 72}, {"byteLength", 4}},
                {{"buffer", 0}, {"byteOffset", 76}, {"byteLength", 12}}}},
              {"accessors",
               {{{"bufferView", 0},
                 {"componentType", 5126},
                 {"type", "VEC3"},
                 {"count", 3},
                 {"sparse",
                  {{"count", 1},
                   {"indices", {{"bufferView", 1}, {"componentType", 5121}}},
                   {"values", {{"bufferView", 2}}}}}}}}};
  EXPECT_EQ(densify_sparse_accessors(doc), 1);
  // The first two elements are read 24 bytes apart with the 99s skipped, and the sparse value
  // overwrites element 2. Ignoring the stride would have put 99s into the second element.
  EXPECT_EQ(accessor_floats(doc, 0), (std::vector<float>{1, 2, 3, 4, 5, 6, -7, -8, -9}));
}

TEST_F(GltfCompat, bad_input_fails_with_a_value_error_and_leaves_the_json) {
  const std::vector<float> vals = {1, 2, 3};
  { std::ofstream(dir / "short.bin", std::ios::binary).write("abcd", 4); }
  // The value 5 as a little-endian 32-bit index, while the accessor built below has a count of 2.
  const std::vector<uint8_t> idx = {5, 0, 0, 0};
  std::vector<uint8_t> bin = bytes_of(vals);
  bin.insert(bin.end(), idx.begin(), idx.end());
  // Builds one document for two failures. A view length of 4 holds the whole index, so its value 5
  // is what fails; a length of 2 cuts the 4-byte index short, so the range check fails.
  const auto sparse_doc = [&](int index_view_length) {
    return Json{{"buffers", {{{"uri", data_uri(bin)}, {"byteLength", bin.size()}}}},
                {"bufferViews",
                 {{{"buffer", 0}, {"byteLength", 12}},
                  {{"buffer", 0}, {"byteOffset", 12}, {"byteLength", index_view_length}}}},
                {"accessors",
                 {{{"componentType", 5126},
                   {"type", "VEC3"},
                   {"count", 2},
                   {"sparse",
                    {{"count", 1},
                     {"indices", {{"bufferView", 1}, {"componentType", 5125}}},
                     {"values", {{"bufferView", 0}}}}}}}}};
  };
  // The message part is a fragment the error text must contain, so that a case cannot pass by
  // failing for another reason.
  struct Case {
    const char* what;
    Json doc;
    const char* message_part;
  };
  // The encoded %2F is a slash, so that name points to the parent folder once decoded. The last
  // case asks for 2^40 matrices of 64 bytes, which is 2^46 bytes of zeros.
  const Case cases[] = {
      {"buffer file shorter than its byteLength",
       Json{{"buffers", {{{"uri", "short.bin"}, {"byteLength", 12}}}},
            {"accessors",
             {{{"componentType", 5126}, {"type", "VEC3"}, {"count", 1}, {"sparse", {{"count", 0}}}}}},
            {"bufferViews", Json::array()}},
       "short.bin"},
      {"buffer outside the folder",
       Json{{"buffers", {{{"uri", "..%2Fescape.bin"}, {"byteLength", 4}}}},
            {"bufferViews", {{{"buffer", 0}, {"byteLength", 4}}}},
            {"accessors",
             {{{"bufferView", 0},
               {"componentType", 5126},
               {"type", "SCALAR"},
               {"count", 1},
               {"sparse",
                {{"count", 1},
                 {"indices", {{"bufferView", 0}, {"componentType", 5125}}},
                 {"values", {{"bufferView", 0}}}}}}}}},
       "escape.bin"},
      {"sparse index not below count", sparse_doc(4), "sparse index 5"},
      {"sparse indices past their view", sparse_doc(2), "past"},
      {"view-less accessor too large",
       Json{{"accessors", {{{"componentType", 5126}, {"type", "MAT4"}, {"count", 1ull << 40}}}}},
       "too large"},
  };
  for (const Case& c : cases) {
    Json doc = c.doc;
    // The first case needs a sparse block that reads the short buffer through a view.
    if (std::string(c.what).starts_with("buffer file")) {
      doc["bufferViews"] = {{{"buffer", 0}, {"byteLength", 12}}};
      doc["accessors"][0]["bufferView"] = 0;
    }
    // Taken after the adjustment above, so the comparison at the end covers just what the call
    // did.
    const Json before = doc;
    try {
      // The folder lets the relative name short.bin resolve to the 4-byte file written at the
      // start.
      densify_sparse_accessors(doc, dir);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
    }
    // An error must leave no half-finished rewrite, such as an added buffer or view.
    EXPECT_EQ(doc, before) << c.what;
  }
}

TEST_F(GltfCompat, install_marks_the_loader_once) {
  // The mark outlives a single call, so the first check needs a process in which nothing has
  // called install before.
  EXPECT_TRUE(install());
  EXPECT_FALSE(install());
}

}  // namespace
}  // namespace qorlume::gltf_compat
