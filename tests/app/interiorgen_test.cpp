// The committed furnished-room data is what the generator writes: a rerun over a copy changes
// no file, and every plan's props exist with a manifest entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/buildapi/roomplan.h"
#include "util/fs.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = fs::path(QORVALE_SOURCE_ROOT);

// Paths come back relative to `dir`, so two trees in different places compare equal when they hold
// the same files. The sort is needed because directory iteration has no specified order.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InteriorGen, a_rerun_over_the_committed_rooms_changes_no_file) {
  // The process id keeps parallel runs out of each other's folder; the removal below clears what
  // an earlier process with the same id left.
  const fs::path dir = fs::temp_directory_path() / ("qorvale_interiorgen_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "assets");
  fs::copy(SOURCE / "assets" / "interiors", dir / "assets" / "interiors", fs::copy_options::recursive);
  const std::string command = std::string(QORVALE_INTERIORGEN_PROGRAM) + " --no-sheet --assets " +
                              (dir / "assets").string() + " --fixture " +
                              (dir / "furnish_rooms.json").string() + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  std::string out;
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The loop above reads to end of file first, so the generator can't block on a full pipe.
  // `pclose` gives a wait status, zero only for a normal exit with code 0.
  EXPECT_EQ(pclose(p), 0) << out;
  const auto shipped = files_under(SOURCE / "assets" / "interiors");
  // Comparing the lists catches added and missing files; the loop below then needs to compare only
  // contents.
  EXPECT_EQ(files_under(dir / "assets" / "interiors"), shipped);
  for (const auto& rel : shipped)
    EXPECT_TRUE(util::read_file(dir / "assets" / "interiors" / rel) ==
                util::read_file(SOURCE / "assets" / "interiors" / rel))
        << rel << " changed";
  // The fixture was not copied in beforehand, so this file has to come from the run itself.
  EXPECT_TRUE(util::read_file(dir / "furnish_rooms.json") ==
              util::read_file(SOURCE / "docs" / "examples" / "furnish_rooms.json"));
  fs::remove_all(dir);
}

TEST(InteriorGen, every_shipped_plan_names_baked_props_of_the_manifest) {
  const auto manifest = qorvale::load_manifest(SOURCE / "assets" / "interiors" / "manifest.json");
  for (const char* room : {"hall", "bedroom", "kitchen", "library", "shop", "cafe"}) {
    const auto plan = qorvale::load_plan(room, SOURCE / "assets" / "interiors" / "plans");
    // Fatal, because the plan is dereferenced right after.
    ASSERT_TRUE(plan) << room;
    EXPECT_EQ(plan->room, room);
    EXPECT_EQ(plan->voxel_box, (std::array<int, 3>{9, 13, 5}));
    EXPECT_GE(plan->props.size(), 10u) << room;
    for (const auto& prop : plan->props) {
      EXPECT_TRUE(fs::is_regular_file(SOURCE / "assets" / "interiors" / "props" / (prop.asset + ".glb")))
          << prop.asset;
      // Fatal too: `at` below needs the key to be present.
      ASSERT_TRUE(manifest.contains(prop.asset)) << prop.asset;
      for (const auto& image : manifest.at(prop.asset).images)
        EXPECT_TRUE(fs::is_regular_file(SOURCE / "assets" / "interiors" / "textures" / (image + ".png")))
            << image;
      EXPECT_TRUE(prop.aabb) << prop.asset;
    }
  }
  // One manifest entry per category is enough, whether or not a plan uses it.
  for (const char* category : {"carpet", "curtain", "picture"})
    EXPECT_TRUE(std::any_of(manifest.begin(), manifest.end(), [&](const auto& a) {
      return a.second.category == category;
    })) << category;
}

}  // namespace
