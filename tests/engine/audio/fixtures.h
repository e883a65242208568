#pragma once

// Sound fixtures written with libsndfile into a temporary folder, the OpenAL driver the
// tests run on, and a mix that a test renders itself.

#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/audio/openal_sound.h"

namespace audio_test {

namespace fs = std::filesystem;

// OpenAL Soft reads its driver list once per process: without a sound card and without
// speakers, every test program plays into the null backend unless told otherwise.
inline const bool null_driver_by_default = (::setenv("ALSOFT_DRIVERS", "null", 0), true);

inline constexpr int WAV16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
inline constexpr int OGG = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qor_audio_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(std::string_view name) const { return path / name; }
};

// Writes `frames` frames whose channel c at frame i is `sample(i, c)` (-1..1).
inline void write_sound(const fs::path& path, int format, int rate, int channels, long long frames,
                        const std::function<float(long long, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error(std::string("cannot write fixture: ") + sf_strerror(nullptr));
  std::vector<float> block;
  const long long step = 4096;
  for (long long start = 0; start < frames; start += step) {
    const long long n = std::min(step, frames - start);
    block.resize(static_cast<std::size_t>(n * channels));
    for (long long i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        block[static_cast<std::size_t>(i * channels + c)] = sample(start + i, c);
    sf_writef_float(f, block.data(), n);
  }
  sf_close(f);
}

// A sine of `hz` at amplitude 0.5 on every channel.
inline void write_tone(const fs::path& path, int format, double seconds, int rate = 44100, int channels = 1,
                       double hz = 1000.0) {
  const auto frames = static_cast<long long>(std::llround(seconds * rate));
  write_sound(path, format, rate, channels, frames, [&](long long i, int) {
    return static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  });
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A canonical 44-byte PCM WAV header.
inline std::string wav_header(int channels, int rate, int bits, unsigned data_bytes) {
  std::string h;
  auto u32 = [&](unsigned v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](unsigned v) {
    h.push_back(static_cast<char>(v & 0xff));
    h.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  const unsigned block = static_cast<unsigned>(channels * bits / 8);
  h += "RIFF";
  u32(36 + data_bytes);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<unsigned>(channels));
  u32(static_cast<unsigned>(rate));
  u32(static_cast<unsigned>(rate) * block);
  u16(block);
  u16(static_cast<unsigned>(bits));
  h += "data";
  u32(data_bytes);
  return h;
}

// Polls `done` until it holds or `seconds` pass; the limit is far above what the tests need.
inline bool wait_until(const std::function<bool()>& done, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Sounds mixed on OpenAL Soft's loopback device, on the test's own thread. Each frame runs
// the scene's step, then lets the streaming thread make its pass and mixes the frame's
// samples: a scene's timeline, its refills and its holds are the rendered samples', however
// busy the machine is.
class LoopbackMix {
 public:
  static constexpr int RATE = engine::OpenALSoundManager::LOOPBACK_RATE;
  static constexpr int FRAME = RATE / 60;  // one frame of a game at 60 Hz

  // A manager on the loopback device: nothing it plays sounds until a mix renders it.
  static std::unique_ptr<engine::OpenALSoundManager> open(
      int max_sources = engine::OpenALSoundManager::DEFAULT_MAX_SOURCES) {
    std::string error;
    auto manager = engine::OpenALSoundManager::open_loopback(error, max_sources);
    if (!manager) throw std::runtime_error("no loopback device: " + error);
    return manager;
  }

  explicit LoopbackMix(engine::OpenALSoundManager& manager) : _manager(manager) {}

  // `seconds` of frames of `frame` samples, the manager updated before each as a game's main
  // loop does.
  void run(double seconds, int frame = FRAME) {
    run_with(seconds, frame, [this] { _manager.update(); });
  }
  void run_with(double seconds, int frame, const std::function<void()>& step) {
    const long long end = frames() + std::llround(seconds * RATE);
    while (frames() < end) {
      step();
      const auto got = _manager.render(static_cast<int>(std::min<long long>(frame, end - frames())));
      pcm.insert(pcm.end(), got.begin(), got.end());
    }
  }
  // Frames, the manager updated before each, until `done` holds after one; false if it does
  // not within `seconds`.
  bool run_until(const std::function<bool()>& done, double seconds) {
    const long long end = frames() + std::llround(seconds * RATE);
    while (frames() < end) {
      run(static_cast<double>(FRAME) / RATE);
      if (done()) return true;
    }
    return false;
  }

  long long frames() const { return static_cast<long long>(pcm.size() / 2); }
  double seconds() const { return static_cast<double>(frames()) / RATE; }
  // The left channel, -1..1.
  std::vector<double> left() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < pcm.size(); i += 2) out.push_back(pcm[i] / 32768.0);
    return out;
  }

  std::vector<std::int16_t> pcm;  // 16-bit stereo, interleaved

 private:
  engine::OpenALSoundManager& _manager;
};

}  // namespace audio_test
