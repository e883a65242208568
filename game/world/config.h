#pragma once

// Every tunable of the game as a named constant, the folders it reads and writes, the
// boot-time display settings and the environment switches. Distances are in blocks (one
// block is one metre), times in seconds, angles in degrees, rates per second.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qorvale {

inline constexpr std::string_view VERSION = "0.1.0";

// Folders and files. `FROZEN` is true in an installed build (see `locate_root`). These are
// set once by `load_config` (and at static initialisation for programs that never call it)
// before any thread starts, and read-only afterwards.
extern bool FROZEN;
extern std::filesystem::path ROOT;
extern std::filesystem::path ASSETS;
extern std::filesystem::path USER_DIR;
extern std::filesystem::path GENERATED;
extern std::filesystem::path SAVES;
extern std::filesystem::path SOUNDS;
extern std::filesystem::path MUSIC;
extern std::filesystem::path SCREENSHOTS;
extern std::filesystem::path SCREENCAPS;
extern std::filesystem::path CAPTURES;
extern std::filesystem::path SHOTS;
extern std::filesystem::path SETTINGS_FILE;

struct Folders {
  bool frozen = false;
  std::filesystem::path root, assets, user_dir, generated, saves, sounds, music, screenshots, screencaps,
      captures, shots, settings_file;
};
// The folder table for one kind of build. `local_app_data` is the LOCALAPPDATA value (absent
// when unset); `home` stands in for it.
Folders compute_folders(bool frozen, const std::filesystem::path& root,
                        const std::optional<std::string>& local_app_data, const std::filesystem::path& home);
// The file the install step lays beside the installed programs; its presence is what makes
// an installed copy.
inline constexpr std::string_view INSTALL_MARK = "qorvale-installed.txt";
// The file a build folder holds naming, on its first line, the source tree it builds.
inline constexpr std::string_view SOURCE_MARK = "qorvale-source-root.txt";
// Whether a program runs as an installed copy and the root its files are found under.
struct RootPlace {
  bool frozen = false;
  std::filesystem::path root;
};
// Where the program in `program_dir` finds its files. An installed copy (the install mark
// beside the program) roots at its own folder; a build folder (the source mark in that folder
// or one above it) roots at the source tree it names, wherever the build folder lies; a
// program inside a source tree roots there. Anything else roots at its own folder as an
// installed copy, so it writes into the user folder rather than beside itself.
RootPlace locate_root(const std::filesystem::path& program_dir);
// True for the top folder of a source tree: it holds the top CMakeLists.txt and assets/.
bool is_source_tree(const std::filesystem::path& folder);
// Recognises the kind of build, fills the folder constants from the environment and, in an
// installed build, creates the user folder. Returns false when that folder cannot be made.
bool load_config();
void install_folders(const Folders& folders);
// The save folder of a world.
std::filesystem::path save_dir(std::string_view world);

// Boot-time values, replaced from the settings file before the engine configuration is written.
inline long long MSAA = 4;
inline bool VSYNC = true;
// The environment switches, read by `load_config` (and at static initialisation).
extern bool BLOCKLIGHT_BAKE;  // false exactly when QORVALE_LEGACY_BLOCKLIGHT is "1"
extern bool DEBUG;            // QORVALE_DEBUG set to a non-empty value
bool blocklight_bake_from(const char* legacy_blocklight);
bool debug_from(const char* debug);

// The engine's portable file-name form: forward slashes, a drive letter as "/c/...".
std::string panda_path(const std::filesystem::path& path);

// World and streaming.
inline constexpr int CHUNK = 16;
inline constexpr int WORLD_H = 384;
// World x and y of every box, rectangle, cell and saved position stay within this range, well
// inside the world's int cell coordinates, so no sum or product of them can overflow.
inline constexpr std::int64_t WORLD_XY_LIMIT = 1'000'000'000;
// Saved day counts from this on are damage, not play.
inline constexpr std::int64_t MAX_SAVED_DAY = 1'000'000'000;
inline constexpr int SEA_LEVEL = 128;
inline std::atomic<int> VIEW_DISTANCE{10};
inline constexpr int VIEW_DISTANCE_MIN = 4;
inline constexpr int VIEW_DISTANCE_MAX = 16;
inline constexpr int UNLOAD_MARGIN = 2;
inline constexpr int GEN_WORKERS = 2;
inline constexpr int JOBS_PER_FRAME = 24;
inline std::atomic<int> ATTACH_PER_FRAME{6};

}  // namespace qorvale
