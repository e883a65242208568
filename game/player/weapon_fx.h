#pragma once

// Weapon effects. For now only the soft radial glow texture, which the door markers share.

#include <memory>

namespace engine {
class Texture;
}

namespace game {

// A size x size white RGBA texture whose alpha falls from 1 at the centre to 0 at the rim as
// 1 - d^power, lightly dithered. Cached by (size, power): the same object for the same pair,
// identical texels in every run. Main thread.
std::shared_ptr<engine::Texture> radial_glow_tex(int size, float power);

}  // namespace game
