#pragma once

#include "engine/audio/sound.h"

namespace engine {

// The silent manager: no device and no thread. Its sounds load from any file libsndfile
// opens (length from the header), keep their settings and never play.
class NullSoundManager : public SoundManager {
 public:
  std::shared_ptr<Sound> load_sfx(const std::filesystem::path& path) override;
  void update() override {}
};

}  // namespace engine
