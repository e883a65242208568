// The scripted shot series of the cinematic camera: the world's shot script flown shot by
// shot, each teleported to, lit, lensed and settled before it flies, filmed as one clip per
// shot into "captures/<title>/" or previewed. The clock, the lens and the view distance are
// borrowed for the series and given back however it ends.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "engine/scene/lens.h"
#include "game/film/cinecam.h"
#include "game/world/config_film.h"
#include "util/console.h"
#include "util/fs.h"

namespace qorvale {

namespace {

constexpr double WAIT_LIMIT_S = 300.0;  // for the recorder to finish the previous clip
constexpr double SETTLE_MIN_S = 1.0;
constexpr double SETTLE_LIMIT_S = 30.0;  // beyond the shot's own settle
constexpr double QUIET_S = 0.6;          // streaming idle for this long counts as settled
constexpr double LIVE_LIMIT_S = 600.0;
constexpr double LIVE_BASE_S = 60.0;

bool is_still(const CameraPath& path) { return std::holds_alternative<StillPath>(path.kind()); }

}  // namespace

void CineCam::run_script(bool record) {
  if (!active || playing || _series) return;
  const std::string file = _peers.world_name + ".txt";
  const std::filesystem::path path = _peers.shots_dir / file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    _note("no shot script: shots/" + file);
    return;
  }
  Series s;
  try {
    const Script script = parse_script(util::read_text(path));
    for (const Shot& shot : script.shots) s.shots.push_back(SeriesShot{shot, build_path(shot)});
    s.title = script.meta.title;
    if (script.meta.view) s.saved_view = *script.meta.view;  // the asked-for distance until saved below
  } catch (const std::exception& e) {
    _note(fmt::format("{}: {}", file, e.what()));
    return;
  }
  if (record && _recorder_state() == "recording") {
    _note("F9 is already rolling — stop it first");
    return;
  }
  s.record = record;
  s.file = file;
  if (s.saved_view && _peers.view_distance && _peers.set_view_distance) {
    const int asked = *s.saved_view;
    s.saved_view = _peers.view_distance();
    _peers.set_view_distance(asked);
  } else {
    s.saved_view.reset();
  }
  if (_peers.read_clock && _peers.write_clock) {
    s.saved_clock = _peers.read_clock();
    ClockState stopped = s.saved_clock;
    stopped.paused = true;  // still for the whole series, except where a time-lapse drives it
    _peers.write_clock(stopped);
  }
  if (_peers.lens) {
    const glm::vec2 fov = _peers.lens->get_fov();
    s.saved_fov = std::make_pair(fov.x, fov.y);
    s.saved_fov_pinned = _peers.lens->vertical_fov_pinned();
  }
  const std::size_t n = s.shots.size();
  const std::string title = s.title;
  _series.emplace(std::move(s));
  _lock();
  _note(fmt::format("{}: {} shot{}{}", file, n, n == 1 ? "" : "s",
                    record ? " -> captures/" + title + "/" : std::string(" (preview — not recording)")));
}

void CineCam::_tick_series(double dt) {
  Series& s = *_series;
  if (s.index >= s.shots.size()) {
    const std::size_t n = s.shots.size();
    // The last clip may still be saving; the series does not wait for it.
    _end_series(s.record ? fmt::format("shot series done — {} clips in captures/{}/", n, s.title)
                         : fmt::format("shot series done — {} shots previewed", n));
    return;
  }
  const SeriesShot& shot = s.shots[s.index];
  switch (s.phase) {
    case Series::Phase::wait:
      if (!s.record || _recorder_state() == "idle") {
        _prepare_shot(shot);
        s.phase = Series::Phase::settle;
        s.phase_t = s.quiet_t = 0.0;
      } else {
        s.phase_t += dt;
        if (s.phase_t > WAIT_LIMIT_S) _end_series("previous clip never finished saving — series stopped");
      }
      return;
    case Series::Phase::settle: {
      _apply_pose(shot.path.pose(0.0));  // every frame, so nothing drifts
      s.phase_t += dt;
      const int inflight = _peers.inflight ? _peers.inflight() : 0;
      s.quiet_t = inflight == 0 ? s.quiet_t + dt : 0.0;
      const double need = std::max(SETTLE_MIN_S, shot.shot.settle);
      if ((s.phase_t >= need && s.quiet_t >= QUIET_S) || s.phase_t > SETTLE_LIMIT_S + shot.shot.settle) {
        s.phase = Series::Phase::fly;
        s.phase_t = 0.0;
      }
      return;
    }
    case Series::Phase::fly: {
      const Shot& sh = shot.shot;
      std::optional<std::pair<double, double>> ramp;
      if (sh.hour2) {
        const double a = sh.hour ? *sh.hour : (_peers.read_clock ? _peers.read_clock().hour : *sh.hour2);
        ramp = std::make_pair(a, *sh.hour2);
      }
      const double speed = is_still(shot.path) ? 1.0 : sh.speed;
      const std::string label = fmt::format("{:02d}_{}", s.index + 1, sh.name);
      const bool record = s.record;
      const std::string title = s.title;
      s.phase = Series::Phase::wait;
      s.phase_t = 0.0;
      ++s.index;
      _begin(shot.path, record, label, speed, sh.hold, title, ramp);
      return;
    }
  }
}

void CineCam::_prepare_shot(const SeriesShot& s) {
  if (s.shot.hour && _peers.read_clock && _peers.write_clock) {
    ClockState c = _peers.read_clock();
    c.hour = *s.shot.hour;  // a time-lapse's start hour
    _peers.write_clock(c);
  }
  // The lens derives the vertical angle from the window's aspect.
  if (s.shot.fov && _peers.lens) _peers.lens->set_fov(static_cast<float>(*s.shot.fov));
  _hold_interiors(s);
  _apply_pose(s.path.pose(0.0));
}

// At the teleport, so that the settle wait also covers the rooms' build. Only the camera's
// own path counts: an orbit looking in through windows brings no room to life.
void CineCam::_hold_interiors(const SeriesShot& s) {
  const CineInteriors& in = _peers.interiors;
  if (!in.usable || !in.building_at || !in.force_live || !in.usable()) return;
  const double length = s.path.length();
  const double estimate = is_still(s.path) && s.shot.duration
                              ? *s.shot.duration
                              : length / std::max(1.0, s.shot.speed) + 2.0 * CINE_EASE_S;
  const double hold = s.shot.hold.value_or(CINE_HOLD_S);
  const double hold_s = std::min(LIVE_LIMIT_S, LIVE_BASE_S + s.shot.settle + estimate + 2.0 * hold);
  const int n = std::max(2, static_cast<int>(std::floor(length / 8.0)) + 1);
  std::set<std::string> seen;
  for (int i = 0; i <= n; ++i) {
    const Pose p = s.path.pose(length * i / n);
    if (const auto building = in.building_at(p.x, p.y, p.z); building && seen.insert(*building).second)
      in.force_live(*building, hold_s);
  }
}

void CineCam::_end_series(const std::string& note) {
  Series s = std::move(*_series);
  _series.reset();
  if (s.saved_view && _peers.set_view_distance) _peers.set_view_distance(*s.saved_view);
  if (_peers.read_clock && _peers.write_clock) {
    // The day stays: a time-lapse across midnight leaves it advanced.
    ClockState c = _peers.read_clock();
    c.hour = s.saved_clock.hour;
    c.paused = s.saved_clock.paused;
    _peers.write_clock(c);
  }
  if (s.saved_fov && _peers.lens) {
    if (s.saved_fov_pinned)
      _peers.lens->set_fov(s.saved_fov->first, s.saved_fov->second);
    else
      _peers.lens->set_fov(s.saved_fov->first);
  }
  if (!playing) _unlock();
  if (!note.empty()) _note(note);
}

}  // namespace qorvale
