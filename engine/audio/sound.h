#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace engine {

class ConfigPages;

enum class SoundStatus { ready, playing };

// One loaded sound file, a voice: its own volume, play rate, loop flag and position. Sounds
// are not positional; callers compute distance gain themselves.
class Sound {
 public:
  virtual ~Sound() = default;

  // The path the sound was loaded from, with forward slashes.
  virtual const std::string& name() const = 0;

  // Linear gain; a value below 0 counts as 0 and a value that is not finite is ignored.
  virtual void set_volume(double volume) = 0;
  virtual double volume() const = 0;
  // Speed and pitch together; a rate that is not finite and positive is ignored.
  virtual void set_play_rate(double rate) = 0;
  virtual double play_rate() const = 0;
  virtual void set_loop(bool loop) = 0;
  virtual bool loop() const = 0;

  // Plays from the start; a sound that is playing starts over.
  virtual void play() = 0;
  virtual void stop() = 0;
  virtual SoundStatus status() const = 0;

  // Seconds of the file.
  virtual double length() const = 0;
  // The position being heard in seconds, 0 when not playing.
  virtual double time() const = 0;
  // Moves a playing sound to `seconds`, clamped into the file. A stopped sound ignores it,
  // as the next play starts from 0.
  virtual void seek(double seconds) = 0;
};

// Loads sounds and keeps them going. One per application, used on the main thread; a sound
// may be dropped on any thread.
class SoundManager {
 public:
  virtual ~SoundManager() = default;

  // A WAV or Ogg file as a sound; empty (after one line naming the file and the reason) when
  // the path is not a regular file or cannot be decoded.
  virtual std::shared_ptr<Sound> load_sfx(const std::filesystem::path& path) = 0;
  // Once per frame: hands back the sources of sounds that have ended.
  virtual void update() = 0;
};

// The manager the configuration asks for: "audio-library-name null" gives the silent
// manager; any other value opens the default OpenAL device, and falls back to the silent
// manager (with one line) when no device or context can be made.
std::unique_ptr<SoundManager> make_sound_manager(const ConfigPages& pages);

}  // namespace engine
