// The real OpenAL path: on OpenAL Soft's null backend, which plays in real time into nothing,
// where nothing judged depends on how far it has played; and on the loopback device, which
// plays only as far as the test renders, where something does.
#include "engine/audio/openal_sound.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/threads.h"
#include "support/console_capture.h"
#include "tests/engine/audio/fixtures.h"

namespace {

using namespace audio_test;
using engine::SoundStatus;
// How far a position read after a mix may fall short of the seconds mixed: the mixer starts a
// source about a millisecond into the frame it begins in.
constexpr double START_SLACK = 0.002;

// Descriptors of this process open on `path`.
int open_descriptors(const fs::path& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == path) ++n;
  }
  return n;
}

// The kernel's word on the thread of this process named `name`: its scheduling policy and
// nice value (fields 41 and 19 of its stat line).
struct ThreadScheduling {
  int policy = -1;
  int nice = 0;
};
std::optional<ThreadScheduling> scheduling_of(const std::string& name) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string comm_name;
    if (!std::getline(comm, comm_name) || comm_name != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));  // from field 3 on
    std::vector<std::string> f{"", "", ""};
    for (std::string word; fields >> word;) f.push_back(word);
    if (f.size() <= 41) return std::nullopt;
    return ThreadScheduling{std::stoi(f[41]), std::stoi(f[19])};
  }
  return std::nullopt;
}

class OpenALSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_main_thread();
    manager = open(engine::OpenALSoundManager::DEFAULT_MAX_SOURCES);
  }
  std::unique_ptr<engine::OpenALSoundManager> open(int max_sources) {
    std::string error;
    auto m = engine::OpenALSoundManager::open(error, max_sources);
    EXPECT_TRUE(m) << error;
    return m;
  }
  std::shared_ptr<engine::Sound> load(const std::string& name) {
    auto sound = manager->load_sfx(dir / name);
    EXPECT_TRUE(sound) << name;
    return sound;
  }
  bool playing(const std::shared_ptr<engine::Sound>& s) { return s->status() == SoundStatus::playing; }

  TempDir dir;
  std::unique_ptr<engine::OpenALSoundManager> manager;
};

TEST_F(OpenALSoundTest, buffer_sounds_play_restart_and_end_for_wav_and_ogg) {
  write_tone(dir / "blip.wav", WAV16, 0.4, 22050, 1);
  write_tone(dir / "blip.ogg", OGG, 0.4, 44100, 2);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  for (const char* name : {"blip.wav", "blip.ogg"}) {
    SCOPED_TRACE(name);
    const auto sound = load(name);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->length(), 0.4, 1e-3);
    EXPECT_EQ(sound->status(), SoundStatus::ready);
    EXPECT_EQ(manager->sources_in_use(), 0);

    sound->play();
    EXPECT_TRUE(playing(sound));
    EXPECT_EQ(manager->sources_in_use(), 1);
    mix.run(0.2);
    EXPECT_NEAR(sound->time(), 0.2, START_SLACK);
    sound->play();  // starts over
    EXPECT_TRUE(playing(sound));
    EXPECT_EQ(sound->time(), 0.0);

    mix.run(0.39);
    EXPECT_TRUE(playing(sound));
    mix.run_with(0.02, LoopbackMix::FRAME, [] {});  // no update meanwhile
    EXPECT_FALSE(playing(sound));
    EXPECT_EQ(sound->time(), 0.0);
    EXPECT_EQ(manager->sources_in_use(), 1);  // handed back by the next update
    manager->update();
    EXPECT_EQ(manager->sources_in_use(), 0);
  }
}

TEST_F(OpenALSoundTest, a_loop_plays_past_its_end_until_stopped) {
  write_tone(dir / "loop.wav", WAV16, 0.2);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("loop.wav");
  sound->set_loop(true);
  sound->play();
  mix.run(0.5);
  manager->update();
  EXPECT_TRUE(playing(sound));
  EXPECT_NEAR(sound->time(), 0.1, START_SLACK);  // halfway through its third time
  sound->stop();
  EXPECT_EQ(sound->status(), SoundStatus::ready);
  EXPECT_EQ(sound->time(), 0.0);
  EXPECT_EQ(manager->sources_in_use(), 0);
}

TEST_F(OpenALSoundTest, seek_moves_a_playing_sound_within_the_file) {
  write_tone(dir / "two.wav", WAV16, 2.0);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("two.wav");
  sound->seek(1.5);  // stopped: the next play still starts from 0
  EXPECT_EQ(sound->time(), 0.0);
  sound->play();
  EXPECT_EQ(sound->time(), 0.0);
  // Where it lands, and where it is 0.1 s later: at its last frame it ends, and reads 0.
  struct Case {
    double to, at, later;
  };
  for (const Case& c : {Case{1.0, 1.0, 1.1}, Case{-5.0, 0.0, 0.1}, Case{99.0, 2.0 - 1.0 / 44100, 0.0}}) {
    sound->seek(c.to);
    EXPECT_NEAR(sound->time(), c.at, 1e-9) << c.to;
    mix.run(0.1);
    EXPECT_NEAR(sound->time(), c.later, START_SLACK) << c.to;
  }
}

TEST_F(OpenALSoundTest, volume_and_rate_setters_ignore_values_they_cannot_use) {
  write_tone(dir / "a.wav", WAV16, 0.5);
  const auto sound = load("a.wav");
  sound->play();
  sound->set_volume(0.5);
  sound->set_volume(std::nan(""));
  EXPECT_EQ(sound->volume(), 0.5);
  sound->set_volume(-2.0);
  EXPECT_EQ(sound->volume(), 0.0);
  sound->set_play_rate(1.5);
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) sound->set_play_rate(bad);
  EXPECT_EQ(sound->play_rate(), 1.5);
  EXPECT_TRUE(playing(sound));
}

TEST_F(OpenALSoundTest, a_stream_reports_the_played_position_and_seeks_before_its_first_fill) {
  write_tone(dir / "long.ogg", OGG, 12.0, 22050, 2);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("long.ogg");
  EXPECT_NEAR(sound->length(), 12.0, 1e-3);
  sound->play();
  EXPECT_TRUE(playing(sound));
  mix.run(0.3);
  // The decoder runs seconds ahead; the position is what has been heard.
  EXPECT_NEAR(sound->time(), 0.3, START_SLACK);

  sound->play();
  sound->seek(6.0);  // right after play, as the ambience does
  EXPECT_NEAR(sound->time(), 6.0, 1e-9);
  mix.run(0.5);
  EXPECT_NEAR(sound->time(), 6.5, START_SLACK);
  sound->seek(3.0);  // while playing: the queue refills from there
  EXPECT_NEAR(sound->time(), 3.0, 1e-9);
  mix.run(0.5);
  EXPECT_NEAR(sound->time(), 3.5, START_SLACK);
  EXPECT_TRUE(playing(sound));
}

TEST_F(OpenALSoundTest, a_looping_stream_wraps_at_its_end_and_plays_on) {
  write_tone(dir / "bed.wav", WAV16, 11.0, 22050);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("bed.wav");
  sound->set_loop(true);
  sound->play();
  sound->seek(sound->length() - 0.2);
  mix.run(0.1);
  EXPECT_NEAR(sound->time(), 10.9, START_SLACK);
  mix.run(0.4);  // 0.1 s to its end, then 0.3 s from its start
  EXPECT_TRUE(playing(sound));
  EXPECT_NEAR(sound->time(), 0.3, START_SLACK);
}

TEST_F(OpenALSoundTest, a_stream_that_runs_dry_reads_playing_meanwhile) {
  // At 1 kHz and rate 200 the whole queue lasts 15 ms, and the streaming thread's passes
  // come 50 ms apart: the source runs dry and stops between every two of them (the recording
  // test hears the restarts).
  write_tone(dir / "slow.wav", WAV16, 20.0, 1000, 1, 2.0);
  const testsupport::ConsoleCapture console;  // a line for each time it ran dry
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("slow.wav");
  sound->set_loop(true);
  sound->set_play_rate(200.0);
  sound->play();
  for (int pass = 1; pass <= 6; ++pass) {
    mix.run(0.05, LoopbackMix::RATE / 20);
    EXPECT_EQ(manager->underruns(), pass - 1);
    ASSERT_TRUE(playing(sound)) << pass;
    EXPECT_LE(sound->time(), sound->length());
  }
}

TEST_F(OpenALSoundTest, the_streaming_thread_runs_above_ordinary_threads_where_the_system_allows) {
  const std::optional<ThreadScheduling> sched = scheduling_of("qor_audio");
  ASSERT_TRUE(sched);
  switch (manager->stream_priority()) {
    case engine::StreamPriority::realtime:
      EXPECT_EQ(sched->policy, SCHED_RR);
      break;
    case engine::StreamPriority::raised:
      EXPECT_EQ(sched->policy, SCHED_OTHER);
      EXPECT_LT(sched->nice, 0);
      break;
    case engine::StreamPriority::normal: {
      // Only where this process may raise no thread of its own.
      bool allowed = false;
      std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0 ||
                  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -1) == 0;
      });
      probe.join();
      EXPECT_FALSE(allowed);
      EXPECT_EQ(sched->policy, SCHED_OTHER);
      break;
    }
  }
}

TEST_F(OpenALSoundTest, the_streaming_thread_is_woken_by_the_librarys_buffer_events) {
  // OpenAL Soft has them from 1.19 (as the AL_SOFTX_events draft) on.
  EXPECT_TRUE(manager->buffer_events());
}

TEST_F(OpenALSoundTest, a_stream_that_does_not_loop_ends_and_gives_its_source_back) {
  write_tone(dir / "track.wav", WAV16, 10.5, 22050);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("track.wav");
  sound->play();
  sound->seek(10.3);
  EXPECT_TRUE(playing(sound));
  // It ends once its last 0.2 s have played, at the streaming thread's pass after that.
  ASSERT_TRUE(mix.run_until([&] { return !playing(sound); }, 1.0));
  EXPECT_GT(mix.seconds(), 0.2);
  EXPECT_LT(mix.seconds(), 0.2 + 2.0 / 60);
  manager->update();
  EXPECT_EQ(manager->sources_in_use(), 0);
  sound->play();  // and plays again from the start
  mix.run(0.1);
  EXPECT_NEAR(sound->time(), 0.1, START_SLACK);
}

TEST_F(OpenALSoundTest, a_huge_wav_streams_from_its_header_without_being_decoded) {
  // 1.5 GB of silence as a sparse file: decoding it whole would take that much memory.
  const unsigned data_bytes = 1'500'000'000u;
  write_bytes(dir / "huge.wav", wav_header(1, 44100, 16, data_bytes));
  fs::resize_file(dir / "huge.wav", 44 + static_cast<std::uintmax_t>(data_bytes));
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  const auto sound = load("huge.wav");
  ASSERT_TRUE(sound);
  EXPECT_NEAR(sound->length(), data_bytes / 2 / 44100.0, 1e-6);
  sound->play();
  sound->seek(10000.0);
  mix.run(0.05);
  EXPECT_NEAR(sound->time(), 10000.05, START_SLACK);
}

TEST_F(OpenALSoundTest, a_stream_holds_its_file_only_while_it_plays) {
  // On the default device, where the streaming thread wakes on its own to fill and to close.
  write_tone(dir / "held.wav", WAV16, 11.0, 8000);
  const fs::path path = fs::canonical(dir / "held.wav");
  const auto sound = manager->load_sfx(path);
  ASSERT_TRUE(sound);
  EXPECT_EQ(open_descriptors(path), 0);
  sound->play();
  ASSERT_TRUE(wait_until([&] { return sound->time() > 0.05; }));
  EXPECT_EQ(open_descriptors(path), 1);
  sound->stop();
  EXPECT_TRUE(wait_until([&] { return open_descriptors(path) == 0; }));
}

TEST_F(OpenALSoundTest, hundreds_load_and_a_dry_pool_takes_the_oldest_one_shot) {
  manager = LoopbackMix::open(8);  // nothing plays, so no one-shot ends meanwhile
  write_tone(dir / "shot.wav", WAV16, 2.0, 8000);
  std::vector<std::shared_ptr<engine::Sound>> sounds;
  for (int i = 0; i < 300; ++i) sounds.push_back(load("shot.wav"));
  EXPECT_EQ(manager->sources_made(), 0);
  for (int i = 0; i < 12; ++i) sounds[static_cast<std::size_t>(i)]->play();
  EXPECT_EQ(manager->sources_made(), 8);
  EXPECT_EQ(manager->sources_in_use(), 8);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(playing(sounds[static_cast<std::size_t>(i)]), i >= 4) << i;
  sounds[5]->play();  // a restart keeps its own source
  EXPECT_EQ(manager->sources_in_use(), 8);
  EXPECT_TRUE(playing(sounds[4]));
  sounds[12]->play();  // sound 4 is now the oldest
  EXPECT_FALSE(playing(sounds[4]));
  EXPECT_TRUE(playing(sounds[5]));
  EXPECT_TRUE(playing(sounds[12]));
  for (auto& s : sounds) s->stop();
  EXPECT_EQ(manager->sources_in_use(), 0);
}

TEST_F(OpenALSoundTest, when_every_source_holds_a_loop_a_new_play_is_silent) {
  manager = open(3);
  write_tone(dir / "a.wav", WAV16, 0.5);
  std::vector<std::shared_ptr<engine::Sound>> loops;
  for (int i = 0; i < 3; ++i) {
    loops.push_back(load("a.wav"));
    loops.back()->set_loop(true);
    loops.back()->play();
  }
  const auto shot = load("a.wav");
  shot->play();
  EXPECT_EQ(shot->status(), SoundStatus::ready);
  for (const auto& l : loops) EXPECT_TRUE(playing(l));
  loops[1]->stop();
  shot->play();
  EXPECT_TRUE(playing(shot));
}

TEST_F(OpenALSoundTest, a_dropped_one_shot_rings_out_and_a_dropped_loop_stops) {
  write_tone(dir / "a.wav", WAV16, 0.3);
  manager = LoopbackMix::open();
  LoopbackMix mix(*manager);
  auto shot = load("a.wav");
  shot->play();
  shot.reset();
  EXPECT_EQ(manager->sources_in_use(), 1);
  mix.run(0.25);
  EXPECT_EQ(manager->sources_in_use(), 1);
  mix.run(0.1);
  EXPECT_EQ(manager->sources_in_use(), 0);

  auto loop = load("a.wav");
  loop->set_loop(true);
  loop->play();
  loop.reset();
  EXPECT_EQ(manager->sources_in_use(), 0);
}

TEST_F(OpenALSoundTest, a_sound_dropped_on_a_worker_is_released_on_the_main_thread) {
  write_tone(dir / "a.wav", WAV16, 0.3);
  engine::drain_releases();
  auto loop = load("a.wav");
  loop->set_loop(true);
  loop->play();
  std::thread worker([held = std::move(loop)]() mutable { held.reset(); });
  worker.join();
  EXPECT_EQ(manager->sources_in_use(), 1);
  EXPECT_EQ(engine::drain_releases(), 1);
  EXPECT_EQ(manager->sources_in_use(), 0);
}

TEST_F(OpenALSoundTest, sounds_outliving_their_manager_go_quiet_and_still_answer) {
  write_tone(dir / "short.wav", WAV16, 0.3);
  write_tone(dir / "long.wav", WAV16, 11.0, 8000);
  auto shot = load("short.wav");
  auto stream = load("long.wav");
  shot->set_loop(true);
  shot->play();
  stream->play();
  manager.reset();
  for (const auto& s : {shot, stream}) {
    EXPECT_EQ(s->status(), SoundStatus::ready);
    EXPECT_EQ(s->time(), 0.0);
    s->play();
    s->seek(0.1);
    s->set_volume(0.5);
    EXPECT_EQ(s->status(), SoundStatus::ready);
    EXPECT_GT(s->length(), 0.0);
  }
  std::thread worker([held = std::move(shot)]() mutable { held.reset(); });
  worker.join();
  stream.reset();
  engine::drain_releases();
}

}  // namespace
