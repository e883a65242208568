#pragma once

// Every tunable of the game as a named constant, the folders it reads and writes, the
// boot-time display settings and the environment switches. Distances are in blocks (one
// block is one metre), times in seconds, angles in degrees, rates per second.

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qorvale {

inline constexpr std::string_view VERSION = "0.1.0";

// Folders and files. `FROZEN` is true in an installed build; see config.cpp for how one is
// recognised. These are set once by `load_config` (and at static initialisation for
// programs that never call it) before any thread starts, and read-only afterwards.
extern bool FROZEN;
extern std::filesystem::path ROOT;
extern std::filesystem::path ASSETS;
extern std::filesystem::path USER_DIR;
extern std::filesystem::path GENERATED;
extern std::filesystem::path SAVES;
extern std::filesystem::path SOUNDS;
extern std::filesystem::path MUSIC;
extern std::filesystem::path SCREENSHOTS;
extern std::filesystem::path SCREENCAPS;
extern std::filesystem::path CAPTURES;
extern std::filesystem::path SHOTS;
extern std::filesystem::path SETTINGS_FILE;

struct Folders {
  bool frozen = false;
  std::filesystem::path root, assets, user_dir, generated, saves, sounds, music, screenshots, screencaps,
      captures, shots, settings_file;
};
// The folder table for one kind of build. `local_app_data` is the LOCALAPPDATA value (absent
// when unset); `home` stands in for it.
Folders compute_folders(bool frozen, const std::filesystem::path& root,
                        const std::optional<std::string>& local_app_data, const std::filesystem::path& home);
// True when `program` (the running executable) lies outside the source tree it was built from.
bool is_installed_build(const std::filesystem::path& program, const std::filesystem::path& source_root);
// Recognises the kind of build, fills the folder constants from the environment and, in an
// installed build, creates the user folder. Returns false when that folder cannot be made.
bool load_config();
void install_folders(const Folders& folders);
// The save folder of a world.
std::filesystem::path save_dir(std::string_view world);

// Boot-time values, replaced from the settings file before the engine configuration is written.
inline long long MSAA = 4;
inline bool VSYNC = true;
// The environment switches, read by `load_config` (and at static initialisation).
extern bool BLOCKLIGHT_BAKE;  // false exactly when QORVALE_LEGACY_BLOCKLIGHT is "1"
extern bool DEBUG;            // QORVALE_DEBUG set to a non-empty value
bool blocklight_bake_from(const char* legacy_blocklight);
bool debug_from(const char* debug);

// The engine's portable file-name form: forward slashes, a drive letter as "/c/...".
std::string panda_path(const std::filesystem::path& path);

// World and streaming.
inline constexpr int CHUNK = 16;
inline constexpr int WORLD_H = 384;
inline constexpr int SEA_LEVEL = 128;
inline std::atomic<int> VIEW_DISTANCE{10};
inline constexpr int VIEW_DISTANCE_MIN = 4;
inline constexpr int VIEW_DISTANCE_MAX = 16;
inline constexpr int UNLOAD_MARGIN = 2;
inline constexpr int GEN_WORKERS = 2;
inline constexpr int JOBS_PER_FRAME = 24;
inline std::atomic<int> ATTACH_PER_FRAME{6};

// Terrain.
inline constexpr double MOUNTAIN_AMP = 115.0;
inline constexpr int ROCK_LINE = 28;
inline constexpr int SNOW_LINE = 38;
inline constexpr int GLACIER_LINE = 80;
inline constexpr int CLIFF_SLOPE = 3;
inline constexpr int SCREE_SLOPE = 2;
inline constexpr int SNOW_DEPTH_MAX = 4;
inline constexpr int TREE_LINE = 48;
inline constexpr int CLAIM_APRON = 32;
inline constexpr double PROVINCE_SCALE = 3000.0;
inline constexpr double PROVINCE_EDGE = 0.05;
inline constexpr std::array<double, 2> PROVINCE_CUTS_V1{-0.12, 0.19};
inline constexpr double MESA_STEP = 9.0;

// Flora.
enum class FloraStyle { mesh, sprite };
inline std::atomic<FloraStyle> FLORA_STYLE{FloraStyle::mesh};
constexpr std::string_view flora_style_name(FloraStyle s) {
  return s == FloraStyle::mesh ? "mesh" : "sprite";
}
inline constexpr std::array<std::pair<std::string_view, double>, 11> FLORA_GRASS_SPLIT{{
    {"tall_grass", 0.7},
    {"poppy", 0.055},
    {"dandelion", 0.055},
    {"flower_white", 0.04},
    {"flower_blue", 0.04},
    {"flower_pink", 0.035},
    {"flower_purple", 0.025},
    {"bush", 0.02},
    {"bush_autumn", 0.01},
    {"moss_clump", 0.01},
    {"mushroom", 0.01},
}};
inline constexpr double FLORA_DESERT_YUCCA = 0.01;
inline constexpr double FLORA_DESERT_DRY_GRASS = 0.03;
inline constexpr double FLORA_DESERT_CACTUS_FLOWER = 0.006;
inline constexpr double FLORA_SNOW_BUSH = 0.008;
inline constexpr int FLORA_SNOW_CEIL = 50;
inline constexpr double FLORA_LILY = 0.05;
inline constexpr double FLORA_REED_WATER = 0.1;
inline constexpr double FLORA_REED_BANK = 0.22;
inline constexpr double FLORA_SNOW_LOGS = 0.006;
inline constexpr double FLORA_AUTUMN_COVER = 0.1;
inline constexpr double FLORA_SEAGRASS = 0.34;
inline constexpr std::array<int, 2> FLORA_SEAGRASS_DEPTH{2, 6};
inline constexpr double FLORA_KELP = 0.11;
inline constexpr int FLORA_KELP_DEPTH = 5;
inline constexpr double FLORA_SEA_MEADOW_P = 0.3;
inline constexpr double FLORA_BOLETE = 0.055;
inline constexpr double FLORA_BOLETE_FOREST_MULT = 2.0;
inline constexpr int FLORA_BOLETE_HOST_R = 4;
inline constexpr double FLORA_FLY_AGARIC = 0.05;
inline constexpr int FLORA_FLY_AGARIC_HOST_R = 3;
inline constexpr double FLORA_FOREST_LOGS = 0.011;
inline constexpr double FLORA_FOREST_LOGS_FOREST_MULT = 2.0;
inline constexpr int FLORA_FOREST_LOGS_HOST_R = 5;
inline constexpr double FLORA_DEAD_BIRCH = 0.12;

// Meshing and light.
inline constexpr std::array<double, 4> AO_LEVELS{0.42, 0.62, 0.82, 1.0};
inline constexpr double SKYLIGHT_FLOOR = 0.38;
inline constexpr int SKYLIGHT_PAD = 8;
inline constexpr int SKYLIGHT_ITERS = 6;
inline constexpr double SKYLIGHT_FALLOFF = 0.78;
inline constexpr double WATER_FALLOFF = 0.6;
inline constexpr double WATER_SURFACE_DROP = 0.125;
inline constexpr double BLOCKLIGHT_INTENSITY = 9.0;

// Player and interaction.
inline constexpr double EYE_HEIGHT = 1.62;
inline constexpr double PLAYER_HEIGHT = 1.8;
inline constexpr double PLAYER_HALF_W = 0.3;
inline constexpr double CROUCH_EYE_HEIGHT = 1.27;
inline constexpr int PLAYER_HEIGHT_MIN_CM = 120;
inline constexpr int PLAYER_HEIGHT_MAX_CM = 195;
inline constexpr int PLAYER_HEIGHT_STEP_CM = 5;
inline constexpr double CROUCH_SPEED_MULT = 0.35;
inline constexpr double CROUCH_EASE_RATE = 12.0;
inline constexpr double WALK_SPEED = 4.4;
inline constexpr double RUN_MULT = 1.55;
inline constexpr double JUMP_SPEED = 8.2;
inline constexpr double GRAVITY = 28.0;
inline constexpr double FENCE_COLLIDE_H = 1.5;
inline constexpr double STEP_HEIGHT = 0.55;
inline constexpr double STEP_SMOOTH_RATE = 24.0;
inline constexpr double STEP_SMOOTH_MAX = 0.65;
inline constexpr double FALL_SAFE_H = 3.5;
inline constexpr double FALL_DMG_PER_BLOCK = 1.0;
inline constexpr double SWIM_SPEED = 3.0;
inline constexpr double SWIM_UP_SPEED = 4.5;
inline constexpr double SWIM_HOP_SPEED = 10.2;
inline constexpr double WATER_DRAG = 4.0;
inline constexpr double LAVA_DMG = 3.0;
inline constexpr double LAVA_DMG_PERIOD = 0.5;
inline constexpr double FLY_SPEED = 14.0;
inline constexpr double FLY_FAST_MULT = 3.5;
inline constexpr double MOUSE_SENSITIVITY = 0.09;
inline constexpr double REACH = 5.5;
inline constexpr std::array<double, 3> HIGHLIGHT_RGB{0.45, 0.8, 1.0};
inline constexpr int WEAPON_SLOT = 9;

// Gamepad.
inline constexpr double GAMEPAD_MOVE_DEADZONE = 0.15;
inline constexpr double GAMEPAD_LOOK_DEADZONE = 0.15;
inline constexpr double GAMEPAD_LOOK_SPEED = 240.0;
inline constexpr double GAMEPAD_LOOK_PITCH_MULT = 0.7;
inline constexpr double GAMEPAD_FIRE_THRESHOLD = 0.35;
inline constexpr std::array<double, 2> GAMEPAD_LAND_RUMBLE_SPEEDS{6.0, 18.0};
inline constexpr std::array<double, 2> GAMEPAD_LAND_RUMBLE{0.7, 0.22};
inline constexpr std::array<double, 3> GAMEPAD_BREAK_RUMBLE{0.0, 0.4, 0.08};

// Destruction.
inline constexpr int BLOCK_HITS_REF = 6;
inline constexpr int DECAL_MAX = 64;
inline constexpr int DEBRIS_POOL = 160;
inline constexpr int TREE_FELL_MAX = 144;
inline constexpr int SUPPORT_CAP = 120;
inline constexpr int SUPPORT_RANGE = 10;
inline constexpr int SUPPORT_DEPTH = 14;

// Rendering at start.
inline constexpr int SHADOW_MAP_SIZE = 4096;
inline std::atomic<double> SHADOW_EXTENT_RADIUS{110.0};
inline constexpr double SHADOW_EXTENT_DEPTH = 500.0;
inline constexpr double AO_RADIUS_OUTDOOR = 0.8;
inline constexpr double AO_RADIUS_INTERIOR = 0.3;
inline constexpr double AO_NEAR_Z_FULL = 2.5;
inline constexpr double AO_NEAR_Z_OFF = 10.0;
inline constexpr bool AO_USE_ENGINE_SEAM = true;
inline constexpr double FAR_PLANE = 1400.0;

// Environment.
inline constexpr double DAY_LENGTH = 1200.0;
inline constexpr double START_HOUR = 8.0;
inline constexpr double TIME_SCALE_MIN = 0.25;
inline constexpr double TIME_SCALE_MAX = 1024.0;
inline constexpr double CLOUD_ALT = SEA_LEVEL + 160;
inline constexpr double FLARE_SCALE = 0.45;
inline constexpr bool FARFIELD_ENABLE = true;
inline constexpr int FARFIELD_RES = 12;
inline constexpr double FARFIELD_RADIUS = 2600.0;
inline constexpr double FARFIELD_RECENTRE = 800.0;
inline constexpr double FARFIELD_NEAR = 45.0;
inline constexpr double FARFIELD_FAR = 6000.0;
inline constexpr double FARFIELD_FADE_START = 0.86;
inline constexpr double FARFIELD_SUN_GAIN = 0.85;
inline constexpr double FARFIELD_AMB_GAIN = 1.0;
inline constexpr double WATER_WAVE_AMP = 0.45;
inline constexpr double WATER_SWELL_SCALE = 0.5;
inline constexpr int WEATHER_FX_POOL = 320;
inline constexpr double WEATHER_FX_RADIUS = 10.0;
inline constexpr std::array<double, 2> WEATHER_STRIKE_SECONDS{12.0, 40.0};
inline constexpr double AMBIENCE_SAMPLE_PERIOD = 0.6;
inline constexpr double AMBIENCE_FADE_TAU = 2.5;
inline constexpr std::array<double, 2> AMBIENCE_ROTATE_SECONDS{180.0, 320.0};
inline constexpr int AMBIENCE_GRID_N = 7;
inline constexpr int AMBIENCE_GRID_STEP = 14;

// Sound.
inline constexpr double SFX_VOLUME = 0.55;
inline constexpr double STEP_VOLUME = 0.5;
inline constexpr double AMBIENCE_VOLUME = 0.5;
inline constexpr double MUSIC_VOLUME = 0.35;
inline constexpr double STEP_STRIDE = 2.1;
inline constexpr double LAND_VOLUME = 0.9;
inline constexpr double SWIM_STRIDE = 2.8;
inline constexpr double SPLASH_FULL_SPEED = 9.0;
inline constexpr double SUBMERGED_VOLUME = 0.85;
inline constexpr double WATERFALL_VOLUME = 0.8;
inline constexpr double HURT_VOCAL_GATE = 0.45;
inline constexpr double NUKE_BOOM_VOLUME = 1.0;
inline constexpr double NUKE_BOOM_FLOOR = 0.5;
inline constexpr double NUKE_BOOM_RANGE = 240.0;
inline constexpr double SOUND_SPEED = 343.0;

// Minimap.
inline constexpr int MINIMAP_CANVAS_PX = 1024;
inline constexpr int MINIMAP_VIEW_PX = 256;
inline constexpr double MINIMAP_SIZE = 0.56;
inline constexpr double MINIMAP_MARGIN = 0.1;
inline constexpr int MINIMAP_RECENTER_PX = 256;
inline constexpr double MINIMAP_SIZE_LARGE = 1.12;
inline constexpr int MINIMAP_VIEW_PX_LARGE = 512;
inline constexpr int MINIMAP_RECENTER_PX_LARGE = 128;

// Living world.
inline constexpr int ANIMAL_CHUNK_RADIUS = 9;
inline constexpr double ANIMAL_HERD_CHANCE = 0.08;
inline constexpr double ANIMAL_TERRITORY_RADIUS = 12.0;
inline constexpr int ANIMAL_MAX = 56;
inline constexpr int CORPSE_MAX = 10;
inline constexpr double ANIMAL_ANIM_CULL_DIST = 60.0;
inline constexpr double ANIMAL_HIDE_DIST = 110.0;
inline constexpr double ANIMAL_TURN_SPEED = 140.0;
inline constexpr double ANIMAL_RUN_MULT = 3.0;
inline constexpr double ANIMAL_FLAVOR_CHANCE = 0.45;
inline constexpr double ANIMAL_WALK_CHANCE = 0.4;
inline constexpr std::array<double, 2> ANIMAL_FLAVOR_SECONDS{5.0, 14.0};
inline constexpr double ANIMAL_CROSSFADE = 0.3;
inline constexpr double ANIMAL_ARRIVE_DIST = 0.7;
inline constexpr double ANIMAL_SCAN_PERIOD = 0.5;
inline constexpr double ANIMAL_MAX_STEP = 1.3;
inline constexpr double ANIMAL_Z_RATE = 5.0;
inline constexpr double ANIMAL_Z_RATE_UP = 14.0;
inline constexpr double ANIMAL_ALBEDO_NORM = 0.6;
inline constexpr double ANIMAL_LIGHT_PERIOD = 0.5;
inline constexpr double ANIMAL_LIGHT_RATE = 3.0;
inline constexpr int TRAFFIC_MAX = 30;
inline constexpr double TRAFFIC_RING = 150.0;
inline constexpr double TRAFFIC_SPAWN_NEAR = 25.0;
inline constexpr double VEHICLE_ALBEDO_NORM = 0.6;
inline constexpr double VEHICLE_LIGHT_PERIOD = 0.5;
inline constexpr double VEHICLE_LIGHT_RATE = 3.0;
inline constexpr bool TRAFFIC_REPORTS = true;
inline constexpr double LAMP_EMISSION = 1.6;
inline constexpr double INTERIOR_ALBEDO_NORM = 1.0;
inline constexpr double INTERIOR_FLOOR_LIFT = 0.2;
inline constexpr double INTERIOR_TICK_S = 0.5;
inline constexpr double INTERIOR_HOLD_LIVE_S = 6.0;
inline constexpr double INTERIOR_HOLD_WARM_S = 30.0;
inline constexpr int INTERIOR_MAX_LIVE = 6;
inline constexpr int INTERIOR_MAX_WARM = 16;
inline constexpr double INTERIOR_NEAR_R = 12.0;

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
