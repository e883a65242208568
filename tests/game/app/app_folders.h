#pragma once
// Every folder of the game inside one test folder, with the assets of the source tree.
#include <filesystem>
#include <optional>

#include "game/world/config.h"

namespace qorvale::testing_support {

inline void install_test_folders(const std::filesystem::path& dir) {
  Folders f = compute_folders(false, QORVALE_SOURCE_ROOT, std::nullopt, dir);
  f.user_dir = dir;
  f.saves = dir / "saves";
  f.screenshots = dir / "screenshots";
  f.screencaps = dir / "screencaps";
  f.captures = dir / "captures";
  f.shots = dir / "shots";
  f.settings_file = dir / "settings.json";
  install_folders(f);
}

}  // namespace qorvale::testing_support
