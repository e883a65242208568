#pragma once
// What the overlays drawn over the game share: the look of the full-screen panels (credits,
// performance menu) and how often an fps readout (HUD, performance menu) is refreshed.
#include <glm/vec4.hpp>

namespace qorvale {

inline const glm::vec4 PANEL_SHADOW{0.0f, 0.0f, 0.0f, 0.7f};
inline const glm::vec4 PANEL_TITLE_COLOR{1.0f, 0.85f, 0.5f, 1.0f};
inline const glm::vec4 PANEL_CLOSE_HINT_COLOR{1.0f, 1.0f, 1.0f, 0.5f};
inline const glm::vec4 PANEL_HEADER_COLOR{0.6f, 0.75f, 1.0f, 0.9f};
inline const glm::vec4 PANEL_FOOTER_COLOR{1.0f, 1.0f, 1.0f, 0.45f};

// Seconds between two readings of the average frame rate.
inline constexpr double FPS_PERIOD = 0.25;

}  // namespace qorvale
