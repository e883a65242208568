// The loopback capture against a real PulseAudio server of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "game/film/loopback.h"
#include "tests/support/pulse_server.h"
#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

TEST(LoopbackPulse, records_the_sinks_mix_for_as_long_as_it_ran) {
  testsupport::PulseServer pulse("record");
  ASSERT_TRUE(pulse.running()) << util::read_text(pulse.root / "pulseaudio.log");
  // The tone lasts longer than the 1.5 seconds recorded below, so it is still sounding at the
  // stop.
  ASSERT_TRUE(pulse.play_sine(440.0, 4.0));
  const fs::path wav = pulse.root / "take.wav";
  LoopbackRecorder rec(wav);
  rec.start();
  // Waits up to 5 seconds. A failed capture also becomes ready, so failed() has to be asked next,
  // before started_at() is used.
  for (int i = 0; i < 500 && !rec.ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(rec.ready());
  ASSERT_FALSE(rec.failed()) << *rec.failed();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Read before stop(), so the time spent closing the file is not counted as recorded.
  const double stopped = monotonic_now();
  ASSERT_EQ(rec.stop(), wav);
  const double elapsed = stopped - *rec.started_at();

  const auto b = util::read_file(wav);
  ASSERT_GT(b.size(), 44u);
  const int channels = rec.channels();
  const int rate = rec.rate();
  EXPECT_EQ(b[22], channels);
  // Three bytes, because a rate such as 96000 does not fit in two.
  EXPECT_EQ(static_cast<int>(b[24] | (b[25] << 8) | (b[26] << 16)), rate);
  const std::size_t frames = (b.size() - 44) / (2u * static_cast<std::size_t>(channels));
  // The tail is padded to the clock at the stop, which follows `stopped` within one poll.
  EXPECT_NEAR(static_cast<double>(frames) / rate, elapsed, 0.05);
  // Samples widen to int before abs, so -32768 has a positive counterpart. The knee starts at 0.9
  // * 32767, about 29490, and the limit below leaves a little room under it.
  int peak = 0;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)))));
  // A full-scale sine at full volume reaches the knee.
  EXPECT_GT(peak, 29000) << util::read_text(pulse.root / "pacat.log");
}

TEST(LoopbackPulse, without_a_server_fails_at_once) {
  testsupport::PulseServer pulse("absent", /*serve=*/false);
  LoopbackRecorder rec(pulse.root / "none.wav");
  rec.start();
  for (int i = 0; i < 500 && !rec.ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(rec.ready());
  ASSERT_TRUE(rec.failed());
  // Just the kind of failure is compared, since the rest of the message comes from further down.
  EXPECT_TRUE(rec.failed()->starts_with("PulseError: ")) << *rec.failed();
  EXPECT_EQ(rec.stop(), std::nullopt);
  EXPECT_FALSE(fs::exists(pulse.root / "none.wav"));
}

}  // namespace
}  // namespace qorvale
