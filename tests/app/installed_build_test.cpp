#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/fs.h"

namespace {
namespace fs = std::filesystem;

// Runs the program with LOCALAPPDATA pointing into the test folder; returns the exit status.
int run(const fs::path& program, const fs::path& local_app_data, const std::string& args) {
  const std::string command = "LOCALAPPDATA='" + local_app_data.string() + "' '" + program.string() + "' " +
                              args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstalledBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qorvale_installed_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "program");
    program_ = dir_ / "program" / "qorvale";
    fs::copy_file(QORVALE_GAME_PROGRAM, program_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, program_;
};

// A save held by another live process (this test) makes the game stop right after start-up
// with status 1, so the run ends on its own and its lines show what reached the log.
TEST_F(InstalledBuild, creates_user_folder_and_empties_the_previous_log) {
  const fs::path user = dir_ / "appdata" / "Qorvale";
  fs::create_directories(user / "saves" / "held");
  std::ofstream(user / "saves" / "held" / "LOCK.json")
      << "{\"pid\": " << ::getpid() << ", \"source\": \"test\", \"started\": \"now\"}";
  std::ofstream(user / "qorvale.log") << "a previous run's lines\n";

  ASSERT_EQ(run(program_, dir_ / "appdata", "--offscreen --world held"), 1);
  ASSERT_TRUE(fs::exists(user / "qorvale.log"));
  const std::string log = util::read_text(user / "qorvale.log");
  EXPECT_EQ(log.find("a previous run"), std::string::npos) << log;
  EXPECT_NE(log.find("[qorvale] refusing to open a locked world"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(user / "saves" / "held" / "LOCK.json")) << "another process's lock is left alone";
}

TEST_F(InstalledBuild, option_errors_stop_before_anything_else) {
  EXPECT_EQ(run(program_, dir_ / "appdata", "--win-size 1280"), 2);
  EXPECT_FALSE(fs::exists(dir_ / "appdata"));
}

}  // namespace
