#pragma once

// The cinematic camera: F8 turns the game into a film set. A smoothed camera trails the
// player in free flight; keyframes make a spline move, the block at the centre of the view an
// orbit, and the world's shot script a series of shots, each previewed or filmed through the
// video recorder. A move drives the player itself (streaming follows the player) and stamps
// the camera directly, right after the player's own update. Nothing of the machinery shows in
// a take: the HUD, the held item, the highlight and a drawn weapon go away, music is held back
// and the mode's own overlay shows only while nothing flies and the recorder is idle.
//
// Every neighbour is a callback or pointer of `CineCamPeers`; an empty one is skipped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/events.h"
#include "engine/scene/node_path.h"
#include "game/film/camerapath.h"
#include "game/film/shotscript.h"

namespace engine {
class PerspectiveLens;
}

namespace qorvale {

class Player;

// What a move needs of the video recorder.
struct CineRecorder {
  std::function<std::string()> state;  // "idle", "starting", "recording" or "finalizing"
  std::function<void(const std::optional<std::string>& label, const std::optional<std::string>& subdir)>
      start;
  std::function<void()> stop;
  std::function<void()> toggle;
};

// The game clock as the camera borrows it.
struct ClockState {
  double hour = 0.0;
  std::int64_t day = 0;
  bool paused = false;
};

// The furnished interiors, held live along a shot. `usable` is false (or empty) unless the
// manager exists, is enabled and its registry holds a building.
struct CineInteriors {
  std::function<bool()> usable;
  std::function<std::optional<std::string>(double x, double y, double z)> building_at;
  std::function<void(const std::string& building, double hold_s)> force_live;
};

struct CineCamPeers {
  bool selftest = false;                    // no key bindings
  engine::Messenger* messenger = nullptr;   // where the keys are bound; none binds nothing
  std::filesystem::path save_dir;           // the world's save folder, for "cineshot.json"
  std::filesystem::path shots_dir;          // the shot scripts
  std::string world_name;                   // the script is "<world_name>.txt"
  engine::NodePath pixel2d;                 // the overlay's layer; empty draws none
  engine::PerspectiveLens* lens = nullptr;  // the main camera's lens
  std::function<glm::dvec3()> camera_pos;   // where the player's update put the camera
  std::function<void(const glm::dvec3& pos, const glm::dvec3& hpr)> place_camera;
  std::function<void(const std::string& prefix)> set_key_prefix;  // every button thrower's
  std::function<void()> release_buttons;                          // the interaction's left and right buttons
  std::function<void(bool stashed)> stash_highlight;
  std::function<void(bool hidden)> hide_viewmodel;
  std::function<void(bool hidden)> hide_hud;
  std::function<void(const std::string&)> flash;
  std::function<bool()> weapon_drawn;
  std::function<void()> holster;  // the weapon system's select("blocks")
  std::function<void(bool on)> suppress_music;
  std::function<bool()> dead;
  std::function<ClockState()> read_clock;
  std::function<void(const ClockState&)> write_clock;
  std::function<int()> view_distance;
  std::function<int(int)> set_view_distance;  // returns the distance in force (clamped)
  std::function<int()> inflight;              // chunk jobs submitted and not finished
  CineRecorder recorder;
  CineInteriors interiors;
};

class CineCam {
 public:
  CineCam(CineCamPeers peers, Player& player);
  ~CineCam();
  CineCam(const CineCam&) = delete;
  CineCam& operator=(const CineCam&) = delete;

  bool active = false;   // the mode is on
  bool playing = false;  // a move flies; false between the shots of a series
  std::vector<Key> keys;

  void toggle();
  void add_key();
  void del_key();
  void clear_keys();
  void play_keys(bool record = false);
  void play_orbit(bool record = false);
  void run_script(bool record = true);
  void stop_play();
  void abort_all(bool quiet = false);
  void update(double dt);
  void cleanup();

  bool series_running() const { return _series.has_value(); }
  // The overlay's lines, as last set; for the tests and the debug text.
  std::string status_text() const;
  std::string note_text() const;
  bool overlay_visible() const;

  // The keyframe file: a bad or missing one reads as no keys.
  static std::vector<Key> load_shot(const std::filesystem::path& file);
  // Throws on a failed write; the file is replaced whole or not at all.
  static void save_shot(const std::filesystem::path& file, const std::vector<Key>& keys);

 private:
  struct Ramp {
    double a, b;
    std::int64_t day0;
  };
  struct Move {
    explicit Move(CameraPath p) : path(std::move(p)) {}
    CameraPath path;
    double s = 0.0, t = 0.0;
    enum class Phase { lead, fly, tail } phase = Phase::lead;
    double hold_left = 0.0;
    bool auto_take = false;
    std::optional<double> speed;
    double hold = 0.0;
    std::optional<Ramp> ramp;
  };
  struct SeriesShot {
    Shot shot;
    CameraPath path;
  };
  struct Series {
    std::vector<SeriesShot> shots;
    std::size_t index = 0;
    enum class Phase { wait, settle, fly } phase = Phase::wait;
    double phase_t = 0.0, quiet_t = 0.0;
    bool record = true;
    std::string title;
    std::string file;
    std::optional<int> saved_view;
    ClockState saved_clock;
    std::optional<std::pair<float, float>> saved_fov;  // horizontal, and vertical when it was pinned
    bool saved_fov_pinned = false;
  };

  void _begin(CameraPath path, bool record, std::optional<std::string> label = std::nullopt,
              std::optional<double> speed = std::nullopt, std::optional<double> hold = std::nullopt,
              std::optional<std::string> subdir = std::nullopt,
              std::optional<std::pair<double, double>> ramp = {});
  void _lock();
  void _unlock();
  void _apply_pose(const Pose& pose);
  void _tick_play(double dt);
  void _drive_clock(double u);
  void _free_flight(double dt);
  void _tick_series(double dt);
  void _prepare_shot(const SeriesShot& s);
  void _hold_interiors(const SeriesShot& s);
  void _end_series(const std::string& note);
  void _overlay_step(double dt);
  void _note(const std::string& text);
  void _save();
  void _build_overlay();
  void _bind_keys();
  std::string _recorder_state() const;
  std::filesystem::path _shot_file() const;

  CineCamPeers _peers;
  Player& _player;
  Pose _smooth{0, 0, 0, 0, 0};
  std::optional<Move> _move;
  std::optional<Series> _series;
  engine::NodePath _overlay, _status, _note_np;
  std::string _cached_status;
  bool _status_cached = false;
  std::string _note_line;
  double _note_t = 0.0;
  engine::EventOwner _keys;
};

}  // namespace qorvale
