#pragma once

// The loopback capture: records what the machine's default output plays into a 16-bit WAV
// while a take is filmed, on a thread of its own. The file keeps a continuous timeline from
// the moment the stream started, so the recorder aligns sound and picture by that time alone.
// Any failure degrades to "no audio" with a failure text; nothing raises into the caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "game/film/daemon.h"
#include "game/film/loopback_mix.h"

namespace qorvale {

// One packet of the mix. `data` is empty for a packet the system marks silent.
struct MixPacket {
  std::span<const std::uint8_t> data;
  std::uint64_t frames = 0;
  bool silent = false;
  std::optional<std::uint64_t> device_position;  // where the packet lies on the device's timeline
};

// A platform's stream of the default output's mix. Made, used and dropped on the capture
// thread alone; any failure throws CaptureFailure.
class MixSource {
 public:
  virtual ~MixSource() = default;
  virtual MixFormat format() const = 0;
  virtual void start() = 0;
  // The output volume the samples must still be scaled by (0..1), when the mix does not carry
  // it; none otherwise.
  virtual std::optional<double> volume() = 0;
  // Hands every pending packet to `take`, in order.
  virtual void drain(const std::function<void(const MixPacket&)>& take) = 0;
  // True when the stream may go quiet without telling (a suspended output): the capture then
  // keeps to the wall clock.
  virtual bool follows_wall_clock() const = 0;
};

using MixSourceFactory = std::function<std::unique_ptr<MixSource>()>;
using MonotonicClock = std::function<double()>;

// The platform's source: PulseAudio's default monitor on Linux, the WASAPI loopback stream
// on Windows; elsewhere a failure.
std::unique_ptr<MixSource> open_default_mix();
// Seconds on the steady clock; the recorder and the capture share it.
double monotonic_now();

class LoopbackRecorder {
 public:
  explicit LoopbackRecorder(std::filesystem::path wav_path, MixSourceFactory source = open_default_mix,
                            MonotonicClock clock = monotonic_now);
  // Stops and waits as `stop` does.
  ~LoopbackRecorder();
  LoopbackRecorder(const LoopbackRecorder&) = delete;
  LoopbackRecorder& operator=(const LoopbackRecorder&) = delete;

  const std::filesystem::path wav_path;

  void start();
  // True once the stream is live or the capture has definitively failed.
  bool ready() const;
  // Asks the thread to end after its current pass; returns at once.
  void request_stop();
  // Stops, waits at most 5 s for the thread, and gives the WAV, or none when the capture failed.
  std::optional<std::filesystem::path> stop();

  // Read from any thread.
  std::optional<double> started_at() const;
  int rate() const;
  int channels() const;
  std::optional<std::string> failed() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> _shared;
  DaemonThread _thread;
};

}  // namespace qorvale
