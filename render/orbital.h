#pragma once

// A planet's atmosphere seen from orbit: two camera-facing cards over the planet, an
// extinction card that multiplies the picture by the transmittance, then an additive
// in-scatter card.

#include <cmath>
#include <glm/glm.hpp>
#include <optional>

#include "engine/scene/node_path.h"

namespace qorlume {

inline constexpr glm::vec3 ORBITAL_DEFAULT_TINT{0.175f, 0.41f, 1.0f};

// One registered planet. Radii and heights are world units.
struct OrbitalAtmosphere {
  engine::NodePath planet;  // its origin is the planet's centre
  engine::NodePath holder;  // "qorlume_orbital_atmo" under the scene root, parent of both cards
  engine::NodePath ext_np;
  engine::NodePath ins_np;
  double radius = 1.0;
  std::optional<double> scale_height;  // none: 0.02 R
  std::optional<double> thickness;     // none: 6 H
  std::optional<double> density;       // none: 4 / sqrt(2 pi R H)
  glm::vec3 tint = ORBITAL_DEFAULT_TINT;
  double intensity = 1.0;
  double top = 0.0;  // R + thickness, as last written
  int sort_base = 0;

  double resolved_scale_height() const { return scale_height.value_or(0.02 * radius); }
  double resolved_top() const { return radius + thickness.value_or(6.0 * resolved_scale_height()); }
  // About an optical depth of 4 x tint along a ray grazing the surface.
  double resolved_density() const {
    return density.value_or(4.0 / std::sqrt(2.0 * 3.14159265358979323846 * radius * resolved_scale_height()));
  }
};

}  // namespace qorlume
