/*
 * Exercises recipe lookup, the installing of shipped worlds and the rebuild of a world from its
 * recipe. The functions under test find their folders through the process-wide ROOT, SAVES and
 * FROZEN, which the fixture points at a scratch folder and puts back afterwards. A test lays out
 * stub or real files under that folder, makes the call with a log that gathers lines, then checks
 * the returned values, the log and the files left behind. The rebuild tests open the World again
 * from disk, so they see what was saved and not what was held in memory. The parameterised suite
 * at the end reads the real recipe files of the source tree but still writes into the scratch
 * saves.
 */
#include "game/buildapi/factory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/savelock.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// A program root of the test's own, as an installed or a source build; restored afterwards.
class FactoryTest : public ::testing::Test {
 protected:
  // The folder name carries the test name and the process id, so test processes running side by
  // side don't share a root. In the parameterised suite the test name holds a slash, which adds a
  // folder level; create_directories makes both levels.
  void SetUp() override {
    root =
        fs::temp_directory_path() /
        ("qorvale_factory_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(::getpid()));
    // A process id can come round again, so leftovers of an earlier run under the same name go
    // first.
    fs::remove_all(root);
    fs::create_directories(root);
    ROOT = root;
    // Named apart from "saves", the folder under the root that shipped worlds are read from, so
    // source and target of an install can't be confused. It isn't created here; tests that need it
    // beforehand make it themselves.
    SAVES = root / "user_saves";
    FROZEN = false;
  }
  // The globals outlive the test, so they go back before the folder they point into is deleted.
  void TearDown() override {
    ROOT = saved_root;
    SAVES = saved_saves;
    FROZEN = saved_frozen;
    fs::remove_all(root);
  }
  // Writes over a file that exists, which lets a test call lay_out first and then replace single
  // stubs with real content. The stream is a temporary, so the text is flushed and closed before
  // the next statement reads it.
  void touch(const std::string& relative, const std::string& text = "{}") const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  }
  // What a rebuild's log printed, line by line.
  FactoryLog collect() {
    // The text is copied, since a string_view may not outlive the call. Lines pile up over several
    // calls, so a test that wants to see one call alone clears them first. The callback holds a
    // pointer to the fixture and must not outlast it.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
  std::vector<std::string> lines;
  // Every file a recipe names.
  void lay_out(const Recipe& r) const {
    // Steps without a path, such as the citadel's prepare, have nothing to lay out. The files hold
    // just "{}": enough for recipe_for, which is satisfied when they exist, but a step that is to
    // run needs real content.
    for (const RecipeStep& s : r.steps)
      if (!s.path.empty()) touch(s.path);
  }
  fs::path root;
  // These initialisers run when the fixture is constructed, before SetUp overwrites the globals,
  // so they hold the values from outside the test.
  fs::path saved_root = ROOT, saved_saves = SAVES;
  bool saved_frozen = FROZEN;
};

// Brings the chunk in before reading from it. The shift rounds down for negative coordinates where
// a division would round towards zero: x = -79 lies in chunk -5, while -79 / 16 gives -4.
int block_at(World& world, int x, int y, int z) {
  world.obtain_blocks(x >> 4, y >> 4);
  return world.block_at(x, y, z);
}

// Pins the recipe table. A summary need not account for each step: the monastery's 10 are 1 claim,
// 7 builds, a furnish and a register, and the last two go unmentioned. The citadel's prepare does
// count, so prepare plus build reads as 2 jobs.
TEST_F(FactoryTest, the_five_recipes_and_their_summaries) {
  struct Case {
    const char* world;
    long long seed;
    std::size_t steps;
    const char* summary;
  };
  const Case cases[] = {
      {"monastery", 1234, 10, "terrain claim + 7 committed build jobs"},
      {"citadel_demo", 1234, 2, "2 committed build jobs"},
      {"grand_sanctuary", 1234, 6, "6 committed build jobs"},
      {"grand_sanctuary_2", 424623925, 9, "9 committed build jobs"},
      {"melbourne", 1234, 143, "143 pinned terrain claims - NO committed build jobs (terrain only)"},
  };
  // Together with the lookups by name below, equal sizes mean that no recipe lacks a row; a new
  // recipe fails here until it gets one.
  ASSERT_EQ(RECIPES().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world);
    const Recipe& r = RECIPES().at(c.world);
    EXPECT_EQ(r.seed, c.seed);
    EXPECT_EQ(r.steps.size(), c.steps);
    EXPECT_EQ(describe(r), c.summary);
  }
  // Samples the order of the 143 claims near the start, near the end and at the last index, 142.
  const auto& melbourne = RECIPES().at("melbourne").steps;
  EXPECT_EQ(melbourne[1].path, "docs/examples/metro_shell/shell_t-6_-8.npz");
  EXPECT_EQ(melbourne[138].path, "docs/examples/metro_shell/shell_t5_3.npz");
  EXPECT_EQ(melbourne[142].path, "docs/examples/metro_shell/shell_collar_n.npz");
  // The order matters: a register step is rejected when no door stands at a marker's cell, so the
  // builds that put up the doors have to come first.
  const auto& monastery = RECIPES().at("monastery").steps;
  EXPECT_EQ(monastery[8].kind, "furnish") << "after every build";
  EXPECT_EQ(monastery[9].kind, "register");
  const auto& citadel = RECIPES().at("citadel_demo").steps;
  EXPECT_EQ(citadel[0].kind, "prepare");
  // Compared as text, so key order and spacing count too. Level 139 is one above the pad that the
  // prepare step lays at 138.
  EXPECT_EQ(citadel[1].overrides, R"({"anchor": {"x": -79, "y": -47, "z": 139, "rotation": 0}})");
}

// With no build step the text speaks of pinned claims, and zero claims read the same as one; a
// number and a plural appear from two on. Once there is a build the word "pinned" goes and the
// builds are counted, while furnish and register steps leave the text unchanged.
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
      {{1, {claim, build, {"furnish", "f.json", {}, {}}, {"register", "r.json", {}, {}}}},
       "terrain claim + 1 committed build jobs"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.recipe), c.summary);
}

// The answer is empty for an unknown name and also when a single named file is absent. Existence
// is what counts here, as the "{}" stubs are no valid claims.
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

// The last name leads back to a folder that does exist and has its meta.json, so its refusal comes
// from the form of the name and not from a missing file.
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

// What decides is whether the saves folder has an entry of that name, of whatever type. A world
// that is there is left as played, and one the player deleted comes back on the next call.
TEST_F(FactoryTest, shipped_worlds_install_once_and_never_over_an_entry) {
  touch("saves/monastery/meta.json");
  touch("saves/monastery/chunks/c_0_0.bin", "chunk");
  touch("saves/citadel_demo/meta.json");
  touch("saves/melbourne/meta.json");
  // Without write permission on the shipped file, a copy that kept the mode would give the player
  // a world whose meta.json can't be saved; the owner_write check below catches that.
  fs::permissions(root / "saves/monastery/meta.json", fs::perms::owner_read | fs::perms::group_read);
  // A plain file stands where the melbourne folder would go. It has to block the install just as a
  // folder would, and keep its text.
  fs::create_directories(SAVES);
  std::ofstream(SAVES / "melbourne") << "the player's own file of that name";

  EXPECT_TRUE(install_bundled_worlds(collect()).empty()) << "a source tree ships nothing";
  FROZEN = true;
  // The names come back in alphabetical order, not in the order the folders were made above, and
  // melbourne is absent because its name is taken.
  EXPECT_EQ(install_bundled_worlds(collect()), (std::vector<std::string>{"citadel_demo", "monastery"}));
  EXPECT_EQ(lines.back(), "[factory] installed bundled world(s): citadel_demo, monastery");
  EXPECT_TRUE(fs::is_regular_file(SAVES / "monastery/chunks/c_0_0.bin"));
  EXPECT_NE(fs::status(SAVES / "monastery/meta.json").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(util::read_text(SAVES / "melbourne"), "the player's own file of that name");

  // Emptied so that the next check proves a call with nothing to install logs nothing.
  lines.clear();
  EXPECT_TRUE(install_bundled_worlds(collect()).empty());
  EXPECT_TRUE(lines.empty());
  // One world is changed and the other deleted, so the next call must tell the two apart.
  std::ofstream(SAVES / "monastery/meta.json") << "played";
  fs::remove_all(SAVES / "citadel_demo");
  EXPECT_EQ(install_bundled_worlds(collect()), std::vector<std::string>{"citadel_demo"});
  EXPECT_EQ(util::read_text(SAVES / "monastery/meta.json"), "played");
}

// The broken world sorts before the good one, so b_fine can be installed only if the loop carries
// on after the failure.
TEST_F(FactoryTest, a_failed_copy_leaves_nothing_and_the_next_world_still_installs) {
  FROZEN = true;
  touch("saves/a_broken/meta.json");
  ASSERT_EQ(::mkfifo((root / "saves/a_broken/pipe").c_str(), 0644), 0);  // no copy can take this
  touch("saves/b_fine/meta.json");
  EXPECT_EQ(install_bundled_worlds(collect()), std::vector<std::string>{"b_fine"});
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 is a prefix test; the rest of the line is the error's own text and isn't
  // pinned.
  EXPECT_EQ(lines[0].rfind("[factory] could not install world a_broken: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[factory] installed bundled world(s): b_fine");
  // Lists the whole saves folder, so a half-copied a_broken or a leftover temporary under another
  // name would show up as well.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(SAVES)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"b_fine"});
}

TEST_F(FactoryTest, a_rebuild_without_a_recipe_or_under_a_held_lock_writes_nothing) {
  // The inner try checks the message and throws on, so that EXPECT_THROW can check the type.
  // Without the second throw the outer macro would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          rebuild("nowhere", collect());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no factory recipe for 'nowhere'");
          throw;
        }
      },
      std::runtime_error);
  // The file has to exist, or the call would end at the missing recipe and never reach the lock.
  touch("docs/examples/citadel.json", R"({"anchor": [0, 0, 140], "ops": [{"op": "fill", "pos": [0, 0, 0],
      "size": [1, 1, 1], "block": "stone"}]})");
  // An offline build of another live process (the one that started us) holds the save.
  const fs::path dir = SAVES / "citadel_demo";
  fs::create_directories(dir);
  const std::string lock = util::dumps(
      nlohmann::ordered_json{
          {"pid", ::getppid()}, {"source", "buildapi"}, {"started", "?"}, {"world", "citadel_demo"}},
      1);
  std::ofstream(dir / "LOCK.json") << lock;
  EXPECT_THROW(rebuild("citadel_demo", collect()), SaveLocked);
  // The lock file is still the only entry, its text is unchanged and no step was logged: the
  // refusal comes before the first step and doesn't touch the other process's lock.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"LOCK.json"});
  EXPECT_EQ(util::read_text(dir / "LOCK.json"), lock);
  EXPECT_TRUE(lines.empty());
}

// The file asks for (0, 0, 200) with rotation 1, the recipe for (-79, -47, 139) with rotation 0.
// The fill is two blocks long in x, so a wrong rotation shows as well as a wrong place: gold
// belongs at x -79 and -78, and y -46 must stay empty.
TEST_F(FactoryTest, the_citadel_is_built_at_the_recipes_anchor_whatever_its_file_says) {
  touch("docs/examples/citadel.json",
        R"({"name": "marker", "anchor": {"x": 0, "y": 0, "z": 200, "rotation": 1},
      "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [2, 1, 1], "block": "gold_leaf"}]})");
  const auto summaries = rebuild("citadel_demo", collect());
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]["status"], "ok");
  EXPECT_EQ(summaries[1]["status"], "ok");
  EXPECT_TRUE(summaries[1].contains("job"));
  // The log gives a prepare step by its arguments, a build by the name inside its plan, and ends
  // with a line for the whole rebuild.
  EXPECT_EQ(
      lines.front(),
      R"([factory] citadel_demo: prepare {"wx0": -86, "wy0": -56, "w": 55, "h": 57, "z": 138, "water": "fill"})");
  EXPECT_EQ(lines[1], "[factory] citadel_demo: build marker");
  EXPECT_EQ(lines.back(), "[factory] citadel_demo: rebuilt (2 steps)");
  EXPECT_FALSE(fs::exists(SAVES / "citadel_demo" / "LOCK.json"));
  World world("citadel_demo");
  EXPECT_EQ(world.seed(), 1234);
  const int gold = block_id("gold_leaf");
  EXPECT_EQ(block_at(world, -79, -47, 139), gold);
  EXPECT_EQ(block_at(world, -78, -47, 139), gold);  // rotation 0, as the recipe says
  EXPECT_EQ(block_at(world, -79, -46, 139), 0);
  // Called to bring the chunk in for highest_solid; the result isn't needed. The pad runs over x
  // -86..-32 and y -56..0, so this column is on it and well away from the marker.
  block_at(world, -40, -20, 138);
  EXPECT_EQ(world.highest_solid(-40, -20), 138) << "the prepared pad";
  EXPECT_TRUE(world.is_solid(-79, -47, 138));
  EXPECT_NE(block_at(world, 0, 0, 200), gold);
}

// Steps are saved one by one: a rejection ends the rebuild but doesn't take back the earlier ones.
// The stubs come first so that the recipe is found, then the first three plans replace theirs; the
// other six files are never read as plans.
TEST_F(FactoryTest, a_rejected_third_step_keeps_the_first_two_releases_the_lock_and_raises) {
  lay_out(RECIPES().at("grand_sanctuary_2"));
  const std::string dir = "docs/examples/grand_sanctuary_2/";
  touch(dir + "gs2_10_site.json", R"({"anchor": [0, 0, 150], "ops": [{"op": "fill", "pos": [0, 0, 0],
      "size": [1, 1, 1], "block": "gold_leaf"}]})");
  touch(dir + "gs2_20_paths.json", R"({"anchor": [1, 0, 150], "ops": [{"op": "fill", "pos": [0, 0, 0],
      "size": [1, 1, 1], "block": "marble"}]})");
  // Starts at level 383 with a height of 3, so it reaches up to 385, above the top level 383, and
  // has to be rejected.
  touch(dir + "gs2_30_pens_west.json", R"({"anchor": [0, 0, 383], "ops": [{"op": "fill", "pos": [0, 0, 0],
      "size": [1, 1, 3], "block": "stone"}]})");
  try {
    rebuild("grand_sanctuary_2", collect());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // Pins the text up to the opening of the JSON list of reasons; the wording of the reason
    // itself is left free.
    EXPECT_EQ(
        what.rfind("factory step build docs/examples/grand_sanctuary_2/gs2_30_pens_west.json rejected: [\"",
                   0),
        0u)
        << what;
  }
  EXPECT_FALSE(fs::exists(SAVES / "grand_sanctuary_2" / "LOCK.json"));
  // Taking the lock anew shows that it is really free for the next build, beyond its file being
  // gone.
  EXPECT_NO_THROW(acquire(SAVES / "grand_sanctuary_2", "buildapi").release());
  World world("grand_sanctuary_2");
  EXPECT_EQ(world.seed(), 424623925);
  EXPECT_EQ(block_at(world, 0, 0, 150), block_id("gold_leaf"));
  EXPECT_EQ(block_at(world, 1, 0, 150), block_id("marble"));
}

// The monastery's last two steps: a furnish plan into the interiors registry, then the lifts and
// door markers of a register file, over what its builds put up.
TEST_F(FactoryTest, a_rebuild_furnishes_and_registers_what_its_builds_put_up) {
  lay_out(RECIPES().at("monastery"));
  // The claim has to be a readable archive, not the stub that lay_out has just written. Because
  // that stub is there, copy_file would fail without overwrite_existing.
  fs::copy_file(fs::path(QORVALE_SOURCE_ROOT) / "docs/examples/monastery_terrain_claim.npz",
                root / "docs/examples/monastery_terrain_claim.npz", fs::copy_options::overwrite_existing);
  // Despite its name this plan sets one stone, at level 300, far above the room. The six builds
  // that don't matter here share it, so they pass without touching the interiors.
  const std::string empty =
      R"({"anchor": [0, 0, 300], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"}]})";
  for (const char* j : {"1_site", "2_halls", "3_sanctum", "4_gate", "5_light", "7_polish"})
    touch(std::string("docs/examples/cliff_monastery_") + j + ".json", empty);
  // A 9 x 13 x 5 room on a stone floor behind a door at its west side, with a lamp, and a lift
  // button beside the door.
  touch(
      "docs/examples/cliff_monastery_6_interiors.json",
      R"({"anchor": [100, 200, 180], "ops": [{"op": "fill", "pos": [0, 0, -1], "size": [11, 15, 1], "block": "stone"},
        {"op": "fill", "pos": [0, 6, 0], "size": [1, 1, 2], "block": "door_wood_w"},
        {"op": "blocks", "blocks": [[0, 4, 0, "lift_button"], [5, 7, 0, "lantern"]]}]})");
  // These are world coordinates and have to agree with the interiors plan: its anchor (100, 200,
  // 180) plus the door's offset (0, 6, 0) gives the door cell (100, 206, 180). The room starts one
  // block inside the walls and covers x 101..109 and y 201..213.
  touch("docs/examples/cliff_monastery_rooms.json",
        R"([{"building": "b", "bbox": [[100, 200, 179], [110, 214, 186]], "rooms": [{"room": "library",
        "label": "books", "anchor": [101, 201, 180], "box": [9, 13, 5], "doors": [[100, 206, 180]]}]}])");
  // The button is the plan's anchor plus (0, 4, 0), the marker's cell is the door itself, and the
  // lift leads to a spot inside the room.
  touch("docs/examples/cliff_monastery_registry.json",
        R"({"lifts": [{"button": [100, 204, 180], "dest": [105, 205, 180], "label": "up", "heading": 90}],
            "door_markers": [{"cell": [100, 206, 180], "label": "books"}]})");
  const auto summaries = rebuild("monastery", collect());
  ASSERT_EQ(summaries.size(), 10u);
  EXPECT_EQ(lines[8], "[factory] monastery: furnish docs/examples/cliff_monastery_rooms.json");
  EXPECT_EQ(lines[9], "[factory] monastery: register docs/examples/cliff_monastery_registry.json");
  World world("monastery");
  // A key that isn't in the metadata gives an empty result, so the test must stop here before it
  // is dereferenced.
  const auto lifts = world.meta_value("lifts");
  ASSERT_TRUE(lifts && lifts->size() == 1);
  EXPECT_EQ((*lifts)[0]["dest"], nlohmann::ordered_json::parse("[105, 205, 180]"));
  EXPECT_EQ((*lifts)[0]["heading"], 90.0);
  const auto doors = world.meta_value("door_markers");
  ASSERT_TRUE(doors && doors->size() == 1);
  EXPECT_EQ((*doors)[0]["label"], "books");
  // Rooms are kept outside the world's metadata: an index of the buildings, and a file for each
  // one named after its key.
  const auto index = util::loads(util::read_text(SAVES / "monastery/interiors/index.json"));
  EXPECT_TRUE(index["buildings"].contains("b"));
  EXPECT_EQ(util::loads(util::read_text(SAVES / "monastery/interiors/b.json"))["rooms"][0]["label"], "books");
}

// Same recipe, but the interiors plan is now the lone stone too, so no door is put up. The nine
// steps before the register go through, and the last has to name the cell where it found none.
TEST_F(FactoryTest, a_register_step_that_names_no_door_is_rejected) {
  lay_out(RECIPES().at("monastery"));
  fs::copy_file(fs::path(QORVALE_SOURCE_ROOT) / "docs/examples/monastery_terrain_claim.npz",
                root / "docs/examples/monastery_terrain_claim.npz", fs::copy_options::overwrite_existing);
  for (const char* j : {"1_site", "2_halls", "3_sanctum", "4_gate", "5_light", "6_interiors", "7_polish"})
    touch(
        std::string("docs/examples/cliff_monastery_") + j + ".json",
        R"({"anchor": [0, 0, 300], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"}]})");
  touch("docs/examples/cliff_monastery_rooms.json", "[]");
  touch("docs/examples/cliff_monastery_registry.json", R"({"door_markers": [{"cell": [5, 5, 200]}]})");
  try {
    rebuild("monastery", collect());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The raw string needs its own delimiter x, because the message holds a bracket followed by a
    // quote, which would end a plain one.
    EXPECT_EQ(
        std::string(e.what()),
        R"x(factory step register docs/examples/cliff_monastery_registry.json rejected: ["no door at (5, 5, 200)"])x");
  }
  EXPECT_FALSE(fs::exists(SAVES / "monastery" / "LOCK.json"));
}

// The committed recipes themselves, rebuilt from the source tree into a scratch saves folder.
class RecipeRebuild : public FactoryTest, public ::testing::WithParamInterface<const char*> {};

// ROOT moves to the source tree while SAVES stays in the scratch folder, so the rebuilt worlds
// don't land among the sources. TearDown deletes the fixture's root, not ROOT; mixing up the two
// would delete the source tree.
TEST_P(RecipeRebuild, rebuilds_ok_from_the_committed_files) {
  ROOT = fs::path(QORVALE_TEST_DATA).parent_path().parent_path();
  const std::string name = GetParam();
  ASSERT_TRUE(recipe_for(name)) << "the committed files of " << name;
  const auto summaries = rebuild(name, collect());
  ASSERT_EQ(summaries.size(), RECIPES().at(name).steps.size());
  // Some steps may report no status, which counts as fine. The contains check has to come first,
  // since reading a missing key of a constant JSON object is undefined.
  for (const auto& s : summaries) EXPECT_TRUE(!s.contains("status") || s["status"] == "ok") << s.dump();
  World world(name);
  if (name == "melbourne") {
    EXPECT_EQ(world.meta_value("terrain_claims")->size(), 143u);
    // The streets of the traffic district lie flat at one level.
    std::vector<std::int64_t> wx, wy;
    // Samples every eighth block: 41 values of x by 25 of y, 1025 columns.
    for (int x = -96; x <= 224; x += 8)
      for (int y = -96; y <= 96; y += 8) {
        wx.push_back(x);
        wy.push_back(y);
      }
    // The heights come from the generator in one batch, without bringing in chunks. ASSERT ends at
    // the first uneven column instead of reporting up to 1025 of them.
    const auto info = world.gen().column_info(wx, wy);
    for (std::size_t i = 0; i < wx.size(); ++i) ASSERT_EQ(info.height[i], 135) << wx[i] << "," << wy[i];
  } else {
    EXPECT_TRUE(world.home_spawn()) << "a rebuilt world opens at its home beacon";
  }
  if (name == "monastery") {
    // The lift up the tower, the working doors and the furnished rooms of the east range.
    EXPECT_EQ(world.meta_value("lifts")->size(), 3u);
    EXPECT_EQ(world.meta_value("door_markers")->size(), 5u);
    const auto shard = util::loads(util::read_text(SAVES / "monastery/interiors/16,4,172.json"));
    EXPECT_EQ(shard["rooms"].size(), 4u);
  }
  // The prefix takes in both grand_sanctuary and grand_sanctuary_2.
  if (name.starts_with("grand_sanctuary")) {
    EXPECT_GE(world.meta_value("banners")->size(), 3u) << "a banner in every pen";
  }
}

// Written out by hand, so a new recipe must be added here as well as to the table of the first
// test.
INSTANTIATE_TEST_SUITE_P(Showcase, RecipeRebuild,
                         ::testing::Values("monastery", "citadel_demo", "grand_sanctuary",
                                           "grand_sanctuary_2", "melbourne"));

}  // namespace
}  // namespace qorvale
