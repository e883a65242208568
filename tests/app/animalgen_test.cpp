// The shipped animals: every species the tables name has a model with the clips its
// behaviour plays, every species finds calls, the herd loops exist, and a rerun of the
// animal generator over a copy of the models changes no file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/sound_file.h"
#include "engine/core/clock.h"
#include "engine/model/actor.h"
#include "engine/model/model.h"
#include "game/living/animal.h"
#include "game/living/animal_data.h"
#include "util/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvale;

const fs::path COMMITTED = fs::path(QORVALE_SOURCE_ROOT) / "assets";

// As the manager files them: every *.glb one folder below animals/, in sorted path order.
std::map<std::string, std::vector<fs::path>> species_files(const fs::path& animals) {
  std::vector<fs::path> all;
  // A missing animals folder gives no entries instead of an exception, and the model test then
  // fails on the first species it looks up.
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(animals, ec))
    if (folder.is_directory())
      for (const auto& f : fs::directory_iterator(folder.path()))
        if (f.is_regular_file() && f.path().extension() == ".glb") all.push_back(f.path());
  // Directory order is unspecified; sorting the whole list first leaves the files of each species
  // in path order too.
  std::sort(all.begin(), all.end());
  std::map<std::string, std::vector<fs::path>> out;
  for (const auto& p : all) out[species_of(p.stem().string())].push_back(p);
  return out;
}

// The union of the walk speed table and the herd rosters, so a species named in just one of them
// is checked as well.
std::set<std::string> every_species_named() {
  std::set<std::string> keys;
  for (const auto& [k, v] : WALK_SPEEDS) keys.emplace(k);
  for (int b : herd_biomes())
    for (const auto& e : HERDS(b))
      for (const auto& m : e.roster) keys.emplace(m.species);
  return keys;
}

TEST(ShippedAnimals, every_species_has_a_model_with_the_clips_it_plays) {
  const std::set<std::string> swimmers{
      "Duck",        "Swan",       "Seal",           "Walrus",    "Pinguin_Adelie", "Pinguin_Emperor",
      "Pinguin_Cub", "Polar_Bear", "Polar_Bear_Cub", "Crocodile", "Hippopotamus"};
  const std::set<std::string> flyers{"Duck", "Pigeon", "Swan", "Flamingo"};
  const auto files = species_files(COMMITTED / "animals");
  // Time stands still here because the actors are only asked for clip names and durations.
  engine::Clock clock{[] { return 0.0; }};
  int models_checked = 0;
  for (const auto& key : every_species_named()) {
    const auto it = files.find(key);
    ASSERT_TRUE(it != files.end()) << "no model for " << key;
    EXPECT_TRUE(std::any_of(it->second.begin(), it->second.end(), [&](const fs::path& p) {
      return p.stem() == key + "_01";
    })) << key;
    for (const auto& path : it->second) {
      std::string why;
      const auto model = engine::load_model(path, COMMITTED, &why);
      ASSERT_FALSE(model.is_empty()) << path << ": " << why;
      engine::Actor actor(model, clock);
      const auto roles = resolve_anims(actor.clip_names());
      // An absent role is compared as an empty string, so it fails against the expected name, such
      // as Duck_Walk, instead of throwing from at().
      for (const char* role : {"Idle", "Walk", "Run"})
        EXPECT_EQ(roles.core.count(role) ? roles.core.at(role) : "", key + "_" + role) << path;
      // Equality checks both directions: a swimmer without the clip fails, and so does a Swim clip
      // on a species outside the list.
      EXPECT_EQ(roles.core.contains("Swim"), swimmers.contains(key)) << path;
      EXPECT_EQ(roles.core.contains("Fly"), flyers.contains(key)) << path;
      EXPECT_EQ(roles.flavor.size(), 2u) << path;
      EXPECT_TRUE(std::any_of(roles.flavor.begin(), roles.flavor.end(), [](const std::string& c) {
        return c.find("Eat") != std::string::npos;
      })) << path;
      // A walk cycle at the table's speed: the Run is three times as fast over a longer stride.
      const float walk = actor.get_duration(key + "_Walk"), run = actor.get_duration(key + "_Run");
      EXPECT_GT(walk, 0.1f) << path;
      EXPECT_LT(run, walk) << path;
      ++models_checked;
      actor.cleanup();
    }
  }
  // Counts model files rather than species, so a second look adds to it.
  EXPECT_GE(models_checked, 57);
  // A few species ship a second look, in another folder, for the per-member pick.
  int twos = 0;
  // Each comparison that holds adds one. This runs over all the files found, including species
  // that no table names.
  for (const auto& [key, paths] : files) twos += paths.size() > 1;
  EXPECT_GE(twos, 3);
}

// The call bank lookup: the species key, then shorter stems by dropping "_" parts.
fs::path bank_folder(std::string stem) {
  for (;;) {
    // Polar_Bear_Cub tries its own folder, then Polar_Bear, then Polar; with no "_" left to cut,
    // the result is an empty path.
    const fs::path dir = COMMITTED / "sounds" / "animals" / stem;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    const auto cut = stem.rfind('_');
    if (cut == std::string::npos) return {};
    stem.resize(cut);
  }
}

int peak_of(const fs::path& path) {
  auto file = engine::SoundFile::open(path);
  // -1 lies below the lower bounds the tests use, so a file that does not open fails as too quiet.
  if (!file) return -1;
  std::vector<std::int16_t> samples;
  while (file->read(65536, samples) > 0) {
  }
  int peak = 0;
  // The magnitude is taken as an int, since that of -32768 is one more than a signed 16-bit value
  // can hold.
  for (const auto s : samples) peak = std::max(peak, std::abs(int(s)));
  return peak;
}

TEST(ShippedAnimals, every_species_finds_calls_and_the_herd_beds_have_loops) {
  // One decibel below full scale, about 29,204. A call has to peak above a quarter of this, about
  // 7,301, and no higher than the ceiling.
  const double ceiling = std::pow(10.0, -1.0 / 20.0) * 32767.0;
  for (const auto& key : every_species_named()) {
    const fs::path dir = bank_folder(key);
    ASSERT_FALSE(dir.empty()) << "no calls for " << key;
    if (key == "Roe_Deer") {
      EXPECT_EQ(dir.filename(), "Roe_Deer");
    }
    int calls = 0;
    for (const auto& f : fs::directory_iterator(dir)) {
      ASSERT_EQ(f.path().extension(), ".wav") << f.path();
      const int peak = peak_of(f.path());
      EXPECT_GT(peak, ceiling / 4) << f.path() << " is silent";
      EXPECT_LE(peak, ceiling) << f.path();
      ++calls;
    }
    EXPECT_GE(calls, 2) << dir;
    EXPECT_LE(calls, 3) << dir;
  }
  EXPECT_EQ(bank_folder("Pinguin_Adelie").filename(), "Pinguin");
  EXPECT_EQ(bank_folder("Deer_Cub").filename(), "Deer");
  for (const auto& [species, bed] : LOOP_BEDS) {
    const fs::path loop = COMMITTED / "sounds" / "animals" / "loops" / (std::string(bed) + "_01.ogg");
    const int peak = peak_of(loop);
    EXPECT_GT(peak, 1000) << loop;
    // Loops get half the ceiling, about 14,602, which keeps them 6 dB under the loudest call
    // allowed.
    EXPECT_LE(peak, ceiling / 2.0) << loop;
  }
}

TEST(AnimalGen, a_rerun_over_the_committed_models_changes_no_file) {
  // The process id keeps parallel runs apart; a folder left by an earlier process with the same id
  // is removed first.
  const fs::path dir = fs::temp_directory_path() / ("qorvale_animalgen_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(COMMITTED / "animals", dir / "animals", fs::copy_options::recursive);
  const std::string command = std::string(QORVALE_ANIMALGEN_PROGRAM) + " --assets " + dir.string() + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  std::string out;
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The output has been read to its end by now, so the generator cannot block on a full pipe. Zero
  // means it exited normally with status 0.
  EXPECT_EQ(pclose(p), 0) << out;
  std::vector<fs::path> made, shipped;
  for (const auto& e : fs::recursive_directory_iterator(dir / "animals"))
    if (e.is_regular_file()) made.push_back(fs::relative(e.path(), dir));
  for (const auto& e : fs::recursive_directory_iterator(COMMITTED / "animals"))
    if (e.is_regular_file()) shipped.push_back(fs::relative(e.path(), COMMITTED));
  // The two trees may be walked in different orders, and the lists are compared element by
  // element. Relative paths make an added or a deleted file show up as a difference.
  std::sort(made.begin(), made.end());
  std::sort(shipped.begin(), shipped.end());
  EXPECT_EQ(made, shipped);
  // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the binary contents.
  for (const auto& rel : shipped)
    EXPECT_TRUE(util::read_file(dir / rel) == util::read_file(COMMITTED / rel)) << rel << " changed";
  fs::remove_all(dir);
}

}  // namespace
