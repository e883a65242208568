#include "game/world/config.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

#ifndef QORVALE_SOURCE_ROOT
#define QORVALE_SOURCE_ROOT ""
#endif

namespace qorvale {
namespace fs = std::filesystem;

namespace {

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

fs::path home_folder() {
  if (const auto home = env("HOME"); home && !home->empty()) return *home;
  if (const auto profile = env("USERPROFILE"); profile && !profile->empty()) return *profile;
  return fs::current_path();
}

bool inside(const fs::path& child, const fs::path& parent) {
  const auto c = child.lexically_normal();
  const auto p = parent.lexically_normal();
  auto ci = c.begin();
  for (auto pi = p.begin(); pi != p.end(); ++pi, ++ci) {
    if (pi->empty()) continue;  // trailing separator
    if (ci == c.end() || *ci != *pi) return false;
  }
  return true;
}

// The kind of build and the root it runs from, worked out once per process.
Folders detect() {
  const fs::path program = running_program();
  const fs::path source_root = QORVALE_SOURCE_ROOT;
  const bool frozen = is_installed_build(program, source_root);
  const fs::path root = frozen ? program.parent_path() : source_root;
  return compute_folders(frozen, root, env("LOCALAPPDATA"), home_folder());
}

}  // namespace

bool FROZEN = false;
fs::path ROOT, ASSETS, USER_DIR, GENERATED, SAVES, SOUNDS, MUSIC, SCREENSHOTS, SCREENCAPS, CAPTURES, SHOTS,
    SETTINGS_FILE;
bool BLOCKLIGHT_BAKE = blocklight_bake_from(std::getenv("QORVALE_LEGACY_BLOCKLIGHT"));
bool DEBUG = debug_from(std::getenv("QORVALE_DEBUG"));

namespace {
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

// An installed build is one whose program does not lie inside the source tree it was built
// from (or whose source tree is gone): its files then sit beside the program.
bool is_installed_build(const fs::path& program, const fs::path& source_root) {
  if (source_root.empty() || program.empty()) return true;
  std::error_code ec;
  if (!fs::exists(source_root / "CMakeLists.txt", ec)) return true;
  return !inside(program, source_root);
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
