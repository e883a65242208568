// The sound generator against the committed sounds: a run over a copy of them changes no file,
// the WAV files come out byte for byte and the Ogg files decode to the same samples, and every
// folder the game reads holds its files at sane levels.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/audio/sound_file.h"
#include "game/world/config_traffic.h"
#include "util/fs.h"

namespace {

namespace fs = std::filesystem;

const fs::path COMMITTED = fs::path(QORVALE_SOURCE_ROOT) / "assets";

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& args) {
  const std::string command = std::string(QORVALE_SOUNDGEN_PROGRAM) + " " + args + " 2>&1; echo \"exit $?\"";
  Outcome r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
  pclose(p);
  const auto at = r.out.rfind("exit ");
  if (at != std::string::npos) {
    r.status = std::stoi(r.out.substr(at + 5));
    r.out.resize(at);
  }
  return r;
}

struct Decoded {
  int channels = 0;
  std::vector<std::int16_t> samples;
};

Decoded decode(const fs::path& path) {
  Decoded d;
  auto file = engine::SoundFile::open(path);
  if (!file) return d;
  d.channels = file->channels();
  while (file->read(65536, d.samples) > 0) {
  }
  return d;
}

// Every sound file under the committed sounds and music, relative to the assets folder.
std::vector<fs::path> committed_files() {
  std::vector<fs::path> out;
  for (const char* root : {"sounds", "music"})
    for (const auto& e : fs::recursive_directory_iterator(COMMITTED / root))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), COMMITTED));
  std::sort(out.begin(), out.end());
  return out;
}

int count_in(const std::string& folder, const std::string& suffix) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(COMMITTED / folder, ec))
    n += e.is_regular_file() && e.path().extension() == suffix;
  return n;
}

class SoundgenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qorvale_soundgen_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(SoundgenTest, a_run_over_the_committed_sounds_remakes_missing_files_and_leaves_the_rest_alone) {
  const std::vector<fs::path> files = committed_files();
  ASSERT_FALSE(files.empty());
  const fs::path kept = dir / "assets";
  fs::create_directories(kept);
  for (const char* root : {"sounds", "music"})
    fs::copy(COMMITTED / root, kept / root, fs::copy_options::recursive);
  const std::vector<fs::path> removed{"sounds/ui/tick/tick_01.wav", "sounds/nature/rain/rain_01.ogg"};
  for (const fs::path& f : removed) ASSERT_TRUE(fs::remove(kept / f)) << f;
  std::map<fs::path, fs::file_time_type> stamps;
  for (const fs::path& f : files)
    if (fs::exists(kept / f)) stamps[f] = fs::last_write_time(kept / f);

  const Outcome r = run("--assets " + kept.string() + " --sheet " + (dir / "sheet.png").string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(2 written, " + std::to_string(files.size() - 2) + " unchanged)"), std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir / "sheet.png"));

  for (const fs::path& f : files) {
    ASSERT_TRUE(fs::is_regular_file(kept / f)) << f;
    if (stamps.contains(f)) {
      EXPECT_EQ(fs::last_write_time(kept / f), stamps[f]) << f;
    }
    if (f.extension() == ".wav") {
      EXPECT_EQ(util::read_file(kept / f), util::read_file(COMMITTED / f)) << f;
    } else {
      const Decoded a = decode(kept / f), b = decode(COMMITTED / f);
      EXPECT_FALSE(a.samples.empty()) << f;
      EXPECT_TRUE(a.samples == b.samples) << f;
    }
  }
  std::size_t made = 0;
  for (const char* root : {"sounds", "music"})
    for (const auto& e : fs::recursive_directory_iterator(kept / root)) made += e.is_regular_file();
  EXPECT_EQ(made, files.size());
}

TEST_F(SoundgenTest, an_assets_folder_that_cannot_be_written_is_refused_with_one_line) {
  util::atomic_write(dir / "plain_file", std::string_view("x"));
  const Outcome r = run("--assets " + (dir / "plain_file" / "assets").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
}

TEST(ShippedSounds, every_folder_the_game_reads_holds_its_files) {
  struct Folder {
    std::string path, suffix;
    int at_least;
  };
  std::vector<Folder> folders{{"sounds/steps_dirt", ".wav", 6},      {"sounds/steps_stone", ".wav", 6},
                              {"sounds/steps_sand", ".wav", 6},      {"sounds/chimes/strike", ".wav", 2},
                              {"sounds/chimes/sequence", ".wav", 1}, {"sounds/water/submerged", ".ogg", 1},
                              {"sounds/water/waterfall", ".ogg", 1}, {"music", ".ogg", 3}};
  for (const char* land :
       {"land_soft", "land_medium", "land_hard", "land_vocals_moderate", "land_vocals_hard"})
    folders.push_back({std::string("sounds/") + land, ".wav", 3});
  for (const char* bank :
       {"water/enter", "water/exit", "water/swim", "destruction/rubble", "destruction/timber_crack",
        "destruction/timber_crash", "destruction/collapse", "interact/gate_open", "interact/gate_close",
        "interact/beacon", "interact/lift_ding", "ui/tick", "ui/success"})
    folders.push_back({std::string("sounds/") + bank, ".wav", 1});
  for (const char* slot : {"forest", "birds", "insect", "ocean", "rain", "river", "cave", "wind", "city"})
    folders.push_back({std::string("sounds/nature/") + slot, ".ogg", 2});
  for (const char* pool :
       {"pistol_fire", "pistol_reload", "pistol_draw", "gatling_fire", "gatling_reload", "launcher_fire",
        "launcher_reload", "launcher_explosion", "explosions", "weapon_select"})
    folders.push_back({std::string("sounds/weapons/") + pool, ".wav", 1});
  for (const Folder& f : folders) EXPECT_GE(count_in(f.path, f.suffix), f.at_least) << f.path;
  EXPECT_TRUE(fs::is_regular_file(COMMITTED / "sounds/ambience/campfire.ogg"));
}

// A car seeks its idle to IDLE_OFFSET after the first wrap: a loop no longer than that would
// restart at its end for ever.
TEST(ShippedSounds, engine_idle_loops_run_past_the_offset_the_cars_seek_to) {
  int loops = 0;
  for (const auto& e : fs::directory_iterator(COMMITTED / "sounds/traffic/engine_idle")) {
    auto file = engine::SoundFile::open(e.path());
    ASSERT_TRUE(file) << e.path();
    EXPECT_GT(file->length(), qorvale::IDLE_OFFSET + 1.0) << e.path();
    ++loops;
  }
  EXPECT_EQ(loops, 5);
}

TEST(ShippedSounds, one_shots_peak_at_minus_one_dbfs_and_loops_wrap_without_a_step) {
  const double ceiling = std::pow(10.0, -1.0 / 20.0) * 32767.0;
  for (const fs::path& f : committed_files()) {
    const Decoded d = decode(COMMITTED / f);
    ASSERT_FALSE(d.samples.empty()) << f;
    int peak = 0;
    for (const std::int16_t s : d.samples) peak = std::max(peak, std::abs(int(s)));
    const std::string path = f.generic_string();
    if (f.extension() == ".wav") {
      EXPECT_LE(peak, ceiling) << f;
      continue;
    }
    if (path.starts_with("music/")) continue;
    // Beds and loops sit well under the one-shots, and their last frame runs into the first.
    EXPECT_LE(peak, ceiling / 2.0) << f;
    std::vector<int> steps;
    for (std::size_t i = 1; i < d.samples.size(); ++i)
      steps.push_back(std::abs(d.samples[i] - d.samples[i - 1]));
    std::nth_element(steps.begin(), steps.begin() + steps.size() * 99 / 100, steps.end());
    const int typical = steps[steps.size() * 99 / 100];
    EXPECT_LE(std::abs(d.samples.back() - d.samples.front()), 3 * typical)
        << f << " typical step " << typical;
  }
}

// The one voice of a call file, -1..1, and its rate.
struct Call {
  int rate = 0;
  std::vector<double> s;
  double seconds() const { return static_cast<double>(s.size()) / rate; }
  std::size_t at(double share) const {
    return static_cast<std::size_t>(share * static_cast<double>(s.size()));
  }
};

Call call(const std::string& stem, int n = 1) {
  const fs::path path = COMMITTED / "sounds/animals" / stem / (stem + "_0" + std::to_string(n) + ".wav");
  Call c;
  auto file = engine::SoundFile::open(path);
  if (!file) return c;
  c.rate = file->rate();
  std::vector<std::int16_t> pcm;
  while (file->read(65536, pcm) > 0) {
  }
  for (const std::int16_t v : pcm) c.s.push_back(v / 32768.0);
  return c;
}

// Normalised autocorrelation of [a, b) at `lag`.
double correlation(const std::vector<double>& s, std::size_t a, std::size_t b, std::size_t lag) {
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (std::size_t i = a; i + lag < b; ++i) {
    xy += s[i] * s[i + lag];
    xx += s[i] * s[i];
    yy += s[i + lag] * s[i + lag];
  }
  return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

struct Periodicity {
  double hz = 0.0;     // the fundamental: the shortest lag that correlates nearly as well as the best
  double clean = 0.0;  // the best correlation: near 1 for a clear voice, lower for a growl
};

Periodicity periodicity(const Call& c, double from, double to, double lo_hz, double hi_hz) {
  const std::size_t a = c.at(from), b = c.at(to);
  const auto lag_lo = static_cast<std::size_t>(c.rate / hi_hz),
             lag_hi = static_cast<std::size_t>(c.rate / lo_hz);
  std::vector<double> r(lag_hi + 1, 0.0);
  Periodicity p;
  for (std::size_t lag = lag_lo; lag <= lag_hi; ++lag)
    p.clean = std::max(p.clean, r[lag] = correlation(c.s, a, b, lag));
  for (std::size_t lag = lag_lo + 1; lag < lag_hi; ++lag)
    if (r[lag] >= 0.9 * p.clean && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      p.hz = static_cast<double>(c.rate) / static_cast<double>(lag);
      break;
    }
  return p;
}

// Separate bursts of sound: runs of 10 ms frames above a tenth of the loudest frame, apart
// by at least 30 ms of quieter ones.
int bursts(const Call& c) {
  const std::size_t frame = static_cast<std::size_t>(c.rate / 100);
  std::vector<double> level;
  for (std::size_t i = 0; i + frame <= c.s.size(); i += frame) {
    double sum = 0.0;
    for (std::size_t k = i; k < i + frame; ++k) sum += c.s[k] * c.s[k];
    level.push_back(std::sqrt(sum / static_cast<double>(frame)));
  }
  const double loud = *std::max_element(level.begin(), level.end()) * 0.1;
  int count = 0, quiet = 3;
  for (const double l : level) {
    if (l > loud && quiet >= 3) ++count;
    quiet = l > loud ? 0 : quiet + 1;
  }
  return count;
}

// Dips of the loudness inside one sustained sound: 10 ms frames that are a local minimum
// below 70 % of the loudest frame within 60 ms around them.
int dips(const Call& c, double from, double to) {
  const std::size_t frame = static_cast<std::size_t>(c.rate / 100);
  std::vector<double> level;
  for (std::size_t i = c.at(from); i + frame <= c.at(to); i += frame) {
    double sum = 0.0;
    for (std::size_t k = i; k < i + frame; ++k) sum += c.s[k] * c.s[k];
    level.push_back(std::sqrt(sum / static_cast<double>(frame)));
  }
  int count = 0;
  for (std::size_t i = 6; i + 6 < level.size(); ++i) {
    const double around = *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(i - 6),
                                            level.begin() + static_cast<std::ptrdiff_t>(i + 7));
    count += level[i] < level[i - 1] && level[i] <= level[i + 1] && level[i] < 0.7 * around;
  }
  return count;
}

TEST(ShippedSounds, animal_calls_have_their_animals_length_and_shape) {
  // No call is a blip, and the long calls have their natural length.
  struct Length {
    std::string stem;
    double least, most;
  };
  const std::vector<Length> lengths{{"Cow", 1.0, 2.0},      {"Bull", 1.2, 2.5},  {"Wolf", 2.0, 4.0},
                                    {"Lion", 2.5, 5.0},     {"Sheep", 0.8, 1.5}, {"Horse", 1.0, 2.0},
                                    {"Elephant", 1.0, 2.0}, {"Donkey", 1.2, 2.5}};
  for (const auto& e : fs::directory_iterator(COMMITTED / "sounds/animals")) {
    if (e.path().filename() == "loops") continue;
    const std::string stem = e.path().filename().string();
    for (int n = 1; n <= 2; ++n) {
      const Call c = call(stem, n);
      ASSERT_GT(c.rate, 0) << stem;
      EXPECT_GE(c.seconds(), 0.4) << stem << n;
      EXPECT_LE(c.seconds(), 5.0) << stem << n;
      for (const Length& l : lengths)
        if (l.stem == stem) {
          EXPECT_GE(c.seconds(), l.least) << stem << n;
          EXPECT_LE(c.seconds(), l.most) << stem << n;
        }
    }
  }
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    // A moo sinks: its pitch near the end is well under the pitch after it has opened.
    const Call cow = call("Cow", n);
    const double moo_open = periodicity(cow, 0.25, 0.35, 60.0, 300.0).hz;
    const double moo_end = periodicity(cow, 0.8, 0.9, 60.0, 300.0).hz;
    EXPECT_GT(moo_open, 100.0);
    EXPECT_LT(moo_end, 0.85 * moo_open);
    // A howl glides up a long way and holds a clear voice.
    const Call wolf = call("Wolf", n);
    const Periodicity howl_start = periodicity(wolf, 0.04, 0.1, 150.0, 900.0);
    const Periodicity howl_held = periodicity(wolf, 0.4, 0.5, 150.0, 900.0);
    EXPECT_GT(howl_held.hz, 1.5 * howl_start.hz);
    EXPECT_GT(howl_held.clean, 0.9);
    // A roar starts in a growl: far less periodic than the howl.
    const Call lion = call("Lion", n);
    EXPECT_LT(periodicity(lion, 0.01, 0.08, 80.0, 400.0).clean, 0.75);
    // A bleat trembles: several dips of loudness a second through the held vowel.
    const Call sheep = call("Sheep", n);
    EXPECT_GE(dips(sheep, 0.1, 0.8), 4);
    // A chick's call is a phrase of separate peeps.
    EXPECT_GE(bursts(call("Chick", n)), 4);
  }
}

}  // namespace
