// The minimap over the committed "melbourne" map: one canvas bake of the most detailed level
// around its centre from the tile files, with a cold tile cache and with a warm one, on the
// calling thread alone; the upload of a landed canvas on the main thread (the texture's new
// image and the frame that sends it, next to a frame without one); and the widget's `update`
// with 100 door symbols on the card. The upload's cost is its frame less the next plain one,
// in wall time and in the main thread's own CPU time. Goals: cold bake 150 ms, warm bake 30 ms,
// upload 1 ms, update 20 µs.

#include "game/ui/minimap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "bench/offscreen_pipeline.h"
#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "game/world/config.h"
#include "game/world/world.h"

namespace {

using namespace qorvale;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

const std::filesystem::path& melbourne() {
  static const std::filesystem::path dir = ASSETS / "maps" / "melbourne";
  return dir;
}

// The detailed level's centre pixel.
std::array<int, 2> centre_of(const MapManifest& m) {
  const MapLevel& l = m.levels[0];
  return {l.cols * m.tile_px / 2, l.rows * m.tile_px / 2};
}

void BM_MinimapBake(benchmark::State& state) {
  const auto map = read_map_folder(melbourne());
  if (!map) {
    state.SkipWithError("no committed map");
    return;
  }
  const auto [cx, cy] = centre_of(*map);
  const bool warm = state.range(0) == 1;
  TileCache kept(*map);
  bake(*map, kept, 0, cx, cy);
  std::vector<double> ms;
  for (auto _ : state) {
    TileCache fresh(*map);
    TileCache& cache = warm ? kept : fresh;
    const auto t = Clock::now();
    benchmark::DoNotOptimize(bake(*map, cache, 0, cx, cy));
    ms.push_back(ms_since(t));
  }
  report_percentiles(state, ms, warm ? "warm_" : "cold_", "_ms");
}

void BM_MinimapUpload(benchmark::State& state) {
  const auto map = read_map_folder(melbourne());
  if (!map) {
    state.SkipWithError("no committed map");
    return;
  }
  OffscreenPipeline gl(640, 360);
  auto tex = engine::Texture::make_2d("minimap", MINIMAP_CANVAS_PX, MINIMAP_CANVAS_PX,
                                      engine::Texture::Format::rgba8);
  tex->set_wrap(engine::Texture::Wrap::clamp);
  engine::CardMaker cm("card");
  cm.set_frame(-0.5f, 0.5f, -0.5f, 0.5f);
  engine::NodePath card = cm.generate();
  card.reparent_to(gl.scene.aspect2d);
  card.set_texture(tex);
  TileCache cache(*map);
  const auto [cx, cy] = centre_of(*map);
  const BakeResult canvas = bake(*map, cache, 0, cx, cy);
  gl.out.render_frame();
  std::vector<double> upload, plain, upload_cpu, plain_cpu, extra, extra_cpu;
  for (auto _ : state) {
    std::vector<std::uint8_t> image = canvas.image;  // the landed bake hands its image over
    auto t = Clock::now();
    double c = thread_cpu_us();
    tex->set_ram_image(std::move(image));
    gl.out.render_frame();
    upload_cpu.push_back((thread_cpu_us() - c) / 1000.0);
    upload.push_back(ms_since(t));
    t = Clock::now();
    c = thread_cpu_us();
    gl.out.render_frame();
    plain_cpu.push_back((thread_cpu_us() - c) / 1000.0);
    plain.push_back(ms_since(t));
    extra.push_back(upload.back() - plain.back());
    extra_cpu.push_back(upload_cpu.back() - plain_cpu.back());
  }
  report_percentiles(state, upload, "upload_frame_", "_ms");
  report_percentiles(state, plain, "plain_frame_", "_ms");
  report_percentiles(state, upload_cpu, "upload_frame_cpu_", "_ms");
  report_percentiles(state, plain_cpu, "plain_frame_cpu_", "_ms");
  // What the upload adds to its frame, pair by pair.
  report_percentiles(state, extra, "upload_cost_", "_ms");
  report_percentiles(state, extra_cpu, "upload_cost_cpu_", "_ms");
}

void BM_MinimapUpdate(benchmark::State& state) {
  TempSaves saves("minimap");
  World world("melbourne", 1234);
  // A hundred doors around the player, in chunks that are not resident: drawn unchecked.
  MetaJson doors = MetaJson::array();
  for (int i = 0; i < 100; ++i) doors.push_back({{"cell", {(i % 10) * 10 - 50, (i / 10) * 10 - 50, 70}}});
  const auto map = read_map_folder(melbourne());
  if (!map) {
    state.SkipWithError("no committed map");
    return;
  }
  const MapLevel& l = map->levels[0];
  const glm::dvec3 at{l.coverage[0] + l.coverage[2] / 2.0, l.coverage[1] + l.coverage[3] / 2.0, 100.0};
  for (auto& cell : doors) {
    cell["cell"][0] = cell["cell"][0].get<int>() + int(at.x);
    cell["cell"][1] = cell["cell"][1].get<int>() + int(at.y);
  }
  world.set_meta("door_markers", doors);
  engine::NodePath anchor("a2dBottomLeft");
  MinimapPeers p;
  p.anchor = anchor;
  p.map_folder = melbourne();
  p.player_pos = [&] { return at; };
  p.player_heading = [] { return 30.0; };
  Minimap minimap(std::move(p), world);
  const auto until = Clock::now() + std::chrono::seconds(30);
  minimap.update(0.0);
  while (!minimap.canvas && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    minimap.update(0.0);
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto t = Clock::now();
    minimap.update(1.0 / 60.0);
    us.push_back(ms_since(t) * 1000.0);
  }
  std::size_t shown = 0;
  for (const auto& node : minimap.layers[0].pool) shown += !node.is_hidden();
  state.counters["symbols_shown"] = double(shown);
  report_percentiles(state, us, "update_", "_us");
  minimap.destroy();
}

}  // namespace

BENCHMARK(BM_MinimapBake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_MinimapUpload)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_MinimapUpdate)->Unit(benchmark::kMicrosecond)->Iterations(3000);
