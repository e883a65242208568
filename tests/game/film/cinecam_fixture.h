#pragma once
// The cinematic camera on a small hand-made world (3 x 3 chunks of air over a stone floor),
// with recording stand-ins for the recorder, the clock, the lens, streaming and the HUD. The
// keys are bound on a messenger of the test's own, so a test can send the events the key
// reroute would.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/events.h"
#include "engine/scene/lens.h"
#include "game/film/cinecam.h"
#include "tests/game/player/player_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale::testing {

// A recorder that goes through the real one's states when told to; `encoder` false leaves a
// start idle, as a missing ffmpeg does.
struct FakeRecorder {
  std::string state = "idle";
  bool encoder = true;
  struct Start {
    std::optional<std::string> label, subdir;
  };
  std::vector<Start> starts;
  int stops = 0, toggles = 0;

  CineRecorder peer() {
    CineRecorder r;
    r.state = [this] { return state; };
    r.start = [this](const std::optional<std::string>& label, const std::optional<std::string>& subdir) {
      if (state != "idle") return;
      starts.push_back({label, subdir});
      if (encoder) state = "starting";
    };
    r.stop = [this] {
      ++stops;
      if (state == "recording") state = "finalizing";
    };
    r.toggle = [this] {
      ++toggles;
      if (state == "starting")
        state = "idle";
      else if (state == "recording")
        state = "finalizing";
      else if (state == "idle")
        state = "starting";
    };
    return r;
  }
};

class CineTest : public PlayerWorldTest {
 protected:
  static constexpr double DT = 1.0 / 60.0;

  void SetUp() override {
    PlayerWorldTest::SetUp();
    shots = root / "shots";
    std::filesystem::create_directories(shots);
    player = make_player({8.5, 8.5, 1.0});
    lens.set_aspect_ratio(16.0f / 9.0f);
    lens.set_fov(75.0f);
  }
  void TearDown() override {
    cam.reset();
    player.reset();
    PlayerWorldTest::TearDown();
  }

  CineCamPeers cine_peers() {
    CineCamPeers c;
    c.messenger = &messenger;
    c.save_dir = world_dir();
    c.shots_dir = shots;
    c.world_name = "w";
    c.lens = &lens;
    c.camera_pos = [this] { return camera; };
    c.place_camera = [this](const glm::dvec3& pos, const glm::dvec3& hpr) {
      camera = pos;
      camera_hpr = hpr;
    };
    c.set_key_prefix = [this](const std::string& p) { prefix = p; };
    c.release_buttons = [this] { ++releases; };
    c.stash_highlight = [this](bool on) { highlight_stashed = on; };
    c.hide_viewmodel = [this](bool on) { viewmodel_hidden = on; };
    c.hide_hud = [this](bool on) { hud_hidden = on; };
    c.flash = [this](const std::string& t) { flashes.push_back(t); };
    c.weapon_drawn = [this] { return weapon_drawn; };
    c.holster = [this] { weapon_drawn = false; };
    c.suppress_music = [this](bool on) { music_suppressed = on; };
    c.dead = [this] { return dead; };
    c.read_clock = [this] { return clock; };
    c.write_clock = [this](const ClockState& s) { clock = s; };
    c.view_distance = [this] { return view; };
    c.set_view_distance = [this](int r) { return view = std::clamp(r, 2, 16); };
    c.inflight = [this] { return inflight; };
    c.recorder = rec.peer();
    return c;
  }
  CineCam& make_cam() {
    cam = std::make_unique<CineCam>(cine_peers(), *player);
    return *cam;
  }
  // The mode on with the camera at the player's eye.
  CineCam& cam_on() {
    camera = player->pos + glm::dvec3(0.0, 0.0, player->eye_height);
    CineCam& c = cam ? *cam : make_cam();
    c.toggle();
    return c;
  }
  void key_at(double x, double y, double z, double h = 0.0, double p = 0.0) {
    player->pos = {x, y, z - player->eye_height};
    player->heading = h;
    player->pitch = p;
    cam->add_key();
  }
  // Frames until the move and any series end, at most `limit` seconds; the seconds taken.
  double run_until_idle(double limit = 120.0) {
    double t = 0.0;
    while ((cam->playing || cam->series_running()) && t < limit) {
      cam->update(DT);
      t += DT;
    }
    return t;
  }
  void run(double seconds) {
    for (double t = 0.0; t < seconds - 1e-9; t += DT) cam->update(DT);
  }
  void write_script(const std::string& text) { std::ofstream(shots / "w.txt") << text; }

  engine::Messenger messenger;
  testsupport::ConsoleCapture console;
  FakeRecorder rec;
  std::unique_ptr<Player> player;
  std::unique_ptr<CineCam> cam;
  std::filesystem::path shots;
  engine::PerspectiveLens lens;
  glm::dvec3 camera{0.0}, camera_hpr{0.0};
  std::string prefix;
  int releases = 0;
  bool highlight_stashed = false, viewmodel_hidden = false, hud_hidden = false, weapon_drawn = false,
       music_suppressed = false, dead = false;
  ClockState clock{10.0, 5, false};
  int view = 6;
  int inflight = 0;
};

}  // namespace qorvale::testing
