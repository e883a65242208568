#pragma once

// A small world with a player, an empty block-light manager, and sound and music roots in
// the test's own folder that a test fills with short tones, heard through a recording
// sound manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/env/audio.h"
#include "game/stream/lights.h"
#include "game/world/config.h"
#include "tests/engine/audio/fixtures.h"
#include "tests/game/env/recording_sound.h"
#include "tests/game/player/player_test_fixture.h"

namespace qorvale::testing {

// How near a volume or gain must come to the one expected.
inline constexpr double EPS = 1e-9;

class SoundTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    saved_sounds = SOUNDS;
    saved_music = MUSIC;
    SOUNDS = root / "sounds";
    MUSIC = root / "music";
  }
  void TearDown() override {
    SOUNDS = saved_sounds;
    MUSIC = saved_music;
    PlayerWorldTest::TearDown();
  }

  // A short tone at `rel` under the sounds root (or under `base`).
  void tone(const std::string& rel, double seconds = 0.05, const std::filesystem::path* base = nullptr) {
    const std::filesystem::path path = (base ? *base : SOUNDS) / rel;
    std::filesystem::create_directories(path.parent_path());
    audio_test::write_tone(path, path.extension() == ".ogg" ? audio_test::OGG : audio_test::WAV16, seconds);
  }
  void track(const std::string& name) { tone(name, 0.05, &MUSIC); }

  std::unique_ptr<Audio> make_audio(bool music = true) {
    AudioPeers p;
    p.player_pos = [this] { return std::optional<glm::dvec3>(listener); };
    p.flash = [this](const std::string& text) { flashes.push_back(text); };
    return std::make_unique<Audio>(sounds, *world, std::move(p), music);
  }
  LightManager& lights() {
    if (!_lights) _lights = std::make_unique<LightManager>(*world, render, nullptr, false);
    return *_lights;
  }
  // Steps the audio `seconds` forward in frames of `dt`.
  void run_audio(Audio& audio, const Player& player, double seconds, double dt = 0.1) {
    for (double t = 0.0; t < seconds - 1e-9; t += dt) audio.update(dt, player, lights());
  }

  RecordingSoundManager sounds;
  glm::dvec3 listener{0.0};
  engine::NodePath render{"render"};
  std::filesystem::path saved_sounds, saved_music;

 private:
  std::unique_ptr<LightManager> _lights;
};

}  // namespace qorvale::testing
