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

}  // namespace
