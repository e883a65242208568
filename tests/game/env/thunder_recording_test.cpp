// A storm's thunder really sounds: the storm plays on OpenAL Soft's loopback device, mixed by
// the test frame by frame, and the test reads what was mixed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/openal_sound.h"
#include "engine/core/threads.h"
#include "game/env/weather.h"
#include "tests/engine/audio/fixtures.h"

namespace {

using namespace qorvale;

TEST(ThunderRecording, a_forced_storm_records_thunder_that_is_not_silent) {
  engine::set_main_thread();
  audio_test::TempDir dir;
  const auto manager = audio_test::LoopbackMix::open();
  audio_test::LoopbackMix mix(*manager);
  // A forced storm over a synthesized bank, struck at once, its boom let play out.
  engine::NodePath scene("render");
  WeatherPeers p;
  p.world_seed = 1;
  p.env_override = "storm";
  p.game_hours = [] { return 10.0; };
  p.sounds = manager.get();
  p.generated_dir = dir / "generated";
  p.precip.scene_root = scene;
  p.seed = 11;
  Weather w(std::move(p));
  ASSERT_EQ(w.thunder.size(), 3u);
  for (int i = 0; i < 150; ++i) w.update(0.1);
  ASSERT_EQ(w.state(), "storm");
  w.strike_timer = 0.01;  // strike now
  w.update(0.02);
  ASSERT_EQ(w.booms.size(), 1u);
  ASSERT_EQ(w.flash, 1.0);
  w.booms.front().delay = 0.01;  // and boom at once
  mix.run_with(6.0, audio_test::LoopbackMix::FRAME, [&] {
    w.update(1.0 / 60.0);
    manager->update();
  });
  double peak = 0.0, sum = 0.0;
  for (const auto s : mix.pcm) {
    peak = std::max(peak, std::abs(s / 32768.0));
    sum += (s / 32768.0) * (s / 32768.0);
  }
  const double rms = mix.pcm.empty() ? 0.0 : std::sqrt(sum / double(mix.pcm.size()));
  // Well above the noise floor, and scaled down by the boom's gain (at most 0.95 × 0.55).
  EXPECT_GT(peak, 0.05);
  EXPECT_LT(peak, 0.6);
  EXPECT_GT(rms, 0.003);
}

}  // namespace
