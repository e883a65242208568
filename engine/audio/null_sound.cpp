/*
 * Stands in for real playback: a file must still open for its sound to load, but play, stop and
 * seek do nothing, so the status stays ready and the time stays at zero. Settings pass through the
 * same rules as those of audible sounds and can be read back.
 */
#include "engine/audio/null_sound.h"

#include "engine/audio/sound_file.h"
#include "engine/audio/sound_rules.h"
#include "util/fs.h"

namespace engine {

namespace {

class NullSound : public Sound {
 public:
  NullSound(std::string name, double length) : _name(std::move(name)), _length(length) {}

  const std::string& name() const override { return _name; }
  void set_volume(double volume) override {
    // A value the rule turns down leaves the previous volume in place; otherwise the value the
    // rule returns is stored, not the argument.
    if (const auto v = accepted_volume(volume)) _volume = *v;
  }
  double volume() const override { return _volume; }
  void set_play_rate(double rate) override {
    if (const auto r = accepted_rate(rate)) _rate = *r;
  }
  double play_rate() const override { return _rate; }
  void set_loop(bool loop) override { _loop = loop; }
  bool loop() const override { return _loop; }
  void play() override {}
  void stop() override {}
  SoundStatus status() const override { return SoundStatus::ready; }
  double length() const override { return _length; }
  double time() const override { return 0.0; }
  void seek(double) override {}

 private:
  std::string _name;
  double _length;
  double _volume = 1.0;
  double _rate = 1.0;
  bool _loop = false;
};

}  // namespace

std::shared_ptr<Sound> NullSoundManager::load_sfx(const std::filesystem::path& path) {
  const auto file = SoundFile::open(path);
  // Null for a file that does not open, as the OpenAL manager answers, so callers need one check
  // for both.
  if (!file) return nullptr;
  return std::make_shared<NullSound>(util::path_text(path), file->length());
}

}  // namespace engine
