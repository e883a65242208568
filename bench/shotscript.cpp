// Shot scripts and camera paths: parsing a 200-shot script (moves, stills and orbits), building
// a 20-key spline, and one pose lookup on it (the cinematic camera asks once a frame).
// Goals: parse 2 ms, spline 1 ms, pose 1 µs.
#include "game/film/shotscript.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "game/film/camerapath.h"
#include "util/alloc.h"

namespace {

// As in the game, which tunes the allocator at start.
const bool allocator_tuned = (util::tune_allocator(), true);

using namespace qorvale;
using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void report(benchmark::State& state, std::vector<double> us, double scale, const char* unit) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters[std::string("median_") + unit] = us[us.size() / 2] * scale;
  state.counters[std::string("p90_") + unit] = us[std::min(us.size() - 1, us.size() * 9 / 10)] * scale;
}

std::string film_script(int shots) {
  std::string text = "title Bench film\nview 16\n";
  for (int i = 0; i < shots; ++i) {
    text += fmt::format("\nshot s{:03}  # shot {}\n", i, i);
    switch (i % 3) {
      case 0:
        text += fmt::format("hour 18 to 6\nspeed 12\nhold 1.5\nfov 70\naim {} 40 130\n", i * 3);
        for (int k = 0; k < 4; ++k) text += fmt::format("key {} {} 140\n", i * 3 + k * 20, k * 15);
        text += fmt::format("key {} 0 150 look {} 40 130\nkey 9 9 160 h 45.5 p -12.25\n", i, i + 5);
        break;
      case 1:
        text += fmt::format("duration 6\nhour 7.5\nkey {} -20 145 h 180 p -5\n", i);
        break;
      default:
        text += fmt::format("settle 2\norbit {} 40 130 radius 25 height 160 arc 270 from 45 cw\n", i * 2);
    }
  }
  return text;
}

std::vector<Key> winding_keys(int count) {
  std::vector<Key> keys;
  for (int i = 0; i < count; ++i)
    keys.push_back(
        Key{{i * 12.0, 30.0 * std::sin(i * 0.7), 130.0 + 5.0 * std::cos(i * 0.3)}, i * 25.0, -10.0});
  return keys;
}

void BM_parse_200_shots(benchmark::State& state) {
  const std::string text = film_script(200);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Script s = parse_script(text);
    us.push_back(since_us(t0));
    benchmark::DoNotOptimize(s.shots.data());
  }
  report(state, us, 1e-3, "ms");
}
BENCHMARK(BM_parse_200_shots)->Unit(benchmark::kMillisecond);

void BM_build_spline_20_keys(benchmark::State& state) {
  const std::vector<Key> keys = winding_keys(20);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    SplinePath path(keys);
    us.push_back(since_us(t0));
    benchmark::DoNotOptimize(path.length());
  }
  report(state, us, 1e-3, "ms");
}
BENCHMARK(BM_build_spline_20_keys)->Unit(benchmark::kMicrosecond);

// One lookup is too short for the clock, so each sample times a frame-like sweep of 1000
// lookups along the path and reports the time per lookup.
void BM_pose_lookup(benchmark::State& state) {
  const CameraPath path{SplinePath(winding_keys(20))};
  constexpr int BATCH = 1000;
  const double step = path.length() / BATCH;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    double sum = 0.0;
    for (int i = 0; i < BATCH; ++i) sum += path.pose(std::fmod(i * 7.31 * step, path.length())).h;
    us.push_back(since_us(t0) / BATCH);
    benchmark::DoNotOptimize(sum);
  }
  report(state, us, 1.0, "us");
}
BENCHMARK(BM_pose_lookup)->Unit(benchmark::kMicrosecond);

}  // namespace
