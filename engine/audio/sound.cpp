/*
 * Picks the sound manager from one configuration value; the caller gets a non-null manager on
 * every path, because a failed device open puts its reason in `error` and ends in the silent one.
 */
#include "engine/audio/sound.h"

#include <fmt/format.h>

#include <cstdio>

#include "engine/audio/null_sound.h"
#include "engine/audio/openal_sound.h"
#include "engine/core/config_pages.h"
#include "util/console.h"

namespace engine {

std::unique_ptr<SoundManager> make_sound_manager(const ConfigPages& pages) {
  if (pages.get("audio-library-name") == "null") return std::make_unique<NullSoundManager>();
  std::string error;
  if (auto manager = OpenALSoundManager::open(error)) return manager;
  util::say(fmt::format("[audio] no sound device: {}", error));
  std::fflush(stdout);
  return std::make_unique<NullSoundManager>();
}

}  // namespace engine
