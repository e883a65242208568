// Cinematic camera hot path: one `update` of a 20-key move in flight, and one in free flight,
// with the engine's side stubbed (the camera placement and the recorder are plain callbacks).

#include "game/film/cinecam.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "game/player/player.h"
#include "game/world/world.h"

using namespace qorvale;

namespace {

using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Members are built in declaration order: the player takes the peers and the world, so both come
// before it, and `cam`, declared last, is destroyed before the player it was given. The callbacks
// capture `this`, so a Stage has to stay where it was constructed.
struct Stage {
  TempSaves saves{"cinecam"};
  World world{"bench", 1};
  PlayerPeers peers = [] {
    PlayerPeers p;
    p.api_driven = true;
    return p;
  }();
  Player player{peers, world, glm::dvec3(8.5, 8.5, 140.0)};
  glm::dvec3 camera{8.5, 8.5, 141.6};
  std::unique_ptr<CineCam> cam;

  Stage() {
    player.frozen = false;
    CineCamPeers c;
    c.save_dir = saves.root / "bench";
    c.camera_pos = [this] { return camera; };
    c.place_camera = [this](const glm::dvec3& pos, const glm::dvec3&) { camera = pos; };
    c.recorder.state = [] { return std::string("idle"); };
    cam = std::make_unique<CineCam>(std::move(c), player);
    cam->toggle();
  }
};

void BM_update_flying_a_20_key_move(benchmark::State& state) {
  Stage s;
  // The keys run x from 0 to 228 while y swings within 30 either side of zero and z stays between
  // 125 and 135. The value after the position grows by 25 a key to 475, so it passes a full 360.
  for (int i = 0; i < 20; ++i)
    s.cam->keys.push_back(
        Key{{i * 12.0, 30.0 * std::sin(i * 0.7), 130.0 + 5.0 * std::cos(i * 0.3)}, i * 25.0, -10.0});
  std::vector<double> us;
  for (auto _ : state) {
    // A finished move is started again before the clock is read, which keeps the restart out of
    // the percentiles.
    if (!s.cam->playing) s.cam->play_keys();
    const auto t0 = Clock::now();
    s.cam->update(1.0 / 60.0);
    us.push_back(since_us(t0));
    benchmark::DoNotOptimize(s.camera);
  }
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_update_flying_a_20_key_move)->Unit(benchmark::kMicrosecond);

void BM_update_in_free_flight(benchmark::State& state) {
  Stage s;
  std::vector<double> us;
  int frame = 0;
  for (auto _ : state) {
    // Half a degree per iteration: 0 to 359.5 over 720 iterations, then back to 0.
    s.player.heading = (frame++ % 720) * 0.5;
    s.camera.x += 0.1;
    const auto t0 = Clock::now();
    s.cam->update(1.0 / 60.0);
    us.push_back(since_us(t0));
    benchmark::DoNotOptimize(s.camera);
  }
  report_percentiles(state, us, "", "_us");
}
BENCHMARK(BM_update_in_free_flight)->Unit(benchmark::kMicrosecond);

}  // namespace
