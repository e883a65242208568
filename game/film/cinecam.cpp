/*
 * Runs the cinematic camera: free flight with a smoothed view, keyframes, and moves that fly a
 * path, with or without a recording. While active, each update goes to one of three handlers: a
 * running move first, then a shot series between its moves, else free flight. A move locks the
 * player's input and switches the key prefix, then passes through lead, fly and tail phases until
 * stop_play undoes the lock. The smoothed pose is shared: free flight eases it, a move overwrites
 * it, and the orbit aims along it.
 */
#include "game/film/cinecam.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/text/text_node.h"
#include "game/player/player.h"
#include "game/world/bounds.h"
#include "game/world/config_film.h"
#include "game/world/world.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

using util::say;

constexpr double NOTE_S = 3.0;
// Half a cell, so the sight ray rarely passes a block without sampling it.
constexpr double ORBIT_STEP = 0.5;
constexpr double DONE_MARGIN = 0.05;  // a move is done this close to its end

// Brings an angle into -180 up to but not including 180: 190 becomes -170.
double wrap180(double d) { return util::fmod_py(d + 180.0, 360.0) - 180.0; }

// `down` is the distance below the parent's origin; it is negated because z points up.
engine::NodePath overlay_line(const engine::NodePath& parent, const char* name, const glm::vec4& colour,
                              float down) {
  engine::NodePath np = engine::make_text(parent, name);
  engine::TextNode* t = engine::text_of(np);
  t->set_text_color(colour);
  t->set_shadow({0.05f, 0.05f});
  t->set_shadow_color({0.0f, 0.0f, 0.0f, 0.85f});
  np.set_pos(14.0f, 0.0f, -down);
  np.set_scale(15.0f);
  return np;
}

// Does nothing for an empty node, which is how the overlay calls pass quietly when there is no 2D
// root.
void set_line(engine::NodePath& np, const std::string& text) {
  if (engine::TextNode* t = np.is_empty() ? nullptr : engine::text_of(np)) t->set_text(text);
}

}  // namespace

// A self-test binds no keys, so there the methods have to be called directly.
CineCam::CineCam(CineCamPeers peers, Player& player) : _peers(std::move(peers)), _player(player) {
  keys = load_shot(_peers.save_dir / "cineshot.json");
  _build_overlay();
  if (!_peers.selftest && _peers.messenger) _bind_keys();
}

// After cleanup() the overlay is already empty, so the node is not removed twice.
CineCam::~CineCam() {
  if (_peers.messenger) _peers.messenger->ignore_all(_keys);
  if (!_overlay.is_empty()) _overlay.remove_node();
}

void CineCam::_build_overlay() {
  if (_peers.pixel2d.is_empty()) return;
  _overlay = _peers.pixel2d.attach_new_node("cine_overlay");
  _status = overlay_line(_overlay, "cine_status", {1.0f, 1.0f, 1.0f, 0.9f}, 26.0f);
  _note_np = overlay_line(_overlay, "cine_note", {1.0f, 0.85f, 0.5f, 0.95f}, 50.0f);
  _overlay.hide();
}

// The plain names serve free flight. During a move the window's key prefix turns "g" into
// "cine-g", so only the prefixed names below are handled and the start keys become stop keys.
void CineCam::_bind_keys() {
  engine::Messenger& m = *_peers.messenger;
  m.accept(_keys, "f8", [this] { toggle(); });
  m.accept(_keys, "k", [this] { add_key(); });
  m.accept(_keys, "delete", [this] { del_key(); });
  m.accept(_keys, "shift-delete", [this] { clear_keys(); });
  m.accept(_keys, "g", [this] { play_keys(false); });
  m.accept(_keys, "shift-g", [this] { play_keys(true); });
  m.accept(_keys, "o", [this] { play_orbit(false); });
  m.accept(_keys, "shift-o", [this] { play_orbit(true); });
  m.accept(_keys, "enter", [this] { run_script(true); });
  m.accept(_keys, "shift-enter", [this] { run_script(false); });
  for (const char* e : {"cine-g", "cine-o", "cine-enter"}) m.accept(_keys, e, [this] { abort_all(false); });
  m.accept(_keys, "cine-f8", [this] { toggle(); });
  m.accept(_keys, "cine-f9", [this] {
    if (_peers.recorder.toggle) _peers.recorder.toggle();
  });
  // The two factors cancel out, so one press each way restores the speed. A running move without a
  // speed of its own follows the change, as it reads the fly speed every tick.
  m.accept(_keys, "cine-=", [this] { _player.adjust_fly_speed(1.3); });
  m.accept(_keys, "cine--", [this] { _player.adjust_fly_speed(1.0 / 1.3); });
}

// No recorder reads as "idle", so the overlay stays visible and moves simply fly unrecorded.
std::string CineCam::_recorder_state() const {
  return _peers.recorder.state ? _peers.recorder.state() : std::string("idle");
}

// Switches the mode on or off, unless the player is frozen.
void CineCam::toggle() {
  if (_player.frozen) return;
  // Any move ends first, so its take is stopped and the input unlocked before the mode changes.
  abort_all(/*quiet=*/true);
  if (!active) {
    active = true;
    if (_player.mode != "fly") {
      _player.mode = "fly";
      _player.vel = glm::dvec3(0.0);
    }
    if (_peers.weapon_drawn && _peers.weapon_drawn() && _peers.holster) _peers.holster();
    if (_peers.hide_viewmodel) _peers.hide_viewmodel(true);
    if (_peers.stash_highlight) _peers.stash_highlight(true);
    if (_peers.hide_hud) _peers.hide_hud(true);
    // Starts the smoothed view at the real camera; from an old pose the view would sweep across
    // the world on entry.
    const glm::dvec3 cam = _peers.camera_pos ? _peers.camera_pos() : _player.pos;
    _smooth = {cam.x, cam.y, cam.z, _player.heading, _player.pitch};
    // Forces the status line to be written again even if its text has not changed.
    _status_cached = false;
    if (_peers.suppress_music) _peers.suppress_music(true);
    _note("");
    say("[cine] cinematic camera ON (F8 exits)");
    return;
  }
  // The player is left in fly mode; only the view, HUD and music are restored.
  active = false;
  if (_peers.hide_viewmodel) _peers.hide_viewmodel(false);
  if (_peers.stash_highlight) _peers.stash_highlight(false);
  if (_peers.hide_hud) _peers.hide_hud(false);
  if (_peers.flash) _peers.flash("cinematic camera off");
  if (_peers.suppress_music) _peers.suppress_music(false);
  if (!_overlay.is_empty()) _overlay.hide();
}

void CineCam::add_key() {
  if (!active || playing) return;
  // Stores the eye, not the feet, and the player's own aim rather than the smoothed one. The
  // heading is wrapped into 0 to 360, so -90 is saved as 270.
  keys.push_back(Key{{_player.pos.x, _player.pos.y, _player.pos.z + _player.eye_height},
                     util::fmod_py(_player.heading, 360.0),
                     _player.pitch});
  _save();
  _note(fmt::format("keyframe {} set", keys.size()));
}

void CineCam::del_key() {
  // Keys come off the end only, like an undo.
  if (!active || playing || keys.empty()) return;
  keys.pop_back();
  _save();
  _note(fmt::format("keyframe removed — {} left", keys.size()));
}

void CineCam::clear_keys() {
  if (!active || playing || keys.empty()) return;
  keys.clear();
  _save();
  _note("all keyframes cleared");
}

void CineCam::play_keys(bool record) {
  if (!active) return;
  // The same call that starts a move stops a running one.
  if (playing) {
    stop_play();
    return;
  }
  if (keys.size() < 2) {
    _note("need at least 2 keyframes (K sets one)");
    return;
  }
  // An optional, because the path's constructor throws when the keys coincide and must run inside
  // the try.
  std::optional<SplinePath> path;
  try {
    path.emplace(keys);
  } catch (const std::invalid_argument&) {
    _note("keyframes are on top of each other");
    return;
  }
  if (path->length() < 1.0) {
    _note("path is under a metre — spread the keys out");
    return;
  }
  _begin(CameraPath(std::move(*path)), record);
}

// Finds the first solid block along the view and circles it at the camera's present height.
void CineCam::play_orbit(bool record) {
  if (!active) return;
  if (playing) {
    stop_play();
    return;
  }
  // Uses the smoothed pose because that is what the screen shows; the player's own aim may be
  // ahead of it.
  const double h = glm::radians(_smooth.h), p = glm::radians(_smooth.p);
  // Heading 0 and level pitch give (0, 1, 0), north; heading 90 gives (-1, 0, 0), west.
  const glm::dvec3 dir(-std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p));
  const glm::dvec3 from(_smooth.x, _smooth.y, _smooth.z);
  std::optional<glm::dvec3> target;
  const int steps = static_cast<int>(CINE_ORBIT_RANGE / ORBIT_STEP);
  // Starts 1.5 m out, so a block right at the camera is not taken as the landmark.
  for (int i = 3; i < steps && !target; ++i) {
    const glm::dvec3 at = from + dir * (i * ORBIT_STEP);
    const glm::dvec3 cell = glm::floor(at);
    // Chunks that are not resident read as air.
    if (_player.world.is_solid(static_cast<int>(cell.x), static_cast<int>(cell.y), static_cast<int>(cell.z)))
      target = cell;
  }
  if (!target) {
    _note("aim the centre of the screen at a landmark");
    return;
  }
  const std::array<double, 3> centre{target->x + 0.5, target->y + 0.5, target->z + 0.5};
  const double dx = _smooth.x - centre[0], dy = _smooth.y - centre[1];
  // The lower bound keeps the orbit's division by the radius valid when the camera is straight
  // above or below the target. In that case the move begins out on the ring, not where the camera
  // was.
  const double radius = std::max(std::hypot(dx, dy), CINE_MIN_RADIUS);
  // The start angle is the camera's bearing from the centre, so the circle begins on the camera's
  // own side.
  _begin(CameraPath(OrbitPath(centre, radius, _smooth.z, std::atan2(dy, dx), glm::radians(CINE_ORBIT_DEG))),
         record);
}

// Starts any kind of move: stores it, locks the input, places the camera at the start, and only
// then deals with the recorder, so the take opens on the first pose.
void CineCam::_begin(CameraPath path, bool record, std::optional<std::string> label,
                     std::optional<double> speed, std::optional<double> hold,
                     std::optional<std::string> subdir, std::optional<std::pair<double, double>> ramp) {
  playing = true;
  Move move(std::move(path));
  move.speed = speed;
  move.hold = hold.value_or(CINE_HOLD_S);
  if (ramp) {
    // The day is read once here. Every clock write is worked out from it, so the sweep does not
    // add up its own changes.
    const std::int64_t day0 = _peers.read_clock ? _peers.read_clock().day : 0;
    move.ramp = Ramp{ramp->first, ramp->second, day0};
  }
  _move.emplace(std::move(move));
  _lock();
  _apply_pose(_move->path.pose(0.0));
  if (!record) return;
  // `auto_take` is set only for a take this move began. That flag decides later whether the move
  // may stop the recorder, so a take already rolling is left alone.
  const std::string state = _recorder_state();
  if (state == "idle") {
    if (_peers.recorder.start) _peers.recorder.start(label, subdir);
    // A recorder that stays idle (no encoder) has flashed its own hint; the move flies unrecorded.
    if (_recorder_state() == "starting") {
      _move->auto_take = true;
      _move->hold_left = _move->hold;
    }
  } else if (state == "finalizing") {
    say("[cine] previous take still saving — flying unrecorded");
  }
  // "starting" or "recording": a take of the creator's own rolls, and the move flies inside it.
}

void CineCam::_lock() {
  _player.input_locked = true;
  _player.mode = "fly";
  _player.vel = glm::dvec3(0.0);
  // A held button would keep mining while its release event goes to the prefixed name.
  if (_peers.release_buttons) _peers.release_buttons();
  if (_peers.set_key_prefix) _peers.set_key_prefix("cine-");
}

// The player stays in fly mode, hovering at the end of the move.
void CineCam::_unlock() {
  _player.input_locked = false;
  if (_peers.set_key_prefix) _peers.set_key_prefix("");
}

// The pose describes the eye, so the player's feet go one eye height lower. The smoothed pose is
// set as well, so free flight goes on from here without a jump.
void CineCam::_apply_pose(const Pose& pose) {
  const double pitch = std::clamp(pose.p, -89.0, 89.0);
  _player.pos = {pose.x, pose.y, pose.z - _player.eye_height};
  _player.vel = glm::dvec3(0.0);
  _player.heading = pose.h;
  _player.pitch = pitch;
  if (_peers.place_camera) _peers.place_camera({pose.x, pose.y, pose.z}, {pose.h, pitch, 0.0});
  _smooth = {pose.x, pose.y, pose.z, pose.h, pitch};
}

// One tick of the current move. A phase change takes effect on the next tick, as each branch
// returns.
void CineCam::_tick_play(double dt) {
  Move& m = *_move;
  switch (m.phase) {
    case Move::Phase::lead: {
      if (m.auto_take) {
        // The camera waits at the start until the recorder is really running; if it never gets
        // there, the move flies without a take.
        const std::string state = _recorder_state();
        if (state == "starting") return;
        if (state != "recording") {
          m.auto_take = false;  // the start failed or was cancelled
        } else if (m.hold_left > 0.0) {
          // Still frames at the head of the take: a handle for the edit.
          m.hold_left -= dt;
          return;
        }
      }
      m.phase = Move::Phase::fly;
      return;
    }
    case Move::Phase::fly: {
      // Time goes forward before the step because advance() expects `t` to include this `dt`; with
      // zero time the ease-in would give no movement.
      m.t += dt;
      const double length = m.path.length();
      const double speed = m.speed.value_or(_player.fly_speed);
      m.s = advance(m.s, m.t, speed, length, dt);
      // The distance may overshoot the end, and the margin spares the last slow centimetres of the
      // approach.
      const bool done = m.s >= length - DONE_MARGIN;
      // The last call passes exactly 1, so the clock lands on the target hour even though the
      // distance stops short of the end.
      if (m.ramp) _drive_clock(done ? 1.0 : m.s / std::max(length, 0.000001));
      if (done) {
        // Snaps onto the exact final pose.
        _apply_pose(m.path.pose(length));
        m.phase = Move::Phase::tail;
        // Only the move's own take gets a still hold at its end; otherwise the next tick finishes
        // the move.
        m.hold_left = m.auto_take ? m.hold : 0.0;
      } else {
        _apply_pose(m.path.pose(m.s));
      }
      return;
    }
    case Move::Phase::tail:
      m.hold_left -= dt;
      // stop_play destroys the move that `m` refers to, so nothing may touch `m` after it.
      if (m.hold_left <= 0.0) stop_play();
      return;
  }
}

// Sets the game clock for fraction `u` of the sweep. From day 3, hour 22 to 4, u = 0.5 gives 3 ×
// 24 + 25 = 97 hours, which is day 4, hour 1.
void CineCam::_drive_clock(double u) {
  if (!_peers.read_clock || !_peers.write_clock) return;
  const Ramp& r = *_move->ramp;
  // Day and hour move together, so a sweep across midnight stays continuous for everything
  // that reads the total game time.
  const double total = static_cast<double>(r.day0) * 24.0 + ramp_hour(r.a, r.b, u);
  // Reads the current state and changes only day and hour, so its other fields go back as they
  // were.
  ClockState c = _peers.read_clock();
  c.day = static_cast<std::int64_t>(std::floor(total / 24.0));
  c.hour = util::fmod_py(total, 24.0);
  _peers.write_clock(c);
}

// Ends a move whether it finished or was interrupted; without one it does nothing.
void CineCam::stop_play() {
  if (!playing) return;
  playing = false;
  // Copied before the reset, which discards the move and its flag.
  const bool auto_take = _move && _move->auto_take;
  _move.reset();
  _player.vel = glm::dvec3(0.0);
  // A take that has not begun recording is cancelled instead of stopped.
  if (auto_take) {
    const std::string state = _recorder_state();
    if (state == "recording") {
      if (_peers.recorder.stop) _peers.recorder.stop();
    } else if (state == "starting") {
      if (_peers.recorder.toggle) _peers.recorder.toggle();  // cancels the start
    }
  }
  // Between the shots of a series the input stays locked.
  if (!_series) _unlock();
  _status_cached = false;
  say("[cine] move ended");
}

// The series goes first, because stop_play keeps the input locked while one is set.
void CineCam::abort_all(bool quiet) {
  if (_series) _end_series(quiet ? "" : "shot series stopped");
  if (playing) stop_play();
}

void CineCam::update(double dt) {
  if (!active) return;
  // Death ends a move or series here, before the tick could place the player again.
  if ((playing || _series) && _peers.dead && _peers.dead()) abort_all(false);
  // A shot of a series is itself a move, so the running move comes before the series.
  if (playing) {
    _tick_play(dt);
  } else if (_series) {
    _tick_series(dt);
  } else {
    _free_flight(dt);
  }
  _overlay_step(dt);
}

// Eases the view after the real camera by a share that depends on elapsed time, so the feel is the
// same at any frame rate. Position and look have separate rates.
void CineCam::_free_flight(double dt) {
  const double kp = 1.0 - std::exp(-CINE_POS_RATE * dt);
  const double kl = 1.0 - std::exp(-CINE_LOOK_RATE * dt);
  const glm::dvec3 cam = _peers.camera_pos ? _peers.camera_pos() : _player.pos;
  _smooth.x += kp * (cam.x - _smooth.x);
  _smooth.y += kp * (cam.y - _smooth.y);
  _smooth.z += kp * (cam.z - _smooth.z);
  // The wrapped difference turns the short way: from 350 to 10 it is +20, not -340.
  _smooth.h += kl * wrap180(_player.heading - _smooth.h);
  _smooth.p += kl * (_player.pitch - _smooth.p);
  if (_peers.place_camera)
    _peers.place_camera({_smooth.x, _smooth.y, _smooth.z}, {_smooth.h, _smooth.p, 0.0});
}

// Hidden in every recorder state but idle, so the text does not appear in a take.
bool CineCam::overlay_visible() const { return active && !playing && _recorder_state() == "idle"; }

void CineCam::_overlay_step(double dt) {
  // Returning here also pauses the note's countdown, so a note raised while the overlay is hidden
  // still gets its time on screen.
  if (!overlay_visible()) {
    if (!_overlay.is_empty()) _overlay.hide();
    return;
  }
  if (!_overlay.is_empty()) _overlay.show();
  if (_note_t > 0.0) {
    _note_t -= dt;
    if (_note_t <= 0.0) {
      _note_line.clear();
      set_line(_note_np, "");
    }
  }
  std::string text;
  if (_series) {
    const std::size_t n = _series->shots.size();
    // Shots are counted from 1 for display and capped at the total; `i` is 0 only for an empty
    // list, which the name lookup below checks.
    const std::size_t i = std::min(_series->index + 1, n);
    text = fmt::format("CINE  shot {}/{}  {}   (G stops the series)", i, n,
                       i > 0 ? _series->shots[i - 1].shot.name : std::string());
  } else {
    const std::size_t n = keys.size();
    text = fmt::format(
        "CINE  {} key{}  {:.0f} m/s   K add key   Del undo   G play   Shift+G film   O orbit   Enter script  "
        " "
        "F8 exit",
        n, n == 1 ? "" : "s", _player.fly_speed);
  }
  // The node's text is set only when it differs, not every frame.
  if (!_status_cached || text != _cached_status) {
    _cached_status = text;
    _status_cached = true;
    set_line(_status, text);
  }
}

std::string CineCam::status_text() const { return _status_cached ? _cached_status : std::string(); }

std::string CineCam::note_text() const { return _note_line; }

// Replaces the current note and restarts its three seconds. An empty text clears the line and logs
// nothing.
void CineCam::_note(const std::string& text) {
  _note_line = text;
  set_line(_note_np, text);
  _note_t = NOTE_S;
  if (!text.empty()) say("[cine] " + text);
}

// Ends the mode without the exit message and lets go of keys and nodes. A second call finds the
// mode off and the overlay empty.
void CineCam::cleanup() {
  abort_all(/*quiet=*/true);
  if (active) {
    active = false;
    if (_peers.suppress_music) _peers.suppress_music(false);
    if (_peers.hide_viewmodel) _peers.hide_viewmodel(false);
    if (_peers.stash_highlight) _peers.stash_highlight(false);
    if (_peers.hide_hud) _peers.hide_hud(false);
  }
  if (_peers.messenger) _peers.messenger->ignore_all(_keys);
  if (!_overlay.is_empty()) _overlay.remove_node();
  // All three paths are cleared, since the two lines hang under the removed node and later text
  // calls test for empty.
  _overlay = _status = _note_np = engine::NodePath();
}

// A failed write is only logged; the keys stay in memory and the next change tries again.
void CineCam::_save() {
  try {
    save_shot(_peers.save_dir / "cineshot.json", keys);
  } catch (const std::exception& e) {
    say(fmt::format("[cine] could not save shot: {}", e.what()));
  }
}

// All or nothing: one bad key rejects the whole list, since a path missing a key would fly a
// different route. Anything thrown while reading or parsing gives an empty list too.
std::vector<Key> CineCam::load_shot(const std::filesystem::path& file) {
  try {
    const util::Json doc = util::loads(util::read_text(file));
    const auto finite = [](const util::Json& v) { return v.is_number() && std::isfinite(v.get<double>()); };
    // Keys far outside the world would give paths of no finite length.
    const auto in_world = [](const util::Json& pos, const util::Json& h) {
      return !position_fault("key", pos[0].get<double>(), pos[1].get<double>(), pos[2].get<double>()) &&
             std::fabs(h.get<double>()) <= CINE_MAX_TURN_DEG;
    };
    if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array()) return {};
    std::vector<Key> out;
    for (const util::Json& k : doc["keys"]) {
      // A non-finite number would put the player nowhere and stall streaming.
      if (!k.is_object() || !k.contains("pos") || !k.contains("h") || !k.contains("p")) return {};
      const util::Json& pos = k["pos"];
      // The order of these tests matters: the size is checked before indexing, and the numbers are
      // known to be finite before in_world converts them.
      if (!pos.is_array() || pos.size() != 3 || !finite(pos[0]) || !finite(pos[1]) || !finite(pos[2]) ||
          !finite(k["h"]) || !finite(k["p"]) || !in_world(pos, k["h"]))
        return {};
      // Clamped as every key's pitch is: a spline through a pitch far beyond has no finite pose.
      out.push_back(Key{{pos[0].get<double>(), pos[1].get<double>(), pos[2].get<double>()},
                        k["h"].get<double>(),
                        std::clamp(k["p"].get<double>(), -89.0, 89.0)});
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// Lets errors through to the caller, which reports them. The field names must match those
// load_shot looks for.
void CineCam::save_shot(const std::filesystem::path& file, const std::vector<Key>& keys) {
  util::Json list = util::Json::array();
  for (const Key& k : keys)
    list.push_back(util::Json{{"pos", {k.pos[0], k.pos[1], k.pos[2]}}, {"h", k.h}, {"p", k.p}});
  util::Json doc = util::Json::object();
  doc["keys"] = std::move(list);
  std::filesystem::create_directories(file.parent_path());
  // Replaced whole, so a crash mid-write keeps the keys that were there.
  util::atomic_write(file, util::dumps(doc, 1));
}

}  // namespace qorvale
