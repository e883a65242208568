// Sound hot paths on the real OpenAL path, played into OpenAL Soft's null backend: loading a
// 1 s WAV, loading, starting and seeking a 60 s Ogg stream, a play while 60 sounds play and
// the per-frame update. Each reports the median and the 90th percentile of one operation.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "engine/audio/openal_sound.h"
#include "engine/core/threads.h"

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

}  // namespace
