/*
 * Checks how the program finds its folders and reads its switches. compute_folders derives a
 * folder table from made-up paths, while locate_root is tried on a real tree built under the temp
 * folder, where mark files beside a program decide what its root is. The end of the root test
 * looks at this test program's own ROOT and ASSETS, so it depends on the place it runs from.
 */
#include "game/world/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;
using qorvale::compute_folders;

TEST(Config, folder_table_for_source_tree_and_installed_build) {
  const fs::path root = "/opt/q";
  // In a source tree everything but user_dir lies under the root. In an installed build only what
  // ships, assets and sounds, stays there; generated files, saves, screen captures and settings
  // move to the user folder.
  const auto src = compute_folders(false, root, std::string("/la"), "/home/u");
  EXPECT_EQ(src.assets, root / "assets");
  EXPECT_EQ(src.generated, root / "assets" / "generated");
  EXPECT_EQ(src.saves, root / "saves");
  EXPECT_EQ(src.settings_file, root / "settings.json");
  EXPECT_EQ(src.shots, root / "shots");
  EXPECT_EQ(src.user_dir, fs::path("/la/Qorvale"));

  const auto inst = compute_folders(true, root, std::string("/la"), "/home/u");
  EXPECT_EQ(inst.assets, root / "assets");
  EXPECT_EQ(inst.sounds, root / "assets" / "sounds");
  EXPECT_EQ(inst.generated, fs::path("/la/Qorvale/generated"));
  EXPECT_EQ(inst.saves, fs::path("/la/Qorvale/saves"));
  EXPECT_EQ(inst.screencaps, fs::path("/la/Qorvale/screencaps"));
  EXPECT_EQ(inst.settings_file, fs::path("/la/Qorvale/settings.json"));

  // Without the optional base folder the user folder falls back to the home folder.
  const auto home = compute_folders(true, root, std::nullopt, "/home/u");
  EXPECT_EQ(home.user_dir, fs::path("/home/u/Qorvale"));
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // anything reads it.
  std::ofstream(file) << text;
}

TEST(Config, root_is_found_from_the_marks_never_from_where_the_build_folder_lies) {
  // The process id keeps two runs at the same time apart, and remove_all clears what an earlier
  // run with that id left.
  const fs::path top = fs::temp_directory_path() / ("qorvale_config_root_" + std::to_string(::getpid()));
  fs::remove_all(top);
  const fs::path tree = top / "src";
  write_file(tree / "CMakeLists.txt", "");
  fs::create_directories(tree / "assets");
  // A build folder outside its tree, one inside it, an installed copy (even one inside the
  // tree), a build folder whose tree is gone and a bare copied program.
  write_file(top / "elsewhere" / "build" / std::string(qorvale::SOURCE_MARK), tree.string() + "\n");
  write_file(tree / "build" / "rel" / std::string(qorvale::SOURCE_MARK), tree.string() + "\n");
  write_file(tree / "build" / "inst" / std::string(qorvale::INSTALL_MARK), "installed\n");
  write_file(top / "orphan" / std::string(qorvale::SOURCE_MARK), (top / "gone").string() + "\n");
  write_file(top / "installed" / std::string(qorvale::INSTALL_MARK), "installed\n");
  fs::create_directories(top / "bare");
  // A program with its own install mark is its own root, even inside a source tree, as
  // tree/build/inst shows. The orphan's mark names top/gone, which does not exist, so it is
  // treated like the bare copy: frozen, with its own folder as root.
  struct Case {
    fs::path program_dir;
    bool frozen;
    fs::path root;
  } cases[] = {
      {top / "elsewhere" / "build", false, tree},
      {tree / "build" / "rel", false, tree},
      {tree / "build" / "inst", true, tree / "build" / "inst"},
      {tree / "tools", false, tree},  // a program inside the tree without a build mark
      {top / "installed", true, top / "installed"},
      {top / "orphan", true, top / "orphan"},
      {top / "bare", true, top / "bare"},
  };
  for (const Case& c : cases) {
    const auto place = qorvale::locate_root(c.program_dir);
    EXPECT_EQ(place.frozen, c.frozen) << c.program_dir;
    EXPECT_EQ(place.root, c.root) << c.program_dir;
  }
  fs::remove_all(top);
  // This test program runs from a build folder of its source tree, wherever that lies.
  EXPECT_FALSE(qorvale::FROZEN);
  EXPECT_TRUE(qorvale::is_source_tree(qorvale::ROOT)) << qorvale::ROOT;
  EXPECT_TRUE(fs::exists(qorvale::ASSETS / "fonts" / "DejaVuSans.ttf")) << qorvale::ASSETS;
}

TEST(Config, environment_switches_read_their_variables) {
  // Baking is on by default and "1" switches it off, so "true" and "0" both leave it on. Debug
  // works the other way round: off when unset or empty, on for "yes".
  EXPECT_TRUE(qorvale::blocklight_bake_from(nullptr));
  EXPECT_TRUE(qorvale::blocklight_bake_from("true"));
  EXPECT_TRUE(qorvale::blocklight_bake_from("0"));
  EXPECT_FALSE(qorvale::blocklight_bake_from("1"));
  EXPECT_FALSE(qorvale::debug_from(nullptr));
  EXPECT_FALSE(qorvale::debug_from(""));
  EXPECT_TRUE(qorvale::debug_from("yes"));
}

TEST(Config, panda_path_uses_forward_slashes_and_drive_component) {
  EXPECT_EQ(qorvale::panda_path("/home/u/saves/w"), "/home/u/saves/w");
  // The drive letter is lowered and becomes the first folder, and backslashes turn into slashes:
  // C:\Users gives /c/Users. A path without a drive stays as it is.
  EXPECT_EQ(qorvale::panda_path("C:\\Users\\u\\shot.png"), "/c/Users/u/shot.png");
  EXPECT_EQ(qorvale::panda_path("d:/x"), "/d/x");
}

}  // namespace
