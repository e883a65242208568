// The weather's per-frame work and its one slow start-up step: the precipitation update with
// the full pool of 320 rain drops (the GPU upload is the back end's, at draw time, and not
// counted), the weather update without a biome sample and with the effect hidden, and the
// synthesis of the longest thunder file (first start only). Goals: 50 µs, 5 µs, 200 ms.

#include "game/env/weather.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "game/env/precip.h"

namespace {

using namespace qorvale;

void report(benchmark::State& state, const char* name, std::vector<double> us) {
  report_percentiles(state, us, std::string(name) + "_", "_us");
}

void BM_PrecipUpdate(benchmark::State& state) {
  engine::NodePath scene("render");
  TerrainRng rng(3);
  PrecipPeers peers;
  peers.scene_root = scene;
  int top = 60;
  peers.highest_solid = [&top](int, int) { return std::optional<int>(top); };
  PrecipFX fx(std::move(peers), rng);
  const glm::vec3 cam(12.0f, 30.0f, 80.0f);
  for (int i = 0; i < 40; ++i) fx.update(1.0 / 60.0, 1.0, false, cam, 30.0);
  std::vector<double> us;
  double heading = 30.0;
  for (auto _ : state) {
    heading += 0.5;
    const double t0 = thread_cpu_us();
    fx.update(1.0 / 60.0, 1.0, false, cam, heading);
    us.push_back(thread_cpu_us() - t0);
  }
  state.counters["active"] = fx.active_count();
  report(state, "update", us);
}

void BM_WeatherUpdate(benchmark::State& state) {
  engine::NodePath scene("render");
  WeatherPeers peers;
  peers.world_seed = 1234;
  peers.env_override = "clear";
  double hours = 8.0;
  peers.game_hours = [&hours] { return hours; };
  peers.precip.scene_root = scene;
  peers.seed = 1;
  Weather weather(std::move(peers));
  std::vector<double> us;
  for (auto _ : state) {
    hours += 0.001;
    weather.biome_timer = 10.0;  // no biome sample in the timed frames
    const double t0 = thread_cpu_us();
    weather.update(1.0 / 60.0);
    us.push_back(thread_cpu_us() - t0);
  }
  report(state, "update", us);
}

void BM_SynthThunderLongest(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    benchmark::DoNotOptimize(thunder_samples(1236, 4.4));
    ms.push_back((thread_cpu_us() - t0) / 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["synth_median_ms"] = ms[ms.size() / 2];
  state.counters["synth_p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
}

}  // namespace

BENCHMARK(BM_PrecipUpdate)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_WeatherUpdate)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_SynthThunderLongest)->Unit(benchmark::kMillisecond)->Iterations(9);
