/*
 * Builds small flora folders on disk, loads them through FloraSet and checks both the resulting
 * meshes and the exact log lines. The fixture gives a test an asset root of its own; a test writes
 * a manifest and templates there, calls load, then reads the set together with the captured lines,
 * which describe the latest load alone. Bad input is expected to cost one line and the affected
 * block, while its neighbours in the manifest still load. The tests without the fixture cover
 * hashing, variant choice and the process-wide set, whose style switch is a global that has to be
 * put back.
 */
#include "game/art/flora.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "util/fs.h"
#include "util/npz.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// Copies values up to the shorter of the two lengths, so an empty list gives an array with the
// wanted shape and no values written. The wrong-shape cases below depend on that.
util::Array floats(std::vector<std::size_t> shape, const std::vector<float>& values) {
  util::Array a(util::DType::f4, std::move(shape));
  auto v = a.view<float>();
  for (std::size_t i = 0; i < values.size() && i < v.size(); ++i) v[i] = values[i];
  return a;
}

// Stores 64-bit integers so that negative indices and ones beyond 32 bits reach the loader
// unchanged.
util::Array ints(std::vector<std::size_t> shape, const std::vector<std::int64_t>& values) {
  util::Array a(util::DType::i8, std::move(shape));
  auto v = a.view<std::int64_t>();
  for (std::size_t i = 0; i < values.size() && i < v.size(); ++i) v[i] = values[i];
  return a;
}

// One upward triangle, its corner 1 emissive.
util::Npz good_template() {
  util::Npz t;
  t.add("verts", floats({3, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0.5f}));
  t.add("normals", floats({3, 3}, {0, 0, 1, 0, 0, 1, 0, 0, 1}));
  t.add("rgb", floats({3, 3}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}));
  t.add("indices", ints({3}, {0, 1, 2}));
  // Only corner 1 is set; the load test later expects false for the other two, so the array has to
  // start out cleared.
  util::Array emis(util::DType::b1, {3});
  emis.view<bool>()[1] = true;
  t.add("emis", emis);
  return t;
}

// The folder name joins the process id and the test name, so test processes running side by side
// don't delete each other's files.
class FloraStore : public ::testing::Test {
 protected:
  void SetUp() override {
    assets = fs::temp_directory_path() / ("qorvale_flora_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left, since a
    // stale manifest would change the result.
    fs::remove_all(assets);
    fs::create_directories(assets);
  }
  void TearDown() override { fs::remove_all(assets); }

  // The JSON text is pasted in unchecked as the value of "types", which lets a test pass in
  // malformed entries. A second call for the same folder replaces the manifest.
  void manifest(const std::string& folder, const std::string& types_json) const {
    fs::create_directories(assets / folder / "templates");
    util::atomic_write(assets / folder / "manifest.json", "{\"types\": " + types_json + "}", false);
  }
  void put_template(const std::string& folder, const std::string& model, const util::Npz& npz) const {
    fs::create_directories(assets / folder / "templates");
    util::npz_save(assets / folder / "templates" / (model + ".npz"), npz);
  }
  // Empties the captured lines first, so a test that loads repeatedly counts the messages of one
  // load and not a running total.
  FloraSet load() {
    lines.clear();
    return FloraSet(assets, [this](const std::string& line) { lines.push_back(line); });
  }

  fs::path assets;
  std::vector<std::string> lines;
};

// Pins exact outputs, including one for a negative coordinate, so any change to the mixing shows
// up here.
TEST(FloraHash, cell_hash_golden_values) {
  EXPECT_EQ(cell_hash(0, 0, 0, 0), 3971697493u);
  EXPECT_EQ(cell_hash(1, 2, 3, 4), 2936394991u);
  EXPECT_EQ(cell_hash(-1, 5, 130, 80), 3176072682u);
}

TEST(FloraHash, variant_fields_come_from_the_hash) {
  FloraEntry e;
  e.models.resize(3);
  e.jitter = {0.8f, 1.2f};
  // Each field reads its own part of the hash. Here h is 13108997, so the model is h % 3 = 2, the
  // second byte 7 gives yaw 7 % 4 = 3, and the third byte 200 places the scale at about 1.114
  // between 0.8 and 1.2.
  const std::uint32_t h = (200u << 16) | (7u << 8) | 5u;
  const FloraVariant v = flora_variant(e, h);
  EXPECT_EQ(v.model, h % 3);
  EXPECT_EQ(v.yaw, 3);
  EXPECT_FLOAT_EQ(v.scale, 0.8f + 200.0f / 255.0f * 0.4f);
  e.yaw = 2;
  EXPECT_EQ(flora_variant(e, h).yaw, 2);  // a fixed yaw never rotates
}

TEST_F(FloraStore, loads_a_type_with_scale_quarter_turns_and_emission) {
  manifest("flora", R"({"poppy": {"models": ["tri"], "scale": 2.0, "jitter": [0.9, 1.1], "yaw": null}})");
  put_template("flora", "tri", good_template());
  const FloraSet set = load();
  EXPECT_TRUE(lines.empty());
  const BlockId poppy = block_id("poppy");
  ASSERT_NE(set.find(poppy), nullptr);
  EXPECT_TRUE(set.mask[poppy]);
  // The mask spans the whole id range, so it can be indexed by a block id that has no flora entry.
  EXPECT_EQ(set.mask.size(), std::size_t(MAX_ID));
  const FloraEntry& e = *set.find(poppy);
  // A null yaw in the manifest means no fixed turn, which leaves the choice to the hash.
  EXPECT_FALSE(e.yaw);
  EXPECT_EQ(e.jitter, (std::array<float, 2>{0.9f, 1.1f}));
  const FloraModel& m = e.models.at(0);
  ASSERT_EQ(m.num_vertices(), 3u);
  EXPECT_EQ(m.yaws[0].positions[1], (std::array<float, 3>{2, 0, 0}));
  EXPECT_EQ(m.yaws[1].positions[1], (std::array<float, 3>{0, 2, 0}));  // counter-clockwise
  EXPECT_EQ(m.yaws[2].positions[1], (std::array<float, 3>{-2, 0, 0}));
  // Corner 2 starts at (0, 1, 0.5) and scale 2 makes it (0, 2, 1). Three counter-clockwise quarter
  // turns map (x, y) to (y, -x), giving (2, 0, 1); the height is scaled but not turned.
  EXPECT_EQ(m.yaws[3].positions[2], (std::array<float, 3>{2, 0, 1}));
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_TRUE(m.emis);
  EXPECT_EQ(*m.emis, (std::vector<bool>{false, true, false}));
}

// An ordinary block and an unknown name are both dropped without a message. The lamp appears in
// two folders, and the whole entry from streetlights has to win, yaw and scale included.
TEST_F(FloraStore, later_folder_replaces_and_non_plants_are_ignored) {
  manifest("flora", R"({"stone": {"models": ["tri"]}, "no_such_block": {"models": ["tri"]},
                        "streetlamp_road": {"models": ["tri"], "scale": 1.0}})");
  put_template("flora", "tri", good_template());
  manifest("streetlights", R"({"streetlamp_road": {"models": ["tri"], "scale": 3.0, "yaw": 1}})");
  put_template("streetlights", "tri", good_template());
  const FloraSet set = load();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(set.by_bid.size(), 1u);
  EXPECT_FALSE(set.mask[block_id("stone")]);
  const FloraEntry* lamp = set.find(block_id("streetlamp_road"));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->yaw, 1);
  // Corner 1 at x = 1 times scale 3 gives 3. The first mesh stays unturned although the entry
  // fixes yaw 1: the fixed yaw selects a mesh and isn't baked into the vertices.
  EXPECT_EQ(lamp->models[0].yaws[0].positions[1][0], 3.0f);
}

// Each missing model is reported on its own, in manifest order. With no model left the block gets
// no entry, and its mask bit stays off.
TEST_F(FloraStore, missing_templates_leave_the_block_on_sprites) {
  manifest("flora", R"({"poppy": {"models": ["gone_a", "gone_b"]}})");
  const FloraSet set = load();
  EXPECT_EQ(lines, (std::vector<std::string>{"[flora] missing template gone_a (poppy) — skipped",
                                             "[flora] missing template gone_b (poppy) — skipped"}));
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.mask[block_id("poppy")]);
}

TEST_F(FloraStore, no_manifest_disables_mesh_flora_with_a_hint) {
  const FloraSet set = load();
  EXPECT_TRUE(set.empty());
  ASSERT_EQ(lines.size(), 1u);
  // A result of 0 from rfind with start 0 means the line begins with this text. The middle of the
  // hint is left open on purpose by checking just its start, the command and the closing bracket.
  EXPECT_EQ(lines[0].rfind("[flora] no manifest — mesh flora disabled", 0), 0u);
  EXPECT_NE(lines[0].find("(run qorvale-floragen"), std::string::npos);
  EXPECT_EQ(lines[0].back(), ')');
}

// Every case starts from the good template and breaks one property, so a rejection can be traced
// to that property. The spoilers count on add replacing an array already stored under the same
// name.
TEST_F(FloraStore, a_bad_template_is_skipped_with_one_line) {
  struct Case {
    const char* what;
    std::function<void(util::Npz&)> spoil;
  };
  const std::vector<Case> cases = {
      {"index at the vertex count",
       [](util::Npz& t) {
         // With three vertices the valid indices are 0 to 2, so 3 is the first one out of range.
         t.add("indices", ints({3}, {0, 1, 3}));
       }},
      {"negative index",
       [](util::Npz& t) {
         t.add("indices", ints({3}, {0, -1, 2}));
       }},
      {"index past 32 bits",
       [](util::Npz& t) {
         // Cut down to 32 bits, 2^32 + 1 would become 1, a valid index. The range check therefore
         // has to come before the narrowing.
         t.add("indices", ints({3}, {0, 1, (std::int64_t(1) << 32) + 1}));
       }},
      {"indices not triangles",
       [](util::Npz& t) {
         t.add("indices", ints({4}, {0, 1, 2, 0}));
       }},
      {"fractional index",
       [](util::Npz& t) {
         // Truncation would turn 1.5 into a valid 1, so the loader has to refuse it and not
         // convert it.
         t.add("indices", floats({3}, {0, 1, 1.5f}));
       }},
      {"rgb shorter than verts",
       [](util::Npz& t) {
         t.add("rgb", floats({2, 3}, {}));
       }},
      {"normals longer than verts",
       [](util::Npz& t) {
         t.add("normals", floats({4, 3}, {}));
       }},
      {"verts not n x 3",
       [](util::Npz& t) {
         t.add("verts", floats({3, 2}, {}));
       }},
      {"emis of the wrong length", [](util::Npz& t) { t.add("emis", util::Array(util::DType::b1, {2})); }},
      {"non-finite position",
       [](util::Npz& t) {
         t.add("verts", floats({3, 3}, {NAN, 0, 0, 1, 0, 0, 0, 1, 0}));
       }},
      {"no verts member",
       [](util::Npz& t) {
         // Rebuilds the archive from the other members, which leaves the verts name absent and not
         // merely empty.
         util::Npz u;
         for (const auto& e : t.entries())
           if (e.name != "verts") u.add(e.name, e.array);
         t = u;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manifest("flora", R"({"poppy": {"models": ["bad"]}, "dandelion": {"models": ["tri"]}})");
    util::Npz bad = good_template();
    c.spoil(bad);
    put_template("flora", "bad", bad);
    put_template("flora", "tri", good_template());
    const FloraSet set = load();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[flora] bad template ", 0), 0u) << lines[0];
    // The file name and the block name are both needed in the message, as several types may use
    // the same template.
    EXPECT_NE(lines[0].find("bad.npz (poppy: "), std::string::npos) << lines[0];
    EXPECT_FALSE(set.mask[block_id("poppy")]);
    EXPECT_TRUE(set.mask[block_id("dandelion")]);  // the rest of the manifest still loads
  }

  // Not an archive at all.
  manifest("flora", R"({"poppy": {"models": ["junk"]}})");
  util::atomic_write(assets / "flora" / "templates" / "junk.npz", "not a zip file", false);
  EXPECT_TRUE(load().empty());
  EXPECT_EQ(lines.size(), 1u);
}

// Pairs a malformed type entry with the reason its log line must give. The value 1e300 is a valid
// double but too large for a float, so it has to fail the scale check too.
TEST_F(FloraStore, a_bad_type_or_manifest_is_skipped_with_one_line) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"models": ["tri"], "yaw": 4})", "yaw is not 0 to 3"},
      {R"({"models": ["tri"], "yaw": -1})", "yaw is not 0 to 3"},
      {R"({"models": ["tri"], "yaw": "1"})", "yaw is not 0 to 3"},
      {R"({"models": ["tri"], "yaw": 1.5})", "yaw is not 0 to 3"},
      {R"({"models": ["tri"], "jitter": [1.0]})", "jitter is not two numbers"},
      {R"({"models": ["tri"], "jitter": [1.0, "x"]})", "jitter is not two numbers"},
      {R"({"models": ["tri"], "jitter": 1.0})", "jitter is not two numbers"},
      {R"({"models": ["tri"], "jitter": [-1.0, 1.0]})", "jitter is not two positive numbers"},
      {R"({"models": "tri"})", "models is not a list"},
      {R"({"models": ["tri"], "scale": "big"})", "scale is not a positive number"},
      {R"({"models": ["tri"], "scale": 1e300})", "scale is not a positive number"},
      {R"([1, 2])", "entry is not an object"},
  };
  for (const auto& [entry, why] : cases) {
    SCOPED_TRACE(entry);
    manifest("flora", std::string(R"({"poppy": )") + entry + R"(, "dandelion": {"models": ["tri"]}})");
    put_template("flora", "tri", good_template());
    const FloraSet set = load();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[flora] bad type poppy in ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0];
    EXPECT_FALSE(set.mask[block_id("poppy")]);
    EXPECT_TRUE(set.mask[block_id("dandelion")]);
  }

  // A model name that would leave the templates folder never reaches the file system.
  manifest("flora", R"({"poppy": {"models": ["../../tri", "tri"]}})");
  // Joined to the templates folder, "../../tri" would point into the asset root. The second name
  // is a good one and shows that a refused name costs that model and not the whole type.
  put_template("flora", "tri", good_template());
  FloraSet set = load();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[flora] bad template name \"../../tri\" (poppy) — skipped");
  EXPECT_EQ(set.find(block_id("poppy"))->models.size(), 1u);

  // A manifest that is not JSON: one line, and it still counts as found.
  util::atomic_write(assets / "flora" / "manifest.json", "{\"types\": ", false);
  set = load();
  // Exactly one line also rules out the hint about a missing manifest following the parse error.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[flora] unreadable manifest ", 0), 0u) << lines[0];
  EXPECT_TRUE(set.empty());
}

// The style is a global shared with other tests in the process, so the old value is kept and
// written back at the end.
TEST(FloraLoad, sprite_style_reads_nothing) {
  const FloraStyle before = FLORA_STYLE.load();
  FLORA_STYLE = FloraStyle::sprite;
  EXPECT_EQ(load_flora(), nullptr);
  FLORA_STYLE = FloraStyle::mesh;
  const auto a = load_flora(), b = load_flora();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);  // one shared set per process
  FLORA_STYLE = before;
}

}  // namespace
}  // namespace qorvale
