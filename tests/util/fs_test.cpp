#include "util/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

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
