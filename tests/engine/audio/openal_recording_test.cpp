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
// between fills. "nodevice": the configured manager when no backend opens.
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
    sound->play();
    run_frames(*manager, 1.0);
    sound->stop();
    run_frames(*manager, 0.2);
  } else if (kind == "stall") {
    sound->set_loop(true);
    sound->play();
    sound->seek(sound->length() - 1.0);
    run_frames(*manager, 0.75);
    pause_for(1.5);
    run_frames(*manager, 0.75);
    std::printf("%s\n", sound->status() == engine::SoundStatus::playing ? "playing" : "ready");
    sound->stop();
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
  EXPECT_EQ(last_out, "playing\n");
  const auto [a, b] = sounding_span(rec.left);
  const double seconds = static_cast<double>(b - a) / rec.rate;
  EXPECT_NEAR(seconds, 3.0, 0.3);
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
  const auto [a, b] = sounding_span(rec.left);
  EXPECT_NEAR(static_cast<double>(b - a) / rec.rate, 1.0, 0.2);
  // Bursts of a few milliseconds per fill, so most 100 ms windows of the second hold some
  // (a loaded machine may delay a fill now and then); without the restarts the span would
  // be the first burst alone.
  const std::size_t window = static_cast<std::size_t>(rec.rate / 10);
  int windows = 0, sounding = 0;
  for (std::size_t start = a; start + window <= b; start += window) {
    double peak = 0.0;
    for (std::size_t i = start; i < start + window; ++i) peak = std::max(peak, std::abs(rec.left[i]));
    ++windows;
    if (peak > 0.05) ++sounding;
  }
  EXPECT_GE(sounding * 4, windows * 3) << sounding << " of " << windows;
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
