#pragma once

// The OpenAL side of the sound manager, shared by the manager and its streaming thread.

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/openal_sound.h"
#include "engine/audio/sound_file.h"

namespace engine {

// A stream keeps STREAM_BUFFERS pieces of a quarter second queued: 3 s ahead, so a streaming
// thread that a busy machine keeps off the CPU for 2 s still finds 0.75 s queued when it runs
// again, while a piece stays short enough that a stream that did run dry sounds again after
// one quick decode. 12 pieces of 11025 frames of 16-bit samples: 265 KB for a mono stream
// at 44.1 kHz, 529 KB for a stereo one.
inline constexpr int STREAM_BUFFERS = 12;
inline constexpr int STREAM_BUFFERS_PER_SECOND = 4;
// The streaming thread wakes when a piece has played (the library's buffer events, where it
// has them) and at the latest when the earliest piece must have played, or after this.
inline constexpr auto STREAM_LONGEST_SLEEP = std::chrono::milliseconds(100);

// The core's lock. Its holder runs at the priority of its most urgent waiter, so the raised
// streaming thread does not wait behind a main thread the machine has put aside.
class InheritingMutex {
 public:
  InheritingMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);  // a plain mutex where refused
    pthread_mutex_init(&_m, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~InheritingMutex() { pthread_mutex_destroy(&_m); }
  InheritingMutex(const InheritingMutex&) = delete;
  InheritingMutex& operator=(const InheritingMutex&) = delete;
  void lock() { pthread_mutex_lock(&_m); }
  void unlock() { pthread_mutex_unlock(&_m); }
  bool try_lock() { return pthread_mutex_trylock(&_m) == 0; }

 private:
  pthread_mutex_t _m;
};

// Where a run of frames inside a queued buffer came from: buffer frame `offset` onwards is
// file frame `file_frame` onwards, up to the next piece. A looping stream that wraps to
// frame 0 inside a buffer starts a new piece there.
struct Piece {
  std::int64_t offset;
  std::int64_t file_frame;
};

struct Segment {
  std::int64_t frames = 0;
  std::vector<Piece> pieces;

  std::int64_t file_frame_at(std::int64_t k) const {
    const Piece* at = &pieces.front();
    for (const Piece& p : pieces)
      if (p.offset <= k) at = &p;
    return at->file_frame + (k - at->offset);
  }
};

inline ALenum format_of(int channels) { return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

inline ALint source_state(ALuint source) {
  ALint state = AL_STOPPED;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

struct OpenALVoice {
  // Fixed at load.
  std::string name;
  std::filesystem::path path;
  bool streaming = false;
  std::int64_t frames = 0;  // of the buffer, or of the header for a stream
  int rate = 0;
  int channels = 0;

  // Under the core's lock.
  ALuint buffer = 0;
  double volume = 1.0;
  double play_rate = 1.0;
  bool loop = false;
  ALuint source = 0;
  bool playing = false;  // holds a source; a buffer sound may have ended since
  bool orphan = false;   // its handle is gone; forgotten once it has rung out
  std::uint64_t serial = 0;
  // Streams: the buffers, the queue as the source holds it, where the next fill starts, a
  // count of play, seek and stop requests (a fill for an older one is dropped) and the end
  // of a stream that does not loop. `primed` is set once the streaming thread has started
  // the source after a play or seek: a primed source found stopped has run dry. `dry_at` is
  // the device time at which the queue, as last filled, runs out.
  std::vector<ALuint> buffers, free_buffers;
  std::deque<Segment> queued;
  std::int64_t start_frame = 0;
  std::uint64_t generation = 0;
  bool ended = false;
  bool primed = false;
  double dry_at = 0.0;

  // The streaming thread's own: the open file and where it stands.
  std::unique_ptr<SoundFile> file;
  std::uint64_t file_generation = 0;
  std::int64_t file_frame = 0;
  bool file_at_end = false;
};

// The library's buffer and source events, where it offers them.
using EventCallback = void(AL_APIENTRY*)(ALenum type, ALuint object, ALuint param, ALsizei length,
                                         const ALchar* message, void* user);
struct EventControl {
  void(AL_APIENTRY* control)(ALsizei count, const ALenum* types, ALboolean enable) = nullptr;
  void(AL_APIENTRY* callback)(EventCallback callback, void* user) = nullptr;
  ALenum types[2] = {};
};

struct OpenALCore {
  InheritingMutex mutex;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool open = false;
  bool loopback = false;
  std::int64_t rendered_frames = 0;  // mixed by `render` on a loopback device
  int max_sources = 0;
  int made_sources = 0;
  std::vector<ALuint> free_sources;
  std::vector<std::shared_ptr<OpenALVoice>> voices;  // loaded, not yet released
  std::vector<std::shared_ptr<OpenALVoice>> active;  // holding a source
  std::uint64_t next_serial = 0;
  bool fill_pending = false;  // a stream started or moved since the streaming thread last ran
  int underruns = 0;          // streams found run dry
  std::optional<EventControl> events;

  // The streaming thread's wake-up, under a lock of its own: the library's event thread takes
  // only this one, never the core's. A pass is a wake-up that has been asked for by number; the
  // thread reports each one done, whether it refilled or was held (`hold_until`, in device
  // time).
  std::mutex wake_mutex;
  std::condition_variable wake_signal, pass_signal;
  bool woken = false;
  bool quit = false;
  double hold_until = 0.0;
  std::uint64_t passes_asked = 0;
  std::uint64_t passes_made = 0;

  // Every OpenAL call runs under the lock with this context current on the calling thread;
  // a thread-local context keeps two managers (tests) apart.
  std::unique_lock<InheritingMutex> lock() {
    std::unique_lock<InheritingMutex> held(mutex);
    bind_context();
    return held;
  }
  void bind_context() {
    if (open && alcGetThreadContext() != context) alcSetThreadContext(context);
  }

  ALuint acquire_source();
  void release_source(OpenALVoice& v);
  void start(const std::shared_ptr<OpenALVoice>& v);
  void seek(OpenALVoice& v, double seconds);
  bool is_playing(const OpenALVoice& v) const;
  double position(const OpenALVoice& v) const;
  void reclaim_ended();
  void forget(const std::shared_ptr<OpenALVoice>& v);
  void release(const std::shared_ptr<OpenALVoice>& v);
  void unqueue_processed(OpenALVoice& v);
  // Seconds on the device's clock: the wall clock on a device that plays in real time, the
  // frames mixed so far on a loopback device.
  double device_time() const;
  void shutdown();
  // Wakes the streaming thread; safe from any thread, with or without the core's lock.
  void wake();
};

// The "qor_audio" thread: raises its priority as far as the system allows, reports how far
// through `priority`, then runs until the core's `quit`.
void stream_loop(OpenALCore& core, std::promise<StreamPriority>& priority);

}  // namespace engine
