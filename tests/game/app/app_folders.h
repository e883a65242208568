#pragma once
// Every folder of the game inside one test folder, with the assets of the source tree.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "game/world/config.h"
#include "game/world/settings.h"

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

// The game's costliest rendering off while it lives, as a saved settings file turns it off: no
// sun shadows (the overlay's row decides over --no-shadows) and no multisampling (a boot-time
// value). On a software rasteriser the sun's 4096 x 4096 shadow map is three quarters of a
// frame and 4x multisampling half of the rest; no check of these tests looks at a shadow or at
// an antialiased edge.
class LeanRendering {
 public:
  LeanRendering() : _settings(SETTINGS), _msaa(MSAA) {
    SETTINGS["shadows"] = false;
    MSAA = 0;
  }
  ~LeanRendering() {
    SETTINGS = _settings;
    MSAA = _msaa;
  }
  LeanRendering(const LeanRendering&) = delete;
  LeanRendering& operator=(const LeanRendering&) = delete;

 private:
  nlohmann::ordered_json _settings;
  long long _msaa;
};

}  // namespace qorvale::testing_support
