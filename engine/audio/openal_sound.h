#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/sound.h"

namespace engine {

struct OpenALCore;

// How far the streaming thread got in raising its scheduling priority: a real-time slot, a
// lower nice value, or neither.
enum class StreamPriority { normal, raised, realtime };

// Sounds through OpenAL Soft. Files up to about 10 s are decoded once into a buffer; longer
// ones stream from disk through 3 s of queued buffers that the "qor_audio" thread refills,
// woken as buffers finish and raised above ordinary threads where the system allows. A
// stream that runs dry all the same plays on from where it stopped, with one "[audio]" line.
// A source is taken from a pool only while a sound plays. When the pool is dry, the oldest
// playing sound that does not loop gives up its source; when every source holds a loop,
// the new play stays silent.
class OpenALSoundManager : public SoundManager {
 public:
  static constexpr int DEFAULT_MAX_SOURCES = 256;
  static constexpr int LOOPBACK_RATE = 44100;

  // Opens the default device with a current context and no distance model. Null, with the
  // reason in `error`, when the device or the context cannot be made.
  static std::unique_ptr<OpenALSoundManager> open(std::string& error, int max_sources = DEFAULT_MAX_SOURCES);
  // For tests: the same on OpenAL Soft's loopback device, which mixes only when `render` asks,
  // so what sounded and when the streams were refilled are set by the rendered timeline, not
  // by how a machine schedules its threads.
  static std::unique_ptr<OpenALSoundManager> open_loopback(std::string& error,
                                                           int max_sources = DEFAULT_MAX_SOURCES);
  // Stops every sound, joins the streaming thread, deletes the sources and buffers and
  // closes the device. Sounds still held afterwards keep working silently.
  ~OpenALSoundManager() override;
  OpenALSoundManager(const OpenALSoundManager&) = delete;
  OpenALSoundManager& operator=(const OpenALSoundManager&) = delete;

  std::shared_ptr<Sound> load_sfx(const std::filesystem::path& path) override;
  void update() override;

  int sources_in_use() const;  // held by playing sounds
  int sources_made() const;    // the pool's size so far

  // How the streaming thread runs: its scheduling, whether buffer events wake it, and how
  // many times a stream ran dry.
  StreamPriority stream_priority() const { return _priority; }
  bool buffer_events() const;
  int underruns() const;
  // For tests and benchmarks: the streaming thread does nothing for `seconds` of the device's
  // time from now (of rendered time on a loopback device), as on a machine that keeps it off
  // the CPU.
  void hold_streaming(double seconds);
  // On a loopback device: once the streaming thread has made its pass over what has been
  // rendered and asked for so far, mixes the next `frames` frames on the calling thread, as
  // 16-bit stereo at LOOPBACK_RATE, interleaved.
  std::vector<std::int16_t> render(int frames);

 private:
  explicit OpenALSoundManager(std::shared_ptr<OpenALCore> core);

  std::shared_ptr<OpenALCore> _core;
  std::thread _streamer;
  StreamPriority _priority;
};

}  // namespace engine
