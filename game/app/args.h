#pragma once

#include <optional>
#include <string>

namespace qorvale {

// The parsed command line of the game: one process-wide record, read by the application
// object and the selftest. A world switch reuses it.
struct Args {
  std::optional<std::string> world;
  std::optional<long long> seed;
  bool new_world = false;  // --new
  std::optional<std::string> archetype;
  std::optional<double> hour;
  std::optional<int> view_distance;  // 0 on the command line counts as absent
  std::string win_size = "1600x900";
  bool fullscreen = false;
  bool no_shadows = false;
  bool no_music = false;
  bool no_vsync = false;
  bool ssao = false;
  bool selftest = false;
  bool offscreen = false;
  int selftest_frames = 45;
  std::optional<int> api_port;
};

inline Args ARGS;

// An hour of the day, as `--hour` and the selftest's hours take it: from 0 to 24.
inline bool is_hour_of_day(double hour) { return hour >= 0.0 && hour <= 24.0; }

}  // namespace qorvale
