#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gfx/screenshot.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/app/signals.h"
#include "game/env/daynight.h"
#include "game/env/ocean.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/ui/hud.h"
#include "game/world/config.h"
#include "util/console.h"

namespace qorvale {
namespace {

using Wall = std::chrono::steady_clock;

using util::say;

double seconds_since(Wall::time_point t) { return std::chrono::duration<double>(Wall::now() - t).count(); }

// Numbers separated by commas; absent when any entry is not a number.
std::optional<std::vector<double>> numbers(const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto a = item.find_first_not_of(" \t");
    const auto b = item.find_last_not_of(" \t");
    if (a == std::string::npos) return std::nullopt;
    item = item.substr(a, b - a + 1);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (end != item.c_str() + item.size() || !std::isfinite(v)) return std::nullopt;
    out.push_back(v);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
}

// What the environment asks of the run: the camera pose, the hours and the pictures' tag.
struct SelftestPlan {
  std::optional<std::vector<double>> cam;  // x, y, z, heading, pitch
  std::vector<double> hours;
  std::string tag;
};

// The plan, or absent (with the failure's line) when a variable is malformed.
std::optional<SelftestPlan> read_plan() {
  SelftestPlan plan;
  if (const char* raw = std::getenv("QORVALE_CAM")) {
    plan.cam = numbers(raw);
    if (!plan.cam || plan.cam->size() != 5) {
      say(fmt::format("[selftest] FAILED: QORVALE_CAM must be five numbers x,y,z,heading,pitch (got \"{}\")",
                      raw));
      return std::nullopt;
    }
  }
  const std::string hours_text = env_or("QORVALE_HOURS", "10.5,6.3,19.2,0.7");
  const auto hours = numbers(hours_text);
  if (!hours) {
    say(fmt::format("[selftest] FAILED: QORVALE_HOURS must be numbers separated by commas (got \"{}\")",
                    hours_text));
    return std::nullopt;
  }
  // An hour outside the day is no time on the clock, and a huge one would name its picture
  // with hundreds of digits.
  for (const double hour : *hours) {
    if (is_hour_of_day(hour)) continue;
    say(
        fmt::format("[selftest] FAILED: QORVALE_HOURS must be hours of the day from 0 to 24, as --hour takes "
                    "them ({} is not; got \"{}\")",
                    hour, hours_text));
    return std::nullopt;
  }
  plan.hours = *hours;
  plan.tag = env_or("QORVALE_TAG", "selftest");
  return plan;
}

// A stop signal ends the run between frames: no pictures, nothing saved, status 0; the
// application's teardown then releases the save lock.
bool stopped(Qorvale& app) {
  if (!stop_requested()) return false;
  say("[selftest] stopped by a signal");
  if (app.ocean) app.ocean->cleanup();
  app.chunkman->cleanup();
  return true;
}

enum class Wait { ready, stopped, failed };

// Frames until the chunks around the camera are built; then the player goes free.
Wait wait_for_camera_area(Qorvale& app) {
  Player& player = *app.player;
  const auto wait_start = Wall::now();
  while (true) {
    if (stopped(app)) return Wait::stopped;
    if (seconds_since(wait_start) >= 120.0) {
      say("[selftest] FAILED: camera area never built");
      return Wait::failed;
    }
    app.step();
    const auto [cx, cy] = Qorvale::chunk_of(player.pos);
    if (app.chunkman->loaded_near(static_cast<int>(cx), static_cast<int>(cy), 1)) {
      player.frozen = false;
      app.hud->loading_done();
      return Wait::ready;
    }
  }
}

// Frames until the built count has held still for more than five seconds (90 s at most);
// false when a stop signal came.
bool settle(Qorvale& app) {
  const auto settle_start = Wall::now();
  long long built = app.chunkman->stats.built;
  auto changed_at = Wall::now();
  while (seconds_since(settle_start) < 90.0) {
    if (stopped(app)) return false;
    app.step();
    if (app.chunkman->stats.built != built) {
      built = app.chunkman->stats.built;
      changed_at = Wall::now();
    } else if (seconds_since(changed_at) > 5.0) {
      break;
    }
  }
  return true;
}

}  // namespace

int run_selftest(Qorvale& app) {
  std::error_code ec;
  std::filesystem::create_directories(SCREENSHOTS, ec);
  const auto plan = read_plan();
  if (!plan) return 1;

  Player& player = *app.player;
  const auto& cam = plan->cam;
  if (cam) {
    player.mode = "fly";
    player.pos = {(*cam)[0], (*cam)[1], (*cam)[2]};
    player.heading = (*cam)[3];
    player.pitch = (*cam)[4];
  }
  if (const Wait w = wait_for_camera_area(app); w != Wait::ready) return w == Wait::stopped ? 0 : 1;
  if (cam) player.pos = {(*cam)[0], (*cam)[1], (*cam)[2]};
  if (!settle(app)) return 0;

  int failed = 0;
  // The frame rate is measured over the frames stepped at each hour, once the world has
  // settled; writing the pictures is left out.
  double frame_seconds = 0.0;
  long long frames = 0;
  for (const double hour : plan->hours) {
    app.daynight->hour = hour;
    app.daynight->paused = true;
    const auto hour_start = Wall::now();
    for (int i = 0; i < ARGS.selftest_frames; ++i) {
      if (stopped(app)) return 0;
      app.step();
    }
    frame_seconds += seconds_since(hour_start);
    frames += ARGS.selftest_frames;
    const auto path = SCREENSHOTS / fmt::format("{}_h{:04.1f}.png", plan->tag, hour);
    const bool ok = engine::save_screenshot(app.win(), path);
    failed += ok ? 0 : 1;
    say(fmt::format("[selftest] {} {}", ok ? "wrote" : "FAILED to write", path.string()));
  }
  const auto& stats = app.chunkman->stats;
  if (failed == 0) {
    say(fmt::format("[selftest] OK  chunks built={} resident={} fps {:.2f} ({} frames in {:.1f} s at {}x{})",
                    stats.built, stats.resident, frame_seconds > 0.0 ? frames / frame_seconds : 0.0, frames,
                    frame_seconds, app.win().width(), app.win().height()));
  } else {
    say(fmt::format("[selftest] FAILED  {} of {} pictures not written  chunks built={} resident={}", failed,
                    plan->hours.size(), stats.built, stats.resident));
  }
  if (app.ocean) app.ocean->cleanup();
  app.chunkman->cleanup();
  return failed == 0 ? 0 : 1;
}

}  // namespace qorvale
