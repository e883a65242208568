#pragma once

// The minimap.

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

}  // namespace qorvale
