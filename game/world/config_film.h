#pragma once

// Capture and film: the recorder and the cinematic camera.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorvale {

// Capture and film.
inline std::atomic<int> CAPTURE_FPS{60};
inline constexpr int CAPTURE_CRF = 20;
inline constexpr std::string_view CAPTURE_PRESET = "veryfast";
inline constexpr std::string_view CAPTURE_AUDIO_BITRATE = "192k";
// The encoder's path; unset, the recorder looks for "ffmpeg" on the search path. Read and
// written on the main thread only.
inline std::optional<std::string> FFMPEG{};
// The video recorder.
inline constexpr std::size_t REC_QUEUE_FRAMES = 16;  // frames waiting for the encoder
inline constexpr int REC_TONE_RATE = 44100;          // the cue tones' sample rate, Hz
inline constexpr double REC_TONE_NOTE_S = 0.12;      // one cue note
inline constexpr double REC_TONE_GUARD_S = 0.2;      // output latency left after the start tone
inline constexpr double REC_STOP_TONE_DELAY_S = 0.15;
inline constexpr double REC_START_NOTES[2] = {784.0, 1174.7};
inline constexpr double REC_STOP_NOTES[2] = {1174.7, 784.0};
inline constexpr double REC_TONE_VOLUME = 0.55;
inline constexpr double REC_SOUND_WAIT_S = 1.0;  // the longest the video clock waits for the sound
inline constexpr double REC_SHUTDOWN_WAIT_S = 180.0;
inline constexpr double REC_MUX_LIMIT_S = 600.0;
inline constexpr double CINE_POS_RATE = 3.0;
inline constexpr double CINE_LOOK_RATE = 4.5;
inline constexpr double CINE_EASE_S = 1.6;
inline constexpr double CINE_HOLD_S = 0.7;
inline constexpr double CINE_ORBIT_DEG = 360.0;
inline constexpr double CINE_ORBIT_RANGE = 400.0;
inline constexpr double CINE_MIN_RADIUS = 4.0;
// What a shot script or a keyframe file may ask for: holds and settles as long as the longest
// still shot, and headings and orbit arcs of at most ten turns either way.
inline constexpr double CINE_MAX_WAIT_S = 300.0;
inline constexpr double CINE_MAX_TURN_DEG = 3600.0;

}  // namespace qorvale
