#pragma once
// The photo tour: pictures of an existing world from listed camera poses, taken by the game
// itself started offscreen as a child, one child per group of nearby vantages, each killed
// hard afterwards so it never saves. The world's meta.json, edited to park the player, is put
// back byte for byte. Needs no engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/buildapi/plan.h"

namespace qorvale::phototour {

inline constexpr double BOOT_TIMEOUT = 150.0;    // seconds for the child's API to answer /state
inline constexpr double SETTLE_TIMEOUT = 90.0;   // seconds for streaming to hold still; then shoot anyway
inline constexpr double SHOT_TIMEOUT = 60.0;     // seconds for one picture request
inline constexpr double CLUSTER_RADIUS = 120.0;  // blocks from a cluster's first vantage
// The children's log in the save folder keeps its newest part once it grows past this.
inline constexpr std::uintmax_t CHILD_LOG_MAX_BYTES = 4u << 20;

struct Vantage {
  std::array<double, 3> pos{};
  std::optional<std::array<double, 3>> look_at;
  std::optional<std::array<double, 3>> hpr;
  double hour = 10.5;
  std::string name;
  std::optional<std::array<long long, 2>> size;

  // Where the vantage's chunks must be resident: the x and y of look_at, else of pos.
  std::array<double, 2> anchor() const;
};

// Reads a vantage file. Throws (before anything is written) for an unreadable or malformed
// file, an empty list, a vantage without pos and look_at (or hpr), a value that is not a
// finite number, a size that is not two integers, and a name that could make a path.
std::vector<Vantage> load_vantages(const std::filesystem::path& path);
// "<w>x<h>" or "<w>,<h>" (either case) or a pair of numbers; throws unless two integers.
std::array<long long, 2> parse_size(const PlanJson& size);
// Any UTF-8 text but one that could make the picture's file name a path: no '/', '\\' or ':',
// not "." or "..", and no control character. Blanks are fine.
bool picture_stem_ok(const std::string& text);
inline constexpr std::string_view PICTURE_NAME_RULE =
    "a picture name may hold any text but '/', '\\', ':' and control characters, and is not '.' or '..'";

// Groups of vantage indices, one child each: by hour (two decimals, ascending), then by
// anchor distance from each group's first vantage.
std::vector<std::vector<std::size_t>> _clusters(const std::vector<Vantage>& vantages);
// "<tag>_<name>_h<hour>.png", the hour to one decimal and four characters (h07.2, h10.5).
std::string picture_name(const std::string& tag, const std::string& name, double hour);
// The hour as the child's --hour reads it: 10.5, 12.0, 7.25.
std::string hour_arg(double hour);

// What a test may replace.
struct TourSetup {
  std::filesystem::path program;  // empty: the game beside our own executable
  double boot_timeout = BOOT_TIMEOUT;
};

// The "rejected" result for a world that has no meta.json, or none when it has one: a tour
// photographs an existing world, and the caller asks before it takes the save lock, which
// would make the folder.
std::optional<PlanJson> refuse_unsaved(const std::string& world);

// Runs the tour of `world` (whose save lock the caller holds) and returns its result object.
// `out_dir` relative lies under the program root (the user folder in an installed build);
// `tag` empty means the world name. Throws, before any child starts or meta.json is touched,
// for a bad vantage file, size or tag.
PlanJson run(const std::string& world, const std::filesystem::path& vantages_path,
             const std::string& size = "1280x720", const std::filesystem::path& out_dir = "screenshots",
             const std::string& tag = {}, double settle = 4.0, const TourSetup& setup = {});

}  // namespace qorvale::phototour
