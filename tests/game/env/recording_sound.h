#pragma once

// A sound manager that decodes through the silent manager and records what the game asks of
// each sound: loads, plays (with the volume and play rate of that moment), stops and seeks.
// A recorded sound counts as playing from `play` until `stop` or the test's `finish`.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/null_sound.h"
#include "engine/audio/sound.h"

namespace qorvale::testing {

struct SoundEvent {
  std::string what;  // "play", "stop" or "seek"
  std::string name;  // the file's base name
  double volume = 0.0, rate = 0.0, seconds = 0.0;
  const engine::Sound* sound = nullptr;
};

class RecordedSound : public engine::Sound {
 public:
  RecordedSound(std::shared_ptr<engine::Sound> inner, std::vector<SoundEvent>& log)
      : _inner(std::move(inner)), _log(log) {}

  const std::string& name() const override { return _inner->name(); }
  void set_volume(double v) override { _inner->set_volume(v); }
  double volume() const override { return _inner->volume(); }
  void set_play_rate(double r) override { _inner->set_play_rate(r); }
  double play_rate() const override { return _inner->play_rate(); }
  void set_loop(bool l) override { _inner->set_loop(l); }
  bool loop() const override { return _inner->loop(); }
  void play() override {
    playing = true;
    _log.push_back({"play", base(), volume(), play_rate(), 0.0, this});
  }
  void stop() override {
    playing = false;
    _log.push_back({"stop", base(), volume(), play_rate(), 0.0, this});
  }
  engine::SoundStatus status() const override {
    return playing ? engine::SoundStatus::playing : engine::SoundStatus::ready;
  }
  double length() const override { return _inner->length(); }
  double time() const override { return 0.0; }
  void seek(double seconds) override {
    if (playing) _log.push_back({"seek", base(), volume(), play_rate(), seconds, this});
  }

  void finish() { playing = false; }
  bool playing = false;

 private:
  std::string base() const { return std::filesystem::path(name()).filename().string(); }
  std::shared_ptr<engine::Sound> _inner;
  std::vector<SoundEvent>& _log;
};

class RecordingSoundManager : public engine::SoundManager {
 public:
  std::shared_ptr<engine::Sound> load_sfx(const std::filesystem::path& path) override {
    loads.push_back(path.filename().string());
    auto inner = _decoder.load_sfx(path);
    if (!inner) return nullptr;
    auto sound = std::make_shared<RecordedSound>(std::move(inner), events);
    sounds.push_back(sound);
    return sound;
  }
  void update() override {}

  // The plays so far, optionally only those of one file.
  std::vector<SoundEvent> plays(const std::string& name = "") const {
    std::vector<SoundEvent> out;
    for (const SoundEvent& e : events)
      if (e.what == "play" && (name.empty() || e.name == name)) out.push_back(e);
    return out;
  }

  std::vector<std::string> loads;
  std::vector<SoundEvent> events;
  std::vector<std::shared_ptr<RecordedSound>> sounds;

 private:
  engine::NullSoundManager _decoder;
};

}  // namespace qorvale::testing
