#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/app/game_copies.h"
#include "util/fs.h"

namespace {
namespace fs = std::filesystem;
using gamecopy::quoted;

// The option of each developer program that names a file or folder it writes ("" for the
// program whose picture is its positional argument).
const std::map<std::string, std::string> PATH_OPTION = {
    {"qorvale-animalgen", "--assets"},
    {"qorvale-artgen", "--sheet"},
    {"qorvale-brdf", ""},
    {"qorvale-floragen", "--assets"},
    {"qorvale-interiorgen", "--fixture"},
    {"qorvale-mapgen", "--out"},
    {"qorvale-showcasegen", "--rebuild"},
    {"qorvale-soundgen", "--sheet"},
    {"qorvale-trafficgen", "--map"},
    {"qorvale-weapongen", "--sheet"},
};

std::vector<fs::path> tool_programs() {
  std::vector<fs::path> out;
  const std::string list = QORVALE_TOOL_PROGRAMS;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t colon = std::min(list.find(':', at), list.size());
    if (colon > at) out.emplace_back(list.substr(at, colon - at));
    at = colon + 1;
  }
  return out;
}

struct ToolRun {
  int status;
  std::string out, err;
};

// Every entry under `dir`, so that a test sees whatever a run wrote.
std::vector<fs::path> entries_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Each program runs as an installed copy of its own in a scratch folder, from a working folder
// there, so that a run that went on to write would write only into that folder.
class ToolArgs : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = gamecopy::fresh_dir("tool_args"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path install(const fs::path& program) {
    const fs::path home = dir_ / program.filename();
    fs::create_directories(home / "work");
    fs::copy_file(program, home / program.filename());
    std::ofstream(home / std::string(qorvale::INSTALL_MARK)) << "copy\n";
    return home;
  }
  ToolRun run(const fs::path& home, const std::string& args) {
    const std::string cmd = "cd " + quoted(home / "work") + " && LOCALAPPDATA=" + quoted(home / "user") +
                            " " + quoted(home / home.filename()) + " " + args + " >" +
                            quoted(dir_ / "out.txt") + " 2>" + quoted(dir_ / "err.txt");
    const int status = gamecopy::run(cmd);
    return {status, util::read_text(dir_ / "out.txt"), util::read_text(dir_ / "err.txt")};
  }
  fs::path dir_;
};

TEST_F(ToolArgs, every_tool_answers_help_and_refuses_an_unknown_argument_or_an_option_for_a_file) {
  const std::vector<fs::path> programs = tool_programs();
  ASSERT_FALSE(programs.empty());
  for (const fs::path& program : programs) {
    const std::string name = program.filename().string();
    SCOPED_TRACE(name);
    const auto option = PATH_OPTION.find(name);
    ASSERT_NE(option, PATH_OPTION.end()) << "no case for " << name;
    const fs::path home = install(program);
    const std::vector<fs::path> before = entries_under(home);

    struct Case {
      std::string args;
      int status;
      std::string says;  // on stdout for help, in the first line of stderr otherwise
    };
    const std::string path_arg = option->second.empty() ? "" : option->second + " ";
    const Case cases[] = {
        {"--help", 0, "Usage: " + name},
        {"-h", 0, "Usage: " + name},
        {"--bogus", 2, "--bogus"},
        {path_arg + "-picture.png", 2, "-picture.png"},
        {path_arg + "--help2", 2, "--help2"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      const ToolRun r = run(home, c.args);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      if (c.status == 0) {
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
      } else {
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_TRUE(first.starts_with(name + ": ")) << r.err;
        EXPECT_NE(first.find(c.says), std::string::npos) << r.err;
      }
      EXPECT_EQ(entries_under(home), before) << "the run wrote something";
    }
  }
}

}  // namespace
