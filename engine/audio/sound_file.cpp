/*
 * Turns a sound file into interleaved 16-bit samples in one or two channels, read in blocks from
 * wherever the file stands. Opening checks the header, so a returned object has a positive frame
 * count, a bounded rate and a seekable file. Files with more than two channels get their left and
 * right weights at that point, and reading applies them to floats in a scratch buffer. Reads and
 * seeks move the same libsndfile position, so their order decides what is decoded.
 */
#include "engine/audio/sound_file.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "util/console.h"
#include "util/fs.h"

namespace engine {

namespace {

// Wider than any real recording, narrow enough that a corrupt header is refused and not
// turned into a vast buffer or a resampling step OpenAL refuses.
constexpr int MIN_RATE = 1000;
constexpr int MAX_RATE = 384000;
constexpr int MAX_CHANNELS = 64;

enum class Side { left, right, both };

// A channel without a side, such as centre or LFE, and any value not listed,
// SF_CHANNEL_MAP_INVALID included, feeds left and right alike.
Side side_of(int channel_map) {
  switch (channel_map) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
      return Side::left;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
      return Side::right;
    default:
      return Side::both;
  }
}

// 0.5 gives 16384 and -1.0 gives -32768, but 1.0 scales to 32768, one past the range, and is held
// at 32767. The clamp comes before the cast because converting an out-of-range float to an integer
// is undefined.
std::int16_t to_pcm16(float x) {
  const float scaled = std::nearbyint(x * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

void report_load_failure(const std::filesystem::path& path, const std::string& reason) {
  util::say(fmt::format("[audio] cannot load {}: {}", util::path_text(path), reason));
  std::fflush(stdout);
}

// Owns the SNDFILE, so each early return in `open` closes it. The pointer stays null when sf_open
// fails.
struct SoundFile::Handle {
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file != nullptr) sf_close(file);
  }
};

std::unique_ptr<SoundFile> SoundFile::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    report_load_failure(path, std::filesystem::exists(path, ec) ? "not a regular file" : "no such file");
    return nullptr;
  }
  SF_INFO info{};
  auto handle = std::make_unique<Handle>();
  handle->file = sf_open(path.c_str(), SFM_READ, &info);
  if (handle->file == nullptr) {
    // There is no handle to ask after a failed open, so libsndfile is asked for its last global
    // error.
    report_load_failure(path, sf_strerror(nullptr));
    return nullptr;
  }
  if (info.channels < 1 || info.channels > MAX_CHANNELS) {
    report_load_failure(path, fmt::format("unsupported channel count {}", info.channels));
    return nullptr;
  }
  if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE) {
    report_load_failure(path, fmt::format("unsupported sample rate {}", info.samplerate));
    return nullptr;
  }
  if (info.frames <= 0 || info.frames == SF_COUNT_MAX) {
    report_load_failure(path, "no audio frames");
    return nullptr;
  }
  // Streams loop by seeking to frame 0 and start or jump by seeking to a frame.
  if (info.seekable == 0) {
    report_load_failure(path, "not seekable");
    return nullptr;
  }

  std::unique_ptr<SoundFile> out(new SoundFile());
  out->_frames = info.frames;
  out->_rate = info.samplerate;
  out->_file_channels = info.channels;
  out->_out_channels = std::min(info.channels, 2);
  if (info.channels > 2) {
    std::vector<int> map(static_cast<std::size_t>(info.channels), SF_CHANNEL_MAP_INVALID);
    const bool mapped = sf_command(handle->file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    float left_sum = 0.0f, right_sum = 0.0f;
    // A mapped 5.1 file feeds the left from front left, centre, LFE and rear left, so each weighs
    // 1/4 once divided by the sum.
    for (int c = 0; c < info.channels; ++c) {
      // Without a channel map, the usual interleaving puts left channels first in each pair.
      const Side side =
          mapped ? side_of(map[static_cast<std::size_t>(c)]) : (c % 2 == 0 ? Side::left : Side::right);
      const float l = side == Side::right ? 0.0f : 1.0f;
      const float r = side == Side::left ? 0.0f : 1.0f;
      out->_to_left.push_back(l);
      out->_to_right.push_back(r);
      left_sum += l;
      right_sum += r;
    }
    // A layout with nothing on one side feeds that side from the other.
    if (left_sum == 0.0f) {
      // Every channel feeds at least one side, so the two sums are never both zero and the
      // divisions below have a positive divisor.
      out->_to_left = out->_to_right;
      left_sum = right_sum;
    } else if (right_sum == 0.0f) {
      out->_to_right = out->_to_left;
      right_sum = left_sum;
    }
    // Normalised so that the mix cannot clip where the channels could not.
    for (auto& w : out->_to_left) w /= left_sum;
    for (auto& w : out->_to_right) w /= right_sum;
  }
  out->_handle = std::move(handle);
  return out;
}

SoundFile::~SoundFile() = default;

// Appends to `out`, so a caller can gather several reads in one vector, and returns the frames
// added, which may be fewer than asked. At the end of the file or on a read error it returns 0 and
// leaves `out` as it was.
std::size_t SoundFile::read(std::size_t frames, std::vector<std::int16_t>& out) {
  _scratch.resize(frames * static_cast<std::size_t>(_file_channels));
  const sf_count_t got = sf_readf_float(_handle->file, _scratch.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) return 0;
  const auto n = static_cast<std::size_t>(got);
  const auto fc = static_cast<std::size_t>(_file_channels);
  const std::size_t base = out.size();
  out.resize(base + n * static_cast<std::size_t>(_out_channels));
  // Taken after the resize, which may move the storage.
  std::int16_t* dst = out.data() + base;
  if (_file_channels <= 2) {
    for (std::size_t i = 0; i < n * fc; ++i) dst[i] = to_pcm16(_scratch[i]);
    return n;
  }
  for (std::size_t f = 0; f < n; ++f) {
    const float* frame = _scratch.data() + f * fc;
    float l = 0.0f, r = 0.0f;
    for (std::size_t c = 0; c < fc; ++c) {
      l += frame[c] * _to_left[c];
      r += frame[c] * _to_right[c];
    }
    dst[2 * f] = to_pcm16(l);
    dst[2 * f + 1] = to_pcm16(r);
  }
  return n;
}

// The streaming thread treats false as the end of the file.
bool SoundFile::seek(std::int64_t frame) { return sf_seek(_handle->file, frame, SEEK_SET) >= 0; }

}  // namespace engine
