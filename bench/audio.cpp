// Sound hot paths on the real OpenAL path, played into OpenAL Soft's null backend: loading a
// 1 s WAV, loading, starting and seeking a 60 s Ogg stream, a play while 60 sounds play, the
// per-frame update, the streaming thread's CPU time per second of audio for 16 streams, and
// the main thread's frame of the game's `Audio::update` and of its ambience mixer on the
// shipped sounds. Each reports the median and the 90th percentile of one operation.

#include "game/env/audio.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/audio/openal_sound.h"
#include "engine/core/threads.h"
#include "engine/scene/node_path.h"
#include "game/player/player.h"
#include "game/stream/lights.h"
#include "game/world/chunkkey.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"

namespace fs = std::filesystem;

namespace {

// Before OpenAL Soft reads its driver list; a run on a machine with speakers stays silent.
const bool null_driver = (::setenv("ALSOFT_DRIVERS", "null", 1), true);

using Clock = std::chrono::steady_clock;

struct Files {
  fs::path dir, wav, ogg;
  Files() {
    std::string tmpl = (fs::temp_directory_path() / "qor_bench_audio_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    wav = dir / "one_second.wav";
    ogg = dir / "minute.ogg";
    write(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, 1);
    write(ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 60.0, 2);
  }
  ~Files() { fs::remove_all(dir); }

  static void write(const fs::path& path, int format, double seconds, int channels) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const auto frames = static_cast<long long>(seconds * 44100);
    std::vector<float> block(4096 * static_cast<std::size_t>(channels));
    for (long long start = 0; start < frames; start += 4096) {
      const long long n = std::min<long long>(4096, frames - start);
      for (long long i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          block[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(
              0.4 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(start + i) / 44100.0));
      sf_writef_float(f, block.data(), n);
    }
    sf_close(f);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

std::unique_ptr<engine::OpenALSoundManager> open_manager() {
  engine::set_main_thread();
  std::string error;
  auto manager = engine::OpenALSoundManager::open(error);
  if (!manager) std::fprintf(stderr, "no OpenAL device: %s\n", error.c_str());
  return manager;
}

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

template <class Fn>
double time_us(Fn&& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void BM_load_sfx_1s_wav(benchmark::State& state) {
  auto manager = open_manager();
  if (!manager) return state.SkipWithError("no OpenAL device");
  const fs::path path = files().wav;
  std::vector<double> us;
  for (auto _ : state) {
    std::shared_ptr<engine::Sound> sound;
    us.push_back(time_us([&] { sound = manager->load_sfx(path); }));
    benchmark::DoNotOptimize(sound.get());
    state.PauseTiming();
    sound.reset();
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(BM_load_sfx_1s_wav)->Unit(benchmark::kMicrosecond);

void BM_stream_load_play_seek_60s_ogg(benchmark::State& state) {
  auto manager = open_manager();
  if (!manager) return state.SkipWithError("no OpenAL device");
  const fs::path path = files().ogg;
  std::vector<double> us;
  for (auto _ : state) {
    std::shared_ptr<engine::Sound> sound;
    us.push_back(time_us([&] {
      sound = manager->load_sfx(path);
      sound->set_loop(true);
      sound->play();
      sound->seek(31.0);
    }));
    state.PauseTiming();
    sound.reset();
    manager->update();
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(BM_stream_load_play_seek_60s_ogg)->Unit(benchmark::kMicrosecond);

// 60 looping buffer sounds and one looping stream play; `op` is the timed operation.
template <class Op>
void with_60_playing(benchmark::State& state, Op&& op) {
  auto manager = open_manager();
  if (!manager) return state.SkipWithError("no OpenAL device");
  std::vector<std::shared_ptr<engine::Sound>> playing;
  for (int i = 0; i < 60; ++i) {
    playing.push_back(manager->load_sfx(files().wav));
    playing.back()->set_loop(true);
    playing.back()->play();
  }
  auto stream = manager->load_sfx(files().ogg);
  stream->set_loop(true);
  stream->play();
  auto shot = manager->load_sfx(files().wav);
  std::vector<double> us;
  for (auto _ : state) us.push_back(time_us([&] { op(*manager, *shot); }));
  report(state, us);
}

void BM_play_with_60_playing(benchmark::State& state) {
  with_60_playing(state, [](engine::SoundManager&, engine::Sound& shot) { shot.play(); });
}
BENCHMARK(BM_play_with_60_playing)->Unit(benchmark::kMicrosecond);

void BM_update_with_60_playing(benchmark::State& state) {
  with_60_playing(state, [](engine::SoundManager& manager, engine::Sound&) { manager.update(); });
}
BENCHMARK(BM_update_with_60_playing)->Unit(benchmark::kMicrosecond);

// CPU seconds the named thread of this process has run (the kernel's schedstat, in ns), 0
// when there is no such thread.
double thread_cpu_seconds(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0.0;
  double seconds = 0.0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string comm_name;
    if (!std::getline(comm, comm_name) || comm_name != name) continue;
    std::ifstream stat(task + "/schedstat");
    double ns = 0.0;
    stat >> ns;
    seconds = ns / 1e9;
  }
  ::closedir(dir);
  return seconds;
}

// 16 looping streams (12 mono, 4 stereo, as beds and music) for 2 s of audio per sample,
// once their first fills are done: the streaming thread's CPU milliseconds per second of
// audio, all 16 together.
void BM_refill_cpu_16_streams(benchmark::State& state) {
  auto manager = open_manager();
  if (!manager) return state.SkipWithError("no OpenAL device");
  static const fs::path mono = [] {
    const fs::path p = files().dir / "bed.ogg";
    Files::write(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 30.0, 1);
    return p;
  }();
  std::vector<std::shared_ptr<engine::Sound>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(manager->load_sfx(i < 12 ? mono : files().ogg));
    streams.back()->set_loop(true);
    streams.back()->play();
    streams.back()->seek(1.7 * i);
  }
  const auto frames_for = [&](double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      manager->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  };
  frames_for(3.5);  // past the first fills, which decode 3 s of each stream at once
  const double audio_seconds = 2.0;
  std::vector<double> ms_per_s;
  for (auto _ : state) {
    const double cpu0 = thread_cpu_seconds("qor_audio");
    frames_for(audio_seconds);
    ms_per_s.push_back((thread_cpu_seconds("qor_audio") - cpu0) * 1e3 / audio_seconds);
  }
  state.counters["underruns"] = manager->underruns();
  report_percentiles(state, ms_per_s, "", "_ms_per_audio_s");
}
BENCHMARK(BM_refill_cpu_16_streams)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// A generated world with the shipped sounds and music, the player walking along x.
struct GameScene {
  TempSaves saves{"audio"};
  qorvale::World world{"bench", 42};
  glm::dvec3 spawn;
  GameScene() {
    const qorvale::Spawn sp = world.gen().find_spawn();
    spawn = {sp.wx + 0.5, sp.wy + 0.5, sp.height + 1.02};
    const qorvale::ChunkKey home = qorvale::chunk_of_cell(sp.wx, sp.wy);
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) world.obtain_blocks(home.cx + dx, home.cy + dy);
  }
  glm::dvec3 walk(long frame) const {
    return spawn + glm::dvec3(static_cast<double>((frame / 12) % 40) * 0.8 - 16.0, 0.0, 0.0);
  }
};

GameScene& game_scene() {
  static GameScene s;
  return s;
}

// One frame of the main thread's sound work as the game runs it: `Audio::update` (steps,
// water, the ambience mixer, the crackle, music) and the manager's update, wall time, so a
// wait on the streaming thread's lock counts. The first 10 s of frames settle the beds in.
void BM_audio_update_frame(benchmark::State& state) {
  auto manager = open_manager();
  if (!manager) return state.SkipWithError("no OpenAL device");
  GameScene& s = game_scene();
  qorvale::Audio audio(*manager, s.world, qorvale::AudioPeers{}, true);
  qorvale::Player player(qorvale::PlayerPeers{}, s.world, s.spawn, 0.0);
  engine::NodePath render("render");
  qorvale::LightManager lights(s.world, render, nullptr, false);
  player.on_ground = true;
  player.is_moving = true;
  long frame = 0;
  const auto step = [&] {
    player.pos = s.walk(frame++);
    player.walked_distance += 0.07;
    audio.update(1.0 / 60.0, player, lights);
    manager->update();
  };
  for (int i = 0; i < 600; ++i) step();
  std::vector<double> us;
  for (auto _ : state) us.push_back(time_us(step));
  audio.cleanup();
  report(state, us);
}
BENCHMARK(BM_audio_update_frame)->Iterations(3600)->Unit(benchmark::kMicrosecond);

// The ambience mixer's own frame on the same walk, its beds playing through OpenAL.
void BM_ambience_mixer_frame(benchmark::State& state) {
  auto manager = open_manager();
  if (!manager) return state.SkipWithError("no OpenAL device");
  GameScene& s = game_scene();
  qorvale::AmbienceMixer mixer(*manager, s.world, qorvale::SOUNDS);
  mixer.weather_rain = 0.4;
  long frame = 0;
  const auto step = [&] {
    mixer.update(1.0 / 60.0, s.walk(frame++), 12.0);
    manager->update();
  };
  for (int i = 0; i < 600; ++i) step();
  std::vector<double> us;
  for (auto _ : state) us.push_back(time_us(step));
  mixer.stop();
  report(state, us);
}
BENCHMARK(BM_ambience_mixer_frame)->Iterations(3600)->Unit(benchmark::kMicrosecond);

}  // namespace
