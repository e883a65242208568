#include "game/world/config.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {
namespace fs = std::filesystem;
using qorvale::compute_folders;

TEST(Config, folder_table_for_source_tree_and_installed_build) {
  const fs::path root = "/opt/q";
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

  const auto home = compute_folders(true, root, std::nullopt, "/home/u");
  EXPECT_EQ(home.user_dir, fs::path("/home/u/Qorvale"));
}

TEST(Config, installed_build_is_a_program_outside_its_source_tree) {
  const fs::path tree = fs::temp_directory_path() / "qorvale_config_tree";
  fs::create_directories(tree / "build");
  {
    std::FILE* f = std::fopen((tree / "CMakeLists.txt").c_str(), "w");
    std::fclose(f);
  }
  EXPECT_FALSE(qorvale::is_installed_build(tree / "build" / "qorvale", tree));
  EXPECT_TRUE(qorvale::is_installed_build("/usr/games/qorvale/qorvale", tree));
  EXPECT_TRUE(qorvale::is_installed_build(tree.string() + "x/qorvale", tree));
  fs::remove(tree / "CMakeLists.txt");
  EXPECT_TRUE(qorvale::is_installed_build(tree / "build" / "qorvale", tree));
  fs::remove_all(tree);
  // This test program runs from the build folder of its source tree.
  EXPECT_FALSE(qorvale::FROZEN);
}

TEST(Config, environment_switches_read_their_variables) {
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
  EXPECT_EQ(qorvale::panda_path("C:\\Users\\u\\shot.png"), "/c/Users/u/shot.png");
  EXPECT_EQ(qorvale::panda_path("d:/x"), "/d/x");
}

}  // namespace
