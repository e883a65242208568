// Road traffic on the shipped "melbourne" district, drawing excluded (the nodes hang under a
// root no camera sees). Reported: the milliseconds of one manager update with 40 cars (goal
// under 0.3 ms), and the microseconds of one spawn series, up to six attempts that end with at
// most one car (goal under 50 us); medians and p90.

#include "game/living/traffic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/percentiles.h"

namespace {

using namespace qorvale;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, const std::string& name, std::vector<double> v) {
  report_percentiles(state, v, std::string(name) + "_", "");
}

TrafficPeers peers() {
  TrafficPeers p;
  p.world_name = "melbourne";
  p.root = QORVALE_SOURCE_ROOT;
  p.report_dir = "/nonexistent";  // never flushed: the manager is not cleaned up here
  p.sky_light = [](int, int, int) { return 1.0; };
  p.block_at = [](int, int, int) { return 0; };
  return p;
}

// The district's centre: the anchor.
glm::dvec3 centre(const TrafficManager& m) { return {m.anchor[0], m.anchor[1], m.anchor[2] + 1.0}; }

void BM_TrafficUpdate40(benchmark::State& state) {
  TrafficManager m(peers());
  if (m.inert()) {
    state.SkipWithError("no district asset");
    return;
  }
  m.set_budget(40);
  for (int k = 0; k < 4000 && m.cars.size() < 40; ++k) m.update(0.25, centre(m));
  std::vector<double> ms;
  std::size_t cars = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    m.update(1.0 / 60.0, centre(m));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cars += m.cars.size();
  }
  report(state, "update_ms", ms);
  state.counters["cars"] = double(cars) / double(std::max<std::size_t>(1, ms.size()));
}
BENCHMARK(BM_TrafficUpdate40)->Iterations(3000)->Unit(benchmark::kMillisecond);

void BM_TrafficSpawnSeries(benchmark::State& state) {
  TrafficManager m(peers());
  if (m.inert()) {
    state.SkipWithError("no district asset");
    return;
  }
  // Templates are built once, on first use: not part of a series.
  for (const auto& f : m.day_fleet) m._template(f.name);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    m._spawn_one(centre(m).x, centre(m).y);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    for (auto& c : m.cars) m._drop_car(*c);
    m.cars.clear();
    state.ResumeTiming();
  }
  report(state, "series_us", us);
}
BENCHMARK(BM_TrafficSpawnSeries)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
