#include "game/player/weapon_fx.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/gfx/texture.h"
#include "util/mtrng.h"

namespace game {

std::shared_ptr<engine::Texture> radial_glow_tex(int size, float power) {
  static std::map<std::pair<int, float>, std::shared_ptr<engine::Texture>> cache;
  auto& slot = cache[{size, power}];
  if (slot) return slot;
  auto tex = engine::Texture::make_2d("radial_glow", size, size, engine::Texture::Format::rgba8);
  auto& px = tex->modify_ram_image();
  // A fresh seeded generator per texture, drawn column by column, so every run dithers alike.
  util::MtRng rng(42);
  const double half = size / 2.0;
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      const double d = std::hypot(x - half, y - half) / half;
      double alpha = std::max(0.0, 1.0 - std::pow(std::min(d, 1.0), double(power)));
      alpha += (rng.uniform() - 0.5) * 0.02 * alpha;
      alpha = std::clamp(alpha, 0.0, 1.0);
      uint8_t* t = &px[(size_t(y) * size + x) * 4];
      t[0] = t[1] = t[2] = 255;
      t[3] = uint8_t(std::lround(alpha * 255.0));
    }
  }
  tex->set_wrap(engine::Texture::Wrap::clamp);
  slot = std::move(tex);
  return slot;
}

}  // namespace game
