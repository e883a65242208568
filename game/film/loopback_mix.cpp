/*
 * Turns captured sound packets into a 16-bit PCM WAV whose length follows real time.
 * parse_wave_format reads the system's format block into a MixFormat, by which convert_to_s16
 * scales, bends and packs each packet's samples. The three frame counters hold no state: from
 * positions, elapsed time and frames written they work out how much silence to insert. WavWriter
 * puts samples and silence behind a provisional header and must be closed, since close sets the
 * real lengths and reports write errors.
 */
#include "game/film/loopback_mix.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorvale {

namespace {

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Reads little-endian at any alignment and checks no bounds: the caller must first make sure that
// at + 1 lies inside the span.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// Scaling by 32767 on both sides keeps the result symmetric: 1.0 gives 32767, -1.0 gives -32767,
// and -32768 does not occur.
std::int16_t to_s16(double value) {
  // Truncation toward zero; the knee keeps the magnitude at or below 1.
  return static_cast<std::int16_t>(std::clamp(value * 32767.0, -32767.0, 32767.0));
}

}  // namespace

std::string hresult_text(std::int32_t code) {
  return fmt::format("HRESULT 0x{:08X}", static_cast<std::uint32_t>(code));
}

MixFormat parse_wave_format(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16) throw CaptureFailure("FormatError", "mix format too short");
  const std::uint16_t tag = u16_at(bytes, 0);
  MixFormat f;
  f.channels = u16_at(bytes, 2);
  f.rate = static_cast<int>(u32_at(bytes, 4));
  f.block_align = u16_at(bytes, 12);
  const int bits = u16_at(bytes, 14);
  bool is_float = tag == WAVE_FORMAT_IEEE_FLOAT;
  const std::uint16_t cb_size = bytes.size() >= 18 ? u16_at(bytes, 16) : 0;
  // The extension adds 22 bytes to the 18-byte base, 40 in all; the first 32 bits of its GUID
  // carry the same codes as the plain tags.
  if (tag == WAVE_FORMAT_EXTENSIBLE && cb_size >= 22 && bytes.size() >= 40) {
    // Packed: Samples (u16) at 18, the channel mask (u32) at 20, the sub-format GUID at 24.
    const std::uint32_t data1 = u32_at(bytes, 24);
    if (data1 == WAVE_FORMAT_IEEE_FLOAT)
      is_float = true;
    else if (data1 == WAVE_FORMAT_PCM)
      is_float = false;
    else
      throw CaptureFailure("FormatError", fmt::format("mix subformat {:#x} unsupported", data1));
  }
  if (is_float && bits == 32)
    f.kind = SampleKind::f32;
  else if (!is_float && bits == 16)
    f.kind = SampleKind::i16;
  else if (!is_float && bits == 32)
    f.kind = SampleKind::i32;
  else if (!is_float && bits == 8)
    f.kind = SampleKind::u8;
  else
    throw CaptureFailure("FormatError", fmt::format("mix of {}-bit {} samples unsupported", bits,
                                                    is_float ? "floating-point" : "integer"));
  if (f.channels <= 0 || f.rate <= 0 || f.block_align <= 0)
    throw CaptureFailure("FormatError", "mix format without channels or rate");
  return f;
}

double soft_knee(double value) {
  const double m = std::fabs(value);
  if (m <= SOFT_KNEE) return value;
  // tanh has slope 1 at zero, so the curve leaves the straight part without a corner. With the
  // knee at 0.9, an input of 1.0 gives 0.9 + 0.1 * tanh(1), about 0.976; the sign is put back
  // afterwards.
  const double bent = SOFT_KNEE + (1.0 - SOFT_KNEE) * std::tanh((m - SOFT_KNEE) / (1.0 - SOFT_KNEE));
  return std::copysign(bent, value);
}

void convert_to_s16(std::span<const std::uint8_t> packet, const MixFormat& format, double gain,
                    std::vector<std::uint8_t>& out) {
  // 16-bit at unity gain is already what the file holds.
  if (format.kind == SampleKind::i16 && gain == 1.0) {
    out.insert(out.end(), packet.begin(), packet.end());
    return;
  }
  const std::size_t width = format.kind == SampleKind::u8 ? 1 : format.kind == SampleKind::i16 ? 2 : 4;
  // Counts single samples across the channels, not frames; trailing bytes short of a whole sample
  // are dropped.
  const std::size_t count = packet.size() / width;
  const std::size_t start = out.size();
  out.resize(start + count * 2);
  std::uint8_t* dst = out.data() + start;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = packet.data() + i * width;
    double v = 0.0;
    switch (format.kind) {
      case SampleKind::f32: {
        float x;
        std::memcpy(&x, s, 4);
        v = x;
        break;
      }
      case SampleKind::i16:
        v = static_cast<std::int16_t>(s[0] | (s[1] << 8)) / 32768.0;
        break;
      case SampleKind::i32: {
        std::int32_t x;
        std::memcpy(&x, s, 4);
        v = x / 2147483648.0;
        break;
      }
      case SampleKind::u8:
        v = (static_cast<int>(s[0]) - 128) / 128.0;
        break;
    }
    // A NaN would pass through the clamp in to_s16, and converting it to an integer is undefined.
    if (!std::isfinite(v)) v = 0.0;
    const auto q = static_cast<std::uint16_t>(to_s16(soft_knee(v * gain)));
    dst[2 * i] = static_cast<std::uint8_t>(q & 0xFF);
    dst[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
  }
}

std::uint64_t gap_frames(std::optional<std::uint64_t> expected, std::uint64_t device_position, int rate) {
  // Without an expected position there is nothing to measure from, and a position behind it would
  // wrap the unsigned subtraction. Expected 1000 and position 1480 give 480 frames.
  if (!expected || device_position <= *expected) return 0;
  return std::min<std::uint64_t>(device_position - *expected,
                                 static_cast<std::uint64_t>(LONGEST_GAP_S) * rate);
}

std::uint64_t clock_lag_frames(double elapsed_s, int rate, std::uint64_t written) {
  const double due = std::floor(elapsed_s * rate);
  const double lag = due - static_cast<double>(written);
  // A lag within the buffer may be sound still on its way, so nothing is added yet. At 48000 Hz
  // the allowance is 9600 frames: 5000 behind gives 0, while 10000 behind returns all 10000, not
  // just the excess.
  if (lag <= LOOPBACK_BUFFER_S * rate) return 0;
  return static_cast<std::uint64_t>(std::min(lag, static_cast<double>(LONGEST_GAP_S) * rate));
}

std::uint64_t tail_frames(double elapsed_s, int rate, std::uint64_t written) {
  const double due = std::floor(elapsed_s * rate);
  const double missing = due - static_cast<double>(written);
  // Past the limit the answer is 0 rather than a clamped amount, unlike in the two counters above.
  if (missing <= 0.0 || missing > static_cast<double>(LONGEST_TAIL_S) * rate) return 0;
  return static_cast<std::uint64_t>(missing);
}

std::vector<std::uint8_t> wav_header(int channels, int rate, std::uint32_t data_bytes) {
  std::vector<std::uint8_t> h;
  h.reserve(44);
  const auto tag = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the samples.
  put_u32(h, 36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  put_u32(h, 16);
  put_u16(h, WAVE_FORMAT_PCM);
  put_u16(h, static_cast<std::uint32_t>(channels));
  put_u32(h, static_cast<std::uint32_t>(rate));
  put_u32(h, static_cast<std::uint32_t>(rate * channels * 2));
  put_u16(h, static_cast<std::uint32_t>(channels * 2));
  put_u16(h, 16);
  tag("data");
  put_u32(h, data_bytes);
  return h;
}

WavWriter::WavWriter(const std::filesystem::path& path, int channels, int rate)
    : _channels(channels), _rate(rate) {
  _file = std::fopen(path.string().c_str(), "wb");
  if (!_file) throw CaptureFailure("OSError", "cannot create " + path.string());
  const auto header = wav_header(channels, rate, 0);
  // A short write does not throw here; the flag is kept and close reports it.
  _failed = std::fwrite(header.data(), 1, header.size(), _file) != header.size();
}

WavWriter::~WavWriter() {
  if (_file) std::fclose(_file);
}

void WavWriter::write(std::span<const std::uint8_t> samples) {
  if (!_file || samples.empty()) return;
  if (std::fwrite(samples.data(), 1, samples.size(), _file) != samples.size()) _failed = true;
  _frames += samples.size() / (static_cast<std::size_t>(_channels) * 2);
}

void WavWriter::write_silence(std::uint64_t frames) {
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  std::uint64_t bytes = frames * static_cast<std::uint64_t>(_channels) * 2;
  while (_file && bytes > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, zeros.size()));
    if (std::fwrite(zeros.data(), 1, n, _file) != n) _failed = true;
    bytes -= n;
  }
  _frames += frames;
}

void WavWriter::close() {
  if (!_file) return;
  // The length is capped so that adding 36 in wav_header still fits 32 bits: 0xFFFFFFD0 + 36 is
  // 0xFFFFFFF4.
  const std::uint64_t data = _frames * static_cast<std::uint64_t>(_channels) * 2;
  const auto header =
      wav_header(_channels, _rate, static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 0xFFFFFFD0u)));
  // The header takes 44 bytes whatever its values, so this rewrite covers the provisional one
  // exactly and leaves the samples untouched.
  if (std::fseek(_file, 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), _file) != header.size())
    _failed = true;
  if (std::fclose(_file) != 0) _failed = true;
  _file = nullptr;
  if (_failed) throw CaptureFailure("OSError", "the sound file could not be written");
}

}  // namespace qorvale
