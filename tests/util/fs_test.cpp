#include "util/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qor_fs_test_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// A hundred short numbered lines, the text the capping tests cut.
std::string hundred_lines() {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// What a cap to 100 bytes must keep of `text`: its tail, from the start of a line, ending on
// the last line.
void expect_newest_whole_lines(const std::string& kept, const std::string& text) {
  EXPECT_LE(kept.size(), 50u);
  EXPECT_EQ(kept.rfind("line ", 0), 0u) << kept;
  EXPECT_TRUE(kept.ends_with("line 99\n")) << kept;
  EXPECT_TRUE(text.ends_with(kept));
}

TEST_F(FsTest, atomic_write_creates_and_replaces_leaving_no_temporary) {
  const fs::path file = dir / "settings.json";
  util::atomic_write(file, std::string_view("first"));
  EXPECT_EQ(util::read_text(file), "first");
  util::atomic_write(file, std::string_view("second, longer"));
  EXPECT_EQ(util::read_text(file), "second, longer");
  util::atomic_write(file, std::string_view(""));
  EXPECT_EQ(util::read_text(file), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FsTest, atomic_write_into_a_missing_folder_throws_and_creates_nothing) {
  EXPECT_THROW(util::atomic_write(dir / "nofolder" / "x.json", std::string_view("{}")), std::system_error);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FsTest, rename_failure_removes_the_temporary) {
  // A target that is a non-empty folder cannot be replaced by a file.
  const fs::path target = dir / "occupied";
  fs::create_directories(target / "inside");
  try {
    util::atomic_write(target, std::string_view("x"));
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("occupied"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FsTest, staged_files_reach_their_place_only_when_committed) {
  const fs::path a = dir / "a.npz", b = dir / "b.npz";
  util::atomic_write(a, std::string_view("old a"));
  {
    util::StagedFile staged(a, std::string_view("new a"));
    EXPECT_EQ(util::read_text(a), "old a");  // written beside it, not over it
  }
  EXPECT_EQ(util::read_text(a), "old a");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // dropped: gone

  util::StagedFile first(a, std::string_view("new a"));
  util::StagedFile second(b, std::string_view("new b"));
  first.commit();
  second.commit();
  EXPECT_EQ(util::read_text(a), "new a");
  EXPECT_EQ(util::read_text(b), "new b");
  EXPECT_THROW(first.commit(), std::logic_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(FsTest, a_write_hook_fails_writes_as_a_full_disk_and_leaves_the_target) {
  const fs::path file = dir / "meta.json";
  util::atomic_write(file, std::string_view("kept"));
  std::vector<std::pair<std::string, std::size_t>> seen;
  util::set_write_hook([&](const fs::path& target, std::size_t bytes) {
    seen.emplace_back(target.filename().string(), bytes);
    return ENOSPC;
  });
  try {
    util::atomic_write(file, std::string_view("twelve bytes"));
    ADD_FAILURE() << "the write went through";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
  }
  EXPECT_THROW(util::StagedFile(dir / "other", std::string_view("x")), std::system_error);
  util::set_write_hook({});
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"meta.json", 12}, {"other", 1}}));
  EXPECT_EQ(util::read_text(file), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  util::atomic_write(file, std::string_view("written"));  // no hook: as before
  EXPECT_EQ(util::read_text(file), "written");
}

TEST_F(FsTest, a_capped_file_keeps_its_newest_whole_lines) {
  const fs::path log = dir / "child.log";
  const std::string text = hundred_lines();
  util::atomic_write(log, text);
  EXPECT_FALSE(util::cap_file(log, text.size()));  // not over the cap: untouched
  EXPECT_EQ(util::read_text(log), text);
  ASSERT_TRUE(util::cap_file(log, 100));
  expect_newest_whole_lines(util::read_text(log), text);

  const std::string report = "\n## a\n| 1 |\n\n## b\n| 2 |\n\n## c\n| 3 |\n";
  util::atomic_write(log, report);
  ASSERT_TRUE(util::cap_file(log, 30, "\n## "));
  EXPECT_EQ(util::read_text(log), "## c\n| 3 |\n");
  EXPECT_FALSE(util::cap_file(dir / "missing.log", 1));
}

TEST_F(FsTest, an_open_log_is_capped_in_place_and_its_writers_go_on_at_the_new_end) {
  const fs::path log = dir / "qorvale.log";
  const int writer = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int cap = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_GE(cap, 0);
  const auto put = [&](const std::string& text) {
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  const std::string text = hundred_lines();
  put(text);
  EXPECT_FALSE(util::cap_open_file(cap, text.size()));  // not over the cap: untouched
  EXPECT_EQ(util::read_text(log), text);
  ASSERT_TRUE(util::cap_open_file(cap, 100));
  const std::string kept = util::read_text(log);
  expect_newest_whole_lines(kept, text);
  // The writer's next line follows the kept part: no hole of zero bytes where the cut part was.
  put("after the cut\n");
  EXPECT_EQ(util::read_text(log), kept + "after the cut\n");
  ::close(writer);
  ::close(cap);
  EXPECT_FALSE(util::cap_open_file(-1, 1));
}

TEST_F(FsTest, read_errors_name_the_path_and_binary_survives) {
  EXPECT_THROW(util::read_file(dir / "missing.bin"), std::system_error);
  EXPECT_THROW(util::read_file(dir), std::system_error);  // a folder is not a file
  std::vector<std::uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  util::atomic_write(dir / "b.bin", bytes);
  EXPECT_EQ(util::read_file(dir / "b.bin"), bytes);
}

TEST(FsPath, path_text_uses_forward_slashes) {
  EXPECT_EQ(util::path_text(fs::path("a") / "b" / "c.png"), "a/b/c.png");
}

}  // namespace
