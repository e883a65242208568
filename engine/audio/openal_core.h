#pragma once

// The OpenAL side of the sound manager, shared by the manager and its streaming thread.

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/sound_file.h"

namespace engine {

inline constexpr int STREAM_BUFFERS = 4;
inline constexpr int STREAM_BUFFERS_PER_SECOND = 4;
inline constexpr auto STREAM_PERIOD = std::chrono::milliseconds(20);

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
  // of a stream that does not loop.
  std::vector<ALuint> buffers, free_buffers;
  std::deque<Segment> queued;
  std::int64_t start_frame = 0;
  std::uint64_t generation = 0;
  bool ended = false;

  // The streaming thread's own: the open file and where it stands.
  std::unique_ptr<SoundFile> file;
  std::uint64_t file_generation = 0;
  std::int64_t file_frame = 0;
  bool file_at_end = false;
};

struct OpenALCore {
  std::mutex mutex;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool open = false;
  int max_sources = 0;
  int made_sources = 0;
  std::vector<ALuint> free_sources;
  std::vector<std::shared_ptr<OpenALVoice>> voices;  // loaded, not yet released
  std::vector<std::shared_ptr<OpenALVoice>> active;  // holding a source
  std::uint64_t next_serial = 0;
  std::condition_variable wake;
  bool fill_pending = false;
  bool quit = false;

  // Every OpenAL call runs under the lock with this context current on the calling thread;
  // a thread-local context keeps two managers (tests) apart.
  std::unique_lock<std::mutex> lock() {
    std::unique_lock<std::mutex> held(mutex);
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
  void shutdown();
};

// The "qor_audio" thread: runs until the core's `quit`.
void stream_loop(OpenALCore& core);

}  // namespace engine
