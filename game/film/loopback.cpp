/*
 * Records the default output's mix to a WAV on a worker thread. The recorder object and the thread
 * meet only in one shared block: flags and results pass through it, while the source and the
 * writer live and die inside the thread's function. Each pass drains the pending packets, converts
 * them to 16-bit and fills holes in the timeline with silence. A stop request lets one last pass
 * run before the file is padded and closed; a failure is stored as text and turns the result of
 * stopping into none.
 */
#include "game/film/loopback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "game/film/daemon.h"

namespace qorvale {

struct LoopbackRecorder::Shared {
  // The path, factory and clock are set before the thread exists and not changed after, so the
  // thread reads them without the lock.
  std::filesystem::path wav_path;
  MixSourceFactory source;
  MonotonicClock clock;
  std::atomic<bool> stop_flag{false};
  std::atomic<bool> ready_flag{false};
  mutable std::mutex mutex;  // guards the fields below
  std::optional<double> started_at;
  int rate = 0;
  int channels = 0;
  std::optional<std::string> failed;
};

// The steady clock's epoch is arbitrary, so only differences between two readings mean anything.
double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LoopbackRecorder::LoopbackRecorder(std::filesystem::path path, MixSourceFactory source, MonotonicClock clock)
    : wav_path(std::move(path)), _shared(std::make_shared<Shared>()) {
  // Copied from the member, since the parameter has already been moved from.
  _shared->wav_path = wav_path;
  _shared->source = std::move(source);
  _shared->clock = std::move(clock);
}

LoopbackRecorder::~LoopbackRecorder() {
  if (_thread.started()) stop();
}

void LoopbackRecorder::start() {
  if (_thread.started()) return;
#ifdef _WIN32
  const char* name = "wasapi-loopback";
#else
  const char* name = "pulse-loopback";
#endif
  // The thread holds the shared state itself, so a hung capture left behind touches nothing
  // that has gone.
  _thread = DaemonThread(name, [this_shared = _shared] { run(this_shared); });
}

bool LoopbackRecorder::ready() const { return _shared->ready_flag.load(); }

void LoopbackRecorder::request_stop() { _shared->stop_flag = true; }

std::optional<std::filesystem::path> LoopbackRecorder::stop() {
  request_stop();
  if (!_thread.wait_for(5.0)) {
    // This lock ends with the block; the mutex is not recursive, so holding it into the lock below
    // would deadlock.
    std::lock_guard lock(_shared->mutex);
    _shared->failed = "capture thread hung";
  }
  std::lock_guard lock(_shared->mutex);
  if (_shared->failed) return std::nullopt;
  return wav_path;
}

std::optional<double> LoopbackRecorder::started_at() const {
  std::lock_guard lock(_shared->mutex);
  return _shared->started_at;
}

int LoopbackRecorder::rate() const {
  std::lock_guard lock(_shared->mutex);
  return _shared->rate;
}

int LoopbackRecorder::channels() const {
  std::lock_guard lock(_shared->mutex);
  return _shared->channels;
}

std::optional<std::string> LoopbackRecorder::failed() const {
  std::lock_guard lock(_shared->mutex);
  return _shared->failed;
}

void LoopbackRecorder::run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_ptr<MixSource> source;
  // A pointer, not an optional: with the writer's destructor inlined here, GCC 12 cannot see
  // that the optional's engaged flag guards it, and warns of an uninitialised read.
  std::unique_ptr<WavWriter> wav;
  try {
    source = s.source();
    const MixFormat format = source->format();
    {
      std::lock_guard lock(s.mutex);
      s.rate = format.rate;
      s.channels = format.channels;
    }
    wav = std::make_unique<WavWriter>(s.wav_path, format.channels, format.rate);
    source->start();
    const double started = s.clock();
    {
      std::lock_guard lock(s.mutex);
      // Stored before the ready flag goes up, so a caller that sees a live capture also finds its
      // start time.
      s.started_at = started;
    }
    s.ready_flag = true;

    double gain = 1.0;
    // The device position just past the last positioned packet: one at 4800 with 480 frames gives
    // 5280, so a next one at 5760 starts 480 frames late.
    std::optional<std::uint64_t> expected;
    std::vector<std::uint8_t> converted;
    const auto take = [&](const MixPacket& p) {
      if (const std::uint64_t gap = gap_frames(expected, p.device_position.value_or(0), format.rate);
          gap > 0 && p.device_position)
        wav->write_silence(gap);
      if (p.silent || p.data.empty()) {
        wav->write_silence(p.frames);
      } else {
        converted.clear();
        // Capped by both sizes, as taking more than the span holds is undefined: 480 frames of 8
        // bytes use at most 3840 bytes.
        const std::size_t bytes =
            std::min<std::size_t>(p.data.size(), p.frames * static_cast<std::size_t>(format.block_align));
        convert_to_s16(p.data.first(bytes), format, gain, converted);
        wav->write(converted);
      }
      if (p.device_position) expected = *p.device_position + p.frames;
    };
    for (;;) {
      // Read before the drain, so packets pending when the stop is seen still reach the file.
      const bool stopping = s.stop_flag.load();
      // With no volume reported, the last gain stays in force, 1.0 at first.
      if (const auto v = source->volume()) gain = std::clamp(*v, 0.0, 1.0);
      source->drain(take);
      if (source->follows_wall_clock())
        wav->write_silence(clock_lag_frames(s.clock() - started, format.rate, wav->frames_written()));
      if (stopping) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(LOOPBACK_POLL_MS));
    }
    wav->write_silence(tail_frames(s.clock() - started, format.rate, wav->frames_written()));
    wav->close();
  } catch (const CaptureFailure& e) {
    std::lock_guard lock(s.mutex);
    s.failed = e.text();
  } catch (const std::exception& e) {
    std::lock_guard lock(s.mutex);
    s.failed = std::string("Error: ") + e.what();
  }
  // A waiting recorder must never hang on a capture that failed before it went live.
  s.ready_flag = true;
  // Drops the source before the writer; leaving scope would destroy them in the opposite order.
  source.reset();
  wav.reset();
}

#if !defined(_WIN32) && !defined(__linux__)
std::unique_ptr<MixSource> open_default_mix() {
  // Thrown inside the capture thread's try block, so it ends up as the failure text.
  throw CaptureFailure("NotImplementedError", "no loopback capture on this system");
}
#endif

}  // namespace qorvale
