#pragma once

// The video recorder: films the window to an MP4 (H.264 at a constant frame rate, the
// machine's sound as AAC) through an outside ffmpeg found at run time. Frames are copied from
// the window every frame and piped raw to the encoder by a feed thread; the sound comes from
// the loopback capture and is muxed in by a finishing thread after the take. Nothing of the
// recording shows in the picture: the cues are tones that end before capture begins, and the
// live sign is the window title.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/film/daemon.h"
#include "game/film/loopback.h"

namespace engine {
class GraphicsOutput;
class MainOutput;
class Sound;
class SoundManager;
class Texture;
}  // namespace engine

namespace qorvale {

struct RecorderPeers {
  engine::MainOutput* output = nullptr;           // the window, for its title
  engine::GraphicsOutput* window = nullptr;       // where the frame tap is attached
  engine::SoundManager* sounds = nullptr;         // the cue tones; null plays none
  std::function<void(const std::string&)> flash;  // the HUD's flash, when there is a HUD
  MonotonicClock clock = monotonic_now;
  MixSourceFactory mix = open_default_mix;  // the loopback capture's source
};

class Recorder {
 public:
  explicit Recorder(RecorderPeers peers);
  // Finishes a take in flight, as `shutdown` does.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // "idle", "starting" (the start tone plays), "recording" or "finalizing". Main thread only.
  std::string state = "idle";

  void toggle();
  void start(const std::optional<std::string>& label = std::nullopt,
             const std::optional<std::string>& subdir = std::nullopt);
  void stop(const std::string& note = "");
  void update();
  // Ends any take and waits at most 180 s until it is on disk.
  void shutdown();
  // `FFMPEG` when set, else "ffmpeg" on the search path; none when neither exists.
  static std::optional<std::filesystem::path> find_ffmpeg();

  // One take's paths, queue, encoder and capture, shared with its feed and finishing threads.
  struct Take;

 private:
  void cancel_start(bool quiet);
  void begin_capture();
  bool start_encoder(int width, int height, int components);
  void detach_tap();
  void offer_frames(double now);
  void set_title(const std::string& title);
  void play_tone(const std::string& which);
  void flash(const std::string& msg);

  RecorderPeers _peers;
  std::shared_ptr<Take> _take;
  DaemonThread _finalize;
  std::shared_ptr<engine::Texture> _tap;
  std::optional<double> _capture_at;
  std::optional<double> _stop_tone_at;
  std::optional<double> _title_at;
  std::shared_ptr<engine::Sound> _tone_start;
  std::shared_ptr<engine::Sound> _tone_stop;
  bool _tones_loaded = false;
};

// The stamp of a take started now: local time "%Y%m%d_%H%M%S", then "_" and the label with
// everything but ASCII letters, digits, "_" and "-" removed, cut to 40 characters.
std::string take_stamp(const std::optional<std::string>& label);
// "rec_<stamp>", or with "_2", "_3"... when a take of that name (or its "_noaudio" form)
// already lies in the folder, so a take in the same second keeps the one before.
std::string free_take_stem(const std::filesystem::path& folder, const std::string& stamp);
// The encoder's command line for raw frames of the window's RAM copy.
std::vector<std::string> encoder_args(const std::filesystem::path& ffmpeg, int width, int height,
                                      int components, int fps, const std::filesystem::path& video);
// "Brindlefray   ● REC m:ss".
std::string recording_title(double seconds);
// One cue: two notes of 0.12 s at 44100 Hz, mono 16-bit samples.
std::vector<std::int16_t> tone_samples(double first_hz, double second_hz);
// Writes "rec_start.wav" and "rec_stop.wav" into the folder, each only when missing.
void ensure_tones(const std::filesystem::path& folder);

}  // namespace qorvale
