#pragma once

// Capture and film: the recorder and the cinematic camera.

#include <atomic>
#include <optional>
#include <string_view>

namespace qorvale {

// Capture and film.
inline std::atomic<int> CAPTURE_FPS{60};
inline constexpr int CAPTURE_CRF = 20;
inline constexpr std::string_view CAPTURE_PRESET = "veryfast";
inline constexpr std::string_view CAPTURE_AUDIO_BITRATE = "192k";
// No encoder path is configured: the recorder looks for the encoder on the search path.
inline constexpr std::optional<std::string_view> FFMPEG{};
inline constexpr double CINE_POS_RATE = 3.0;
inline constexpr double CINE_LOOK_RATE = 4.5;
inline constexpr double CINE_EASE_S = 1.6;
inline constexpr double CINE_HOLD_S = 0.7;
inline constexpr double CINE_ORBIT_DEG = 360.0;
inline constexpr double CINE_ORBIT_RANGE = 400.0;
inline constexpr double CINE_MIN_RADIUS = 4.0;

}  // namespace qorvale
