#pragma once

// The frame around the block under the crosshair: solid prisms along the cell's twelve
// edges (a dark rim, a depth-tested core and a dim ghost of the core seen through blocks),
// glow strips beside the edges and a faint wash on the face a placed block would attach
// to. Fitted to the block's collision boxes, so a slab gets a frame of its own size.
//
// Hidden until the first `set_target`; other systems that need it off screen stash it,
// since the interaction system shows it again every frame it has a target.

#include <array>
#include <glm/vec3.hpp>
#include <map>
#include <optional>

#include "engine/scene/node_path.h"
#include "game/world/blocks.h"

namespace qorvale {

inline constexpr float _CORE_W = 0.015f;
inline constexpr float _RIM_W = 0.027f;
inline constexpr float _PUSH = 0.006f;
inline constexpr float _RIM_PUSH = 0.004f;
inline constexpr float _GLOW = 0.11f;
inline constexpr float _EPS = 0.005f;
inline constexpr std::array<float, 4> _RIM_RGBA{0.01f, 0.03f, 0.05f, 0.7f};
inline constexpr float _GLOW_GAIN = 0.3f;
inline constexpr float _GLINT_GAIN = 0.055f;
inline constexpr float _VISIBLE = 0.72f;
inline constexpr float _GHOST = 0.28f;
inline constexpr double _PULSE_HZ = 1.15;
inline constexpr double _PULSE_BASE = 0.86;
inline constexpr double _PULSE_AMP = 0.13;
inline constexpr double _FLASH_GAIN = 0.75;
inline constexpr double _FLASH_TAU = 0.075;

class TargetHighlight : public engine::NodePath {
 public:
  using Cell = std::array<int, 3>;

  // Builds the tree under `scene_root`, hidden.
  explicit TargetHighlight(const engine::NodePath& scene_root);

  void set_target(const Cell& cell, const Cell& face, BlockId bid);
  void tick(double dt);

  // The joined collision box of a block, clamped to the cell: lower corner and extents.
  struct Fit {
    glm::vec3 lo, size;
  };
  static Fit fit_for(BlockId bid);

  double flash() const { return _flash; }
  double brightness() const { return _brightness; }

  engine::NodePath fit, rim, pulse, ghost, core, glow;
  // Face washes keyed by the unit normal of their face.
  std::map<Cell, engine::NodePath> glints;

 private:
  std::optional<Cell> _cell, _face;
  std::optional<BlockId> _bid;
  std::map<BlockId, Fit> _fits;
  double _clock = 0.0;
  double _flash = 0.0;
  double _brightness = _PULSE_BASE;
};

}  // namespace qorvale
