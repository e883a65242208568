/*
 * Checks what World leaves on disk and what it makes of the files it finds there. A typical test
 * plants chunk, meta or claim files in the save folder, opens a World, obtains and edits chunks,
 * then saves or evicts and reads the files back without going through that World. The set returned
 * by modified() links the steps: an edit adds a chunk key, a successful write removes it, and a
 * failed write must leave it. Console captures start before the call whose output they check,
 * since several tests compare the exact text. The last tests add concurrency and a killed process,
 * where no edit may be lost and no file left half written.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "game/worldgen/archetype.h"
#include "game/worldgen/worldgen.h"
#include "tests/support/console_capture.h"
#include "util/json.h"
#include "util/npz.h"
#include "world_test_fixture.h"

using namespace qorvale;
using qorvale::testing::WorldTest;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

class WorldPersistTest : public WorldTest {
 protected:
  fs::path chunk_path(int cx, int cy, const std::string& name = "w") const {
    return world_dir(name) / "chunks" / chunk_file_name(cx, cy);
  }
  // Creates the parent folders first, so a test can plant a file in a save that no World has
  // opened yet.
  void write_text(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Writes an archive directly, bypassing World, so the element type and shape can be ones that a
  // normal save would not produce. The target is the default world "w".
  void write_array(int cx, int cy, const util::Array& array) const {
    util::Npz npz;
    npz.add("blocks", array);
    fs::create_directories(world_dir() / "chunks");
    util::npz_save(chunk_path(cx, cy), npz);
  }
  Json meta_on_disk(const std::string& name = "w") const {
    return util::loads(util::read_text(world_dir(name) / "meta.json"));
  }
  // Returns keys in document order. Json is ordered_json here, so comparing the vectors checks the
  // order in the file as well as the set of keys.
  static std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
  }
};

TEST_F(WorldPersistTest, save_writes_only_edited_chunks_and_reloads_them) {
  {
    World world("w", 1234);
    world.obtain_blocks(-1, 0);
    world.obtain_blocks(2, 2);  // only looked at
    // x = -5 lies in chunk -1, because chunk coordinates round down: -1 * 16 + 11 = -5. The local
    // cell is therefore (11, 3, 77), the one patched into the generated chunk further down.
    world.set_block(-5, 3, 77, block_id("bricks"));
    ASSERT_TRUE(world.save());
    // A successful save empties the set, so the next one has no chunk to write.
    EXPECT_TRUE(world.modified().empty());
  }
  EXPECT_TRUE(fs::exists(chunk_path(-1, 0)));
  // One entry means that chunk (2, 2) was not written and that no temporary file was left in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(world_dir() / "chunks"), fs::directory_iterator()), 1);
  EXPECT_EQ(keys(meta_on_disk()), (std::vector<std::string>{"seed", "world_h", "archetype", "max_block_id"}));
  EXPECT_EQ(meta_on_disk()["seed"], 1234);
  EXPECT_EQ(meta_on_disk()["world_h"], 384);
  EXPECT_EQ(meta_on_disk()["archetype"], "earth_v1");
  EXPECT_EQ(meta_on_disk()["max_block_id"], 912);
  // Parsing and dumping again with indent 1 must give the same bytes, which pins the layout of the
  // file and not just its values.
  EXPECT_EQ(util::read_text(world_dir() / "meta.json"), util::dumps(meta_on_disk(), 1));

  // No seed is passed, so 1234 can come from the meta file alone.
  World again("w");
  EXPECT_EQ(again.seed(), 1234);
  again.obtain_blocks(-1, 0);
  EXPECT_EQ(again.block_at(-5, 3, 77), block_id("bricks"));
  // What was saved is the edited generated chunk, every other cell as generated.
  const auto generated = again.gen().generate_chunk(-1, 0);
  generated->at(11, 3, 77) = block_id("bricks");
  EXPECT_EQ(again.get_blocks(-1, 0)->ids, generated->ids);
}

TEST_F(WorldPersistTest, save_with_nothing_modified_rewrites_only_the_meta) {
  World world("w", 5);
  world.obtain_blocks(0, 0);
  ASSERT_TRUE(world.save());
  EXPECT_TRUE(fs::exists(world_dir() / "meta.json"));
  // The chunks folder is created when a chunk has to be written, not when the world is opened or
  // saved.
  EXPECT_FALSE(fs::exists(world_dir() / "chunks"));
}

TEST_F(WorldPersistTest, meta_keys_of_other_systems_keep_their_order_and_extra_meta_wins) {
  write_text(world_dir() / "meta.json",
             R"({"zz_future": {"a": [1, 2]}, "seed": 99, "banners": [[1, 2, 3]], "player_height_cm": 175.5,
                 "door_markers": [{"cell": [1, 2, 3], "label": "caf\u00e9"}], "hour": 3.5})");
  World world("w");
  EXPECT_EQ(world.seed(), 99);
  world.set_meta("interiors_note", "kept");
  // The edit runs in a callback on the meta held by the world, so an array can be extended in
  // place without replacing the whole value.
  world.update_meta([](Json& meta) { meta["banners"].push_back(Json::array({4, 5, 6})); });
  Json extra = Json::object();
  // hour is already in the meta, so 12.25 replaces 3.5 at its old position, while day and player
  // are new and go to the end.
  extra["hour"] = 12.25;
  extra["day"] = 4;
  extra["player"] =
      Json::parse(R"({"pos": [1.5, 2.0, 70.0], "heading": 10.0, "pitch": 0.0, "mode": "walk"})");
  ASSERT_TRUE(world.save(extra));
  const Json meta = meta_on_disk();
  // Loaded keys come first in file order, then interiors_note from set_meta, then the three that
  // the save adds because they were absent, then the new extra keys.
  EXPECT_EQ(keys(meta), (std::vector<std::string>{"zz_future", "seed", "banners", "player_height_cm",
                                                  "door_markers", "hour", "interiors_note", "world_h",
                                                  "archetype", "max_block_id", "day", "player"}));
  EXPECT_EQ(meta["zz_future"], Json::parse(R"({"a": [1, 2]})"));
  EXPECT_EQ(meta["hour"], 12.25);
  EXPECT_EQ(meta["banners"], Json::parse("[[1, 2, 3], [4, 5, 6]]"));
  EXPECT_EQ(meta["door_markers"][0]["label"], "caf\u00e9");
  const std::string text = util::read_text(world_dir() / "meta.json");
  EXPECT_NE(text.find("caf\\u00e9"), std::string::npos);  // plain ASCII on disk
  // The extra values are merged into the world's own meta too, so memory and disk agree after a
  // save.
  EXPECT_EQ(world.meta(), meta);
}

TEST_F(WorldPersistTest, a_meta_of_another_world_height_keeps_only_seed_and_archetype) {
  const std::string other = names(true).back();
  // The height 256 differs from the 384 that this build writes. The home, player and claim entries
  // are dropped along with world_h itself, which leaves two keys.
  write_text(world_dir() / "meta.json",
             R"({"world_h": 256, "home": [1, 2, 3], "player": {"pos": [0, 0, 0]}, "archetype": ")" + other +
                 R"(", "terrain_claims": ["x"], "seed": 42})");
  World world("w");
  EXPECT_EQ(world.meta(), Json::parse(R"({"seed": 42, "archetype": ")" + other + "\"}"));
  EXPECT_EQ(world.seed(), 42);
  EXPECT_EQ(world.archetype(), other);
  EXPECT_EQ(world.home_spawn(), std::nullopt);
}

TEST_F(WorldPersistTest, archetype_is_fixed_at_creation) {
  std::string other;
  // Takes the last listed name that is not earth_v1, so the test does not depend on which other
  // archetypes exist.
  for (const auto& n : names(true))
    if (n != "earth_v1") other = n;
  ASSERT_FALSE(other.empty());
  {
    World fresh("new", 1, other);
    EXPECT_EQ(fresh.archetype(), other);
  }
  // A meta without an archetype key still marks the world as existing. It counts as earth_v1, so
  // the requested name is ignored with a message instead of being applied.
  write_text(world_dir("old") / "meta.json", R"({"seed": 3})");
  testsupport::ConsoleCapture console_1;
  World old("old", std::nullopt, other);
  const std::string out = console_1.text();
  EXPECT_EQ(old.archetype(), "earth_v1");
  EXPECT_EQ(out, "[archetype] ignoring '" + other +
                     "' for existing world 'old': it is 'earth_v1' (archetype is fixed at creation)\n");
}

TEST_F(WorldPersistTest, narrow_and_signed_chunk_files_widen_and_stay_unmodified) {
  util::Array narrow(util::DType::u1, {16, 16, 384});
  // The view points into the storage of narrow, so these writes fill the array that is saved, and
  // narrow has to outlive the comparison below.
  auto ids = narrow.view<std::uint8_t>();
  // The remainder keeps ids within 0 to 199, which fits a byte: index 450 holds 50.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::uint8_t(i % 200);
  write_array(0, 0, narrow);
  // i8 counts bytes, not bits, hence the 64-bit view.
  util::Array wide(util::DType::i8, {16, 16, 384});
  wide.view<std::int64_t>()[5] = 12;
  write_array(1, 0, wide);

  World world("w", 1);
  const ChunkArray cells = world.obtain_blocks(0, 0);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(cells->ids[i], i % 200) << i;
  EXPECT_EQ(world.obtain_blocks(1, 0)->ids[5], 12);
  // Converting the element type on load is not an edit, so the files would not be rewritten by a
  // save.
  EXPECT_TRUE(world.modified().empty());
}

TEST_F(WorldPersistTest, unknown_ids_show_as_bricks_with_one_line_per_world) {
  auto cells = floor_chunk();
  // 950 is above 912, the highest id recorded in the meta by this build, so these three cells are
  // unknown to it.
  cells->at(1, 1, 5) = cells->at(1, 1, 6) = cells->at(2, 2, 9) = 950;
  put_chunk(3, -2, *cells);
  // The second chunk keeps the three 950 cells and adds a fourth unknown id, yet the expected
  // output names the first chunk alone.
  cells->at(4, 4, 4) = 60000;
  put_chunk(4, -2, *cells);
  const auto before = util::read_file(chunk_path(3, -2));

  World world("w", 1);
  testsupport::ConsoleCapture console_2;
  const ChunkArray first = world.obtain_blocks(3, -2);
  const ChunkArray second = world.obtain_blocks(4, -2);
  EXPECT_EQ(
      console_2.text(),
      "[world] save \"w\" holds block ids this build does not know (first: chunk 3,-2, 3 cells) — shown as "
      "bricks\n");
  EXPECT_EQ(first->at(1, 1, 5), block_id("bricks"));
  EXPECT_EQ(first->at(2, 2, 9), block_id("bricks"));
  EXPECT_EQ(second->at(4, 4, 4), block_id("bricks"));
  EXPECT_TRUE(world.modified().empty());
  ASSERT_TRUE(world.save());
  EXPECT_EQ(util::read_file(chunk_path(3, -2)), before);
}

TEST_F(WorldPersistTest, unreadable_chunk_files_regenerate_silently_and_are_kept_aside_on_save) {
  util::Npz other_member;
  // The member has the right type and shape under the wrong name, so the name is the sole reason
  // to refuse it.
  other_member.add("other", util::Array(util::DType::u2, {16, 16, 384}));
  util::Array negative(util::DType::i2, {16, 16, 384});
  negative.view<std::int16_t>()[0] = -3;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"not a zip", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
      {"no blocks member", util::npz_write(other_member)},
  };
  // These archives are well formed and have the right shape; what fails is the content, since an
  // id must be a non-negative integer.
  for (const auto& [what, array] : {std::pair{"float ids", util::Array(util::DType::f4, {16, 16, 384})},
                                    std::pair{"negative ids", negative}}) {
    util::Npz npz;
    npz.add("blocks", array);
    cases.push_back({what, util::npz_write(npz)});
  }
  auto truncated = chunk_file_bytes(*floor_chunk());
  // A zip keeps its directory at the end, so cutting off the second half removes the part that a
  // reader needs first.
  truncated.resize(truncated.size() / 2);
  cases.push_back({"truncated", truncated});

  // Moves on by one per case, so the damaged files and their .bad copies do not collide in the
  // shared save folder.
  int cx = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(world_dir() / "chunks");
    util::atomic_write(chunk_path(cx, 0), std::span<const std::uint8_t>(c.bytes));
    World world("w", 77);
    testsupport::ConsoleCapture console_3;
    const ChunkArray cells = world.obtain_blocks(cx, 0);
    // Regeneration prints nothing, unlike the line for unknown ids.
    EXPECT_EQ(console_3.text(), "");
    EXPECT_EQ(cells->ids, world.gen().generate_chunk(cx, 0)->ids);
    EXPECT_EQ(util::read_file(chunk_path(cx, 0)), c.bytes);  // left alone until edited

    // cx * 16 is the first column of chunk cx, so the edit lands in the chunk whose file is
    // damaged and makes the save replace it.
    world.set_block(cx * 16, 0, 300, block_id("glass"));
    ASSERT_TRUE(world.save());
    // += appends to the file name without a separator, giving 0_0.npz.bad for the first case. The
    // damaged bytes must survive there unchanged.
    EXPECT_EQ(util::read_file(fs::path(chunk_path(cx, 0)) += ".bad"), c.bytes);
    EXPECT_EQ(read_chunk_file(chunk_path(cx, 0)).status, ChunkFileRead::Status::ok);
    ++cx;
  }
}

TEST_F(WorldPersistTest, a_chunk_file_of_another_shape_is_generated_and_left_in_place) {
  // A sound archive that is 256 cells high where 384 are expected, so it is refused for its shape
  // and not for damage.
  write_array(0, 0, util::Array(util::DType::u2, {16, 16, 256}));
  const auto before = util::read_file(chunk_path(0, 0));
  World world("w", 8);
  EXPECT_EQ(world.obtain_blocks(0, 0)->ids, world.gen().generate_chunk(0, 0)->ids);
  // The generated replacement does not count as modified, so this save must not touch the file.
  ASSERT_TRUE(world.save());
  EXPECT_EQ(util::read_file(chunk_path(0, 0)), before);
  // Once an edit rewrites it, the file it could not use is kept beside it.
  world.set_block(1, 1, 300, block_id("glass"));
  ASSERT_TRUE(world.save());
  EXPECT_EQ(util::read_file(fs::path(chunk_path(0, 0)) += ".bad"), before);
  EXPECT_EQ(read_chunk_file(chunk_path(0, 0)).status, ChunkFileRead::Status::ok);
}

// A big-endian file is another byte order of the same ids, not damage.
TEST_F(WorldPersistTest, a_big_endian_chunk_file_loads_its_ids) {
  const auto cells = floor_chunk();
  cells->at(2, 3, 4) = block_id("glass");
  auto bytes = util::npy_write([&] {
    util::Array a(util::DType::u2, {16, 16, 384});
    std::copy(cells->ids.begin(), cells->ids.end(), a.view<std::uint16_t>().begin());
    return a;
  }());
  // Same array, written the other way round.
  const std::string text(bytes.begin(), bytes.end());
  // The header describes the element type as '<u2', little-endian 16-bit. Its second character is
  // the byte order mark, hence descr + 1 below.
  const std::size_t descr = text.find("'<u2'");
  ASSERT_NE(descr, std::string::npos);
  bytes[descr + 1] = '>';
  const std::size_t data = text.find('\n') + 1;
  // Swaps the two bytes of each id to match the changed header: 0x0102, stored as 02 01, becomes
  // 01 02. Data starts right after the newline that ends the header.
  for (std::size_t i = data; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  util::Npz npz;
  npz.add("blocks", util::npy_read(bytes));
  fs::create_directories(world_dir() / "chunks");
  util::atomic_write(chunk_path(0, 0), util::npz_write(npz));
  const ChunkFileRead read = read_chunk_file(chunk_path(0, 0));
  ASSERT_EQ(read.status, ChunkFileRead::Status::ok);
  EXPECT_EQ(read.cells->ids, cells->ids);
}

// A FIFO where a file belongs is refused without being opened for a blocking read (which
// would wait forever), and so is a chunk archive declaring more than a chunk holds.
TEST_F(WorldPersistTest, fifos_and_oversized_archives_are_refused_at_once) {
  fs::create_directories(world_dir() / "chunks");
  ASSERT_EQ(::mkfifo(chunk_path(0, 0).c_str(), 0600), 0);
  EXPECT_EQ(read_chunk_file(chunk_path(0, 0)).status, ChunkFileRead::Status::unreadable);
  // The same refusal applies to the meta, but there it stops the world from opening, since there
  // is nothing to regenerate it from.
  ASSERT_EQ(::mkfifo((world_dir() / "meta.json").c_str(), 0600), 0);
  EXPECT_THROW(World("w", 1), WorldOpenError);
  // The FIFO has to go, or the world in the next block could not open either. The one in the
  // chunks folder stays.
  fs::remove(world_dir() / "meta.json");
  {
    // Its chunk is generated; the save moves the FIFO aside instead of reading it.
    World world("w", 1);
    world.obtain_blocks(0, 0);
    world.set_block(1, 1, 300, block_id("glass"));
    ASSERT_TRUE(world.save());
    // The entry beside the chunk still has type fifo, so it was renamed as it stood and not
    // copied.
    EXPECT_EQ(fs::status(fs::path(chunk_path(0, 0)) += ".bad").type(), fs::file_type::fifo);
  }

  // Every id a run of zeros: deflated to a few kilobytes, declaring 2 GB.
  util::Npz big;
  // The real content is 16 * 16 * 384 cells of 2 bytes, 196,608 bytes; only the declared size is
  // forged below.
  big.add("blocks", util::Array(util::DType::u2, {16, 16, 384}));
  auto bytes = util::npz_write(big);
  const std::uint32_t declared = 2'000'000'000;
  // The uncompressed size in the local header (offset 22) and the central directory (24).
  const std::string text(bytes.begin(), bytes.end());
  // Finds the signature of the first central directory entry, from which the size field is
  // counted.
  const std::size_t central = text.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // (a local header whose sizes follow the data keeps zeros there).
  std::vector<std::size_t> fields{central + 24};
  // Bit 3 of the flags means that the sizes come after the data. The local field is patched when
  // that bit is clear, so both headers tell the same size.
  if ((bytes[6] & 8) == 0) fields.push_back(22);
  // Zip fields are little-endian, so the lowest byte goes first: 2,000,000,000 is 0x77359400 and
  // is stored as 00 94 35 77.
  for (std::size_t at : fields)
    for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<std::uint8_t>(declared >> (8 * b));
  util::atomic_write(chunk_path(1, 0), bytes);
  EXPECT_EQ(read_chunk_file(chunk_path(1, 0)).status, ChunkFileRead::Status::unreadable);
  // Calls the reader directly to check the reason, because the chunk status above would be
  // unreadable for any other damage too.
  try {
    util::npz_read(bytes, CHUNK_ARCHIVE_MAX_BYTES);
    ADD_FAILURE() << "an archive declaring 2 GB was read";
  } catch (const util::NpyError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("declares more data"));
  }
}

TEST_F(WorldPersistTest, a_damaged_meta_refuses_to_open_and_stays) {
  // An object cut short, two valid documents that are not objects, and an empty file. Opening with
  // defaults would let the next save overwrite what is left of the player's meta.
  for (const char* text : {"{\"seed\": 5,", "[1, 2, 3]", "\"text\"", ""}) {
    SCOPED_TRACE(text);
    write_text(world_dir() / "meta.json", text);
    try {
      World world("w");
      ADD_FAILURE() << "opened a world with a damaged meta";
    } catch (const WorldOpenError& e) {
      // The message has to name the file, so that a player can find and repair it.
      EXPECT_THAT(e.what(), ::testing::HasSubstr(util::path_text(world_dir() / "meta.json")));
    }
    EXPECT_EQ(util::read_text(world_dir() / "meta.json"), text);
  }
}

TEST_F(WorldPersistTest, meta_values_of_the_wrong_kind_count_as_absent) {
  write_text(world_dir() / "meta.json",
             R"({"seed": "abc", "world_h": "tall", "home": "here", "lifts": 5, "terrain_claims": {"a": 1},
                 "archetype": 7})");
  World world("w");
  // The seed is text and none is passed to the constructor, so the world picks one; just its
  // range, 0 to 2^31 - 1, can be checked.
  EXPECT_GE(world.seed(), 0);
  EXPECT_LE(world.seed(), 2147483647);
  EXPECT_EQ(world.archetype(), "earth_v1");
  EXPECT_EQ(world.home_spawn(), std::nullopt);
  // lifts is a number where a list is expected, and it must read as no lifts at all without
  // throwing.
  EXPECT_TRUE(world.lift_dests(0, 0, 10).empty());
  EXPECT_TRUE(world.meta().contains("home"));  // kept for whoever owns it
}

TEST_F(WorldPersistTest, listed_claims_that_cannot_load_are_skipped_with_a_line_each) {
  write_text(world_dir() / "meta.json", R"({"seed": 1, "terrain_claims": ["gone", "../escape", "broken"]})");
  write_text(world_dir() / "claims" / "broken.npz", "not an archive");
  write_text(root / "escape.npz", "outside the save");
  testsupport::ConsoleCapture console_4;
  World world("w");
  const std::string out = console_4.text();
  // Lines follow the order of the list, with .npz added to each name. The third ends in the
  // reader's own reason, so the comparison stops at the bracket.
  EXPECT_THAT(out, ::testing::StartsWith("[claims] missing claim file gone.npz — skipped\n"
                                         "[claims] missing claim file ../escape.npz — skipped\n"
                                         "[claims] unreadable claim broken.npz ("));
  // Having no claim list and having an empty one both mean that nothing was loaded.
  EXPECT_TRUE(world.gen().claims() == nullptr || world.gen().claims()->empty());
}

TEST_F(WorldPersistTest, world_names_must_be_plain_folder_names) {
  // Covers the empty and relative names, both slashes, characters that Windows forbids, control
  // characters and bytes that are not UTF-8. Reserved device names are refused in any letter case
  // and with an extension, as Lpt1 and nul.txt show.
  for (const char* bad : {"", ".", "..", "a/b", "../up", "a\\b", "c:", "CON", "nul.txt", "Lpt1", "dot.",
                          "x\n", "a*", "a?", "a|b", "a\"b", "<a>", "del\x7f", "bad\xff"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(World(bad, 1), WorldOpenError);
  }
  EXPECT_FALSE(fs::exists(root.parent_path() / "up"));
  // conway starts with the reserved name CON, so the check has to compare the whole name and not a
  // prefix. The last entry is valid UTF-8 outside ASCII.
  for (const char* good : {"my world", "w-2_x", "conway", "caf\xc3\xa9"}) {
    SCOPED_TRACE(good);
    EXPECT_NO_THROW(check_world_name(good));
  }
}

TEST_F(WorldPersistTest, a_failed_chunk_write_keeps_its_key_and_reports_failure) {
  World world("w", 3);
  world.obtain_blocks(0, 0);
  world.set_block(1, 1, 100, block_id("glass"));
  fs::create_directories(world_dir());
  // A plain file named chunks keeps the folder from being created, so the write fails whatever the
  // user's permissions are.
  write_text(world_dir() / "chunks", "a file where the folder should be");
  testsupport::ConsoleCapture console_5;
  EXPECT_FALSE(world.save());
  const std::string out = console_5.text();
  EXPECT_THAT(out, ::testing::StartsWith("[world] could not save \"w\": 0_0.npz: "));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  // The key has to stay, because it is what makes the later save try the chunk again.
  EXPECT_EQ(world.modified(), (std::set<ChunkKey>{{0, 0}}));

  testsupport::ConsoleCapture console_6;
  EXPECT_FALSE(world.evict(0, 0));  // an eviction that cannot write keeps the chunk
  // Until the write succeeds the chunk in memory is the sole copy of the edit, so dropping it
  // would lose the glass block.
  EXPECT_NE(world.get_blocks(0, 0), nullptr);

  fs::remove(world_dir() / "chunks");
  EXPECT_TRUE(world.save());
  EXPECT_TRUE(world.modified().empty());
}

// Edits every chunk of the square of radius 2 around (0, 0), each at its own cells.
void edit_square(World& world) {
  // Cells differ between chunks, so files written under the wrong key would show. For cx = -1, cy
  // = 2, k = 1 the block goes to x = -16 + 2 = -14, y = 32 + 12 = 44, z = 10 + 7 + 2 = 19. Local x
  // stays within 0 to 8, local y within 0 to 12 and z within 8 to 40, so an edit does not spill
  // into a neighbour.
  for (int cx = -2; cx <= 2; ++cx)
    for (int cy = -2; cy <= 2; ++cy)
      for (int k = 0; k < 5; ++k)
        world.set_block(cx * 16 + (cx + 2 + k) % 16, cy * 16 + (cy + 2) * 3 % 16, 10 + k * 7 + cy,
                        block_id("glass"));
}

TEST_F(WorldPersistTest, a_save_of_many_chunks_writes_the_files_single_writes_do) {
  put_floor(0, 0, 2, "w");
  put_floor(0, 0, 2, "v");
  // Both worlds start from the same floor files and get the same edits, so a difference in the
  // files can come only from the way they are written.
  World saved("w", 3), evicted("v", 3);
  obtain_square(saved, 0, 0, 2);
  obtain_square(evicted, 0, 0, 2);
  edit_square(saved);
  edit_square(evicted);
  ASSERT_TRUE(saved.save());
  EXPECT_TRUE(saved.modified().empty());
  for (int cx = -2; cx <= 2; ++cx)
    for (int cy = -2; cy <= 2; ++cy) {
      // An eviction writes its one chunk on its own, the way every save used to.
      ASSERT_TRUE(evicted.evict(cx, cy));
      const auto bytes = util::read_file(chunk_path(cx, cy, "w"));
      EXPECT_EQ(bytes, util::read_file(chunk_path(cx, cy, "v"))) << cx << "," << cy;
      EXPECT_EQ(bytes, chunk_file_bytes(*saved.get_blocks(cx, cy))) << cx << "," << cy;
    }
  // 5 * 5 chunks, with nothing extra such as a temporary file or a .bad copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(world_dir("w") / "chunks"), fs::directory_iterator()), 25);
}

TEST_F(WorldPersistTest, failing_chunks_of_a_large_save_stay_modified_and_the_first_is_named) {
  put_floor(0, 0, 2);
  World world("w", 3);
  obtain_square(world, 0, 0, 2);
  edit_square(world);
  // A folder where a chunk file should be: that chunk cannot be replaced, the others can.
  const std::set<ChunkKey> blocked{{-2, 1}, {1, -1}};
  for (const ChunkKey& key : blocked) {
    fs::remove(chunk_path(key.cx, key.cy));
    // The inner folder makes the blocking one non-empty, so neither a rename nor a plain remove
    // can clear it out of the way.
    fs::create_directories(chunk_path(key.cx, key.cy) / "in_the_way");
  }
  testsupport::ConsoleCapture console_7;
  EXPECT_FALSE(world.save());
  const std::string out = console_7.text();
  EXPECT_THAT(out, ::testing::StartsWith("[world] could not save \"w\": -2_1.npz: "));
  EXPECT_THAT(out, ::testing::HasSubstr("(2 chunk files not written, kept for the next save)"));
  // Two failures share a single line; the count in it stands for the second one.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(world.modified(), blocked);
  // Failed chunks do not hold back the meta, nor the other 23 chunks compared below.
  EXPECT_TRUE(fs::exists(world_dir() / "meta.json"));
  for (int cx = -2; cx <= 2; ++cx)
    for (int cy = -2; cy <= 2; ++cy) {
      if (blocked.contains({cx, cy})) continue;
      const ChunkFileRead read = read_chunk_file(chunk_path(cx, cy));
      ASSERT_EQ(read.status, ChunkFileRead::Status::ok) << cx << "," << cy;
      EXPECT_EQ(read.cells->ids, world.get_blocks(cx, cy)->ids) << cx << "," << cy;
    }

  // remove_all is needed because the folders are not empty. The second save then has just these
  // two keys left to write.
  for (const ChunkKey& key : blocked) fs::remove_all(chunk_path(key.cx, key.cy));
  EXPECT_TRUE(world.save());
  EXPECT_TRUE(world.modified().empty());
  for (const ChunkKey& key : blocked)
    EXPECT_EQ(read_chunk_file(chunk_path(key.cx, key.cy)).cells->ids, world.get_blocks(key.cx, key.cy)->ids);
}

TEST_F(WorldPersistTest, evict_writes_a_modified_chunk_before_dropping_it) {
  World world("w", 3);
  world.obtain_blocks(2, 3);
  // 33 = 2 * 16 + 1 and 49 = 3 * 16 + 1, so this is local cell (1, 1, 200) of chunk (2, 3).
  world.set_block(33, 49, 200, block_id("glass"));
  EXPECT_TRUE(world.evict(2, 3));
  EXPECT_EQ(world.get_blocks(2, 3), nullptr);
  EXPECT_TRUE(world.modified().empty());
  // An eviction writes the chunk alone; the meta waits for a save.
  EXPECT_FALSE(fs::exists(world_dir() / "meta.json"));
  // The chunk is no longer in memory, so the glass has to come back from the file.
  EXPECT_EQ(world.obtain_blocks(2, 3)->at(1, 1, 200), block_id("glass"));
}

TEST_F(WorldPersistTest, evictions_during_saves_on_another_thread_lose_no_edit) {
  put_floor(0, 0, 1);
  const BlockId glass = block_id("glass");
  {
    World world("w", 3);
    obtain_square(world, 0, 0, 1);
    std::atomic<bool> stop{false};
    // Saves without a pause, so that evictions and edits on the main thread meet a save at as many
    // different stages as possible.
    std::thread saver([&] {
      while (!stop.load()) world.save();
    });
    for (int round = 1; round <= 40; ++round) {
      // c / 3 - 1 and c % 3 - 1 run through the nine chunks from -1 to 1. Each round adds one
      // glass block at height round, so the column records which rounds have survived.
      for (int c = 0; c < 9; ++c) world.set_block((c / 3 - 1) * 16 + 2, (c % 3 - 1) * 16 + 2, round, glass);
      // Visits the nine chunks in turn: round 1 evicts (0, -1) and round 5 evicts (1, 0).
      const int cx = round % 3 - 1, cy = (round / 3) % 3 - 1;
      ASSERT_TRUE(world.evict(cx, cy));
      world.obtain_blocks(cx, cy);
      // Checks the whole column, not just the newest block: a stale file written over a newer one
      // would show as a gap lower down.
      for (int z = 1; z <= round; ++z) ASSERT_EQ(world.block_at(cx * 16 + 2, cy * 16 + 2, z), glass) << round;
    }
    stop = true;
    // The saver uses world by reference, so it has to end before the block does. The save after it
    // picks up edits made since the last pass.
    saver.join();
    ASSERT_TRUE(world.save());
  }
  // A fresh world has nothing in memory, so the 40 layers in the nine chunks must come from disk.
  World again("w");
  obtain_square(again, 0, 0, 1);
  for (int c = 0; c < 9; ++c)
    for (int z = 1; z <= 40; ++z)
      ASSERT_EQ(again.block_at((c / 3 - 1) * 16 + 2, (c % 3 - 1) * 16 + 2, z), glass);
}

// A child process saves in a loop and is killed at some moment; whatever moment that is,
// every file it leaves reads back whole.
TEST_F(WorldPersistTest, a_process_killed_while_saving_leaves_no_broken_file) {
  fs::create_directories(world_dir());
  // The rounds share one save folder, so a later child also opens what the previous kill left
  // behind.
  for (int round = 0; round < 4; ++round) {
    // The pipe tells the parent when the first save is complete. Without it an early kill could
    // come before the files exist, and the checks would fail for no fault of the save.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      World world("w", 11);
      for (int cx = 0; cx < 3; ++cx) world.obtain_blocks(cx, 0);
      // Has no exit, so the child cannot fall through into the rest of the test; the kill is what
      // ends it.
      for (int n = 0;; ++n) {
        // The height runs through 200 to 299 and repeats, which marks the three chunks as modified
        // again before each save.
        for (int cx = 0; cx < 3; ++cx) world.set_block(cx * 16, 0, 200 + n % 100, block_id("glass"));
        world.set_meta("count", n);
        world.save();
        if (n == 0) {
          char byte = 'r';
          (void)!::write(ready[1], &byte, 1);
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has saved once. The parent has closed its own write end, so if the
    // child dies early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(3000 * round);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // The sleeps of 0, 3, 6 and 9 ms move the kill to different points of the loop. Which count
    // was reached does not matter, only that the meta parses and holds the key.
    EXPECT_TRUE(meta_on_disk().contains("count"));
    for (int cx = 0; cx < 3; ++cx)
      EXPECT_EQ(read_chunk_file(chunk_path(cx, 0)).status, ChunkFileRead::Status::ok);
  }
}

}  // namespace
