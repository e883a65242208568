// What really sounded. The scenes play on OpenAL Soft's loopback device and the test mixes
// them itself, frame by frame (LoopbackMix), so what sounded and when the streams were
// refilled are fixed by the rendered timeline. One scene plays through the default device
// into the wave backend instead, which records the mix into a WAV file (16-bit stereo
// 44.1 kHz, in real time, finished when the device closes), to show that the device path
// itself sounds. OpenAL Soft reads its driver list once per process, so that recording, and
// the run without any backend, is a copy of this program started with QORVALE_AUDIO_CHILD
// naming the scene to play; the scene runs before main() and the parent analyses the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/null_sound.h"
#include "engine/audio/openal_sound.h"
#include "engine/audio/sound_file.h"
#include "engine/core/config_pages.h"
#include "engine/core/threads.h"
#include "support/console_capture.h"
#include "tests/engine/audio/fixtures.h"

extern char** environ;

namespace {

using namespace audio_test;

// The child's scenes. "tone <file> <volume> <rate>": the file once on the default device,
// until the device has played it out. "nodevice": the configured manager when no backend
// opens.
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
  if (kind != "tone") return 5;
  std::string error;
  auto manager = engine::OpenALSoundManager::open(error);
  if (!manager) {
    std::printf("%s\n", error.c_str());
    return 2;
  }
  words >> file;
  const auto sound = manager->load_sfx(file);
  if (!sound) return 4;
  double volume = 1.0, rate = 1.0;
  words >> volume >> rate;
  sound->set_volume(volume);
  sound->set_play_rate(rate);
  sound->play();
  // The source stops once the mixer has played its last sample, which the backend writes
  // before it looks at the device closing: the file holds the whole sound however late the
  // machine let the mixer run.
  const bool played_out = wait_until(
      [&] {
        manager->update();
        return sound->status() == engine::SoundStatus::ready;
      },
      60.0);
  if (!played_out) return 6;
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

struct Recording {
  int rate = 0;
  std::vector<double> left;  // the left channel, -1..1
};

Recording recording_of(const LoopbackMix& mix) { return {LoopbackMix::RATE, mix.left()}; }

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_main_thread();
    out = dir / "out.wav";
    conf = dir / "alsoft.conf";
    write_bytes(conf, "[wave]\nfile = " + out.string() + "\n");
  }

  // Plays `scene` into the wave backend and reads back what it recorded.
  Recording record(const std::string& scene) {
    fs::remove(out);
    const ChildResult child = run_child(dir, scene, "wave", conf.string());
    EXPECT_EQ(child.exit_code, 0) << child.out;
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
  // The whole sound, however late the machine let the mixer run: within a cycle of the tone.
  EXPECT_NEAR(full.seconds, 0.6, 0.001);
  EXPECT_NEAR(fast.seconds, 0.3, 0.001);
}

// The peak of each `window` of samples from `a` on, up to `b`, windows starting `step` apart.
std::vector<double> window_peaks(const std::vector<double>& s, std::size_t a, std::size_t b,
                                 std::size_t window, std::size_t step) {
  std::vector<double> peaks;
  for (std::size_t start = a; start + window <= b; start += step) {
    double peak = 0.0;
    for (std::size_t i = start; i < start + window; ++i) peak = std::max(peak, std::abs(s[i]));
    peaks.push_back(peak);
  }
  return peaks;
}

TEST_F(RecordingTest, a_looping_stream_sounds_without_gaps_across_a_main_thread_stall) {
  const fs::path bed = dir / "bed.wav";
  write_tone(bed, WAV16, 20.0, 44100, 1, 440.0);
  const auto manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = manager->load_sfx(bed);
  ASSERT_TRUE(sound);
  mix.run(0.2);
  // Looping from 1 s before its end for 3 s, the main thread stalled for 1.5 s in the middle:
  // the mix and the streaming thread go on, but nothing calls the manager's update.
  sound->set_loop(true);
  const double started = mix.seconds();
  sound->play();
  sound->seek(sound->length() - 1.0);
  mix.run(0.75);
  mix.run_with(1.5, LoopbackMix::FRAME, [] {});
  mix.run(0.75);
  EXPECT_EQ(sound->status(), engine::SoundStatus::playing);
  sound->stop();
  const double played = mix.seconds() - started;
  mix.run(0.2);
  const Recording rec = recording_of(mix);
  const auto [a, b] = sounding_span(rec.left);
  // From the frame after play to the frame of the stop, within a cycle of the tone.
  EXPECT_NEAR(static_cast<double>(a) / rec.rate, started, 0.0025);
  EXPECT_NEAR(static_cast<double>(b - a) / rec.rate, played, 0.0025);
  // Every 50 ms window carries the tone at its full peak, through the stall and the loop
  // point 1 s in.
  const std::size_t window = static_cast<std::size_t>(rec.rate / 20);
  const std::vector<double> peaks = window_peaks(rec.left, a, b, window, window / 2);
  ASSERT_GT(peaks.size(), 100u);
  const double loudest = *std::max_element(peaks.begin(), peaks.end());
  EXPECT_GT(loudest, 0.2);
  EXPECT_GT(*std::min_element(peaks.begin(), peaks.end()), 0.99 * loudest);
}

TEST_F(RecordingTest, a_stream_that_ran_dry_is_restarted) {
  const fs::path slow = dir / "slow.wav";
  write_tone(slow, WAV16, 20.0, 1000, 1, 2.0);  // 400 Hz at rate 200
  const testsupport::ConsoleCapture console;    // a line for each of the first ten
  const auto manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = manager->load_sfx(slow);
  ASSERT_TRUE(sound);
  mix.run(0.2);
  // At rate 200 the whole queue lasts 15 ms. Frames of 50 ms, each opened by the streaming
  // thread's pass, so every pass after the first finds the stream run dry and starts it
  // again: without the restarts only the first frame would sound.
  const int frame = LoopbackMix::RATE / 20;
  const int passes = 20;
  sound->set_loop(true);
  sound->set_play_rate(200.0);
  const std::size_t started = static_cast<std::size_t>(mix.frames());
  sound->play();
  mix.run(passes / 20.0, frame);
  sound->stop();
  mix.run(0.2);
  EXPECT_EQ(manager->underruns(), passes - 1);
  const Recording rec = recording_of(mix);
  const auto [a, b] = sounding_span(rec.left);
  EXPECT_NEAR(static_cast<double>(b - a) / rec.rate, (passes - 1) / 20.0 + 0.015, 0.001);
  // Each frame holds one burst, the queue's 15 ms from the pass that restarted it (the mixer
  // starts a source this fast a millisecond in), and silence from then to the next pass.
  const std::size_t piece = static_cast<std::size_t>(rec.rate / 500);  // 2 ms: a peak of 400 Hz
  for (int k = 0; k < passes; ++k) {
    const auto at = rec.left.begin() + static_cast<std::ptrdiff_t>(started) + k * frame;
    const std::vector<double> heard(at, at + frame);
    const auto [on, off] = sounding_span(heard);
    EXPECT_LT(static_cast<double>(on) / rec.rate, 0.002) << "frame " << k;
    EXPECT_NEAR(static_cast<double>(off - on) / rec.rate, 0.015, 0.0005) << "frame " << k;
    const std::vector<double> peaks = window_peaks(heard, on, off, piece, piece);
    ASSERT_FALSE(peaks.empty()) << "frame " << k;
    EXPECT_GT(*std::min_element(peaks.begin(), peaks.end()), 0.2) << "frame " << k;
  }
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
  const auto manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  std::vector<std::shared_ptr<engine::Sound>> voices;
  for (const fs::path& file : {track, bed_a, bed_b}) {
    voices.push_back(manager->load_sfx(file));
    ASSERT_TRUE(voices.back()) << file;
  }
  mix.run(0.2);
  // The track and two looping beds, the first bed a second before its loop point, the
  // streaming thread held off for 1.5 s after the first second.
  voices[1]->set_loop(true);
  voices[2]->set_loop(true);
  const double started = mix.seconds();
  for (const auto& v : voices) {
    v->set_volume(0.5);  // the three together stay under full scale
    v->play();
  }
  voices[1]->seek(voices[1]->length() - 1.0);
  mix.run(1.0);
  manager->hold_streaming(1.5);
  mix.run(2.5);
  for (const auto& v : voices) v->stop();
  const double played = mix.seconds() - started;
  mix.run(0.2);
  EXPECT_EQ(manager->underruns(), 0);
  const Recording rec = recording_of(mix);
  const auto [a, b] = sounding_span(rec.left);
  ASSERT_GT(b, a);
  EXPECT_NEAR(static_cast<double>(a) / rec.rate, started, 0.0025);
  EXPECT_NEAR(static_cast<double>(b - a) / rec.rate, played, 0.0025);
  // Every 50 ms window from the first to the last carries each tone at its usual level,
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
      EXPECT_GT(levels[i], 0.97 * usual)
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
  testsupport::ConsoleCapture console;
  const auto manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = manager->load_sfx(sweep);
  ASSERT_TRUE(sound);
  mix.run(0.2);
  // Looping from 6 s before its end, the streaming thread held off for 5 s after the first
  // second, far longer than the queue lasts.
  sound->set_loop(true);
  sound->play();
  sound->seek(sound->length() - 6.0);
  mix.run(1.0);
  const double hold_from = mix.seconds();
  manager->hold_streaming(5.0);
  mix.run(8.0);
  sound->stop();
  mix.run(0.2);
  EXPECT_EQ(manager->underruns(), 1);
  const std::string said = "[audio] " + sweep.string() + " ran dry for ";
  ASSERT_EQ(console.count(said), 1) << console.text();

  // The one silence: the queue ran out inside the 5 s hold and sounded again when it ended.
  const Recording rec = recording_of(mix);
  const std::size_t window = static_cast<std::size_t>(rec.rate / 50);  // 20 ms
  const auto [a, b] = sounding_span(rec.left);
  const std::vector<double> peaks = window_peaks(rec.left, a, b, window, window);
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  std::size_t quiet_from = 0;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const bool quiet = peaks[i]<0.01, was_quiet = i> 0 && peaks[i - 1] < 0.01;
    if (quiet && !was_quiet) quiet_from = a + i * window;
    if (!quiet && was_quiet) gaps.emplace_back(quiet_from, a + i * window);
  }
  ASSERT_EQ(gaps.size(), 1u);
  // To the sample: from just after the last sounding one before the gap to the first after.
  std::size_t g0 = gaps.front().first, g1 = gaps.front().second;
  while (std::abs(rec.left[g0 - 1]) < 0.01) --g0;
  while (std::abs(rec.left[g1]) < 0.01) ++g1;
  // It sounds again the moment the hold ends (the mixer starts a source a millisecond into
  // its frame), and was silent for 5 s less what was queued when the hold began: at the last
  // pass, a frame before, the 3 s queue less at most the quarter-second piece playing then.
  EXPECT_NEAR(static_cast<double>(g1) / rec.rate, hold_from + 5.0, 0.002);
  const double silent = static_cast<double>(g1 - g0) / rec.rate;
  const double frame = 1.0 / 60.0;
  EXPECT_GT(silent, 2.0 + frame - 0.001);
  EXPECT_LT(silent, 2.25 + frame + 0.001);
  // And the line says how long.
  const std::string text = console.text();
  const double reported = std::atof(text.c_str() + text.find(said) + said.size());
  EXPECT_NEAR(reported, silent, 0.006) << text;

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
