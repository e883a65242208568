#pragma once
// The real game as a newcomer runs it, for the start-up tests: an installed copy laid out by
// the build's own install step, or a stand-in source tree whose build folder holds a copy of
// the program. Both live in the test's own temporary folder, so nothing is written into the
// project's source tree.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/world/config.h"
#include "util/fs.h"
#include "util/image.h"

namespace gamecopy {
namespace fs = std::filesystem;

// An empty folder unique to the test name and this process.
inline fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Single-quoted for the shell.
inline std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line; its exit status, or -1 when it did not exit.
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lays an installed copy into `prefix` with the build's install step; returns the game program
// (empty when the step failed).
inline fs::path install_copy(const fs::path& prefix) {
  const std::string command = std::string("'") + QORVALE_CMAKE_COMMAND + "' --install '" + QORVALE_BUILD_DIR +
                              "' --prefix " + quoted(prefix) + " >/dev/null 2>&1";
  if (run(command) != 0) return {};
  return prefix / "qorvale";
}

// A source tree of its own under `top`/src (the top CMakeLists.txt, the shipped asset folders
// and the render package's data linked from the real tree, its own generated folder) and a
// build folder `top`/build outside it with a copy of the program; returns the program.
inline fs::path source_copy(const fs::path& top) {
  const fs::path real = QORVALE_SOURCE_ROOT;
  const fs::path src = top / "src";
  fs::create_directories(src / "assets");
  fs::create_directories(src / "render");
  fs::copy_file(real / "CMakeLists.txt", src / "CMakeLists.txt");
  for (const auto& entry : fs::directory_iterator(real / "assets"))
    if (entry.path().filename() != "generated")
      fs::create_directory_symlink(entry.path(), src / "assets" / entry.path().filename());
  for (const char* name : {"shaders", "textures"})
    fs::create_directory_symlink(real / "render" / name, src / "render" / name);
  const fs::path build = top / "build";
  fs::create_directories(build);
  fs::copy_file(QORVALE_GAME_PROGRAM, build / "qorvale");
  std::ofstream(build / std::string(qorvale::SOURCE_MARK)) << src.string() << "\n";
  return build / "qorvale";
}

inline std::string read_or_empty(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec) ? util::read_text(file) : std::string();
}

// Pixels of the box [x0, x1) x [y0, y1) (row 0 at the top) that are light grey to white, as
// the HUD's texts and crosshair are over the night sky and the dark ground are not.
inline int whitish_pixels(const util::Image& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x) {
      const int r = img.at(x, y, 0), g = img.at(x, y, std::min(1, img.channels() - 1)),
                b = img.at(x, y, std::min(2, img.channels() - 1));
      if (std::min({r, g, b}) >= 120 && std::max({r, g, b}) - std::min({r, g, b}) <= 35) ++n;
    }
  return n;
}

}  // namespace gamecopy
