// What really sounded: OpenAL Soft's wave backend records the mix into a WAV file (16-bit
// stereo 44.1 kHz, in real time, finished when the device closes). OpenAL Soft reads its
// driver list once per process, so each recording, and the run without any backend, is a
// copy of this program started with QORVALE_AUDIO_CHILD naming the scene to play; the scene
// runs before main() and the parent analyses the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/null_sound.h"
#include "engine/audio/openal_sound.h"
#include "engine/audio/sound_file.h"
#include "engine/core/config_pages.h"
#include "engine/core/threads.h"
#include "tests/engine/audio/fixtures.h"

extern char** environ;

namespace {

using namespace audio_test;

void pause_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Seconds since `from`: how long a scene really played. A busy machine stretches a scene's
// waits, and the recording is as long as the scene really took, so spans are checked
// against what the scene measured.
double since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Frames updates for `seconds`, as a game's main loop would.
void run_frames(engine::SoundManager& manager, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    manager.update();
    pause_for(0.016);
  }
}

// The child's scenes. "tone <file> <volume> <rate>": the file once. "stall <file>": the file
// looping from 1 s before its end for 3 s, the main thread stalled for 1.5 s in the middle.
// "dry <file>": the file looping at rate 200 for 1 s, so fast that its queue runs dry
// between fills. "hold <track> <bed> <bed>": a track and two looping beds, the first bed a
// second before its loop point, with the streaming thread held off for 1.5 s after the
// first second. "starve <file>": the file looping from 6 s before its end, the streaming
// thread held off for 5 s after the first second, far longer than the queue lasts.
// "nodevice": the configured manager when no backend opens. The streaming scenes print
// the number of times a stream ran dry, and the looping ones how long they played.
int run_scene(const std::string& scene) {
  engine::set_main_thread();
  std::istringstream words(scene);
  std::string kind, file;
  words >> kind;
  if (kind == "nodevice") {
    engine::ConfigPages pages;
    pages.load_page("child", "audio-library-name p3openal_audio");
    const auto manager = engine::make_sound_manager(pages);
    if (dynamic_cast<engine::NullSoundManager*>(manager.get()) == nullptr) return 3;
    words >> file;
    const auto sound = manager->load_sfx(file);
    if (!sound) return 4;
    sound->play();
    manager->update();
    std::printf("status %s length %.2f\n",
                sound->status() == engine::SoundStatus::playing ? "playing" : "ready", sound->length());
    return 0;
  }
  std::string error;
  auto manager = engine::OpenALSoundManager::open(error);
  if (!manager) {
    std::printf("%s\n", error.c_str());
    return 2;
  }
  if (kind == "hold") {
    std::vector<std::shared_ptr<engine::Sound>> voices;
    while (words >> file) {
      voices.push_back(manager->load_sfx(file));
      if (!voices.back()) return 4;
    }
    if (voices.size() != 3) return 5;
    voices[1]->set_loop(true);
    voices[2]->set_loop(true);
    const auto started = std::chrono::steady_clock::now();
    for (const auto& v : voices) {
      v->set_volume(0.5);  // the three together stay under full scale
      v->play();
    }
    voices[1]->seek(voices[1]->length() - 1.0);
    run_frames(*manager, 1.0);
    manager->hold_streaming(1.5);
    run_frames(*manager, 2.5);
    for (const auto& v : voices) v->stop();
    const double played = since(started);
    run_frames(*manager, 0.2);
    std::printf("underruns %d\nplayed %.3f\n", manager->underruns(), played);
    manager.reset();
    return 0;
  }
  words >> file;
  const auto sound = manager->load_sfx(file);
  if (!sound) return 4;
  run_frames(*manager, 0.2);
  if (kind == "tone") {
    double volume = 1.0, rate = 1.0;
    words >> volume >> rate;
    sound->set_volume(volume);
    sound->set_play_rate(rate);
    sound->play();
    run_frames(*manager, sound->length() / rate + 0.2);
  } else if (kind == "dry") {
    sound->set_loop(true);
    sound->set_play_rate(200.0);
    const auto started = std::chrono::steady_clock::now();
    sound->play();
    run_frames(*manager, 1.0);
    sound->stop();
    const double played = since(started);
    run_frames(*manager, 0.2);
    std::printf("underruns %d\nplayed %.3f\n", manager->underruns(), played);
  } else if (kind == "starve") {
    sound->set_loop(true);
    sound->play();
    sound->seek(sound->length() - 6.0);
    run_frames(*manager, 1.0);
    manager->hold_streaming(5.0);
    run_frames(*manager, 8.0);
    sound->stop();
    run_frames(*manager, 0.2);
    std::printf("underruns %d\n", manager->underruns());
  } else if (kind == "stall") {
    sound->set_loop(true);
    const auto started = std::chrono::steady_clock::now();
    sound->play();
    sound->seek(sound->length() - 1.0);
    run_frames(*manager, 0.75);
    pause_for(1.5);
    run_frames(*manager, 0.75);
    std::printf("%s\n", sound->status() == engine::SoundStatus::playing ? "playing" : "ready");
    sound->stop();
    std::printf("played %.3f\n", since(started));
    run_frames(*manager, 0.2);
  } else {
    return 5;
  }
  manager.reset();  // closing the device finishes the file
  return 0;
}

// Plays the scene named by QORVALE_AUDIO_CHILD before gtest starts, and ends the process.
const bool child_scene_ran = [] {
  const char* scene = std::getenv("QORVALE_AUDIO_CHILD");
  if (scene == nullptr) return false;
  const int code = run_scene(scene);
  std::fflush(stdout);
  std::_Exit(code);
}();

struct ChildResult {
  int exit_code = -1;
  std::string out;
};

// Starts a copy of this program for `scene` with the given OpenAL Soft settings.
ChildResult run_child(const TempDir& dir, const std::string& scene, const std::string& drivers,
                      const std::string& conf = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (var.rfind("ALSOFT_", 0) == 0 || var.rfind("QORVALE_AUDIO_CHILD=", 0) == 0) continue;
    env.push_back(var);
  }
  env.push_back("QORVALE_AUDIO_CHILD=" + scene);
  env.push_back("ALSOFT_DRIVERS=" + drivers);
  if (!conf.empty()) env.push_back("ALSOFT_CONF=" + conf);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = (dir / "child.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  ChildResult result;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out_path);
  std::ostringstream text;
  text << in.rdbuf();
  result.out = text.str();
  return result;
}

// The number a child printed after `label`.
double printed(const std::string& out, const std::string& label) {
  const auto at = out.find(label + " ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << label << "\" in: " << out;
    return -1.0;
  }
  return std::atof(out.c_str() + at + label.size() + 1);
}

struct Recording {
  int rate = 0;
  std::vector<double> left;  // the left channel, -1..1
};

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = dir / "out.wav";
    conf = dir / "alsoft.conf";
    write_bytes(conf, "[wave]\nfile = " + out.string() + "\n");
  }

  // Plays `scene` into the wave backend and reads back what it recorded.
  Recording record(const std::string& scene) {
    fs::remove(out);
    const ChildResult child = run_child(dir, scene, "wave", conf.string());
    EXPECT_EQ(child.exit_code, 0) << child.out;
    last_out = child.out;
    Recording rec;
    auto file = engine::SoundFile::open(out);
    if (!file) {
      ADD_FAILURE() << "no recording";
      return rec;
    }
    EXPECT_EQ(file->rate(), 44100);
    EXPECT_EQ(file->channels(), 2);
    rec.rate = file->rate();
    std::vector<std::int16_t> pcm;
    while (file->read(65536, pcm) > 0) {
    }
    for (std::size_t i = 0; i < pcm.size(); i += 2) rec.left.push_back(pcm[i] / 32768.0);
    return rec;
  }

  TempDir dir;
  fs::path out, conf;
  std::string last_out;
};

// The span between the first and the last sample above the noise floor.
std::pair<std::size_t, std::size_t> sounding_span(const std::vector<double>& s) {
  const auto loud = [](double v) { return std::abs(v) > 0.01; };
  const auto first = std::find_if(s.begin(), s.end(), loud);
  const auto last = std::find_if(s.rbegin(), s.rend(), loud);
  if (first == s.end()) return {0, 0};
  return {static_cast<std::size_t>(first - s.begin()), static_cast<std::size_t>(s.rend() - last)};
}

struct ToneMeasure {
  double rms = 0.0;
  double crossings_per_second = 0.0;
  double seconds = 0.0;
};

// Over the middle of the sounding span, so fades at either end do not count.
ToneMeasure measure(const Recording& rec) {
  const auto [a, b] = sounding_span(rec.left);
  ToneMeasure m;
  if (b <= a + 200) return m;
  const std::size_t margin = (b - a) / 10;
  double sum = 0.0;
  int crossings = 0;
  for (std::size_t i = a + margin; i < b - margin; ++i) {
    sum += rec.left[i] * rec.left[i];
    if ((rec.left[i - 1] < 0.0) != (rec.left[i] < 0.0)) ++crossings;
  }
  const double n = static_cast<double>(b - a - 2 * margin);
  m.rms = std::sqrt(sum / n);
  m.crossings_per_second = crossings / (n / rec.rate);
  m.seconds = static_cast<double>(b - a) / rec.rate;
  return m;
}

TEST_F(RecordingTest, volume_scales_the_recorded_level_and_rate_doubles_the_pitch) {
  const fs::path tone = dir / "tone.wav";
  write_tone(tone, WAV16, 0.6, 44100, 1, 1000.0);
  const ToneMeasure full = measure(record("tone " + tone.string() + " 1.0 1.0"));
  const ToneMeasure half = measure(record("tone " + tone.string() + " 0.5 1.0"));
  const ToneMeasure fast = measure(record("tone " + tone.string() + " 1.0 2.0"));
  ASSERT_GT(full.rms, 0.05);
  // Mono is panned to both channels, so recordings are compared with each other.
  EXPECT_NEAR(half.rms / full.rms, 0.5, 0.02);
  EXPECT_NEAR(full.crossings_per_second, 2000.0, 20.0);
  EXPECT_NEAR(fast.crossings_per_second / full.crossings_per_second, 2.0, 0.04);
  EXPECT_NEAR(full.seconds, 0.6, 0.05);
  EXPECT_NEAR(fast.seconds, 0.3, 0.05);
}

TEST_F(RecordingTest, a_looping_stream_sounds_without_gaps_across_a_main_thread_stall) {
  const fs::path bed = dir / "bed.wav";
  write_tone(bed, WAV16, 20.0, 44100, 1, 440.0);
  const Recording rec = record("stall " + bed.string());
  EXPECT_EQ(last_out.substr(0, last_out.find('\n')), "playing");
  const double played = printed(last_out, "played");
  EXPECT_GT(played, 2.9);
  const auto [a, b] = sounding_span(rec.left);
  const double seconds = static_cast<double>(b - a) / rec.rate;
  EXPECT_NEAR(seconds, played, 0.3);
  // Every 50 ms window carries the tone, through the stall and the loop point 1 s in.
  const std::size_t window = static_cast<std::size_t>(rec.rate / 20);
  double quietest = 1.0;
  for (std::size_t start = a; start + window <= b; start += window / 2) {
    double peak = 0.0;
    for (std::size_t i = start; i < start + window; ++i) peak = std::max(peak, std::abs(rec.left[i]));
    quietest = std::min(quietest, peak);
  }
  EXPECT_GT(quietest, 0.2);
}

TEST_F(RecordingTest, a_stream_that_ran_dry_is_restarted) {
  const fs::path slow = dir / "slow.wav";
  write_tone(slow, WAV16, 20.0, 1000, 1, 2.0);  // 400 Hz at rate 200
  const Recording rec = record("dry " + slow.string());
  // At rate 200 the whole queue lasts 15 ms, so the stream runs dry between nearly every two
  // fills, and each time it is found dry it is started again: without the restarts the span
  // would be the first burst alone.
  EXPECT_GE(printed(last_out, "underruns"), 3);
  const auto [a, b] = sounding_span(rec.left);
  EXPECT_NEAR(static_cast<double>(b - a) / rec.rate, printed(last_out, "played"), 0.2);
  // Bursts of a few milliseconds per fill spread over the second. How many of its 100 ms
  // windows hold one depends on how often a loaded machine lets the streaming thread run,
  // so only a spread is asked for.
  const std::size_t window = static_cast<std::size_t>(rec.rate / 10);
  std::vector<bool> sounding;
  for (std::size_t start = a; start + window <= b; start += window) {
    double peak = 0.0;
    for (std::size_t i = start; i < start + window; ++i) peak = std::max(peak, std::abs(rec.left[i]));
    sounding.push_back(peak > 0.05);
  }
  ASSERT_GE(sounding.size(), 7u);
  EXPECT_GE(std::count(sounding.begin(), sounding.end(), true), 3);
}

// The amplitude of a tone of `hz` in samples [a, b) (Goertzel), for a window holding whole
// cycles of it.
double tone_level(const std::vector<double>& s, std::size_t a, std::size_t b, double hz, int rate) {
  const double w = 2.0 * M_PI * hz / rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = a; i < b; ++i) {
    const double s0 = s[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(b - a);
}

// Rising zero crossings per second over [a, b): the frequency of a plain tone.
double frequency(const std::vector<double>& s, std::size_t a, std::size_t b, int rate) {
  int rising = 0;
  for (std::size_t i = a + 1; i < b; ++i) rising += s[i - 1] < 0.0 && s[i] >= 0.0;
  return rising / (static_cast<double>(b - a) / rate);
}

TEST_F(RecordingTest, a_track_and_two_beds_sound_on_through_a_streaming_thread_held_off_for_1_5_s) {
  // Three Ogg streams, each its own tone, so a gap in one shows under the other two. Each
  // tone makes whole cycles in a 50 ms window.
  const std::vector<double> tones{300.0, 700.0, 1300.0};
  const fs::path track = dir / "track.ogg", bed_a = dir / "bed_a.ogg", bed_b = dir / "bed_b.ogg";
  write_tone(track, OGG, 14.0, 44100, 2, tones[0]);
  write_tone(bed_a, OGG, 12.0, 44100, 1, tones[1]);
  write_tone(bed_b, OGG, 12.0, 44100, 1, tones[2]);
  const Recording rec = record("hold " + track.string() + " " + bed_a.string() + " " + bed_b.string());
  EXPECT_EQ(printed(last_out, "underruns"), 0);
  const auto [a, b] = sounding_span(rec.left);
  ASSERT_GT(b, a);
  EXPECT_NEAR(static_cast<double>(b - a) / rec.rate, printed(last_out, "played"), 0.3);
  // Every 50 ms window from the first to the last carries each tone near its usual level,
  // through the hold and through the first bed's loop point.
  const std::size_t window = static_cast<std::size_t>(rec.rate / 20);
  const std::size_t from = a + window, to = b - window;
  for (const double hz : tones) {
    std::vector<double> levels;
    for (std::size_t at = from; at + window <= to; at += window / 2)
      levels.push_back(tone_level(rec.left, at, at + window, hz, rec.rate));
    ASSERT_GT(levels.size(), 50u);
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    EXPECT_GT(usual, 0.05) << hz;
    for (std::size_t i = 0; i < levels.size(); ++i)
      EXPECT_GT(levels[i], 0.5 * usual)
          << hz << " Hz falls silent " << static_cast<double>(from + i * window / 2 - a) / rec.rate
          << " s in";
  }
}

TEST_F(RecordingTest, a_stream_that_ran_dry_plays_on_from_where_it_stopped_and_keeps_its_loop_point) {
  // A sweep whose pitch tells the place in the file: 200 Hz at its start, rising 40 Hz a
  // second to 1000 Hz at its end, 20 s in.
  const fs::path sweep = dir / "sweep.wav";
  const int rate = 44100;
  double phase = 0.0;
  write_sound(sweep, WAV16, rate, 1, 20LL * rate, [&](long long i, int) {
    phase += 2.0 * M_PI * (200.0 + 40.0 * static_cast<double>(i) / rate) / rate;
    return static_cast<float>(0.5 * std::sin(phase));
  });
  const Recording rec = record("starve " + sweep.string());
  EXPECT_NE(last_out.find("[audio] " + sweep.string() + " ran dry for "), std::string::npos) << last_out;
  EXPECT_NE(last_out.find("underruns 1\n"), std::string::npos) << last_out;

  // The one silence: the queue ran out inside the 5 s hold and sounded again when it ended.
  const std::size_t window = static_cast<std::size_t>(rec.rate / 50);  // 20 ms
  const auto [a, b] = sounding_span(rec.left);
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  std::size_t quiet_from = 0;
  bool quiet = false;
  for (std::size_t at = a; at + window <= b; at += window) {
    double peak = 0.0;
    for (std::size_t i = at; i < at + window; ++i) peak = std::max(peak, std::abs(rec.left[i]));
    if (peak < 0.01 && !quiet) quiet_from = at;
    if (peak >= 0.01 && quiet) gaps.emplace_back(quiet_from, at);
    quiet = peak < 0.01;
  }
  ASSERT_EQ(gaps.size(), 1u);
  const auto [g0, g1] = gaps.front();
  const double silent = static_cast<double>(g1 - g0) / rec.rate;
  // 5 s held, of which the queue covered at least 2 s.
  EXPECT_GT(silent, 0.5);
  EXPECT_LT(silent, 3.0);

  // Before and after the silence the same place of the file, near its end: not the place
  // it was started from (760 Hz) nor its start (200 Hz).
  const std::size_t span = static_cast<std::size_t>(rec.rate / 5);
  const double before = frequency(rec.left, g0 - span, g0 - window, rec.rate);
  const double after = frequency(rec.left, g1 + window, g1 + span, rec.rate);
  EXPECT_GT(before, 850.0);
  EXPECT_NEAR(after, before, 25.0);
  // And it wraps at the file's end into its start.
  double lowest = 1e9;
  for (std::size_t at = g1 + window; at + span <= b; at += span)
    lowest = std::min(lowest, frequency(rec.left, at, at + span, rec.rate));
  EXPECT_LT(lowest, 260.0);
}

TEST(NoSoundDevice, a_driver_list_without_a_backend_gives_the_silent_manager) {
  TempDir dir;
  write_tone(dir / "a.wav", WAV16, 0.5);
  const ChildResult child = run_child(dir, "nodevice " + (dir / "a.wav").string(), "no-such-backend");
  EXPECT_EQ(child.exit_code, 0) << child.out;
  EXPECT_EQ(child.out,
            "[audio] no sound device: the default device does not open\n"
            "status ready length 0.50\n");
}

}  // namespace
