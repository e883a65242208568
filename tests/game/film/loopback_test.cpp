/*
 * Runs the recorder against a scripted source and a clock that the test sets by hand, so the
 * length of each recording can be checked to the frame. A test queues packets in the shared
 * Script, opens the recorder, waits until it is ready, moves the clock and stops; the samples are
 * then read back from the wav file. The capture runs alongside the test, which follows it by
 * counting drain passes. The clock has to move between the passes a test waits for, since silence
 * is measured from it.
 */
#include "game/film/loopback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

constexpr int RATE = 1000;  // small, so frame counts read easily

// Scripted packets on a clock the test moves. `hold_until` keeps a packet back until the
// clock has reached it and one more pass has run, so the capture's own fill comes first.
struct Script {
  // Guards the items. The clock and the pass count are atomic and are read without it; wall_clock
  // is a plain bool and is set before the capture opens.
  std::mutex mutex;
  std::atomic<double> now{100.0};
  struct Item {
    std::vector<std::uint8_t> data;
    std::uint64_t frames;
    bool silent;
    std::optional<std::uint64_t> position;
    double hold_until = 0.0;
    int passes_seen = 0;
  };
  std::deque<Item> items;
  bool wall_clock = false;
  std::atomic<int> drains{0};
};

class ScriptedMix : public MixSource {
 public:
  explicit ScriptedMix(std::shared_ptr<Script> s) : _s(std::move(s)) {}
  // One channel of 16 bits, so a frame is one sample of 2 bytes and 1000 frames are a second.
  MixFormat format() const override { return {RATE, 1, 2, SampleKind::i16}; }
  void start() override {}
  std::optional<double> volume() override { return std::nullopt; }
  void drain(const std::function<void(const MixPacket&)>& take) override {
    std::lock_guard lock(_s->mutex);
    while (!_s->items.empty()) {
      Script::Item& it = _s->items.front();
      // With hold_until at 101, passes before that time stop at the first test and are not
      // counted. The first pass at 101 raises passes_seen and stops too, and the next one
      // delivers. Stopping here also keeps later items behind this one, in order.
      if (it.hold_until > 0.0 && (_s->now.load() < it.hold_until || it.passes_seen++ == 0)) break;
      take({it.data, it.frames, it.silent, it.position});
      // Removed after take() returns, because `it` refers to the item inside the queue.
      _s->items.pop_front();
    }
    // Counted after the packets were handed over, and also when there were none, so wait_passes
    // moves on during silence.
    ++_s->drains;
  }
  bool follows_wall_clock() const override { return _s->wall_clock; }

 private:
  std::shared_ptr<Script> _s;
};

struct Capture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  fs::path wav;
  std::unique_ptr<LoopbackRecorder> rec;

  Capture() {
    wav = fs::temp_directory_path() /
          ("qor_loopback_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
  }
  ~Capture() {
    // The recorder goes first, as it may still have the file open.
    rec.reset();
    fs::remove(wav);
  }
  void open(MixSourceFactory factory = {}) {
    // The lambdas hold their own reference to the script, so it lives as long as the recorder that
    // calls them.
    auto s = script;
    if (!factory) factory = [s] { return std::make_unique<ScriptedMix>(s); };
    rec = std::make_unique<LoopbackRecorder>(wav, factory, [s] { return s->now.load(); });
    rec->start();
  }
  void wait_ready() const {
    for (int i = 0; i < 5000 && !rec->ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(rec->ready());
  }
  // A pass already under way may count as the first, so n must be at least 2 to be sure that one
  // whole pass ran after a change.
  void wait_passes(int n) const {
    const int target = script->drains.load() + n;
    for (int i = 0; i < 5000 && script->drains.load() < target; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The samples after the 44-byte header.
  std::vector<std::int16_t> samples() const {
    const auto b = util::read_file(wav);
    std::vector<std::int16_t> s;
    for (std::size_t i = 44; i + 1 < b.size(); i += 2)
      s.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    return s;
  }
};

std::vector<std::uint8_t> constant_packet(std::uint64_t frames, std::int16_t value) {
  std::vector<std::uint8_t> b;
  for (std::uint64_t i = 0; i < frames; ++i) {
    b.push_back(static_cast<std::uint8_t>(value & 0xFF));
    b.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  return b;
}

TEST(Loopback, device_gaps_become_silence_and_the_tail_reaches_the_wall_clock) {
  Capture c;
  // Two seconds with no packets between the two, as a device that renders nothing does.
  c.script->items.push_back({constant_packet(100, 500), 100, false, 0});
  c.script->items.push_back({{}, 50, true, 100});  // marked silent
  // The packets before end at frame 150, so position 2150 leaves a gap of 2000 frames, 2 seconds.
  // This one ends at 2250, and the clock at 103.0 asks for 3000, so the tail adds 750.
  c.script->items.push_back({constant_packet(100, 700), 100, false, 2150});
  c.open();
  c.wait_ready();
  EXPECT_EQ(c.rec->started_at(), 100.0);
  EXPECT_EQ(c.rec->rate(), RATE);
  EXPECT_EQ(c.rec->channels(), 1);
  c.wait_passes(2);
  c.script->now = 103.0;
  ASSERT_EQ(c.rec->stop(), c.wav);
  EXPECT_FALSE(c.rec->failed());
  const auto s = c.samples();
  ASSERT_EQ(s.size(), 3u * RATE);  // the capture's wall-clock length
  EXPECT_EQ(s[0], 500);
  EXPECT_EQ(s[99], 500);
  for (std::size_t i = 100; i < 2150; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_EQ(s[2150], 700);
  EXPECT_EQ(s[2249], 700);
  for (std::size_t i = 2250; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
}

TEST(Loopback, a_stream_that_goes_quiet_keeps_to_the_wall_clock) {
  Capture c;
  // These packets carry no position, so silence can be placed by the clock alone.
  c.script->wall_clock = true;
  // Arrives only after the clock has moved a second on and a pass has filled the silence.
  c.script->items.push_back({constant_packet(10, 900), 10, false, std::nullopt, 101.0});
  c.open();
  c.wait_ready();
  c.wait_passes(2);
  c.script->now = 101.0;
  // One pass may be under way, the next sees 101.0 and fills 1000 frames, and the third delivers
  // the held packet.
  c.wait_passes(3);
  ASSERT_TRUE(c.rec->stop());
  const auto s = c.samples();
  // The packet puts the recording 10 frames ahead of the clock, so the stop adds no tail.
  ASSERT_EQ(s.size(), 1u * RATE + 10);
  EXPECT_EQ(s[RATE - 1], 0);
  EXPECT_EQ(s[RATE], 900);
  EXPECT_EQ(s[RATE + 9], 900);
}

TEST(Loopback, a_stop_drains_pending_packets_first) {
  Capture c;
  c.open();
  c.wait_ready();
  {
    // Holding the lock keeps the source from draining between the request and the push. Otherwise
    // the last drain could find the queue empty and the packet would be lost.
    std::lock_guard lock(c.script->mutex);
    c.rec->request_stop();
    c.script->items.push_back({constant_packet(20, 300), 20, false, 0});
  }
  ASSERT_TRUE(c.rec->stop());
  const auto s = c.samples();
  // The clock never moved, so no silence is added to the 20 frames.
  ASSERT_EQ(s.size(), 20u);
  EXPECT_EQ(s[19], 300);
}

TEST(Loopback, a_source_that_fails_is_ready_at_once_and_gives_no_file) {
  Capture c;
  // The failure is thrown while the source is being made, before any recording starts, so there is
  // no start time and stop() gives no path.
  c.open([]() -> std::unique_ptr<MixSource> {
    throw CaptureFailure("PulseError", "connect: Connection refused");
  });
  c.wait_ready();
  EXPECT_EQ(c.rec->failed(), "PulseError: connect: Connection refused");
  EXPECT_FALSE(c.rec->started_at());
  EXPECT_EQ(c.rec->stop(), std::nullopt);
}

}  // namespace
}  // namespace qorvale
