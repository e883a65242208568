// Takes filmed from an offscreen window through the real ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/card_maker.h"
#include "game/film/recorder.h"
#include "tests/support/capture_folders.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/pulse_server.h"
#include "util/fs.h"
#include "util/process.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

constexpr int FPS = 30;

// An offscreen window showing an asymmetric picture: blue, with red over the top-left quarter.
struct Studio {
  testsupport::CaptureFolders dirs;
  std::unique_ptr<engine::MainOutput> out;
  std::unique_ptr<engine::SceneRenderer> scene;
  std::vector<std::string> flashes;
  double now = 1000.0;
  bool real_clock = false;
  std::shared_ptr<std::atomic<bool>> mix_answered = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Recorder> rec;

  Studio(int w, int h, bool wall_clock = false) : real_clock(wall_clock) {
    out = testsupport::open_offscreen(w, h);
    out->set_clear_color({0, 0, 1, 1});
    scene = std::make_unique<engine::SceneRenderer>(*out);
    engine::CardMaker cm("red-corner");
    cm.set_frame(-1, 0, 0, 1);
    cm.set_color({1, 0, 0, 1});
    cm.generate().reparent_to(scene->render2d);
    CAPTURE_FPS = FPS;
    FFMPEG.reset();
    RecorderPeers p;
    p.output = out.get();
    p.window = &scene->graphics().window();
    p.flash = [this](const std::string& m) { flashes.push_back(m); };
    if (!real_clock) p.clock = [this] { return now; };
    p.mix = [answered = mix_answered]() -> std::unique_ptr<MixSource> {
      try {
        auto source = open_default_mix();
        *answered = true;
        return source;
      } catch (...) {
        *answered = true;
        throw;
      }
    };
    rec = std::make_unique<Recorder>(std::move(p));
  }

  // Past the start tone, with the sound capture's answer in (it is ready a moment after).
  void begin() {
    rec->toggle();
    ASSERT_EQ(rec->state, "starting");
    if (real_clock)
      std::this_thread::sleep_for(std::chrono::milliseconds(450));
    else
      now += 0.45;
    rec->update();
    ASSERT_EQ(rec->state, "recording");
    for (int i = 0; i < 1000 && !*mix_answered; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Renders and steps `frames` frames, one capture interval apart on the test's clock, paced in
  // real time too. The encoder gets a moment to start after the first frame, and a few more
  // passes at the last moment let a frame refused by a full queue be made up by a repeat, so
  // a slow machine changes how often frames are repeated, never how many the take holds.
  void film(int frames) {
    const double t0 = now;
    const auto step = [this] {
      out->render_frame();
      rec->update();
    };
    for (int k = 0; k < frames; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(k == 1 ? 1000 : 1000 / FPS));
      if (!real_clock) now = t0 + (k == 0 ? 0.0 : (k + 0.5) / FPS);
      step();
    }
    if (real_clock) return;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      step();
    }
  }

  // Stops and waits for the finished take's message.
  std::string finish() {
    rec->toggle();
    EXPECT_EQ(rec->state, "finalizing");
    for (int i = 0; i < 6000 && rec->state != "idle"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now += 0.01;
      rec->update();
    }
    EXPECT_EQ(rec->state, "idle");
    return flashes.empty() ? std::string() : flashes.back();
  }

  fs::path only_take() const {
    const auto names = dirs.captures();
    EXPECT_EQ(names.size(), 1u) << testing::PrintToString(names);
    return names.empty() ? fs::path() : CAPTURES / names[0];
  }
};

std::string probe(const fs::path& file, const std::string& entries) {
  const auto r = util::run_captured({"ffprobe", "-v", "error", "-count_frames", "-show_entries", entries,
                                     "-of", "default=noprint_wrappers=1", file.string()},
                                    60.0);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

// The first frame, decoded to RGB rows top first.
std::string first_frame(const fs::path& file) {
  const auto r = util::run_captured({"ffmpeg", "-loglevel", "error", "-i", file.string(), "-frames:v", "1",
                                     "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                    60.0);
  EXPECT_EQ(r.exit_code, 0);
  return r.output;
}

glm::ivec3 rgb(const std::string& frame, int w, int x, int y) {
  const auto* p =
      reinterpret_cast<const unsigned char*>(frame.data()) + (static_cast<std::size_t>(y) * w + x) * 3;
  return {p[0], p[1], p[2]};
}

TEST(RecorderGl, one_second_take_is_h264_with_its_frames_colours_and_orientation) {
  testsupport::PulseServer no_sound("take", /*serve=*/false);
  Studio s(64, 48);
  s.begin();
  s.film(FPS);
  const std::string msg = s.finish();
  const fs::path take = s.only_take();
  EXPECT_TRUE(take.filename().string().starts_with("rec_")) << take;
  EXPECT_EQ(msg.find("saved captures/" + take.filename().string() + " (1.0s)  (no audio: PulseError: "), 0u)
      << msg;
  EXPECT_TRUE(msg.ends_with(")")) << msg;

  const std::string info = probe(take, "stream=codec_type,codec_name,width,height,nb_read_frames");
  EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
  EXPECT_NE(info.find("width=64\nheight=48"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_read_frames=30"), std::string::npos) << info;
  EXPECT_EQ(info.find("codec_type=audio"), std::string::npos) << info;

  const std::string frame = first_frame(take);
  ASSERT_EQ(frame.size(), 64u * 48u * 3u);
  struct Spot {
    int x, y;
    glm::ivec3 want;
  };
  for (const Spot& p : {Spot{8, 6, {255, 0, 0}}, Spot{56, 6, {0, 0, 255}}, Spot{8, 42, {0, 0, 255}},
                        Spot{56, 42, {0, 0, 255}}}) {
    const glm::ivec3 got = rgb(frame, 64, p.x, p.y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], p.want[c], 40) << p.x << "," << p.y << " channel " << c;
  }
}

// Every decoded frame, as RGB rows top first.
std::string all_frames(const fs::path& file) {
  const auto r = util::run_captured(
      {"ffmpeg", "-loglevel", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
      60.0);
  EXPECT_EQ(r.exit_code, 0);
  return r.output;
}

// Frame buffers go round between the window's copy and the encoder's feed: a buffer that came
// back with an old picture must never go out in place of a newer one.
TEST(RecorderGl, a_picture_that_changes_mid_take_changes_once_and_stays_changed) {
  testsupport::PulseServer no_sound("change", /*serve=*/false);
  Studio s(64, 48);
  s.begin();
  s.film(FPS / 2);
  s.out->set_clear_color({0, 1, 0, 1});
  s.film(FPS / 2);
  EXPECT_TRUE(s.finish().starts_with("saved captures/"));
  const std::string frames = all_frames(s.only_take());
  const std::size_t frame_bytes = 64u * 48u * 3u;
  ASSERT_GT(frames.size(), 2 * frame_bytes);
  ASSERT_EQ(frames.size() % frame_bytes, 0u);
  // The bottom-right corner, away from the red quarter: blue before the change, green after.
  std::string seen;
  for (std::size_t at = 0; at < frames.size(); at += frame_bytes) {
    const glm::ivec3 c = rgb(frames.substr(at, frame_bytes), 64, 56, 42);
    seen += c.b > 200 && c.g < 60 ? 'b' : c.g > 200 && c.b < 60 ? 'g' : '?';
  }
  const std::size_t first_green = seen.find('g');
  ASSERT_NE(first_green, std::string::npos) << seen;
  EXPECT_GT(first_green, 0u) << seen;
  EXPECT_EQ(seen.find_first_not_of('b'), first_green) << seen;
  EXPECT_EQ(seen.find_first_not_of('g', first_green), std::string::npos) << seen;
}

TEST(RecorderGl, an_odd_window_is_cropped_to_even_sides) {
  testsupport::PulseServer no_sound("odd", /*serve=*/false);
  Studio s(65, 49);
  s.begin();
  s.film(5);
  const std::string msg = s.finish();
  EXPECT_TRUE(msg.starts_with("saved captures/")) << msg;
  const std::string info = probe(s.only_take(), "stream=width,height");
  EXPECT_NE(info.find("width=64\nheight=48"), std::string::npos) << info;
}

TEST(RecorderGl, a_failing_encoder_gives_the_start_of_its_log_and_no_file) {
  testsupport::PulseServer no_sound("failing", /*serve=*/false);
  Studio s(64, 48);
  FFMPEG = s.dirs.script("ffmpeg", "#!/bin/sh\necho \"  Unknown encoder 'libx264'\" >&2\nexit 1\n").string();
  s.begin();
  s.film(10);
  EXPECT_EQ(s.finish(), "recording produced nothing: Unknown encoder 'libx264'");
  EXPECT_TRUE(s.dirs.captures().empty());
}

TEST(RecorderGl, an_encoder_dying_mid_take_inherited_only_its_three_streams_and_the_game_goes_on) {
  testsupport::PulseServer no_sound("dying", /*serve=*/false);
  Studio s(64, 48);
  const fs::path listing = s.dirs.root / "fds.txt";
  FFMPEG = s.dirs
               .script("ffmpeg",
                       "#!/usr/bin/env python3\n"
                       "import os, sys\n"
                       "def is_open(fd):\n"
                       "    try:\n"
                       "        os.fstat(fd)\n"
                       "        return True\n"
                       "    except OSError:\n"
                       "        return False\n"
                       "fds = ' '.join(str(fd) for fd in range(4096) if is_open(fd))\n"
                       "open('" +
                           listing.string() +
                           "', 'w').write(fds)\n"
                           "sys.stdin.buffer.read(64 * 48 * 4 * 3)\n"
                           "sys.exit(3)\n")
               .string();
  // A descriptor of the game's own, left inheritable on purpose.
  const int sentinel = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(sentinel, 3);
  s.begin();
  s.film(40);  // well past the encoder's end: writes to its closed pipe must not end us
  ::close(sentinel);
  const std::string msg = s.finish();
  EXPECT_TRUE(msg.starts_with("recording produced nothing")) << msg;
  EXPECT_EQ(util::read_text(listing), "0 1 2");
  EXPECT_TRUE(s.dirs.captures().empty());
}

TEST(RecorderGl, sound_of_the_machine_is_muxed_in_as_aac) {
  testsupport::PulseServer pulse("sound");
  ASSERT_TRUE(pulse.running()) << util::read_text(pulse.root / "pulseaudio.log");
  ASSERT_TRUE(pulse.play_sine(440.0, 5.0));
  Studio s(64, 48, /*wall_clock=*/true);
  s.begin();
  s.film(2 * FPS);
  const std::string msg = s.finish();
  EXPECT_TRUE(msg.starts_with("saved captures/")) << msg;
  EXPECT_EQ(msg.find("(no audio"), std::string::npos) << msg;
  const fs::path take = s.only_take();
  const std::string info = probe(take, "stream=codec_type,codec_name,channels");
  EXPECT_NE(info.find("codec_name=aac"), std::string::npos) << info;
  EXPECT_NE(info.find("channels=2"), std::string::npos) << info;

  const auto r = util::run_captured({"ffmpeg", "-loglevel", "error", "-i", take.string(), "-map", "0:a", "-f",
                                     "f32le", "-ac", "1", "-ar", "44100", "-"},
                                    60.0);
  ASSERT_EQ(r.exit_code, 0);
  const std::size_t n = r.output.size() / 4;
  ASSERT_GT(n, 44100u / 2);
  std::vector<float> a(n);
  std::memcpy(a.data(), r.output.data(), n * 4);
  // The middle half of the track: its level, and its pitch as the strongest of a few
  // frequencies (a Goertzel filter each), so short gaps in the stream cannot fool it.
  const std::size_t from = n / 4, to = 3 * n / 4;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(a[i]) * a[i];
  const double rms = std::sqrt(sum / static_cast<double>(to - from));
  const auto power = [&](double hz) {
    const double w = 2.0 * std::cos(2.0 * 3.141592653589793 * hz / 44100.0);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < to; ++i) {
      const double s0 = a[i] + w * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - w * s1 * s2;
  };
  EXPECT_GT(rms, 0.3) << "samples " << n;
  const double tone = power(440.0);
  for (const double other : {220.0, 330.0, 550.0, 880.0}) EXPECT_GT(tone, 20.0 * power(other)) << other;
}

}  // namespace
}  // namespace qorvale
