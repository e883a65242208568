#pragma once

#include <memory>
#include <string>
#include <thread>

#include "engine/audio/sound.h"

namespace engine {

struct OpenALCore;

// Sounds through OpenAL Soft. Files up to about 10 s are decoded once into a buffer; longer
// ones stream from disk through a few queued buffers that the "qor_audio" thread refills.
// A source is taken from a pool only while a sound plays. When the pool is dry, the oldest
// playing sound that does not loop gives up its source; when every source holds a loop,
// the new play stays silent.
class OpenALSoundManager : public SoundManager {
 public:
  static constexpr int DEFAULT_MAX_SOURCES = 256;

  // Opens the default device with a current context and no distance model. Null, with the
  // reason in `error`, when the device or the context cannot be made.
  static std::unique_ptr<OpenALSoundManager> open(std::string& error, int max_sources = DEFAULT_MAX_SOURCES);
  // Stops every sound, joins the streaming thread, deletes the sources and buffers and
  // closes the device. Sounds still held afterwards keep working silently.
  ~OpenALSoundManager() override;
  OpenALSoundManager(const OpenALSoundManager&) = delete;
  OpenALSoundManager& operator=(const OpenALSoundManager&) = delete;

  std::shared_ptr<Sound> load_sfx(const std::filesystem::path& path) override;
  void update() override;

  int sources_in_use() const;  // held by playing sounds
  int sources_made() const;    // the pool's size so far

 private:
  explicit OpenALSoundManager(std::shared_ptr<OpenALCore> core);

  std::shared_ptr<OpenALCore> _core;
  std::thread _streamer;
};

}  // namespace engine
