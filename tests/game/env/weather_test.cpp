/*
 * Drives the Weather object through hand-made peers: the hour, biome, player position, sound
 * manager and output folder come from a test rig, and what Weather reports back, such as flash
 * messages and ambience levels, lands in the rig's fields. Tests step update() in short frames and
 * read the public state; some set a timer or a level first to bring an event forward. The course
 * of the weather, the colour changes, the lightning and the thunder files are checked in turn, and
 * the last tests call the synthesis directly.
 */
#include "game/env/weather.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/null_sound.h"
#include "engine/audio/sound.h"
#include "engine/audio/sound_file.h"
#include "game/env/daynight.h"
#include "game/worldgen/archetype.h"
#include "tests/support/console_capture.h"

using namespace qorvale;
namespace fs = std::filesystem;

namespace {

// A sound that remembers what was asked of it.
class FakeSound : public engine::Sound {
 public:
  explicit FakeSound(std::string name) : _name(std::move(name)) {}
  const std::string& name() const override { return _name; }
  void set_volume(double v) override { _volume = v; }
  double volume() const override { return _volume; }
  void set_play_rate(double r) override { _rate = r; }
  double play_rate() const override { return _rate; }
  void set_loop(bool) override {}
  bool loop() const override { return false; }
  void play() override { ++plays; }
  void stop() override {}
  // The status stays ready even after play(), so a boom is checked by the plays counter and the
  // stored volume and rate, not by playback state.
  engine::SoundStatus status() const override { return engine::SoundStatus::ready; }
  double length() const override { return 3.0; }
  double time() const override { return 0.0; }
  void seek(double) override {}
  int plays = 0;

 private:
  std::string _name;
  double _volume = 1.0, _rate = 1.0;
};

// Loads every regular file as a fake sound, in load order.
class FakeSounds : public engine::SoundManager {
 public:
  // The contents are not decoded, so a one-letter file counts as a sound. The manager keeps a
  // share of each one, so a test can still read its counters once the Weather has dropped its own.
  std::shared_ptr<engine::Sound> load_sfx(const fs::path& path) override {
    if (!fs::is_regular_file(path)) return nullptr;
    loaded.push_back(std::make_shared<FakeSound>(path.filename().string()));
    return loaded.back();
  }
  void update() override {}
  std::vector<std::shared_ptr<FakeSound>> loaded;
};

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() / ("qorvale_weather_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a filesystem error without throwing, and a throw out of a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A world at a fixed hour with no thunder bank unless a manager is given.
struct Rig {
  double hours = 100.0;
  int biome = PLAINS;
  std::vector<std::string> flashes;
  double amb_rain = -1.0, amb_wind = -1.0;
  engine::NodePath scene{"render"};

  // The hooks hold a pointer to the rig, so it must outlive the Weather and must not move. They
  // read hours and biome at call time, which lets a test change either between updates.
  WeatherPeers peers(std::optional<std::string> forced, std::int64_t seed = 1234) {
    WeatherPeers p;
    p.world_seed = seed;
    p.env_override = std::move(forced);
    p.game_hours = [this] { return hours; };
    p.player_pos = [] { return std::optional<glm::dvec3>(glm::dvec3(-3.7, 12.9, 80.0)); };
    p.biome_at = [this](std::int64_t, std::int64_t) { return biome; };
    p.camera_pos = [] { return glm::vec3(0.0f, 0.0f, 80.0f); };
    p.camera_heading = [] { return 0.0; };
    p.flash = [this](const std::string& m) { flashes.push_back(m); };
    p.ambience = [this](double r, double w) {
      amb_rain = r;
      amb_wind = w;
    };
    p.precip.scene_root = scene;
    p.seed = 99;
    return p;
  }
};

// Rounded, not truncated: 0.3 / 0.1 comes out just under 3, and a plain cast would lose a frame.
void run(Weather& w, double seconds, double dt = 0.1) {
  for (int i = 0, n = int(std::lround(seconds / dt)); i < n; ++i) w.update(dt);
}

TEST(WeatherValue, same_seed_and_hours_repeat_and_other_seeds_run_other_courses) {
  Rig rig;
  Weather a(rig.peers(std::nullopt, 1234)), b(rig.peers(std::nullopt, 1234)), c(rig.peers(std::nullopt, 99));
  int differ = 0;
  double lo = 1.0, hi = -1.0;
  for (double t = -50.0; t < 400.0; t += 0.7) {
    EXPECT_EQ(a.value(t), b.value(t));
    differ += std::abs(a.value(t) - c.value(t)) > 1e-6;
    lo = std::min(lo, a.value(t));
    hi = std::max(hi, a.value(t));
  }
  EXPECT_GT(differ, 600);
  // The course reaches both clear and wet weather.
  EXPECT_LT(lo, -0.15);
  EXPECT_GT(hi, 0.28);
}

TEST(WeatherValue, a_negative_world_seed_wraps_into_a_noise_seed) {
  Rig rig;
  Weather w(rig.peers(std::nullopt, -5));
  // The unsigned cast wraps by definition: -5 becomes 2^64 - 5, and times 7 plus 13 that is 2^64 -
  // 22.
  const Noise expected(std::uint64_t(-5) * 7u + 13u);
  EXPECT_EQ(w.value(3.25), expected.fbm2(3.25, 0.5, 3, 2.0, 0.5, 1.0 / 2.8));
}

TEST(WeatherForced, each_state_settles_at_its_targets) {
  struct Case {
    const char* name;
    double cloud, rain;
    const char* state;
  };
  for (const Case& c : {Case{"clear", 0.0, 0.0, "clear"}, Case{"overcast", 0.74, 0.0, "overcast"},
                        Case{"rain", 1.0, 0.22 / 0.35, "rain"}, Case{"storm", 1.0, 1.0, "storm"}}) {
    Rig rig;
    Weather w(rig.peers(std::string(c.name)));
    bool stormed = false;
    // 400 s is long enough for the levels to settle. The state is looked at in each frame, since a
    // forced rain that brushed the storm state on its way up would not show at the end.
    for (int i = 0; i < 4000; ++i) {
      w.update(0.1);
      stormed |= w.state() == "storm";
    }
    EXPECT_NEAR(w.cloud, c.cloud, 1e-4) << c.name;
    EXPECT_NEAR(w.rain_i, c.rain, 1e-4) << c.name;  // rain: 0.629
    EXPECT_EQ(w.state(), c.state) << c.name;
    EXPECT_EQ(stormed, std::string(c.name) == "storm") << c.name;
  }
}

TEST(WeatherForced, storm_is_reported_about_ten_seconds_after_it_is_forced_from_clear) {
  Rig rig;
  Weather w(rig.peers(std::string("storm")));
  run(w, 9.5);
  EXPECT_NE(w.state(), "storm");
  run(w, 0.2);
  EXPECT_EQ(w.state(), "storm");
}

TEST(WeatherForced, the_selftest_forces_clear_unless_a_state_is_given) {
  Rig rig;
  auto p = rig.peers(std::nullopt);
  p.selftest = true;
  EXPECT_EQ(Weather(std::move(p)).override, "clear");
  auto q = rig.peers(std::string("rain"));
  q.selftest = true;
  EXPECT_EQ(Weather(std::move(q)).override, "rain");
  EXPECT_FALSE(Weather(rig.peers(std::string(""))).override) << "an empty value is automatic";
}

TEST(WeatherOverride, f7_steps_through_the_states_and_back_to_auto) {
  Rig rig;
  Weather w(rig.peers(std::nullopt));
  for (int i = 0; i < 5; ++i) w.cycle_override();
  const std::vector<std::string> want = {"weather: clear", "weather: overcast", "weather: rain",
                                         "weather: storm", "weather: auto"};
  EXPECT_EQ(rig.flashes, want);
  EXPECT_FALSE(w.override);
}

TEST(WeatherOverride, an_unknown_word_is_automatic_weather_and_f7_goes_to_clear) {
  Rig rig;
  // Words are matched by case, so "Storm" is not "storm" and the noise course runs on. Forced
  // clear, by contrast, replaces the course with -0.5.
  Weather w(rig.peers(std::string("Storm"))), automatic(rig.peers(std::nullopt));
  EXPECT_EQ(w.value(42.0), automatic.value(42.0));
  w.cycle_override();
  EXPECT_EQ(rig.flashes, std::vector<std::string>{"weather: clear"});
  EXPECT_EQ(w.value(42.0), -0.5);
}

TEST(WeatherSnow, snow_takes_over_about_four_seconds_after_a_snowy_sample) {
  Rig rig;
  Weather w(rig.peers(std::string("rain")));
  run(w, 120.0);
  ASSERT_LT(w.snow_mix, 1e-9);
  ASSERT_NEAR(rig.amb_rain, w.rain_i, 1e-12);
  EXPECT_FALSE(w.fx->snow);

  rig.biome = SNOWY;
  // The next update samples the biome.
  w.biome_timer = 0.0;
  w.update(0.1);
  int steps = 1;
  while (w.snow_mix <= 0.5) {
    w.update(0.1);
    ++steps;
  }
  // With a time constant of 6 s the mix is 1 - exp(-t / 6), which passes one half at 4.16 s; in
  // 0.1 s frames that is the 42nd.
  EXPECT_EQ(steps, 42) << "6 ln 2 = 4.16 s";
  w.update(0.1);
  EXPECT_TRUE(w.fx->snow) << "flakes once the mix passes one half";
  run(w, 60.0);
  EXPECT_LT(rig.amb_rain, 0.01);
  // After 60 s more the old rain share is down to about exp(-10), so the level of 0.629 has moved
  // from the rain sound to the wind.
  EXPECT_NEAR(rig.amb_wind, w.rain_i, 1e-12);
  EXPECT_GT(rig.amb_wind, 0.6);
}

TEST(WeatherSnow, the_column_is_the_players_position_truncated_toward_zero) {
  Rig rig;
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  auto p = rig.peers(std::nullopt);
  p.biome_at = [&asked](std::int64_t x, std::int64_t y) {
    asked.emplace_back(x, y);
    return int(PLAINS);
  };
  Weather w(std::move(p));
  run(w, 2.5);  // samples at 0.1 s and 1.3 s
  ASSERT_EQ(asked.size(), 2u);
  // For x = -3.7 truncation gives -3 where floor would give -4, so the negative x is what tells
  // the two apart.
  EXPECT_EQ(asked[0], std::make_pair(std::int64_t(-3), std::int64_t(12)));
}

// No field is zero and the sky colours are not grey, so hidden, dimmed or greyed fields stand out.
// The zenith averages 0.4, the grey it is pulled towards under full cover.
SkySample noon_like() {
  SkySample p;
  p.sun_int = 2.0f;
  p.sun_rgb = {1.0f, 0.9f, 0.8f};
  p.zenith = {0.1f, 0.3f, 0.8f};
  p.horizon = {0.5f, 0.6f, 0.9f};
  p.haze = {0.4f, 0.5f, 0.7f};
  p.sun_haze = {1.0f, 0.8f, 0.6f};
  p.dens = 0.01f;
  p.hemi_sky = {0.2f, 0.3f, 0.6f};
  p.hemi_gnd = {0.1f, 0.1f, 0.05f};
  p.stars = 0.3f;
  p.cloud = {1.0f, 1.0f, 1.0f};
  p.cloud_a = 0.85f;
  p.sun_disk = {5.0f, 5.0f, 4.0f};
  p.glow = {0.5f, 0.4f, 0.3f};
  p.moon_bright = 0.6f;
  p.emis = 0.022f;
  return p;
}

// Compares exactly, on the same 16 fields noon_like() sets; a field added to one has to be added
// to the other to be covered.
bool same(const SkySample& a, const SkySample& b) {
  return a.sun_int == b.sun_int && a.sun_rgb == b.sun_rgb && a.zenith == b.zenith && a.horizon == b.horizon &&
         a.haze == b.haze && a.sun_haze == b.sun_haze && a.dens == b.dens && a.hemi_sky == b.hemi_sky &&
         a.hemi_gnd == b.hemi_gnd && a.stars == b.stars && a.cloud == b.cloud && a.cloud_a == b.cloud_a &&
         a.sun_disk == b.sun_disk && a.glow == b.glow && a.moon_bright == b.moon_bright && a.emis == b.emis;
}

TEST(WeatherModulate, thin_cover_without_a_flash_leaves_the_sample_alone) {
  Rig rig;
  Weather w(rig.peers(std::nullopt));
  // 0.019 counts as no cover, even with rain at 0.5, and modulate() then hands back the very
  // object it was given.
  w.cloud = 0.019;
  w.rain_i = 0.5;
  SkySample p = noon_like();
  EXPECT_EQ(&w.modulate(p), &p);
  EXPECT_TRUE(same(p, noon_like()));
}

TEST(WeatherModulate, full_cover_dims_the_sun_and_hides_disc_stars_and_moonlight) {
  Rig rig;
  Weather w(rig.peers(std::nullopt));
  // Cover and rain are set by hand and update() is not called, so the factors below are those at
  // full strength: the sun falls from 2.0 to 0.56 and the density rises from 0.01 to 0.0165.
  w.cloud = 1.0;
  w.rain_i = 1.0;
  SkySample p = noon_like();
  w.modulate(p);
  const SkySample o = noon_like();
  EXPECT_FLOAT_EQ(p.sun_int, 0.28f * o.sun_int);
  EXPECT_EQ(p.sun_disk, glm::vec3(0.0f));
  EXPECT_EQ(p.stars, 0.0f);
  EXPECT_EQ(p.cloud_a, 1.0f);
  EXPECT_NEAR(p.dens, o.dens + 0.0045f + 0.002f, 1e-7);
  EXPECT_NEAR(p.moon_bright, 0.2f * o.moon_bright, 1e-6);
  // The sky's colours go half (zenith 60 %) of the way to their grey.
  EXPECT_NEAR(p.zenith.x, 0.1f + (0.4f - 0.1f) * 0.6f, 1e-6);
  EXPECT_NEAR(p.zenith.z, 0.8f + (0.4f - 0.8f) * 0.6f, 1e-6);
  // The light from above is dimmed to 65 % and taken half way to the mean of its own channels: x
  // goes from 0.2 to 0.13 and then, with a mean of 0.238, to 0.184.
  const glm::vec3 dimmed = o.hemi_sky * 0.65f;
  const float m = (dimmed.x + dimmed.y + dimmed.z) / 3.0f;
  EXPECT_NEAR(p.hemi_sky.x, dimmed.x + (m - dimmed.x) * 0.5f, 1e-6);
  EXPECT_EQ(p.cloud, glm::vec3(0.5f));
  EXPECT_EQ(p.sun_rgb, o.sun_rgb);
  EXPECT_EQ(p.emis, o.emis);
}

TEST(WeatherModulate, a_flash_brightens_sky_and_light_even_under_a_clear_sky) {
  Rig rig;
  Weather w(rig.peers(std::nullopt));
  // The square makes a fading flash drop off quickly: a full one gives 3.2, one at 0.35 gives
  // 0.39. The light is added, not multiplied, so here the zenith's blue goes from 0.8 to 1.2, past
  // 1.
  w.flash = 0.5;  // f = 0.25 × 3.2 = 0.8
  SkySample p = noon_like();
  w.modulate(p);
  const SkySample o = noon_like();
  EXPECT_NEAR(p.sun_int, o.sun_int + 1.4f * 0.8f, 1e-5);
  EXPECT_NEAR(p.hemi_sky.y, o.hemi_sky.y + 0.9f * 0.8f, 1e-5);
  EXPECT_NEAR(p.zenith.z, o.zenith.z + 0.5f * 0.8f, 1e-5);
  EXPECT_NEAR(p.horizon.x, o.horizon.x + 0.6f * 0.8f, 1e-5);
  EXPECT_EQ(p.stars, o.stars) << "no cover, nothing hidden";
}

// A straight line between the two ends falls by 0.25 a second and would be negative at 10 s, so
// the gain is held at a floor of 0.25.
TEST(WeatherThunder, boom_gains_run_from_near_to_far) {
  EXPECT_NEAR(boom_gain(0.8), 0.95, 1e-12);
  EXPECT_NEAR(boom_gain(3.4), 0.30, 1e-12);
  EXPECT_EQ(boom_gain(10.0), 0.25);
}

// A storm with a bank of fake sounds in the shipped folder.
struct StormRig : Rig {
  TempDir dir{"storm"};
  FakeSounds sounds;
  WeatherPeers storm_peers() {
    fs::create_directories(dir.path / "sounds" / "weather" / "thunder");
    // c.WAV is to be passed over because the extension is matched by case, and notes.txt because
    // it is no sound. b.ogg is written first, so the bank's order has to come from sorting, not
    // from the order of creation.
    for (const char* n : {"b.ogg", "a.wav", "notes.txt", "c.WAV"})
      std::ofstream(dir.path / "sounds" / "weather" / "thunder" / n) << "x";
    auto p = peers(std::string("storm"));
    p.sounds = &sounds;
    p.sounds_dir = dir.path / "sounds";
    p.generated_dir = dir.path / "generated";
    return p;
  }
};

TEST(WeatherThunder, shipped_wav_and_ogg_files_form_the_bank_in_name_order) {
  StormRig rig;
  Weather w(rig.storm_peers());
  ASSERT_EQ(rig.sounds.loaded.size(), 2u);
  EXPECT_EQ(rig.sounds.loaded[0]->name(), "a.wav");
  EXPECT_EQ(rig.sounds.loaded[1]->name(), "b.ogg");
  EXPECT_EQ(w.thunder.size(), 2u);
  EXPECT_FALSE(fs::exists(rig.dir.path / "generated" / "thunder_0.wav")) << "nothing synthesized";
}

TEST(WeatherThunder, a_storm_strike_flashes_and_its_boom_plays_after_the_delay) {
  StormRig rig;
  Weather w(rig.storm_peers());
  run(w, 12.0);
  ASSERT_EQ(w.state(), "storm");
  w.strike_timer = 0.05;
  w.update(0.1);
  EXPECT_EQ(w.flash, 1.0);
  ASSERT_EQ(w.booms.size(), 1u);
  // A copy, since the queue drops the boom once it sounds and a reference would dangle.
  const Weather::Boom boom = w.booms.front();
  // Drawn in 0.8..3.4 s and counted down in the frame of the strike.
  EXPECT_GE(boom.delay, 0.7 - 1e-9);
  EXPECT_LE(boom.delay, 3.3);
  // The gain was worked out from the delay before this frame's 0.1 s came off, so that is added
  // back.
  EXPECT_NEAR(boom.gain, boom_gain(boom.delay + 0.1), 1e-12);
  EXPECT_GE(w.strike_timer, 12.0);
  EXPECT_LE(w.strike_timer, 40.0);
  w.update(0.1);
  EXPECT_NEAR(w.flash, 0.35, 1e-9) << "fades by 6.5 a second";

  // The boom still sounds when the storm has been switched off meanwhile.
  w.override = "clear";
  w.cloud = w.rain_i = 0.0;
  // Counting starts at 0.1 because one frame has already passed since the copy; a delay of 1.0 s
  // gives ten more frames, and the boom is out by then.
  for (double t = 0.1; t < boom.delay + 0.05; t += 0.1) w.update(0.1);
  EXPECT_TRUE(w.booms.empty());
  int plays = 0;
  for (const auto& s : rig.sounds.loaded) {
    if (s->plays == 0) continue;
    plays += s->plays;
    EXPECT_NEAR(s->volume(), boom.gain * 0.55, 1e-12);
    EXPECT_GE(s->play_rate(), 0.85);
    EXPECT_LE(s->play_rate(), 1.1);
  }
  EXPECT_EQ(plays, 1);
}

TEST(WeatherThunder, a_storm_with_an_empty_bank_neither_flashes_nor_booms) {
  Rig rig;
  Weather w(rig.peers(std::string("storm")));  // no sound manager: an empty bank
  ASSERT_TRUE(w.thunder.empty());
  // Every frame is looked at: a strike's flash fades within a few frames and its boom leaves
  // the queue when it sounds, so the last frame alone would miss them.
  double brightest = 0.0;
  std::size_t queued = 0;
  const auto frames = [&](double seconds) {
    for (int i = 0, n = int(std::lround(seconds / 0.1)); i < n; ++i) {
      w.update(0.1);
      brightest = std::max(brightest, w.flash);
      queued = std::max(queued, w.booms.size());
    }
  };
  frames(30.0);
  ASSERT_EQ(w.state(), "storm");
  w.strike_timer = 0.05;  // a strike is due in the next frame
  frames(60.0);
  EXPECT_EQ(brightest, 0.0);
  EXPECT_EQ(queued, 0u);
}

TEST(WeatherThunder, without_recordings_three_files_are_synthesized_and_loaded) {
  TempDir dir("synth");
  Rig rig;
  engine::NullSoundManager sounds;
  auto p = rig.peers(std::nullopt);
  p.sounds = &sounds;
  p.sounds_dir = dir.path / "no_sounds";
  p.generated_dir = dir.path / "generated";
  Weather w(std::move(p));
  ASSERT_EQ(w.thunder.size(), 3u);
  // At 22050 samples a second these are 3.0, 3.7 and 4.4 s.
  const std::map<int, long long> frames = {{0, 66150}, {1, 81585}, {2, 97020}};
  for (const auto& [n, count] : frames) {
    auto file = engine::SoundFile::open(dir.path / "generated" / ("thunder_" + std::to_string(n) + ".wav"));
    ASSERT_TRUE(file) << n;
    EXPECT_EQ(file->rate(), 22050);
    EXPECT_EQ(file->channels(), 1);
    EXPECT_NEAR(file->length(), double(count) / 22050.0, 1e-9);
  }
  for (const auto& entry : fs::directory_iterator(dir.path / "generated"))
    EXPECT_EQ(entry.path().extension(), ".wav") << "no temporary left behind: " << entry.path();
}

TEST(WeatherThunder, under_the_selftest_the_files_are_written_but_no_sound_is_loaded) {
  TempDir dir("selftest");
  Rig rig;
  FakeSounds sounds;
  auto p = rig.peers(std::nullopt);
  p.selftest = true;
  // The manager is present and would accept the files, so an empty bank comes from the selftest
  // and not from a failed load.
  p.sounds = &sounds;
  p.generated_dir = dir.path / "generated";
  Weather w(std::move(p));
  EXPECT_TRUE(w.thunder.empty());
  EXPECT_TRUE(sounds.loaded.empty());
  for (int n = 0; n < 3; ++n)
    EXPECT_TRUE(fs::is_regular_file(dir.path / "generated" / ("thunder_" + std::to_string(n) + ".wav")));
}

TEST(WeatherThunder, an_existing_file_is_kept_and_an_undecodable_one_is_left_out) {
  TempDir dir("kept");
  fs::create_directories(dir.path / "generated");
  std::ofstream(dir.path / "generated" / "thunder_1.wav") << "not a sound";
  Rig rig;
  // FakeSounds would take the bad file for a sound; this manager turns it away, which leaves
  // thunder_0 and thunder_2.
  engine::NullSoundManager sounds;
  auto p = rig.peers(std::nullopt);
  p.sounds = &sounds;
  p.generated_dir = dir.path / "generated";
  testsupport::ConsoleCapture console;
  Weather w(std::move(p));
  EXPECT_EQ(w.thunder.size(), 2u);
  std::ifstream in(dir.path / "generated" / "thunder_1.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a sound") << "never rewritten";
}

TEST(WeatherThunder, a_file_that_cannot_be_written_prints_one_line_and_stays_out) {
  TempDir dir("unwritable");
  // A folder cannot be created below a regular file, so the write fails for each of the three,
  // whatever the user's rights.
  std::ofstream(dir.path / "blocker") << "a file where the folder should be";
  Rig rig;
  FakeSounds sounds;
  auto p = rig.peers(std::nullopt);
  p.sounds = &sounds;
  p.generated_dir = dir.path / "blocker" / "generated";
  testsupport::ConsoleCapture console;
  std::unique_ptr<Weather> w;
  ASSERT_NO_THROW(w = std::make_unique<Weather>(std::move(p)));
  EXPECT_TRUE(w->thunder.empty());
  EXPECT_EQ(console.count("[weather] could not write"), 3) << console.text();
  EXPECT_EQ(console.count("thunder_2.wav"), 1);
}

TEST(ThunderSynthesis, lengths_follow_the_duration_and_a_seed_repeats_its_samples) {
  const auto a = thunder_samples(1234, 3.0);
  const auto c = thunder_samples(1236, 4.4);
  EXPECT_EQ(a.size(), 66150u);
  EXPECT_EQ(c.size(), 97020u);
  EXPECT_EQ(thunder_samples(1234, 3.0), a);
  EXPECT_NE(thunder_samples(1235, 3.0), a);
  // 0.88 × 32767 is 28834.96, which cuts to 28834; the bounds below allow a few levels around it.
  int peak = 0;
  for (const auto s : a) peak = std::max(peak, std::abs(int(s)));
  // Normalised to 0.88 of full scale, the fraction dropped.
  EXPECT_LE(peak, 28835);
  EXPECT_GE(peak, 28830);
  // The rumble dies away.
  double head = 0.0, tail = 0.0;
  // Both windows are 4410 samples, or 0.2 s, so their sums compare directly; the first starts 0.1
  // s in.
  for (int i = 2205; i < 6615; ++i) head += std::abs(a[i]);
  for (std::size_t i = a.size() - 4410; i < a.size(); ++i) tail += std::abs(a[i]);
  EXPECT_GT(head, 5.0 * tail);
}

TEST(ThunderSynthesis, the_written_file_is_a_mono_pcm_wave_of_those_samples) {
  TempDir dir("wav");
  _synth_thunder(dir.path / "t.wav", 7, 0.5);
  auto file = engine::SoundFile::open(dir.path / "t.wav");
  ASSERT_TRUE(file);
  std::vector<std::int16_t> pcm;
  while (file->read(65536, pcm) > 0) {
  }
  EXPECT_EQ(pcm, thunder_samples(7, 0.5));
  // A 44-byte header and two bytes for each of 0.5 × 22050 = 11025 samples; an extra chunk in the
  // file would break the sum.
  EXPECT_EQ(fs::file_size(dir.path / "t.wav"), 44u + 2u * 11025u);
}

}  // namespace
