// Time to paint every tile, and to build the whole atlas set in memory (no files written).
#include "game/art/painters.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "game/art/textures.h"
#include "game/world/blocks.h"

namespace {

void BM_PaintAllTiles(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& [name, painter] : qorvale::TILE_PAINTERS()) benchmark::DoNotOptimize(painter());
}
BENCHMARK(BM_PaintAllTiles)->Unit(benchmark::kMillisecond);

void BM_BuildAtlasSet(benchmark::State& state) {
  // An empty asset folder: every block tile comes from a painter or the placeholder.
  const std::filesystem::path assets = std::filesystem::temp_directory_path() / "qorvale_bench_no_assets";
  std::filesystem::create_directories(assets);
  // Silence the placeholder warnings while timing, then give stdout back to the report.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  for (auto _ : state) {
    qorvale::AtlasSet atlas(assets, qorvale::block_defs());
    benchmark::DoNotOptimize(atlas.atlas_img.samples8().data());
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null_fd);
  std::filesystem::remove_all(assets);
}
BENCHMARK(BM_BuildAtlasSet)->Unit(benchmark::kMillisecond);

}  // namespace
