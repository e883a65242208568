// Ambience hot paths on a generated world: one context sample of the mixer (49 generator
// columns, nine chunk bands, the falling-water box) and `Audio::update` on the shipped sounds
// through the silent sound manager, frame after frame as a walk runs. Each reports the median
// and the 90th percentile in microseconds; only one update in 36 samples, so the update's
// median and p90 are those of the plain frames between samples.

#include "game/env/ambience.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "engine/audio/null_sound.h"
#include "engine/scene/node_path.h"
#include "game/env/audio.h"
#include "game/player/player.h"
#include "game/stream/lights.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/config_sound.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"

using namespace qorvale;

namespace {

struct Scene {
  TempSaves saves{"ambience"};
  World world{"bench", 42};
  glm::dvec3 spawn;
  Scene() {
    const Spawn sp = world.gen().find_spawn();
    spawn = {sp.wx + 0.5, sp.wy + 0.5, sp.height + 1.02};
    const ChunkKey home = chunk_of_cell(sp.wx, sp.wy);
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) world.obtain_blocks(home.cx + dx, home.cy + dy);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

// A walk along x within the resident chunks, back and forth.
glm::dvec3 walk(const glm::dvec3& spawn, long i) {
  const double x = static_cast<double>(i % 40) * 0.8 - 16.0;
  return spawn + glm::dvec3(x, 0.0, 0.0);
}

void BM_ambience_sample(benchmark::State& state) {
  Scene& s = scene();
  engine::NullSoundManager sounds;
  AmbienceMixer mixer(sounds, s.world, SOUNDS);
  std::vector<double> us;
  long i = 0;
  for (auto _ : state) {
    const glm::dvec3 at = walk(s.spawn, i++);
    const double t0 = thread_cpu_us();
    mixer.update(AMBIENCE_SAMPLE_PERIOD, at, 12.0);  // a whole period: every call samples
    us.push_back(thread_cpu_us() - t0);
  }
  benchmark::DoNotOptimize(mixer.cave);
  report(state, us);
}
BENCHMARK(BM_ambience_sample)->Iterations(400);

void BM_audio_update(benchmark::State& state) {
  Scene& s = scene();
  engine::NullSoundManager sounds;
  Audio audio(sounds, s.world, AudioPeers{}, true);
  Player player(PlayerPeers{}, s.world, s.spawn, 0.0);
  engine::NodePath render("render");
  LightManager lights(s.world, render, nullptr, false);
  player.on_ground = true;
  player.is_moving = true;
  std::vector<double> us;
  long i = 0;
  for (auto _ : state) {
    player.pos = walk(s.spawn, i++ / 12);
    player.walked_distance += 0.07;
    const double t0 = thread_cpu_us();
    audio.update(1.0 / 60.0, player, lights);
    us.push_back(thread_cpu_us() - t0);
  }
  report(state, us);
}
BENCHMARK(BM_audio_update)->Iterations(3600);

}  // namespace
