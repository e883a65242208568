// A survey of a 256 x 256 area through the whole offline command (open the world, take the
// survey, print the JSON), on a new world (all prediction) and on one whose chunks are
// stored (every chunk file read).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "bench/temp_saves.h"
#include "game/buildapi/cli.h"
#include "game/world/world.h"

namespace {

namespace fs = std::filesystem;

void survey_run(benchmark::State& state, const char* world) {
  const char* argv[] = {"qorvale-buildapi", "--world",          world, "--seed", "11", "survey",
                        "--rect",           "-128,-128,256,256"};
  for (auto _ : state) {
    std::ostringstream out, err;
    if (qorvale::run_buildapi(8, argv, out, err) != 0) state.SkipWithError("survey failed");
    benchmark::DoNotOptimize(out.str().size());
  }
}

void BM_SurveyNewWorld(benchmark::State& state) {
  TempSaves saves("sitetools");
  survey_run(state, "fresh");
}

void BM_SurveyStoredChunks(benchmark::State& state) {
  TempSaves saves("sitetools");
  {
    qorvale::World world("stored", 11);
    for (int cx = -8; cx < 8; ++cx)
      for (int cy = -8; cy < 8; ++cy)
        world.edit_chunk(cx, cy, [](qorvale::ChunkCells&) {});  // generated, then marked for saving
    world.save();
  }
  survey_run(state, "stored");
}

}  // namespace

BENCHMARK(BM_SurveyNewWorld)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SurveyStoredChunks)->Unit(benchmark::kMillisecond)->Iterations(3);
