#include "game/buildapi/factory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "game/world/config.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// A program root of the test's own, as an installed or a source build; restored afterwards.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root =
        fs::temp_directory_path() /
        ("qorvale_factory_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ROOT = root;
    FROZEN = false;
  }
  void TearDown() override {
    ROOT = saved_root;
    FROZEN = saved_frozen;
    fs::remove_all(root);
  }
  void touch(const std::string& relative) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "{}";
  }
  // Every file a recipe names.
  void lay_out(const Recipe& r) const {
    for (const RecipeStep& s : r.steps)
      if (!s.path.empty()) touch(s.path);
  }
  fs::path root;
  fs::path saved_root = ROOT;
  bool saved_frozen = FROZEN;
};

TEST_F(FactoryTest, the_five_recipes_and_their_summaries) {
  struct Case {
    const char* world;
    long long seed;
    std::size_t steps;
    const char* summary;
  };
  const Case cases[] = {
      {"monastery", 1234, 8, "terrain claim + 7 committed build jobs"},
      {"citadel_demo", 1234, 2, "2 committed build jobs"},
      {"grand_sanctuary", 1234, 6, "6 committed build jobs"},
      {"grand_sanctuary_2", 424623925, 9, "9 committed build jobs"},
      {"melbourne", 1234, 143, "143 pinned terrain claims - NO committed build jobs (terrain only)"},
  };
  ASSERT_EQ(RECIPES().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world);
    const Recipe& r = RECIPES().at(c.world);
    EXPECT_EQ(r.seed, c.seed);
    EXPECT_EQ(r.steps.size(), c.steps);
    EXPECT_EQ(describe(r), c.summary);
  }
  const auto& melbourne = RECIPES().at("melbourne").steps;
  EXPECT_EQ(melbourne[1].path, "docs/examples/metro_shell/shell_t-6_-8.npz");
  EXPECT_EQ(melbourne[138].path, "docs/examples/metro_shell/shell_t5_3.npz");
  EXPECT_EQ(melbourne[142].path, "docs/examples/metro_shell/shell_collar_n.npz");
  const auto& citadel = RECIPES().at("citadel_demo").steps;
  EXPECT_EQ(citadel[0].kind, "prepare");
  EXPECT_EQ(citadel[1].overrides, R"({"anchor": {"x": -79, "y": -47, "z": 139, "rotation": 0}})");
}

TEST_F(FactoryTest, summaries_of_claim_only_and_mixed_recipes) {
  const RecipeStep claim{"claim", "c.npz", {}, {}};
  const RecipeStep build{"build", "b.json", {}, {}};
  struct Case {
    Recipe recipe;
    const char* summary;
  };
  const Case cases[] = {
      {{1, {}}, "pinned terrain claim - NO committed build jobs (terrain only)"},
      {{1, {claim}}, "pinned terrain claim - NO committed build jobs (terrain only)"},
      {{1, {claim, claim}}, "2 pinned terrain claims - NO committed build jobs (terrain only)"},
      {{1, {claim, claim, build}}, "2 terrain claims + 1 committed build jobs"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.recipe), c.summary);
}

TEST_F(FactoryTest, a_recipe_needs_every_file_it_names) {
  EXPECT_FALSE(recipe_for("citadel_demo")) << "no docs/examples at all";
  EXPECT_FALSE(recipe_for("no_such_world"));
  touch("docs/examples/citadel.json");
  ASSERT_TRUE(recipe_for("citadel_demo")) << "its prepare step names no file";
  EXPECT_EQ(recipe_for("citadel_demo")->seed, 1234);

  lay_out(RECIPES().at("melbourne"));
  EXPECT_TRUE(recipe_for("melbourne"));
  fs::remove(root / "docs/examples/metro_shell/shell_t0_2.npz");
  EXPECT_FALSE(recipe_for("melbourne")) << "one of 143 claims missing";
}

TEST_F(FactoryTest, a_shipped_copy_only_in_an_installed_build_and_only_with_its_meta) {
  touch("saves/monastery/meta.json");
  fs::create_directories(root / "saves" / "bare");
  EXPECT_FALSE(bundled_world("monastery")) << "a source tree ships no worlds";
  FROZEN = true;
  ASSERT_TRUE(bundled_world("monastery"));
  EXPECT_EQ(*bundled_world("monastery"), root / "saves" / "monastery");
  EXPECT_FALSE(bundled_world("bare"));
  EXPECT_FALSE(bundled_world("absent"));
  EXPECT_FALSE(bundled_world("../saves/monastery"));
}

}  // namespace
}  // namespace qorvale
