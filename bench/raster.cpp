// Rasterizing large plans: a hollow tower with window columns carved by repeats, and a
// dome over it, both rotated so the grid turn and the facing table are in the measurement.
#include "game/buildapi/raster.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace {

// Doubled braces come out of fmt as literal JSON braces, while the single-braced names take the
// arguments. The window repeats work in bays of four cells: with side 100, side / 4 gives 25
// columns, each clearing the second and third cell of its bay, so the last opening is at x = 97
// and 98, inside the wall's 0 to 99.
qorvale::PlanJson big_plan(int side, int height, int rotation) {
  std::string text =
      fmt::format(R"({{
        "name": "bench tower", "palette": {{"wall": "stone_bricks"}},
        "anchor": {{"x": 0, "y": 0, "z": 64, "rotation": {rot}}},
        "ops": [
            {{"op": "hollow", "pos": [0, 0, 0], "size": [{side}, {side}, {height}], "block": "wall"}},
            {{"op": "repeat", "count": {columns}, "step": [4, 0, 0], "body":
                {{"op": "repeat", "count": {floors}, "step": [0, 0, 4], "body":
                    {{"op": "clear", "pos": [1, 0, 1], "size": [2, 1, 2]}}}}}},
            {{"op": "dome", "pos": [0, 0, {height}], "size": [{side}, {side}, {half}], "block": "glass",
              "hollow": true, "thickness": 2}},
            {{"op": "stair_run", "from": [2, 2, 1], "direction": "north", "length": {run},
              "block": "stone_brick_stairs", "core": "stone"}}]}})",
                  fmt::arg("rot", rotation), fmt::arg("side", side), fmt::arg("height", height),
                  fmt::arg("columns", side / 4), fmt::arg("floors", height / 4), fmt::arg("half", side / 2),
                  fmt::arg("run", side - 4));
  return qorvale::PlanJson::parse(text);
}

void BM_RasterizeTower(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  // Built once ahead of the loop, so formatting and parsing the JSON stay out of the timing. The
  // height is 100 for both sides.
  qorvale::PlanJson plan = big_plan(side, 100, 90);
  std::int64_t cells = 0;
  for (auto _ : state) {
    qorvale::Raster r = qorvale::rasterize(plan);
    // Each pass rasterizes the same plan, so the last value serves for the counter.
    cells = r.grid.volume();
    benchmark::DoNotOptimize(r.grid.cells.data());
  }
  state.counters["grid_cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_RasterizeTower)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
