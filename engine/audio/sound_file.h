#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// Prints the one "[audio]" line of a sound that cannot be loaded.
void report_load_failure(const std::filesystem::path& path, const std::string& reason);

// A WAV or Ogg file open for decoding into 16-bit mono or stereo frames (files with more
// channels are mixed down to stereo).
class SoundFile {
 public:
  // Null, after one "[audio]" line naming the file and the reason, when the path is not a
  // regular file, libsndfile cannot open it or its header is unusable.
  static std::unique_ptr<SoundFile> open(const std::filesystem::path& path);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  std::int64_t frames() const { return _frames; }  // from the header
  int rate() const { return _rate; }
  int channels() const { return _out_channels; }  // 1 or 2
  double length() const { return static_cast<double>(_frames) / _rate; }

  // Appends up to `frames` frames to `out`; returns how many were read (0 at the end).
  std::size_t read(std::size_t frames, std::vector<std::int16_t>& out);
  bool seek(std::int64_t frame);

 private:
  struct Handle;
  SoundFile() = default;

  std::unique_ptr<Handle> _handle;
  std::int64_t _frames = 0;
  int _rate = 0;
  int _file_channels = 0;
  int _out_channels = 0;
  // Per file channel, its weight in the left and the right output (more than two channels).
  std::vector<float> _to_left, _to_right;
  std::vector<float> _scratch;
};

}  // namespace engine
