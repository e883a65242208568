// The sea over a generated coast (seed 1234 around the sea off the spawn at (170, 90), the
// chunks of view distance 10 resident). The bakes run on the calling thread alone: a cold bake
// (the generator's floors and every chunk), a re-bake at the same centre after an edit (the
// kept floors, the chunks laid over them again), and the main thread's part of one bake
// (taking the arrays when it starts, uploading when it lands). Then the frame at 640 x 360,
// streamed and lit as at noon, with the sea shown and hidden in turn. Goals: cold 400 ms,
// re-bake 100 ms, main thread 2 ms.

#include "game/env/seafloor.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/app/app.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/lens.h"
#include "game/art/textures.h"
#include "game/env/daynight.h"
#include "game/env/ocean.h"
#include "game/env/watershader.h"
#include "game/stream/chunkman.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "render/pipeline.h"
#include "render/water.h"
#include "util/alloc.h"

namespace {

const bool allocator_tuned = (util::tune_allocator(), true);

using namespace qorvale;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void report(benchmark::State& state, const char* name, std::vector<double> ms) {
  report_percentiles(state, ms, std::string(name) + "_", "_ms");
}

constexpr double SEA_X = 170.0, SEA_Y = 90.0;

struct Coast {
  TempSaves saves{"seafloor"};
  World world{"coast", 1234};
  double cx = std::round(SEA_X / SEAFLOOR_CELL) * SEAFLOOR_CELL;
  double cy = std::round(SEA_Y / SEAFLOOR_CELL) * SEAFLOOR_CELL;

  Coast() {
    const ChunkKey centre = chunk_of_pos(SEA_X, SEA_Y);
    for (const auto& off : ring_offsets(10)) world.obtain_blocks(centre.cx + off[0], centre.cy + off[1]);
  }
  // The resident arrays of the window, as a bake is handed them.
  std::vector<SeafloorChunk> chunks() const {
    std::vector<SeafloorChunk> out;
    const int k0 = int(std::floor(seafloor_sample(cx, 0) / CHUNK)),
              k1 = int(std::floor(seafloor_sample(cx, SEAFLOOR_RES - 1) / CHUNK));
    const int j0 = int(std::floor(seafloor_sample(cy, 0) / CHUNK)),
              j1 = int(std::floor(seafloor_sample(cy, SEAFLOOR_RES - 1) / CHUNK));
    for (int kx = k0; kx <= k1; ++kx)
      for (int ky = j0; ky <= j1; ++ky)
        if (ChunkArray a = world.get_blocks(kx, ky)) out.push_back({{kx, ky}, std::move(a)});
    return out;
  }
};

Coast& coast() {
  static Coast c;
  return c;
}

void BM_SeafloorColdBake(benchmark::State& state) {
  Coast& c = coast();
  const auto chunks = c.chunks();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bake_seafloor(c.world.gen(), c.cx, c.cy, chunks));
    ms.push_back(ms_since(t0));
  }
  state.counters["chunks"] = double(chunks.size());
  report(state, "cold", ms);
}

void BM_SeafloorRebakeAfterEdit(benchmark::State& state) {
  Coast& c = coast();
  SeafloorBase base;
  bake_seafloor(c.world.gen(), c.cx, c.cy, c.chunks(), &base);
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++n;
    c.world.set_block(int(SEA_X), int(SEA_Y) + n % 7, SEA_LEVEL,
                      n % 2 ? block_id("stone") : block_id("water"));
    const auto chunks = c.chunks();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bake_seafloor(c.world.gen(), c.cx, c.cy, chunks, &base));
    ms.push_back(ms_since(t0));
  }
  report(state, "rebake", ms);
}

// The map's own update, with the worker answering a finished window at once: the frame that
// starts a bake takes the arrays, the frame that lands it uploads the image.
void BM_SeafloorMainThread(benchmark::State& state) {
  Coast& c = coast();
  const std::vector<float> window = bake_seafloor(c.world.gen(), c.cx, c.cy, c.chunks());
  double now = 0.0;
  SeafloorMap map(
      c.world, [&now] { return now; },
      [&window](const WorldGen&, double, double, const std::vector<SeafloorChunk>&, SeafloorBase*) {
        return window;
      });
  int binds = 0;
  const SeafloorMap::WindowSink sink = [&binds](const auto&, glm::vec2, double) { ++binds; };
  std::vector<double> start_ms, land_ms;
  for (auto _ : state) {
    map.notify_edit(int(SEA_X), int(SEA_Y), SEA_LEVEL);
    now += 1.0;
    auto t0 = Clock::now();
    map.update(sink, SEA_X, SEA_Y);
    start_ms.push_back(ms_since(t0));
    for (const int before = binds; binds == before;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      t0 = Clock::now();
      map.update(sink, SEA_X, SEA_Y);
      if (binds != before) land_ms.push_back(ms_since(t0));
    }
  }
  map.cleanup();
  report(state, "start", start_ms);
  report(state, "land", land_ms);
}

// A frame of the coast as the selftest pictures it at noon, the sea shown and hidden in turn.
void BM_FrameWithAndWithoutSea(benchmark::State& state) {
  Coast& c = coast();
  engine::config_pages().load_page("bench-sea",
                                   "window-type offscreen\nwin-size 640 360\nsync-video 0\n"
                                   "framebuffer-multisample 0\nmultisamples 0\ngl-version 3 2");
  {
    engine::App app;
    engine::SceneRenderer scene(app.win());
    qorlume::PipelineSettings s;
    s.sun_light_mode = "directional";
    s.enable_shadows = true;
    s.shadow_caster_mask = 15;
    s.enable_bloom = true;
    s.enable_atmosphere = true;
    s.atmo_scale_height = 55.0;
    s.atmo_base_height = SEA_LEVEL - 12;
    s.srgb_inputs = true;
    qorlume::Pipeline pipeline(scene, app.task_mgr(), s);
    ChunkPipeline hooks;
    hooks.apply_alpha_masks = [&](const engine::NodePath& np, bool on) {
      pipeline.apply_alpha_masks(np, on);
    };
    hooks.exclude_from_shadows = [&](const engine::NodePath& np) { pipeline.exclude_from_shadows(np); };
    hooks.water_shader = [] { return watershader::get_shader(); };
    const AtlasSet atlas;
    ChunkManager chunks(c.world, atlas, scene.render, nullptr, &hooks);
    chunks.set_view_distance(10);
    const glm::dvec3 eye(SEA_X, SEA_Y, 150.0);
    for (int frame = 0, quiet = 0; quiet < 60 && frame < 40000; ++frame) {
      const long long built = chunks.stats.built;
      chunks.update(eye);
      app.step();
      quiet = chunks.stats.built == built && chunks.stats.inflight == 0 && chunks.mesh_results().empty()
                  ? quiet + 1
                  : 0;
    }

    const auto sea = pipeline.build_water_surface(scene.render, WATER_Z, water_params(), [] {
      qorlume::WaterGeometry g;
      g.near_half_extent = float(GRID_HALF_M);
      g.near_resolution = GRID_RES;
      g.far_annulus.reset();
      g.rim_fade = true;
      return g;
    }());
    SeafloorMap map(c.world, [] { return 0.0; });
    while (!map.window_centre()) {
      map.update(*sea, SEA_X, SEA_Y);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const SkySample noon = sample(12.0);
    const SceneLight light = scene_light(noon, sun_direction(12.0));
    pipeline.update_sun(light.direction, light.colour);
    pipeline.set_hemisphere_ambient(noon.hemi_sky, noon.hemi_gnd);
    pipeline.set_atmosphere_params(noon.haze, noon.sun_haze, noon.dens);
    sea->set_environment(light.direction, light.colour, noon.horizon, noon.zenith);
    if (auto* lens = engine::camera_of(scene.camera)->lens_as<engine::PerspectiveLens>()) {
      lens->set_fov(75.0f);
      lens->set_near_far(0.08f, 1400.0f);
    }
    scene.camera.set_pos(glm::vec3(eye));
    scene.camera.set_hpr(-58.5f, -55.0f, 0.0f);
    pipeline.set_shadow_extent(110.0f, 500.0f, glm::vec3(eye));
    const auto draw = [&] {
      sea->update(SEA_X, SEA_Y, scene.camera.get_pos(scene.render));
      app.step();
      glFinish();
    };
    for (int i = 0; i < 5; ++i) draw();  // every shader compiled before timing

    std::vector<double> with_ms, without_ms;
    for (auto _ : state) {
      for (const bool shown : {true, false}) {
        if (shown)
          sea->root.show();
        else
          sea->root.hide();
        const auto t0 = Clock::now();
        draw();
        (shown ? with_ms : without_ms).push_back(ms_since(t0));
      }
    }
    report(state, "with_sea", with_ms);
    report(state, "without_sea", without_ms);
    std::sort(with_ms.begin(), with_ms.end());
    std::sort(without_ms.begin(), without_ms.end());
    state.counters["ratio"] = with_ms[with_ms.size() / 2] / without_ms[without_ms.size() / 2];
    map.cleanup();
    sea->cleanup();
    chunks.cleanup();
  }
  engine::config_pages().remove_page("bench-sea");
}

}  // namespace

BENCHMARK(BM_SeafloorColdBake)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_SeafloorRebakeAfterEdit)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_SeafloorMainThread)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_FrameWithAndWithoutSea)->Unit(benchmark::kMillisecond)->Iterations(30);
