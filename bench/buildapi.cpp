// Dry run, apply and undo of a 1,000,000-cell plan (a hollow 100-cube with ten floors) on a
// generated world. "Cold" opens the world afresh so no chunk is resident; "warm" reuses it.
// Reports the wall time and the process's CPU time (the workers' included) of each call.
#include "game/buildapi/buildapi.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "game/world/world.h"
#include "util/alloc.h"

namespace {

namespace fs = std::filesystem;
using qorvale::PlanJson;

// The Build API programs' own allocator settings, so the figures are theirs.
const bool allocator_tuned = (util::tune_allocator(), true);

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const PlanJson& building() {
  static const PlanJson plan = PlanJson::parse(R"({"name": "bench block", "anchor": [0, 0, 150], "ops": [
        {"op": "hollow", "pos": [0, 0, 0], "size": [100, 100, 100], "block": "bricks"},
        {"op": "repeat", "count": 10, "step": [0, 0, 10],
         "body": {"op": "fill", "pos": [1, 1, 9], "size": [98, 98, 1], "block": "oak_planks"}}]})");
  return plan;
}

// 0: dry run, 1: apply (with snapshots and save), 2: undo. range(1): 1 for a cold world.
void BM_Build(benchmark::State& state) {
  TempSaves saves("buildapi");
  const int step = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  auto world = std::make_unique<qorvale::World>("bench", 4242);
  auto api = std::make_unique<qorvale::BuildAPI>(*world);
  if (!cold) api->dry_run(building());
  std::vector<double> ms, cpu_ms;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) {
      api.reset();
      world.reset();
      world = std::make_unique<qorvale::World>("bench", 4242);
      api = std::make_unique<qorvale::BuildAPI>(*world);
    }
    std::string job;
    if (step == 2) job = api->apply(building())["job"].get<std::string>();
    if (cold && step == 2) {
      api.reset();
      world.reset();
      world = std::make_unique<qorvale::World>("bench", 4242);
      api = std::make_unique<qorvale::BuildAPI>(*world);
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_ms();
    PlanJson result = step == 0   ? api->dry_run(building())
                      : step == 1 ? api->apply(building())
                                  : api->undo(job);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu_ms.push_back(process_cpu_ms() - cpu0);
    benchmark::DoNotOptimize(result);
    if (step == 1) {
      state.PauseTiming();
      api->undo(result["job"].get<std::string>());
      state.ResumeTiming();
    }
  }
  report_percentiles(state, ms, "", "_ms");
  report_percentiles(state, cpu_ms, "cpu_", "_ms");
}
BENCHMARK(BM_Build)
    ->ArgNames({"step", "cold"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
