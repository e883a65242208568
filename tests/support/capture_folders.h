#pragma once
// The recorder's folders and encoder setting pointed into a temporary folder of the test's own
// (unique per test and process) and put back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game/world/config.h"
#include "game/world/config_film.h"

namespace testsupport {

class CaptureFolders {
 public:
  CaptureFolders()
      : _captures(qorvale::CAPTURES),
        _generated(qorvale::GENERATED),
        _ffmpeg(qorvale::FFMPEG),
        _fps(qorvale::CAPTURE_FPS.load()) {
    root = std::filesystem::temp_directory_path() /
           ("qor_rec_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    qorvale::CAPTURES = root / "captures";
    qorvale::GENERATED = root / "generated";
  }
  ~CaptureFolders() {
    qorvale::CAPTURES = _captures;
    qorvale::GENERATED = _generated;
    qorvale::FFMPEG = _ffmpeg;
    qorvale::CAPTURE_FPS = _fps;
    std::filesystem::remove_all(root);
  }
  CaptureFolders(const CaptureFolders&) = delete;
  CaptureFolders& operator=(const CaptureFolders&) = delete;

  // An executable shell script in the root.
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    const auto p = root / name;
    std::ofstream(p) << body;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }
  // The names in the captures folder (or a folder under it), sorted.
  std::vector<std::string> captures(const std::string& sub = "") const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(qorvale::CAPTURES / sub, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path root;

 private:
  std::filesystem::path _captures, _generated;
  std::optional<std::string> _ffmpeg;
  int _fps;
};

}  // namespace testsupport
