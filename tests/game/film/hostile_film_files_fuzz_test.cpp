// Deterministic mutation fuzzing of the film readers: shot scripts and the cinematic camera's
// keyframe file. Each mutation is refused or gives paths whose every length, pose, hold and
// settle is finite: the camera never flies toward infinity or waits for ever.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "game/film/camerapath.h"
#include "game/film/cinecam.h"
#include "game/film/shotscript.h"
#include "game/world/config_film.h"
#include "tests/support/fuzz_mutator.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;

// Fixed, so that the same inputs come up in the same order on each run and a failure can be
// repeated. The keyframe test adds 1 for a sequence of its own.
constexpr std::uint32_t FILM_SEED = 20261218;

bool finite(const Pose& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.h) &&
         std::isfinite(p.p);
}

// The path's length and a few of its poses, all finite.
void expect_finite(const CameraPath& path, const std::string& input) {
  // A length of 0 is allowed and puts the four samples below at the same place. ASSERT leaves just
  // this helper, so the caller carries on with its next shot or input after a failure.
  const double length = path.length();
  ASSERT_TRUE(std::isfinite(length) && length >= 0.0) << length << " from " << input;
  for (const double u : {0.0, 0.25, 0.5, 1.0}) ASSERT_TRUE(finite(path.pose(u * length))) << input;
}

// One number of a script replaced by a hostile one, so that mutations reach the bounds behind
// the parser as often as the parser itself.
Bytes with_hostile_number(Bytes text, Mutator& mutate) {
  // Values such as 1e308 are finite when read but overflow to infinity once squared or multiplied
  // by ten, so a check made at parsing alone would miss them.
  static const char* const NUMBERS[] = {"1e308", "-1e308",     "nan", "inf",    "-inf",
                                        "1e9",   "1000000001", "-0",  "3600.5", "1e-300",
                                        "385",   "-1",         "0",   "300.01", "99999999999"};
  std::vector<std::size_t> starts;
  // A number counts when a space comes before it. In "p -10" the minus sign is a start and the 1
  // after it is not, so the sign goes with its digits.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) && i > 0 && text[i - 1] == ' ')
      starts.push_back(i);
  // With no candidates the pick below would be asked for a place between 0 and -1.
  if (starts.empty()) return text;
  const std::size_t at =
      starts[static_cast<std::size_t>(mutate.pick(0, static_cast<int>(starts.size()) - 1))];
  // The word ends at a space, a newline or the end of the text, so "p -10" becomes "p 1e308" with
  // no digits left over.
  const std::size_t end = text.find_first_of(" \n", at);
  return text.replace(at, (end == Bytes::npos ? text.size() : end) - at,
                      NUMBERS[mutate.pick(0, static_cast<int>(std::size(NUMBERS)) - 1)]);
}

TEST(HostileFilmFiles, mutated_shot_scripts_are_refused_or_give_finite_paths_and_waits) {
  const Bytes seed = R"(# a walk round the harbour
title Harbour walk
view 8
shot wide
speed 12
hold 2
settle 0.5
hour 18 to 6
fov 60
key 0 0 140 look 10 10 130
key 20 5 150 h 45 p -10
key 40 10 145 h 90 p -5
shot still_one
hour 7
duration 4
aim 5 5 130
key 0 0 140
shot circle
orbit 10 20 130 radius 30 height 160 arc 270 from 45 cw
)";
  const Script sound = parse_script(seed);
  // The unchanged seed has to parse into its three shots first: keys on a path, a still and an
  // orbit. Mutations of a seed that was itself refused would test little beyond the refusal.
  ASSERT_EQ(sound.shots.size(), 3u);
  for (const Shot& shot : sound.shots) expect_finite(build_path(shot), seed);

  Mutator mutate(FILM_SEED);
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    // Odd rounds damage the text anywhere; even rounds swap two numbers, and the second swap may
    // land on the result of the first.
    const Bytes text = i % 2 ? mutate(seed) : with_hostile_number(with_hostile_number(seed, mutate), mutate);
    refuse_or_accept(
        [&] {
          const Script script = parse_script(text);
          ++parsed;
          for (const Shot& shot : script.shots) {
            // A shot with zero speed would never reach the end of its path, so zero is refused
            // along with NaN and infinity.
            ASSERT_TRUE(std::isfinite(shot.speed) && shot.speed > 0.0) << text;
            ASSERT_TRUE(std::isfinite(shot.settle) && shot.settle <= CINE_MAX_WAIT_S) << text;
            // Hold and duration are optional: a shot without one passes, and the value is read
            // after that test.
            ASSERT_TRUE(!shot.hold || (std::isfinite(*shot.hold) && *shot.hold <= CINE_MAX_WAIT_S)) << text;
            ASSERT_TRUE(!shot.duration ||
                        (std::isfinite(*shot.duration) && *shot.duration <= CINE_MAX_WAIT_S))
                << text;
            try {
              expect_finite(build_path(shot), text);
            } catch (const std::invalid_argument&) {
              // keys that coincide make no path: refused at the shot
            }
          }
        },
        text);
  }
  RecordProperty("scripts_parsed", parsed);
  // If each mutation were refused, the checks in the loop would not run once and the test would
  // still pass without this line.
  EXPECT_GT(parsed, 0);
}

TEST(HostileFilmFiles, mutated_keyframe_files_read_as_no_keys_or_as_finite_paths) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_film_fuzz_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "cineshot.json";
  const Bytes seed = R"({"keys": [{"pos": [1.5, 2.5, 140.25], "h": 330.0, "p": 12.5},
      {"pos": [-4.0, 5.0, 146.0], "h": 5.0, "p": -7.0}, {"pos": [20.0, 30.0, 150.0], "h": 90.0, "p": 0.0}]})";
  util::atomic_write(file, seed);
  ASSERT_EQ(CineCam::load_shot(file).size(), 3u);
  Mutator mutate(FILM_SEED + 1);
  int read = 0;
  for (int i = 0; i < 1500; ++i) {
    // Odd rounds may break the JSON itself. Even rounds change the parsed value and write it out
    // again, so the file stays well formed and the damage gets through to the code that reads
    // keys.
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    util::atomic_write(file, std::string_view(text), false);
    refuse_or_accept(
        [&] {
          const std::vector<Key> keys = CineCam::load_shot(file);
          // No keys is a valid answer to a damaged file, and it is not counted as read.
          if (keys.empty()) return;
          ++read;
          // A single key is tried as a still; two or more go to the spline, which may refuse them
          // by throwing.
          if (keys.size() == 1) return expect_finite(CameraPath(StillPath(keys[0], 3.0)), text);
          try {
            expect_finite(CameraPath(SplinePath(keys)), text);
          } catch (const std::invalid_argument&) {
          }
        },
        text);
  }
  RecordProperty("key_files_read", read);
  EXPECT_GT(read, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qorvale::testing
