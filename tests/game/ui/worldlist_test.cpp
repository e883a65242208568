/*
 * Builds save folders on disk and checks how they are listed, ordered and described, and how typed
 * text becomes a seed. A listing reads each world's folder and its meta.json into a record, and
 * the details line is made from that record alone. Damaged metadata costs a world its values but
 * not its place in the list. File times are set by hand and the time zone is pinned, so order and
 * dates come out the same on any machine.
 */
#include "game/ui/worldlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "util/crc32.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// 2026-03-05 14:07:00 UTC.
constexpr std::time_t MARCH_5 = 1772719620;

class WorldListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saves =
        fs::temp_directory_path() /
        ("qorvale_worldlist_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(::getpid()));
    fs::remove_all(saves);
    fs::create_directories(saves);
    // The details line is in local time: pin the zone to UTC for the test's own dates.
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (old_tz) {
      ::setenv("TZ", old_tz->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    fs::remove_all(saves);
  }
  // File times use a clock with its own epoch, so the time is converted and not just copied.
  static void set_time(const fs::path& p, std::time_t t) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t)));
  }
  // A world folder with a meta file of this text (none for nullptr) written at time `t`.
  fs::path world(const std::string& name, const char* meta, std::time_t t, bool chunks = false) {
    const fs::path dir = saves / name;
    fs::create_directories(dir);
    if (chunks) fs::create_directories(dir / "chunks");
    if (meta != nullptr) {
      std::ofstream(dir / "meta.json") << meta;
      set_time(dir / "meta.json", t);
    }
    // Has to come last: creating files inside the folder changes the folder's own time.
    set_time(dir, t);
    return dir;
  }
  // The pointer leads into the caller's list and is good only as long as that list lives; a name
  // that is not found gives null.
  const WorldRecord* find(const std::vector<WorldRecord>& list, const std::string& name) {
    for (const WorldRecord& w : list)
      if (w.name == name) return &w;
    return nullptr;
  }
  fs::path saves;
  // Empty when TZ was not set at all, so TearDown can tell that from a TZ set to some value and
  // remove the variable again.
  std::optional<std::string> old_tz;
};

TEST_F(WorldListTest, a_missing_save_folder_lists_nothing) {
  // A save folder that does not exist yet is an empty list, not an error.
  EXPECT_TRUE(list_worlds(saves / "absent").empty());
}

TEST_F(WorldListTest, only_world_folders_are_listed_and_tool_folders_never) {
  world("plain", R"({"seed": 5})", MARCH_5);
  // A chunks folder is enough to make a world, even without a meta file.
  world("chunks_only", nullptr, MARCH_5 - 60, /*chunks=*/true);
  world("__tool__", R"({"seed": 1})", MARCH_5);
  world("__reset_plain__", R"({"seed": 1})", MARCH_5);
  // A tool folder has the double underscore at both ends; one end alone is an ordinary world name.
  world("__front", R"({"seed": 1})", MARCH_5);
  world("back__", R"({"seed": 1})", MARCH_5);
  world("empty_folder", nullptr, MARCH_5);  // neither meta nor chunks: not a world
  std::ofstream(saves / "notes.txt") << "a plain file";
  std::ofstream(saves / "__file__") << "";

  std::vector<std::string> names;
  for (const WorldRecord& w : list_worlds(saves)) names.push_back(w.name);
  // Sorted here because this test is about which names appear, not their order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"__front", "back__", "chunks_only", "plain"}));
}

TEST_F(WorldListTest, newest_first_and_equal_times_in_name_order) {
  world("old", R"({"seed": 1})", MARCH_5 - 3600);
  world("b_same", R"({"seed": 2})", MARCH_5);
  world("a_same", R"({"seed": 3})", MARCH_5);
  world("new", R"({"seed": 4})", MARCH_5 + 3600);
  // The meta's time counts, not the folder's.
  const fs::path late_folder = world("meta_older", R"({"seed": 5})", MARCH_5 - 7200);
  // By folder time this world would come first, so its last place below shows which time was used.
  set_time(late_folder, MARCH_5 + 7200);

  std::vector<std::string> names;
  for (const WorldRecord& w : list_worlds(saves)) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"new", "a_same", "b_same", "old", "meta_older"}));
}

TEST_F(WorldListTest, records_and_details_lines) {
  world("known", R"({"seed": 1234, "day": 2, "world_h": 384})", MARCH_5);
  world("stale", R"({"seed": 7, "world_h": 256})", MARCH_5);
  world("chunks_only", nullptr, MARCH_5, /*chunks=*/true);
  world("broken", "{not json", MARCH_5);
  world("list_meta", "[1, 2]", MARCH_5);
  world("odd_values", R"({"seed": 3.5, "day": "four", "world_h": 384})", MARCH_5);
  world("float_day", R"({"seed": 12.0, "day": 4.9})", MARCH_5);
  world("lowest_day", R"({"seed": 8, "day": -9223372036854775808})", MARCH_5);
  const auto list = list_worlds(saves);
  // The worlds with broken or odd metadata are counted too.
  ASSERT_EQ(list.size(), 8u);

  struct Case {
    const char* name;
    std::optional<long long> seed;
    long long day;
    bool stale;
    const char* details;
  };
  // Days are stored from 0 and shown from 1, so a stored 2 reads "day 3". A seed of 12.0 is whole
  // and counts as 12, while a day of 4.9 is cut to 4. A world that does not give its height is not
  // marked stale.
  const Case cases[] = {
      {"known", 1234, 2, false, "day 3  |  seed 1234  |  05 Mar 14:07"},
      {"stale", 7, 0, true, "day 1  |  seed 7  |  05 Mar 14:07  |  old envelope"},
      {"chunks_only", std::nullopt, 0, false, "day 1  |  05 Mar 14:07"},
      {"broken", std::nullopt, 0, false, "day 1  |  05 Mar 14:07"},
      {"list_meta", std::nullopt, 0, false, "day 1  |  05 Mar 14:07"},
      // A seed that is not a whole number is no seed; a day that is not a number is 0.
      {"odd_values", std::nullopt, 0, false, "day 1  |  05 Mar 14:07"},
      {"float_day", 12, 4, false, "day 5  |  seed 12  |  05 Mar 14:07"},
      // The most negative 64-bit day has no magnitude: it is damage, not a day of play.
      {"lowest_day", 8, 0, false, "day 1  |  seed 8  |  05 Mar 14:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorldRecord* w = find(list, c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->seed, c.seed);
    EXPECT_EQ(w->day, c.day);
    EXPECT_EQ(w->stale, c.stale);
    // The world without a meta file takes its time from the folder.
    EXPECT_EQ(w->mtime, MARCH_5);
    EXPECT_EQ(_details(*w), c.details);
  }
}

TEST_F(WorldListTest, a_world_of_the_height_asked_for_is_not_stale) {
  world("low", R"({"seed": 1, "world_h": 256})", MARCH_5);
  // Staleness depends on the height the caller asks for: the same folder is current at 256 and
  // stale at 384.
  EXPECT_FALSE(list_worlds(saves, 256).at(0).stale);
  EXPECT_TRUE(list_worlds(saves, 384).at(0).stale);
}

TEST(ParseSeed, text_to_seed) {
  const auto crc = [](const char* s) {
    // The mask is 2^31 - 1, which keeps the low 31 bits so that a hashed seed is not negative.
    return static_cast<long long>(util::crc32(std::string(s)) & 2147483647U);
  };
  struct Case {
    const char* text;
    std::optional<long long> seed;
  };
  // Whole numbers keep their low 31 bits as in two's complement: -1 has all of them set and gives
  // 2147483647, while 2147483648 is 2^31 and gives 0. Blank text gives no seed, and spaces around
  // a number are dropped. One underscore between digits is allowed; doubled, leading or trailing
  // ones turn the entry into text, which is hashed. The rows for "abc" and "hello world" spell
  // their numbers out, so they also pin the hash itself, which the rows using crc cannot do.
  const Case cases[] = {
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {" 42 ", 42},
      {"+7", 7},
      {"-1", 2147483647},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", 0},
      {"-2147483649", 2147483647},
      // Far beyond 64 bits: 10^40 = 2^40 * 5^40, so its low 31 bits are all zero.
      {"10000000000000000000000000000000000000000", 0},
      {"123456789012345678901234567890", 1312754386},
      {"1_000", 1000},
      {"abc", 891568578},
      {"hello world", 222957957},
      {"0x10", crc("0x10")},
      {"1__0", crc("1__0")},
      {"_1", crc("_1")},
      {"1_", crc("1_")},
      {"+", crc("+")},
      {"- 1", crc("- 1")},
      {"4 2", crc("4 2")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_seed(c.text), c.seed) << "'" << c.text << "'";
}

}  // namespace
}  // namespace qorvale
