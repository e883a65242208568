/*
 * Records the game's frames and the system's sound and joins them into an MP4 through ffmpeg. The
 * state runs from idle through starting, recording and finalizing back to idle. start prepares a
 * Take; update, which has to be called regularly, begins the capture after the cue tone, launches
 * the encoder at the first frame and offers frames to a bounded queue that a feed thread writes to
 * ffmpeg. stop hands the Take to a finishing thread, whose result text update then shows. The Take
 * is held by shared pointers, so it outlives whichever side lets go first.
 */
#include "game/film/recorder.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>
#include <system_error>

#include "engine/audio/sound.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/texture.h"
#include "game/world/config.h"
#include "game/world/config_film.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/localtime.h"
#include "util/process.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace qorvale {
namespace fs = std::filesystem;

namespace {

constexpr const char* PLAIN_TITLE = "Brindlefray";
#ifdef _WIN32
constexpr const char* FFMPEG_HINT =
    "recording needs ffmpeg on PATH (winget install Gyan.FFmpeg), then relaunch";
#else
constexpr const char* FFMPEG_HINT = "recording needs ffmpeg on PATH (sudo apt install ffmpeg), then relaunch";
#endif

}  // namespace

// The frame queue: Recorder::Take, which the header declares, holds it, so it cannot live in
// the anonymous namespace.
namespace recorder_detail {

// A frame for the encoder and how many times it goes out; an empty image is the end marker.
struct QueuedFrame {
  std::vector<std::uint8_t> image;
  long long count = 0;
};

// The main thread offers frames without ever waiting; the feed thread takes them. A frame's
// buffer comes back once written, and the tap reads the next frame into it: the main thread
// only swaps buffers, and no frame costs an allocation or its pages' first touch.
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity) : _capacity(capacity) {}

  // When this returns false the frame has not been moved from, so the caller still owns its image;
  // offer_frames relies on that to put the buffer back.
  bool try_push(QueuedFrame& frame) {
    {
      std::lock_guard lock(_mutex);
      if (_items.size() >= _capacity) return false;
      _items.push_back(std::move(frame));
    }
    // One condition variable serves both the feed waiting for frames and push_within waiting for
    // room, so waking a single waiter could pick the wrong one.
    _cv.notify_all();
    return true;
  }

  // Waits for room, but no longer than `seconds`; on false the frame is lost with the parameter.
  // finish_take sends the end marker this way.
  bool push_within(QueuedFrame frame, double seconds) {
    {
      std::unique_lock lock(_mutex);
      if (!_cv.wait_for(lock, std::chrono::duration<double>(seconds),
                        [this] { return _items.size() < _capacity; }))
        return false;
      _items.push_back(std::move(frame));
    }
    _cv.notify_all();
    return true;
  }

  // Blocks with no time limit while the queue is empty, so the feed thread needs the end marker,
  // or a failed write, to leave its loop.
  QueuedFrame pop() {
    QueuedFrame f;
    {
      std::unique_lock lock(_mutex);
      _cv.wait(lock, [this] { return !_items.empty(); });
      f = std::move(_items.front());
      _items.pop_front();
    }
    _cv.notify_all();
    return f;
  }

  // A written frame's buffer, for the tap to fill again.
  void give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(_mutex);
    // At most three spare buffers are held; a further one is freed when the parameter goes out of
    // scope.
    if (_spares.size() < 3) _spares.push_back(std::move(buffer));
  }
  // A buffer given back, or an empty one while none is.
  std::vector<std::uint8_t> spare() {
    std::lock_guard lock(_mutex);
    if (_spares.empty()) return {};
    std::vector<std::uint8_t> out = std::move(_spares.back());
    _spares.pop_back();
    return out;
  }

 private:
  std::size_t _capacity;
  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<QueuedFrame> _items;
  std::vector<std::vector<std::uint8_t>> _spares;
};

}  // namespace recorder_detail

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first `count` characters of bytes read as UTF-8, anything else read as U+FFFD.
std::string first_chars(const std::string& bytes, std::size_t count) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < bytes.size(); ++n) {
    if (const auto c = util::utf8_next(bytes, i)) {
      util::utf8_append(out, *c);
    } else {
      util::utf8_append(out, U'\uFFFD');
      // A bad byte counts as one character, and stepping over it keeps the loop moving.
      ++i;
    }
  }
  return out;
}

// The error_code overload keeps a missing or locked file from throwing, so clean-up can go on to
// the next one.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A shot series' title names a folder under the captures: kept to one plain name.
std::optional<std::string> safe_subdir(const std::string& subdir) {
  std::string out;
  for (const char c : subdir)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == ' ' || c == '.')
      out += c;
  // Separators have been filtered out above, so "../shots" becomes "..shots" and stays one folder
  // name. A name made only of dots is refused because "." and ".." would still lead elsewhere.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) return std::nullopt;
  return out;
}

}  // namespace

// Everything that belongs to one recording. The recorder and the finishing thread share it, and
// only the result is handed over under a lock; the main thread leaves the other fields alone once
// stop has started the finishing thread.
struct Recorder::Take {
  fs::path ffmpeg, folder, output, video, log, wav;
  std::shared_ptr<recorder_detail::FrameQueue> queue;
  std::shared_ptr<util::Child> encoder;
  DaemonThread feed;
  std::shared_ptr<LoopbackRecorder> loopback;
  // capture_began starts the limited wait for sound, while t0 is the time of the first video frame
  // and stays empty until the encoder runs.
  double capture_began = 0.0;
  std::optional<double> t0;
  int width = 0;
  int height = 0;
  std::size_t frame_bytes = 0;
  // Counts frames as the video shows them, repeats included, so emitted divided by the frame rate
  // is the video's length.
  long long emitted = 0;
  long long dropped = 0;
  std::mutex result_mutex;
  std::optional<std::string> result;  // posted by the finishing thread

  std::optional<std::string> take_result() {
    std::lock_guard lock(result_mutex);
    // Exchanging with an empty value hands the text out once; later calls get nothing until
    // another is posted.
    return std::exchange(result, std::nullopt);
  }
};

namespace {

// The finishing thread's work: drain and close the encoder, stop the sound, mux, clean up.
std::string finish_take(const std::shared_ptr<Recorder::Take>& take_ptr, double duration, std::string note);

}  // namespace

// The label is reduced to ASCII letters, digits, '_' and '-', then cut to 40 characters: "boss
// fight!" adds "_bossfight" to the time.
std::string take_stamp(const std::optional<std::string>& label) {
  std::string stamp = util::local_time_text("%Y%m%d_%H%M%S");
  if (label) {
    std::string kept;
    for (const char c : *label)
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
        kept += c;
    stamp += "_" + kept.substr(0, 40);
  }
  return stamp;
}

// Both names are tested because finish_take saves under the "_noaudio" one when the mux fails. If
// either exists for rec_X, the next candidate is rec_X_2.
std::string free_take_stem(const fs::path& folder, const std::string& stamp) {
  const std::string base = "rec_" + stamp;
  std::string stem = base;
  for (int n = 2; fs::exists(folder / (stem + ".mp4")) || fs::exists(folder / (stem + "_noaudio.mp4")); ++n)
    stem = base + "_" + std::to_string(n);
  return stem;
}

std::vector<std::string> encoder_args(const fs::path& ffmpeg, int width, int height, int components, int fps,
                                      const fs::path& video) {
  // The tap holds RGBA (or RGB) rows from the bottom up; H.264 in 4:2:0 needs even sides.
  std::string filter = "vflip";
  // Rounds each side down to an even number: 1281x721 becomes 1280x720.
  if (width % 2 != 0 || height % 2 != 0) filter += ",crop=trunc(iw/2)*2:trunc(ih/2)*2";
  // Raw video carries no header, so pixel format, size and rate must stand before the "-i" they
  // describe; "-" makes ffmpeg read the frames from its standard input.
  return {ffmpeg.string(),
          "-y",
          "-loglevel",
          "error",
          "-f",
          "rawvideo",
          "-pix_fmt",
          components == 3 ? "rgb24" : "rgba",
          "-s",
          fmt::format("{}x{}", width, height),
          "-r",
          std::to_string(fps),
          "-i",
          "-",
          "-vf",
          filter,
          "-c:v",
          "libx264",
          "-preset",
          std::string(CAPTURE_PRESET),
          "-crf",
          std::to_string(CAPTURE_CRF),
          "-pix_fmt",
          "yuv420p",
          video.string()};
}

std::string recording_title(double seconds) {
  // Whole seconds are cut, not rounded, and a negative time counts as zero: 75.9 shows as 1:15.
  const auto s = static_cast<long long>(std::max(0.0, seconds));
  return fmt::format("{}   \xe2\x97\x8f REC {}:{:02d}", PLAIN_TITLE, s / 60, s % 60);
}

std::vector<std::int16_t> tone_samples(double first_hz, double second_hz) {
  const auto per_note = static_cast<int>(std::lround(REC_TONE_NOTE_S * REC_TONE_RATE));
  std::vector<std::int16_t> out;
  out.reserve(2 * static_cast<std::size_t>(per_note));
  for (const double f : {first_hz, second_hz}) {
    for (int k = 0; k < per_note; ++k) {
      const double t = static_cast<double>(k) / REC_TONE_RATE;
      // A linear ramp of 8 ms at both ends of each note brings it to zero, since a jump in level
      // there would be heard as a click. 2 ms into a note the factor is 0.25.
      const double env = std::min(1.0, std::min(t, REC_TONE_NOTE_S - t) / 0.008);
      const double v = std::sin(2.0 * std::numbers::pi * f * t) * env * 0.4;
      out.push_back(static_cast<std::int16_t>(v * 32767.0));
    }
  }
  return out;
}

void ensure_tones(const fs::path& folder) {
  fs::create_directories(folder);
  const std::pair<const char*, const double*> tones[] = {{"rec_start.wav", REC_START_NOTES},
                                                         {"rec_stop.wav", REC_STOP_NOTES}};
  for (const auto& [name, notes] : tones) {
    const fs::path p = folder / name;
    // An existing file is kept as it is, so changed notes are heard only once the old file is
    // gone.
    if (fs::exists(p)) continue;
    const auto samples = tone_samples(notes[0], notes[1]);
    std::vector<std::uint8_t> bytes =
        wav_header(1, REC_TONE_RATE, static_cast<std::uint32_t>(samples.size() * 2));
    for (const std::int16_t s : samples) {
      const auto u = static_cast<std::uint16_t>(s);
      bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    util::atomic_write(p, bytes, /*durable=*/false);
  }
}

// An empty clock or mix gets its default here, so later code calls them unchecked. The window,
// output, sounds and flash peers may stay empty and are tested before use.
Recorder::Recorder(RecorderPeers peers) : _peers(std::move(peers)) {
  if (!_peers.clock) _peers.clock = monotonic_now;
  if (!_peers.mix) _peers.mix = open_default_mix;
}

Recorder::~Recorder() { shutdown(); }

std::optional<fs::path> Recorder::find_ffmpeg() {
  // A configured FFMPEG replaces the search for "ffmpeg" entirely; if it is not found there is no
  // second try.
  if (FFMPEG) return util::find_program(*FFMPEG);
  return util::find_program("ffmpeg");
}

void Recorder::flash(const std::string& msg) {
  util::say("[recorder] " + msg);
  if (_peers.flash) _peers.flash(msg);
}

void Recorder::set_title(const std::string& title) {
  if (_peers.output && _peers.output->is_window()) _peers.output->set_title(title);
}

void Recorder::play_tone(const std::string& which) {
  if (!_tones_loaded) {
    // Set before the attempt, so a failed load is reported once and not tried again with each
    // tone.
    _tones_loaded = true;
    try {
      ensure_tones(GENERATED);
      if (_peers.sounds) {
        for (auto& [sound, name] :
             {std::pair{&_tone_start, "rec_start.wav"}, std::pair{&_tone_stop, "rec_stop.wav"}}) {
          *sound = _peers.sounds->load_sfx(GENERATED / name);
          if (!*sound)
            util::say("[recorder] cue tone failed: cannot load " + util::path_text(GENERATED / name));
        }
      }
    } catch (const std::exception& e) {
      util::say(std::string("[recorder] cue tone failed: ") + e.what());
    }
  }
  const auto& sound = which == "start" ? _tone_start : _tone_stop;
  if (!sound) return;
  sound->set_volume(REC_TONE_VOLUME);
  sound->play();
}

void Recorder::toggle() {
  if (state == "recording")
    stop();
  else if (state == "starting")
    cancel_start(/*quiet=*/false);
  else if (state == "finalizing")
    flash("still saving the previous recording...");
  else
    start();
}

// Works only from idle and captures nothing yet: it finds ffmpeg, makes the folder, picks the file
// names and schedules begin_capture, which update calls when the cue has played.
void Recorder::start(const std::optional<std::string>& label, const std::optional<std::string>& subdir) {
  if (state != "idle") return;
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    flash(FFMPEG_HINT);
    return;
  }
  fs::path folder = CAPTURES;
  if (subdir)
    if (const auto plain = safe_subdir(*subdir)) folder /= *plain;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    flash("recording failed to start: cannot create " + util::path_text(folder) + ": " + ec.message());
    return;
  }
  // The temporaries of a take that was interrupted.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with(".rec_")) remove_quietly(entry.path());

  auto take = std::make_shared<Take>();
  take->ffmpeg = *ffmpeg;
  take->folder = folder;
  const std::string stem = free_take_stem(folder, take_stamp(label));
  take->output = folder / (stem + ".mp4");
  // The leading dot and the stem's "rec_" give the temporaries the ".rec_" prefix by which a later
  // start in this folder finds and removes leftovers.
  take->video = folder / ("." + stem + "_video.mp4");
  take->log = folder / ("." + stem + "_ffmpeg.log");
  take->wav = folder / ("." + stem + "_audio.wav");
  _take = std::move(take);

  play_tone("start");
  // The cue has two notes, so the capture waits for both and a guard time; begun earlier, the
  // loopback would record the cue itself.
  _capture_at = _peers.clock() + 2.0 * REC_TONE_NOTE_S + REC_TONE_GUARD_S;
  state = "starting";
}

// In the starting state no encoder, thread or sound capture exists yet, so dropping the Take is
// all the undoing needed.
void Recorder::cancel_start(bool quiet) {
  state = "idle";
  _take.reset();
  _capture_at.reset();
  if (!quiet) flash("recording cancelled");
}

// Starts the sound and the queue but not the encoder, which needs the size of a real frame; update
// starts it when the tap holds one.
void Recorder::begin_capture() {
  _tap = std::make_shared<engine::Texture>("recorder-frame");
  if (_peers.window) _peers.window->add_ram_copy(_tap);
  // The loopback gets the recorder's own clock because finish_take subtracts its start time from
  // t0.
  _take->loopback = std::make_shared<LoopbackRecorder>(_take->wav, _peers.mix, _peers.clock);
  _take->loopback->start();
  _take->queue = std::make_shared<recorder_detail::FrameQueue>(REC_QUEUE_FRAMES);
  _take->capture_began = _peers.clock();
  _take->emitted = _take->dropped = 0;
  _title_at.reset();
  state = "recording";
}

// Fixes the frame size for the whole take and launches ffmpeg with its feed thread. On failure it
// resets _take and returns to idle, so after false the caller must not touch a reference to the
// Take.
bool Recorder::start_encoder(int width, int height, int components) {
  Take& take = *_take;
  take.width = width;
  take.height = height;
  // A 1280x720 frame with 4 components has 3686400 bytes; offer_frames skips an image of another
  // size.
  take.frame_bytes = static_cast<std::size_t>(width) * height * components;
  util::SpawnOptions options;
  options.in = util::ChildStream::pipe();
  options.out = util::ChildStream::null();
  // ffmpeg's errors go to this file so that finish_take can quote them if no video results.
  options.err = util::ChildStream::to_file(take.log);
  options.no_window = true;
  std::string error;
  auto child = util::Child::spawn(
      encoder_args(take.ffmpeg, width, height, components, CAPTURE_FPS.load(), take.video), options, &error);
  if (!child) {
    state = "idle";
    take.loopback->stop();
    detach_tap();
    flash("recording failed to start: " + error);
    _take.reset();
    return false;
  }
  take.encoder = std::make_shared<util::Child>(std::move(*child));
  // The feed holds its own references, so nothing it writes through can go away under it.
  take.feed = DaemonThread("recorder-feed", [queue = take.queue, encoder = take.encoder] {
    for (;;) {
      recorder_detail::QueuedFrame f = queue->pop();
      if (f.image.empty()) return;
      for (long long i = 0; i < f.count; ++i)
        if (!encoder->write_all(f.image.data(), f.image.size())) return;  // a dead encoder ends it quietly
      queue->give_back(std::move(f.image));
    }
  });
  return true;
}

// Both parts tolerate an empty tap, so stop and the later shutdown may each call it.
void Recorder::detach_tap() {
  if (_tap && _peers.window) _peers.window->remove_ram_copy(_tap);
  _tap.reset();
}

void Recorder::update() {
  const double now = _peers.clock();
  // Handled ahead of the state checks because the tone falls due after stop, when the state is
  // already finalizing or idle.
  if (_stop_tone_at && now >= *_stop_tone_at) {
    _stop_tone_at.reset();
    play_tone("stop");
  }
  if (state == "finalizing" && _take) {
    if (auto result = _take->take_result()) {
      state = "idle";
      _take.reset();
      // Posting the result is the thread's last act, so it is about to end; the wait is limited
      // all the same.
      _finalize.wait_for(1.0);
      flash(*result);
    }
  }
  if (state == "starting") {
    if (_capture_at && now >= *_capture_at) begin_capture();
    return;
  }
  if (state != "recording" || !_tap || !_tap->has_ram_image()) return;
  Take& take = *_take;
  // Until t0 is set no frame is sent. The wait for sound ends after REC_SOUND_WAIT_S, and the
  // video then starts without it.
  if (!take.t0) {
    // The video clock starts at or after the sound, so the offset into the sound is never negative.
    if (take.loopback && !take.loopback->ready() && now - take.capture_began < REC_SOUND_WAIT_S) return;
    if (!start_encoder(_tap->width(), _tap->height(), _tap->components())) return;
    take.t0 = now;
  }
  // ffmpeg cuts its input into frames of the size it was told, so one frame of another size would
  // shift all that follow; the take ends instead.
  if (_tap->width() != take.width || _tap->height() != take.height) {
    stop("  (window resized)");
    return;
  }
  offer_frames(now);
  if (!_title_at || now - *_title_at >= 1.0) {
    _title_at = now;
    set_title(recording_title(now - *take.t0));
  }
}

// Keeps the video at a constant rate however fast the game draws, by sending the current frame as
// often as the clock demands. At 60 frames per second, 0.5 s after t0, 31 frames are due; with 29
// emitted this one goes out twice.
void Recorder::offer_frames(double now) {
  Take& take = *_take;
  // The added 1 makes the first frame due at t0 itself.
  const long long due = static_cast<long long>(std::floor((now - *take.t0) * CAPTURE_FPS.load())) + 1;
  const long long n = due - take.emitted;
  // Nothing is due when the game draws faster than the capture rate.
  if (n <= 0) return;
  if (_tap->ram_image().size() != take.frame_bytes) return;
  // The frame's buffer goes to the queue and the tap reads the next frame into a written one.
  std::vector<std::uint8_t>& ram = _tap->modify_ram_image();
  // The move empties the tap's image, so both branches below must give `ram` a buffer again.
  recorder_detail::QueuedFrame frame{std::move(ram), n};
  if (take.queue->try_push(frame)) {
    ram = take.queue->spare();
    take.emitted = due;
  } else {
    ram = std::move(frame.image);  // kept: the next offer sends it
    take.dropped += n;             // the next accepted frame fills the gap
  }
}

// The sound is asked to stop first and the stop tone is delayed, which keeps the tone out of the
// recording. The slow work is left to the finishing thread, so the caller does not wait for it.
void Recorder::stop(const std::string& note) {
  if (state != "recording") return;
  state = "finalizing";
  Take& take = *_take;
  if (take.loopback) take.loopback->request_stop();
  _stop_tone_at = _peers.clock() + REC_STOP_TONE_DELAY_S;
  detach_tap();
  set_title(PLAIN_TITLE);
  // Taken from the frames, not the clock: 300 frames at 60 per second are 5.0 s. A take stopped
  // before its first frame has length 0, which finish_take reports as having produced nothing.
  const double duration = take.t0 ? static_cast<double>(take.emitted) / CAPTURE_FPS.load() : 0.0;
  _finalize = DaemonThread("recorder-finalize", [take = _take, duration, note] {
    std::string result = finish_take(take, duration, note);
    std::lock_guard lock(take->result_mutex);
    take->result = std::move(result);
  });
}

// Ends a take from whatever state it is in and waits a limited time for the file. The result goes
// to the console instead of flash, and the state stays finalizing if the thread is still at work.
void Recorder::shutdown() {
  if (state == "starting") cancel_start(/*quiet=*/true);
  if (state == "recording") stop();
  _finalize.wait_for(REC_SHUTDOWN_WAIT_S);
  if (_take)
    if (auto result = _take->take_result()) util::say("[recorder] " + *result);
  if (state == "finalizing" && !_finalize.running()) state = "idle";
  detach_tap();
}

namespace {

// Runs on the finishing thread and turns each outcome, exceptions included, into the text shown to
// the player. The feed has to end before the encoder's input closes, and the encoder before its
// video is muxed.
std::string finish_take(const std::shared_ptr<Recorder::Take>& take_ptr, double duration, std::string note) {
  Recorder::Take& take = *take_ptr;
  std::string result;
  try {
    if (take.feed.started()) {
      // The empty frame queues behind those still waiting, so the feed writes them all before it
      // leaves.
      take.queue->push_within({}, 5.0);
      take.feed.wait_for(60.0);
    }
    std::optional<int> code;
    if (take.encoder) {
      if (take.feed.running()) {
        // A feed still blocked in a write means the encoder stopped reading long ago.
        take.encoder->kill();
        // With its reader killed the blocked write fails, which lets the feed return.
        take.feed.wait_for(10.0);
      }
      // The end of input tells ffmpeg to finish the file and exit.
      take.encoder->close_stdin();
      code = take.encoder->wait(120.0);
      if (!code) {
        take.encoder->kill();
        code = take.encoder->wait(10.0);
      }
    }
    std::optional<fs::path> wav;
    // Done even when no encoder ever started, because the loopback has been running since
    // begin_capture.
    if (take.loopback) wav = take.loopback->stop();

    std::error_code ec;
    // An empty code also compares unequal to 0, so an encoder that never reported an exit counts
    // as failed.
    if (!take.encoder || code != 0 || !fs::exists(take.video, ec) || duration <= 0.0) {
      std::string err;
      if (fs::exists(take.log, ec)) {
        const std::string log = trimmed(util::read_text(take.log));
        if (!log.empty()) err = ": " + first_chars(log, 120);
      }
      result = "recording produced nothing" + err;
    } else {
      const std::optional<double> sound_start = take.loopback ? take.loopback->started_at() : std::nullopt;
      // A WAV of 44 bytes is a header without samples.
      bool usable = wav && fs::exists(*wav, ec) && fs::file_size(*wav, ec) > 44 && sound_start;
      std::vector<std::string> mux = {take.ffmpeg.string(), "-y", "-loglevel", "error", "-i",
                                      take.video.string()};
      if (usable) {
        // Skips the sound recorded before the first frame: sound from 10.00 and video from 10.25
        // give "-ss 0.250".
        const double offset = std::max(0.0, *take.t0 - *sound_start);
        mux.insert(mux.end(), {"-ss", fmt::format("{:.3f}", offset), "-i", wav->string(), "-c:a", "aac",
                               "-b:a", std::string(CAPTURE_AUDIO_BITRATE), "-ac", "2"});
      }
      // The video is already encoded and is copied unchanged, so only the sound costs encoding
      // time here.
      mux.insert(mux.end(), {"-c:v", "copy", "-movflags", "+faststart", "-shortest", take.output.string()});
      const util::RunResult run = util::run_captured(mux, REC_MUX_LIMIT_S);
      fs::path output = take.output;
      if (!run.started || run.timed_out || run.exit_code != 0) {
        remove_quietly(take.output);
        output = take.folder / (take.output.stem().string() + "_noaudio.mp4");
        // The picture is kept under another name, which also takes it out of reach of the clean-up
        // below.
        fs::rename(take.video, output);
        usable = false;
        note += "  (audio mux failed \xe2\x80\x94 saved without sound)";
      }
      std::string extras = note;
      // A failed mux has already put its "(audio" text in the note, so a second reason is not
      // added.
      if (!usable && extras.find("(audio") == std::string::npos) {
        std::string why = "disabled";
        if (take.loopback) why = take.loopback->failed().value_or("no packets");
        extras += "  (no audio: " + why + ")";
      }
      if (take.dropped > 0) extras += fmt::format("  ({} slow frames doubled)", take.dropped);
      const fs::path rel = output.lexically_relative(CAPTURES);
      // An output outside CAPTURES would begin with "..", so its bare file name is shown instead.
      const std::string rel_text =
          rel.empty() || rel.begin()->string() == ".." ? output.filename().string() : util::path_text(rel);
      result = fmt::format("saved captures/{} ({:.1f}s){}", rel_text, duration, extras);
    }
  } catch (const std::exception& e) {
    result = std::string("recording save FAILED: ") + e.what();
  }
  // Reached after success and failure alike; files already renamed or never made are passed over
  // quietly.
  remove_quietly(take.video);
  remove_quietly(take.log);
  remove_quietly(take.wav);
  return result;
}

}  // namespace

}  // namespace qorvale
