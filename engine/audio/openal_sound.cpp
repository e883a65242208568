/*
 * Plays sounds through OpenAL from a limited pool of sources, under one lock that also binds the
 * context. Files of up to 10 seconds are decoded whole at load; longer ones stream, where start()
 * and seek() only empty the queue and note the new place for the streaming thread to fill from.
 * Manager, thread and sound handles share one core, so a handle may outlive the manager: once
 * `open` is false its calls leave OpenAL alone. update() has to run regularly, to take back ended
 * sources and wake the thread for pending fills.
 */
#include "engine/audio/openal_sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/audio/openal_core.h"
#include "engine/audio/sound_file.h"
#include "engine/audio/sound_rules.h"
#include "engine/core/threads.h"
#include "util/fs.h"

namespace engine {

namespace {

constexpr double STATIC_MAX_SECONDS = 10.0;  // longer files stream
constexpr std::size_t DECODE_CHUNK_FRAMES = 65536;

// The buffer-completed and source-state events: their numbers in the extension as released,
// and in the draft that older libraries (1.19) name AL_SOFTX_events.
constexpr ALenum BUFFER_COMPLETED_EVENT = 0x19A4, SOURCE_STATE_EVENT = 0x19A5;
constexpr ALenum DRAFT_BUFFER_COMPLETED_EVENT = 0x1222, DRAFT_SOURCE_STATE_EVENT = 0x1223;

// Must not take the core's lock: shutdown() holds that lock while it removes this callback, and
// the two could wait for each other.
void AL_APIENTRY on_event(ALenum, ALuint, ALuint, ALsizei, const ALchar*, void* user) {
  static_cast<OpenALCore*>(user)->wake();
}

// Asks the library to wake the streaming thread when a queued buffer has played or a source
// stops. Absent where it has no such events or refuses them; the thread then wakes on time.
std::optional<EventControl> enable_events(OpenALCore& core) {
  EventControl ev;
  if (alIsExtensionPresent("AL_SOFT_events") == AL_TRUE) {
    ev.types[0] = BUFFER_COMPLETED_EVENT;
    ev.types[1] = SOURCE_STATE_EVENT;
  } else if (alIsExtensionPresent("AL_SOFTX_events") == AL_TRUE) {
    ev.types[0] = DRAFT_BUFFER_COMPLETED_EVENT;
    ev.types[1] = DRAFT_SOURCE_STATE_EVENT;
  } else {
    return std::nullopt;
  }
  ev.control = reinterpret_cast<decltype(ev.control)>(alGetProcAddress("alEventControlSOFT"));
  ev.callback = reinterpret_cast<decltype(ev.callback)>(alGetProcAddress("alEventCallbackSOFT"));
  // Both entry points are needed, and an extension that is listed may still lack them, so they are
  // checked before the first call.
  if (ev.control == nullptr || ev.callback == nullptr) return std::nullopt;
  // OpenAL keeps an error until it is read. Clearing it here makes the check below speak for these
  // two calls only.
  alGetError();
  ev.callback(on_event, &core);
  ev.control(2, ev.types, AL_TRUE);
  if (alGetError() != AL_NO_ERROR) {
    // Takes the callback back, so the library keeps no pointer to the core when the thread is
    // going to wake on time instead.
    ev.callback(nullptr, nullptr);
    return std::nullopt;
  }
  return ev;
}

}  // namespace

// Tries the cheapest way first: a new source while the pool may grow, then a free one, then those
// of sounds that have ended, then the source of the oldest sound that does not loop. With two
// sources held by one-shots of serial 5 and 9, number 5 is cut off. Loops are not cut off, so the
// result is 0 when they hold all the sources.
ALuint OpenALCore::acquire_source() {
  if (free_sources.empty() && made_sources < max_sources) {
    ALuint s = 0;
    alGetError();
    alGenSources(1, &s);
    if (alGetError() == AL_NO_ERROR) {
      ++made_sources;
      // Non-positional: the game computes distance gain itself.
      alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
      alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
      return s;
    }
    // Lowers the limit to what was really made, so later calls go straight to reuse. With a limit
    // of 64 and a failure after 32, the limit becomes 32.
    max_sources = made_sources;  // the device offers no more
  }
  if (free_sources.empty()) reclaim_ended();
  if (free_sources.empty()) {
    OpenALVoice* oldest = nullptr;
    for (const auto& v : active)
      if (!v->loop && (oldest == nullptr || v->serial < oldest->serial)) oldest = v.get();
    if (oldest != nullptr) release_source(*oldest);
  }
  if (free_sources.empty()) return 0;
  const ALuint s = free_sources.back();
  free_sources.pop_back();
  return s;
}

// Stops the voice and returns its source to the pool; with no source it only clears `playing`, so
// a second call does no harm. The source is stopped and emptied before it goes back, because the
// next voice takes it as it is. The caller or `voices` must hold the voice, since the reference in
// `active` is dropped here.
void OpenALCore::release_source(OpenALVoice& v) {
  v.playing = false;
  if (v.source == 0) return;
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, 0);
  free_sources.push_back(v.source);
  v.source = 0;
  if (v.streaming) {
    v.queued.clear();
    // Setting the source's buffer to 0 has dropped the whole queue, so all the stream's buffers
    // are free again.
    v.free_buffers = v.buffers;
    v.ended = false;
    v.primed = false;
    // A fill that the streaming thread began for the old queue now carries an outdated number and
    // is dropped.
    ++v.generation;
  }
  const auto it = std::find_if(active.begin(), active.end(), [&](const auto& a) { return a.get() == &v; });
  if (it != active.end()) {
    *it = std::move(active.back());
    // The last voice has moved into the gap, so `active` keeps no order; age is told by `serial`.
    active.pop_back();
  }
}

// Plays from the beginning. A voice that already has a source keeps it and starts over, so one
// sound does not overlap itself.
void OpenALCore::start(const std::shared_ptr<OpenALVoice>& voice) {
  OpenALVoice& v = *voice;
  if (v.source == 0) {
    v.source = acquire_source();
    if (v.source == 0) {
      v.playing = false;  // every source holds a loop
      return;
    }
    active.push_back(voice);
  } else {
    // OpenAL refuses to change the buffer of a source that is playing, so the stop has to come
    // first.
    alSourceStop(v.source);
    if (v.streaming) {
      alSourcei(v.source, AL_BUFFER, 0);
      v.queued.clear();
      v.free_buffers = v.buffers;
    }
  }
  v.playing = true;
  // A restart counts as new, which puts the voice last in line when acquire_source() looks for the
  // oldest.
  v.serial = ++next_serial;
  alSourcef(v.source, AL_GAIN, static_cast<float>(v.volume));
  alSourcef(v.source, AL_PITCH, static_cast<float>(v.play_rate));
  if (!v.streaming) {
    alSourcei(v.source, AL_BUFFER, static_cast<ALint>(v.buffer));
    alSourcei(v.source, AL_LOOPING, v.loop ? AL_TRUE : AL_FALSE);
    alSourcePlay(v.source);
    return;
  }
  // A stream loops in its fill, so the loop point is gapless.
  alSourcei(v.source, AL_LOOPING, AL_FALSE);
  // Made at the first play and kept until the voice is forgotten, so a stream that is loaded but
  // not played costs no buffers.
  if (v.buffers.empty()) {
    std::vector<ALuint> made(STREAM_BUFFERS, 0);
    alGetError();
    alGenBuffers(STREAM_BUFFERS, made.data());
    if (alGetError() != AL_NO_ERROR) {
      // Gives the source back and clears `playing`, or the voice would count as playing with
      // nothing to fill.
      release_source(v);
      return;
    }
    v.buffers = made;
    v.free_buffers = made;
  }
  // The first fill waits for the streaming thread, so a seek right after play decodes
  // only from the new place.
  v.start_frame = 0;
  v.ended = false;
  v.primed = false;
  ++v.generation;
  fill_pending = true;
}

// Moves a playing sound and does nothing to one at rest. The place is clamped to the last frame:
// in a 4 s sound at 44100 Hz, seeking to 10 s asks for frame 441000 and gets 176399.
void OpenALCore::seek(OpenALVoice& v, double seconds) {
  if (!std::isfinite(seconds) || !is_playing(v)) return;
  const auto frame = std::clamp<std::int64_t>(std::llround(seconds * v.rate), 0, v.frames - 1);
  if (!v.streaming) {
    alSourcei(v.source, AL_SAMPLE_OFFSET, static_cast<ALint>(frame));
    return;
  }
  // What is queued belongs to the old place, so it is thrown away rather than played out. `ended`
  // needs no reset, as is_playing() has already ruled it out.
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, 0);
  v.queued.clear();
  v.free_buffers = v.buffers;
  v.start_frame = frame;
  v.primed = false;
  ++v.generation;
  fill_pending = true;
}

// Needs the core's lock. The flag alone is not enough for a buffer sound, which ends without
// anyone clearing it, so the source is asked too.
bool OpenALCore::is_playing(const OpenALVoice& v) const {
  if (!open || !v.playing) return false;
  // A stream that ran dry is restarted by the streaming thread; it plays on meanwhile.
  if (v.streaming) return !v.ended;
  return source_state(v.source) != AL_STOPPED;
}

double OpenALCore::position(const OpenALVoice& v) const {
  if (!is_playing(v)) return 0.0;
  if (!v.streaming) {
    ALint offset = 0;
    alGetSourcei(v.source, AL_SAMPLE_OFFSET, &offset);
    return static_cast<double>(offset) / v.rate;
  }
  // Nothing is queued between a play or seek and its first fill, so the requested place is
  // reported instead of a jump to zero.
  if (v.queued.empty()) return static_cast<double>(v.start_frame) / v.rate;
  std::int64_t frame = 0;
  if (source_state(v.source) == AL_STOPPED) {
    frame = v.queued.back().file_frame_at(v.queued.back().frames);  // ran dry: the end of the queue
  } else {
    ALint offset = 0;
    alGetSourcei(v.source, AL_SAMPLE_OFFSET, &offset);
    // The offset counts from the start of the oldest queued buffer. With segments of 11025 frames
    // and an offset of 12000, the first is passed over and frame 975 of the second is looked up,
    // which gives the place in the file even across a loop.
    std::int64_t k = offset;
    for (const Segment& s : v.queued) {
      // The last segment takes whatever is left, clamped to its length, so the search ends with an
      // answer even if the offset lies past the queue.
      if (k < s.frames || &s == &v.queued.back()) {
        frame = s.file_frame_at(std::min(k, s.frames));
        break;
      }
      k -= s.frames;
    }
  }
  return static_cast<double>(std::min(frame, v.frames)) / v.rate;
}

void OpenALCore::reclaim_ended() {
  for (std::size_t i = 0; i < active.size();) {
    // A copy, because release_source() overwrites this slot with the last active voice. That is
    // also why `i` stays put after a removal: the voice moved in has not been looked at yet.
    const std::shared_ptr<OpenALVoice> v = active[i];
    const bool ended = v->streaming ? v->ended : source_state(v->source) == AL_STOPPED;
    if (!ended) {
      ++i;
      continue;
    }
    release_source(*v);  // takes it out of `active` at i
    if (v->orphan) forget(v);
  }
}

// Call release_source() first: OpenAL does not delete a buffer that a source still holds. The
// names are zeroed afterwards, so they cannot be deleted twice.
void OpenALCore::forget(const std::shared_ptr<OpenALVoice>& v) {
  if (v->buffer != 0) alDeleteBuffers(1, &v->buffer);
  if (!v->buffers.empty()) alDeleteBuffers(static_cast<ALsizei>(v->buffers.size()), v->buffers.data());
  v->buffer = 0;
  v->buffers.clear();
  v->free_buffers.clear();
  const auto it = std::find(voices.begin(), voices.end(), v);
  if (it != voices.end()) {
    *it = std::move(voices.back());
    voices.pop_back();
  }
}

void OpenALCore::release(const std::shared_ptr<OpenALVoice>& v) {
  auto held = lock();
  if (!open) return;  // shutdown freed everything
  // A loop would not end by itself, and with its handle gone nobody could stop it, so it is cut
  // off here along with sounds at rest.
  if (is_playing(*v) && !v->loop) {
    v->orphan = true;  // a one-shot rings out; `update` forgets it when it ends
    return;
  }
  release_source(*v);
  forget(v);
}

void OpenALCore::unqueue_processed(OpenALVoice& v) {
  ALint processed = 0;
  alGetSourcei(v.source, AL_BUFFERS_PROCESSED, &processed);
  // Keeps the count within the segments on record, so pop_front() is not called on an empty queue.
  processed = std::min<ALint>(processed, static_cast<ALint>(v.queued.size()));
  if (processed <= 0) return;
  ALuint done[STREAM_BUFFERS] = {};
  alSourceUnqueueBuffers(v.source, processed, done);
  // Buffers come off in the order they were queued, so each one matches the segment at the front:
  // with three played, three names go to `free_buffers` and the three oldest segments leave.
  for (ALint i = 0; i < processed; ++i) {
    v.free_buffers.push_back(done[i]);
    v.queued.pop_front();
  }
}

double OpenALCore::device_time() const {
  if (loopback) return static_cast<double>(rendered_frames) / OpenALSoundManager::LOOPBACK_RATE;
  // The steady clock starts at an arbitrary point, so these values are good for comparing with
  // each other, not as a time of day.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs under the core's lock once the streaming thread has ended. The order matters: events go off
// first so nothing calls back into the core, sources let go of their buffers before those are
// deleted, and the context is destroyed before its device is closed.
void OpenALCore::shutdown() {
  if (events) {
    events->control(2, events->types, AL_FALSE);
    events->callback(nullptr, nullptr);
    events.reset();
  }
  while (!active.empty()) release_source(*active.back());
  for (const auto& v : voices) {
    if (v->buffer != 0) alDeleteBuffers(1, &v->buffer);
    if (!v->buffers.empty()) alDeleteBuffers(static_cast<ALsizei>(v->buffers.size()), v->buffers.data());
    v->buffer = 0;
    v->buffers.clear();
    v->free_buffers.clear();
  }
  voices.clear();
  // With `active` emptied, each source made is back in this list, so this deletes them all.
  if (!free_sources.empty()) alDeleteSources(static_cast<ALsizei>(free_sources.size()), free_sources.data());
  free_sources.clear();
  open = false;
  // The context may be current twice over, for this thread through lock() and for the process
  // through make_core(), and both are undone before it is destroyed.
  if (alcGetThreadContext() == context) alcSetThreadContext(nullptr);
  if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  context = nullptr;
  device = nullptr;
}

namespace {

class OpenALSound : public Sound {
 public:
  OpenALSound(std::shared_ptr<OpenALCore> core, std::shared_ptr<OpenALVoice> voice)
      : _core(std::move(core)), _voice(std::move(voice)) {}
  // Frees nothing itself: the release runs on the main thread, where the manager may already
  // be gone.
  ~OpenALSound() override {
    // The captured copies keep the core and the voice alive until the release has run, even when
    // this handle was the last to hold them.
    release_on_main([core = _core, voice = _voice] { core->release(voice); });
  }

  const std::string& name() const override { return _voice->name; }

  void set_volume(double volume) override {
    const auto v = accepted_volume(volume);
    if (!v) return;
    auto held = _core->lock();
    // Kept in the voice even when it has no source; start() applies it at the next play. A sound
    // that holds a source changes at once.
    _voice->volume = *v;
    if (_core->open && _voice->source != 0) alSourcef(_voice->source, AL_GAIN, static_cast<float>(*v));
  }
  double volume() const override {
    auto held = _core->lock();
    return _voice->volume;
  }
  void set_play_rate(double rate) override {
    const auto r = accepted_rate(rate);
    if (!r) return;
    auto held = _core->lock();
    _voice->play_rate = *r;
    if (_core->open && _voice->source != 0) alSourcef(_voice->source, AL_PITCH, static_cast<float>(*r));
  }
  double play_rate() const override {
    auto held = _core->lock();
    return _voice->play_rate;
  }
  void set_loop(bool loop) override {
    auto held = _core->lock();
    _voice->loop = loop;
    // A stream's source must not loop by itself, as it would repeat the queued pieces instead of
    // the file; the flag in the voice is enough there.
    if (_core->open && _voice->source != 0 && !_voice->streaming)
      alSourcei(_voice->source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  }
  bool loop() const override {
    auto held = _core->lock();
    return _voice->loop;
  }

  void play() override {
    auto held = _core->lock();
    if (_core->open) _core->start(_voice);
  }
  void stop() override {
    auto held = _core->lock();
    if (_core->open) _core->release_source(*_voice);
  }
  SoundStatus status() const override {
    auto held = _core->lock();
    return _core->is_playing(*_voice) ? SoundStatus::playing : SoundStatus::ready;
  }

  // Takes no lock, because both values are fixed before the handle is made.
  double length() const override { return static_cast<double>(_voice->frames) / _voice->rate; }
  double time() const override {
    auto held = _core->lock();
    return _core->position(*_voice);
  }
  void seek(double seconds) override {
    auto held = _core->lock();
    _core->seek(*_voice, seconds);
  }

 private:
  std::shared_ptr<OpenALCore> _core;
  std::shared_ptr<OpenALVoice> _voice;
};

// A current context on `device` with no distance model, or null with the reason in `error`;
// the device is closed when no context can be made. `attributes` as alcCreateContext takes
// them.
std::shared_ptr<OpenALCore> make_core(ALCdevice* device, const ALCint* attributes, const std::string& what,
                                      int max_sources, std::string& error) {
  if (alcIsExtensionPresent(device, "ALC_EXT_thread_local_context") != ALC_TRUE) {
    alcCloseDevice(device);
    error = "the OpenAL library has no thread-local contexts";
    return nullptr;
  }
  ALCcontext* context = alcCreateContext(device, attributes);
  if (context == nullptr) {
    alcCloseDevice(device);
    error = "no context on " + what;
    return nullptr;
  }
  alcMakeContextCurrent(context);
  auto core = std::make_shared<OpenALCore>();
  core->device = device;
  core->context = context;
  // Has to be set before the lock() below, which binds the context only while the core is open.
  core->open = true;
  // At least one source is allowed, even when the caller asks for zero or fewer.
  core->max_sources = std::max(1, max_sources);
  {
    auto held = core->lock();
    alDistanceModel(AL_NONE);
    core->events = enable_events(*core);
  }
  return core;
}

}  // namespace

std::unique_ptr<OpenALSoundManager> OpenALSoundManager::open(std::string& error, int max_sources) {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (device == nullptr) {
    error = "the default device does not open";
    return nullptr;
  }
  auto core = make_core(device, nullptr, "the default device", max_sources, error);
  // make_core() has already closed the device and filled in `error`.
  if (!core) return nullptr;
  return std::unique_ptr<OpenALSoundManager>(new OpenALSoundManager(std::move(core)));
}

std::unique_ptr<OpenALSoundManager> OpenALSoundManager::open_loopback(std::string& error, int max_sources) {
  if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE) {
    error = "the OpenAL library has no loopback device";
    return nullptr;
  }
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) {
    error = "the loopback device does not open";
    return nullptr;
  }
  if (alcIsRenderFormatSupportedSOFT(device, LOOPBACK_RATE, ALC_STEREO_SOFT, ALC_SHORT_SOFT) != ALC_TRUE) {
    alcCloseDevice(device);
    error = "the loopback device does not mix 16-bit stereo";
    return nullptr;
  }
  const ALCint attributes[] = {ALC_FREQUENCY,
                               LOOPBACK_RATE,
                               ALC_FORMAT_CHANNELS_SOFT,
                               ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_SHORT_SOFT,
                               0};
  auto core = make_core(device, attributes, "the loopback device", max_sources, error);
  if (!core) return nullptr;
  // Set before the manager starts the streaming thread, so that thread reads time from the mixed
  // frames from its first pass on.
  core->loopback = true;
  return std::unique_ptr<OpenALSoundManager>(new OpenALSoundManager(std::move(core)));
}

OpenALSoundManager::OpenALSoundManager(std::shared_ptr<OpenALCore> core) : _core(std::move(core)) {
  std::promise<StreamPriority> priority;
  std::future<StreamPriority> raised = priority.get_future();
  _streamer = std::thread(stream_loop, std::ref(*_core), std::ref(priority));
  // Waits for the thread's report. The promise lives on this stack and the thread refers to it, so
  // the constructor must not return earlier.
  _priority = raised.get();
}

OpenALSoundManager::~OpenALSoundManager() {
  {
    // Set under the lock so the thread cannot miss it between testing the flag and going to sleep.
    // The join comes before the core's lock is taken, since a pass under way may need that lock to
    // finish.
    std::lock_guard held(_core->wake_mutex);
    _core->quit = true;
  }
  _core->wake_signal.notify_all();
  _streamer.join();
  auto held = _core->lock();
  _core->shutdown();
}

std::shared_ptr<Sound> OpenALSoundManager::load_sfx(const std::filesystem::path& path) {
  const auto file = SoundFile::open(path);
  if (!file) return nullptr;
  auto v = std::make_shared<OpenALVoice>();
  v->name = util::path_text(path);
  v->path = path;
  v->rate = file->rate();
  v->channels = file->channels();
  v->frames = file->frames();
  // A file of exactly 10 seconds is still decoded whole. Decoding is done before the lock is
  // taken, so a slow file does not hold up the running streams.
  v->streaming = file->length() > STATIC_MAX_SECONDS;
  std::vector<std::int16_t> pcm;
  if (!v->streaming) {
    pcm.reserve(static_cast<std::size_t>(v->frames * v->channels));
    while (file->read(DECODE_CHUNK_FRAMES, pcm) > 0) {
    }
    // The count really decoded replaces the header's: 88200 samples in stereo make 44100 frames.
    // Lengths and seek limits then fit the buffer.
    v->frames = static_cast<std::int64_t>(pcm.size()) / v->channels;
    if (v->frames == 0) {
      report_load_failure(path, "no audio data");
      return nullptr;
    }
  }
  auto held = _core->lock();
  if (!v->streaming) {
    alGetError();
    alGenBuffers(1, &v->buffer);
    if (alGetError() == AL_NO_ERROR)
      alBufferData(v->buffer, format_of(v->channels), pcm.data(),
                   static_cast<ALsizei>(pcm.size() * sizeof(std::int16_t)), v->rate);
    if (alGetError() != AL_NO_ERROR) {
      if (v->buffer != 0) alDeleteBuffers(1, &v->buffer);
      report_load_failure(path, "OpenAL refused the buffer");
      return nullptr;
    }
  }
  _core->voices.push_back(v);
  return std::make_shared<OpenALSound>(_core, std::move(v));
}

void OpenALSoundManager::update() {
  auto held = _core->lock();
  _core->reclaim_ended();
  // start() and seek() only raise the flag, so several of them between two updates share one
  // wake-up, and a play followed by a seek decodes from the final place only.
  if (_core->fill_pending) _core->wake();
}

bool OpenALSoundManager::buffer_events() const {
  auto held = _core->lock();
  return _core->events.has_value();
}

int OpenALSoundManager::underruns() const {
  auto held = _core->lock();
  return _core->underruns;
}

// The two locks are taken one after the other, not nested, which leaves no lock order to get
// wrong. A new hold replaces the old one, so zero or a negative time ends it.
void OpenALSoundManager::hold_streaming(double seconds) {
  const double now = [&] {
    auto held = _core->lock();
    return _core->device_time();
  }();
  {
    std::lock_guard held(_core->wake_mutex);
    _core->hold_until = now + std::max(0.0, seconds);
    _core->woken = true;  // so the hold begins now, not at the thread's next wake-up
  }
  _core->wake_signal.notify_one();
}

std::vector<std::int16_t> OpenALSoundManager::render(int frames) {
  {
    std::unique_lock held(_core->wake_mutex);
    // Asks for a pass by number and waits for it, so the streams are refilled before mixing and
    // the result does not depend on thread timing. If four were asked for before, this waits until
    // `passes_made` reaches 5. The core's lock is not held meanwhile, because the thread needs it
    // to refill.
    const std::uint64_t pass = ++_core->passes_asked;
    _core->wake_signal.notify_one();
    _core->pass_signal.wait(held, [&] { return _core->passes_made >= pass; });
  }
  // Two samples per frame, so 100 frames give 200 values; a negative count gives an empty result.
  std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(std::max(0, frames)));
  auto held = _core->lock();
  alcRenderSamplesSOFT(_core->device, pcm.data(), static_cast<ALCsizei>(pcm.size() / 2));
  // Moves the loopback device's clock on; without it device_time() would stand still.
  _core->rendered_frames += static_cast<std::int64_t>(pcm.size() / 2);
  return pcm;
}

int OpenALSoundManager::sources_in_use() const {
  auto held = _core->lock();
  // Includes buffer sounds that have ended since the last reclaim, as they hold their source until
  // then.
  return static_cast<int>(_core->active.size());
}

int OpenALSoundManager::sources_made() const {
  auto held = _core->lock();
  return _core->made_sources;
}

}  // namespace engine
