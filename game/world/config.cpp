/*
 * Works out where the game reads and writes its files and publishes the result, with the
 * environment switches, in namespace-scope variables. The root and kind of build are found on
 * disk, turned into paths by pure path arithmetic, then copied into the globals. This happens once
 * during static initialisation and again on each load_config call, so later changes to the
 * environment are picked up there. The globals have no lock, so nothing may read them from another
 * thread while load_config runs.
 */
#include "game/world/config.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace qorvale {
namespace fs = std::filesystem;

namespace {

// The link exists on Linux; where it cannot be read the result is empty and detect starts from the
// current folder instead.
fs::path running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : exe;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An empty variable counts as unset, so HOME="" falls through to USERPROFILE and then to the
// current folder.
fs::path home_folder() {
  if (const auto home = env("HOME"); home && !home->empty()) return *home;
  if (const auto profile = env("USERPROFILE"); profile && !profile->empty()) return *profile;
  return fs::current_path();
}

// The first line of a small text file, trimmed; empty when it cannot be read.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // The \r matters for a file with CRLF line ends, since getline removes only the \n. A line of
  // blanks gives an empty string, like a missing file.
  const auto a = line.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return line.substr(a, line.find_last_not_of(" \t\r") - a + 1);
}

// The kind of build and the root it runs from, worked out once per process.
Folders detect() {
  const fs::path program = running_program();
  const RootPlace place = locate_root(program.empty() ? fs::current_path() : program.parent_path());
  return compute_folders(place.frozen, place.root, env("LOCALAPPDATA"), home_folder());
}

}  // namespace

bool FROZEN = false;
fs::path ROOT, ASSETS, USER_DIR, GENERATED, SAVES, SOUNDS, MUSIC, SCREENSHOTS, SCREENCAPS, CAPTURES, SHOTS,
    SETTINGS_FILE;
bool BLOCKLIGHT_BAKE = blocklight_bake_from(std::getenv("QORVALE_LEGACY_BLOCKLIGHT"));
bool DEBUG = debug_from(std::getenv("QORVALE_DEBUG"));

namespace {
// Must stay below the paths it fills: initialisers in one source file run from top to bottom, and
// higher up it would assign to paths not yet constructed.
const bool folders_ready = (install_folders(detect()), true);
}

Folders compute_folders(bool frozen, const fs::path& root, const std::optional<std::string>& local_app_data,
                        const fs::path& home) {
  Folders f;
  f.frozen = frozen;
  f.root = root;
  f.assets = root / "assets";
  const fs::path base = local_app_data ? fs::path(*local_app_data) : home;
  f.user_dir = base / "Qorvale";
  f.sounds = f.assets / "sounds";
  f.music = f.assets / "music";
  // With home /home/u and no LOCALAPPDATA, installed saves go to /home/u/Qorvale/saves; for a
  // source tree at /src they go to /src/saves, and generated files to /src/assets/generated.
  const fs::path& place = frozen ? f.user_dir : root;
  f.generated = frozen ? f.user_dir / "generated" : f.assets / "generated";
  f.saves = place / "saves";
  f.screenshots = place / "screenshots";
  f.screencaps = place / "screencaps";
  f.captures = place / "captures";
  f.shots = place / "shots";
  f.settings_file = place / "settings.json";
  return f;
}

bool is_source_tree(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "CMakeLists.txt", ec) && fs::is_directory(folder / "assets", ec);
}

RootPlace locate_root(const fs::path& program_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(program_dir, ec).lexically_normal();
  if (ec) dir = program_dir;
  // /opt/game/ has an empty file name and becomes /opt/game. The bare root has one too, but no
  // relative part, so it is kept.
  if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();  // trailing separator
  // Tested before the climb, so an installed copy lying inside a source tree still counts as
  // installed.
  if (fs::exists(dir / INSTALL_MARK, ec)) return {true, dir};
  for (fs::path d = dir;; d = d.parent_path()) {
    if (fs::exists(d / SOURCE_MARK, ec)) {
      // A mark that is empty or names a folder that is no source tree is passed over, and the
      // climb goes on.
      const fs::path tree = first_line(d / SOURCE_MARK);
      if (!tree.empty() && is_source_tree(tree)) return {false, tree};
    }
    if (is_source_tree(d)) return {false, d};
    // The parent of the filesystem root is itself, so without this test the climb would not end.
    if (d == d.parent_path() || d.empty()) break;
  }
  return {true, dir};
}

void install_folders(const Folders& f) {
  FROZEN = f.frozen;
  ROOT = f.root;
  ASSETS = f.assets;
  USER_DIR = f.user_dir;
  GENERATED = f.generated;
  SAVES = f.saves;
  SOUNDS = f.sounds;
  MUSIC = f.music;
  SCREENSHOTS = f.screenshots;
  SCREENCAPS = f.screencaps;
  CAPTURES = f.captures;
  SHOTS = f.shots;
  SETTINGS_FILE = f.settings_file;
}

bool load_config() {
  (void)folders_ready;
  install_folders(detect());
  BLOCKLIGHT_BAKE = blocklight_bake_from(std::getenv("QORVALE_LEGACY_BLOCKLIGHT"));
  DEBUG = debug_from(std::getenv("QORVALE_DEBUG"));
  if (!FROZEN) return true;
  std::error_code ec;
  // A folder that already exists is no error, so later starts succeed too.
  fs::create_directories(USER_DIR, ec);
  return !ec;
}

fs::path save_dir(std::string_view world) { return SAVES / fs::path(std::string(world)); }

bool blocklight_bake_from(const char* legacy_blocklight) {
  return !(legacy_blocklight != nullptr && std::string_view(legacy_blocklight) == "1");
}

bool debug_from(const char* debug) { return debug != nullptr && debug[0] != '\0'; }

std::string panda_path(const fs::path& path) {
  std::string text = path.string();
  // The casts are needed because isalpha and tolower are undefined for negative char values.
  // C:\Games\a becomes /c/Games/a, and C:a becomes /c/a.
  const bool drive = text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
  if (!drive) return path.generic_string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string rest = text.substr(2);
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  return std::string("/") + letter + rest;
}

}  // namespace qorvale
