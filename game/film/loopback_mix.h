#pragma once

// The platform-free half of the loopback capture: what a mix format is, turning its packets
// into 16-bit samples, the silence that keeps the file on the wall-clock timeline, and the
// WAV file it all goes into.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qorvale {

// A capture failure: its kind and message become the capture's `failed` text.
struct CaptureFailure : std::runtime_error {
  CaptureFailure(std::string failure_kind, const std::string& message)
      : std::runtime_error(message), kind(std::move(failure_kind)) {}
  std::string kind;
  std::string text() const { return kind + ": " + what(); }
};

enum class SampleKind { f32, i16, i32, u8 };

struct MixFormat {
  int rate = 0;
  int channels = 0;
  int block_align = 0;  // bytes per frame
  SampleKind kind = SampleKind::f32;
};

inline constexpr double SOFT_KNEE = 0.9;
inline constexpr int LOOPBACK_POLL_MS = 10;
inline constexpr double LOOPBACK_BUFFER_S = 0.2;
inline constexpr int LONGEST_GAP_S = 30;
inline constexpr int LONGEST_TAIL_S = 3600;

// "HRESULT 0x" and the code's 32 bits as eight upper-case hexadecimal digits.
std::string hresult_text(std::int32_t code);

// Reads a packed WAVEFORMATEX (or its extensible form) as the system hands it over. Throws
// CaptureFailure for a sub-format that is neither PCM nor floating point, and for sample
// widths this capture does not convert.
MixFormat parse_wave_format(std::span<const std::uint8_t> bytes);

// Limits a value above full scale smoothly: magnitudes past the knee bend toward 1.
double soft_knee(double value);

// Appends the packet's frames as signed 16-bit little-endian samples, each value scaled by
// `gain` and passed through the soft knee.
void convert_to_s16(std::span<const std::uint8_t> packet, const MixFormat& format, double gain,
                    std::vector<std::uint8_t>& out);

// Silence to write before a packet at `device_position` when the last one ended at
// `expected`: the skipped frames, at most LONGEST_GAP_S of them.
std::uint64_t gap_frames(std::optional<std::uint64_t> expected, std::uint64_t device_position, int rate);
// Silence that brings a file that fell behind the wall clock by more than the stream's buffer
// back to it; 0 while it keeps up.
std::uint64_t clock_lag_frames(double elapsed_s, int rate, std::uint64_t written);
// Silence that pads the file to the capture's wall-clock length at its end; 0 when that is
// nothing or more than LONGEST_TAIL_S.
std::uint64_t tail_frames(double elapsed_s, int rate, std::uint64_t written);

// The 44-byte header of a 16-bit PCM WAV holding `data_bytes` of samples.
std::vector<std::uint8_t> wav_header(int channels, int rate, std::uint32_t data_bytes);

// A 16-bit PCM WAV written as it goes; the header's lengths are set when it closes.
class WavWriter {
 public:
  // Throws CaptureFailure when the file cannot be made.
  WavWriter(const std::filesystem::path& path, int channels, int rate);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(std::span<const std::uint8_t> samples);
  void write_silence(std::uint64_t frames);
  std::uint64_t frames_written() const { return _frames; }
  // Sets the lengths and closes; throws CaptureFailure when the file could not be written.
  void close();

 private:
  std::FILE* _file = nullptr;
  int _channels;
  int _rate;
  std::uint64_t _frames = 0;
  bool _failed = false;
};

}  // namespace qorvale
