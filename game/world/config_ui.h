#pragma once

// The minimap and the world-select menu.

namespace qorvale {

// Minimap.
inline constexpr int MINIMAP_CANVAS_PX = 1024;
inline constexpr int MINIMAP_VIEW_PX = 256;
inline constexpr double MINIMAP_SIZE = 0.56;
inline constexpr double MINIMAP_MARGIN = 0.1;
inline constexpr int MINIMAP_RECENTER_PX = 256;
inline constexpr double MINIMAP_SIZE_LARGE = 1.12;
inline constexpr int MINIMAP_VIEW_PX_LARGE = 512;
inline constexpr int MINIMAP_RECENTER_PX_LARGE = 128;

// World-select and pause menu.
inline constexpr int WORLD_MENU_ROWS = 7;  // world rows shown at once
// A launch or reset runs this long after the key, so that its loading line is drawn before
// the world build holds up the frame loop.
inline constexpr double WORLD_MENU_DELAY = 0.05;

}  // namespace qorvale
