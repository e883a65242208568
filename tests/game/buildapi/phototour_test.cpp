/*
 * Exercises the photo tour from its naming and clustering helpers up to whole tours that start a
 * fake game program as a child process. TourTest gives a test a temporary program root with one
 * saved world, points the process-wide ROOT, SAVES and SCREENCAPS at it and restores them
 * afterwards. A test chooses the fake's behaviour through an environment variable, calls run(),
 * then compares the returned JSON, the pictures, the child's log and the exact bytes of meta.json;
 * the start records read by boots() show what the child was given. TourDeathTest forks the tour
 * into a process of its own, so that the tour itself can be stopped or killed while its child
 * runs.
 */
#include "game/buildapi/phototour.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/world/config.h"
#include "game/world/savelock.h"
#include "util/json.h"
#include "util/utf8.h"

namespace qorvale::phototour {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A file that cannot be opened gives an empty string instead of an error. ended() relies on that
// to see a vanished process, and boots() to report that nothing has started yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gone, or a zombie waiting for whoever adopted it: either way it runs no more.
bool ended(long pid) {
  const std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
  if (stat.empty()) return true;
  // The stat line reads "pid (command) state ...", and the command may itself hold spaces or a
  // closing parenthesis. Searching from the end finds the real one: in "12 (a) b) Z 1" the state
  // letter Z stands two characters after the last parenthesis.
  const auto close = stat.rfind(')');
  // A line cut off before its state letter counts as still running, so a short read cannot pass
  // for an ended process.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Polls every 20 ms on the steady clock, which a change of the system time does not move. The last
// look after the deadline catches a process that ended during the final sleep.
bool ends_within(long pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ended(pid);
}

// Puts the subject at (x, y) and the camera 10 blocks south of it, so the cluster cases can be
// written by their subjects. A vantage that has a look_at is anchored there and not at its camera.
Vantage at(double x, double y, double hour = 10.5) {
  Vantage v;
  v.pos = {x, y - 10, 150};
  v.look_at = std::array<double, 3>{x, y, 140};
  v.hour = hour;
  return v;
}

// A program root of its own with one saved world "w" whose meta.json is written in a form
// no JSON writer of ours produces, so a rewrite would show.
class TourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id together keep tests that run in parallel processes out of each
    // other's folder.
    root = fs::temp_directory_path() /
           ("qorvale_tour_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "_" + std::to_string(::getpid()));
    // A process id can come round again, so a folder left by an earlier run that ended before its
    // teardown is cleared first.
    fs::remove_all(root);
    fs::create_directories(root / "saves" / "w");
    // The globals have to point into the temporary root before run() is called, or the tour would
    // work on whatever saves the process was set up with.
    ROOT = root;
    SAVES = root / "saves";
    SCREENCAPS = root / "screencaps";
    FROZEN = false;
    write_meta(meta_text);
    ::setenv("FAKE_GAME_SAVES", SAVES.c_str(), 1);
    ::unsetenv("FAKE_GAME_MODE");
    setup.program = QORVALE_FAKE_GAME;
  }
  // Globals and environment outlive the fixture, so a mode or root left in place would reach the
  // next test in the same process. The folder goes last, once nothing points into it.
  void TearDown() override {
    ROOT = saved.root;
    SAVES = saved.saves;
    SCREENCAPS = saved.screencaps;
    FROZEN = saved.frozen;
    ::unsetenv("FAKE_GAME_MODE");
    fs::remove_all(root);
  }
  void write_meta(const std::string& text) const {
    // The stream is a temporary, closed at the end of this statement, so a read or a tour on the
    // next line finds the whole text on disk.
    std::ofstream(root / "saves" / "w" / "meta.json") << text;
  }
  std::string meta() const { return slurp(root / "saves" / "w" / "meta.json"); }
  // Writes to the same v.json on each call, so a path kept from an earlier call sees the newest
  // text.
  fs::path vantages(const std::string& text) const {
    const fs::path p = root / "v.json";
    std::ofstream(p) << text;
    return p;
  }
  // Gives one object for each start of the fake game, in the order of the starts. The record file
  // grows from tour to tour within a test, so a test that counts starts over several tours removes
  // it in between.
  std::vector<Json> boots() const {
    std::vector<Json> out;
    std::istringstream lines(slurp(root / "fake_boots.jsonl"));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  // The fake game receives the mode through its inherited environment, so it has to be set before
  // run() is called or a tour is forked.
  static void mode(const char* m) { ::setenv("FAKE_GAME_MODE", m, 1); }

  const std::string meta_text =
      "{\"seed\":  42, \"day\": 3,\n\"player\": {\"pos\": [1, 2, 3], \"mode\": \"walk\"}}\n";
  fs::path root;
  TourSetup setup;
  // These initialisers run when the fixture is constructed, which is before SetUp() overwrites the
  // globals, so they hold the values TearDown() must put back.
  struct {
    fs::path root = ROOT, saves = SAVES, screencaps = SCREENCAPS;
    bool frozen = FROZEN;
  } saved;
};

TEST(TourClusters, hours_and_distances_decide_the_boots) {
  struct Case {
    const char* what;
    std::vector<Vantage> vantages;
    std::vector<std::vector<std::size_t>> clusters;
  };
  Vantage by_hpr;
  by_hpr.pos = {300, 0, 150};
  by_hpr.hpr = std::array<double, 3>{0, -10, 0};
  // The radius is 120 and inclusive: (72, 96) is exactly sqrt(5184 + 9216) = 120 away and still
  // joins. In the row of three, x = 200 is only 100 from its nearest neighbour but gets its own
  // boot, so being near some member of a cluster is not enough. Hours are compared after rounding
  // to two decimals, so 7.001 and 7.004 both count as 7.00.
  const Case cases[] = {
      {"two hours at one subject", {at(0, 0, 18.0), at(5, 5, 10.5)}, {{1}, {0}}},
      {"100 apart at one hour", {at(0, 0), at(100, 0)}, {{0, 1}}},
      {"three in a row 100 apart", {at(0, 0), at(100, 0), at(200, 0)}, {{0, 1}, {2}}},
      {"exactly the radius apart", {at(0, 0), at(72, 96)}, {{0, 1}}},
      {"hours equal to two decimals", {at(0, 0, 7.001), at(0, 0, 7.004)}, {{0, 1}}},
      // Anchored at its camera 300 blocks out, not at the look_at of its neighbour.
      {"pos and hpr only", {at(0, 0), by_hpr, at(290, 0)}, {{0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(_clusters(c.vantages), c.clusters);
  }
}

TEST(TourNames, pictures_and_hours_are_written_as_the_tour_promises) {
  EXPECT_EQ(picture_name("demo", "court", 10.5), "demo_court_h10.5.png");
  EXPECT_EQ(picture_name("w", "00", 7.25), "w_00_h07.2.png");  // half to even
  EXPECT_EQ(picture_name("w", "01", 6.0), "w_01_h06.0.png");
  EXPECT_EQ(picture_name("w", "x", 18.0), "w_x_h18.0.png");
  EXPECT_EQ(picture_name("w", "x", 7.35), "w_x_h07.3.png");  // 7.35 is stored just below the tie
  // The hour on the game's command line keeps its full value, 7.25, where the picture name rounds
  // it to 07.2. A whole hour still carries its ".0".
  EXPECT_EQ(hour_arg(7.25), "7.25");
  EXPECT_EQ(hour_arg(12.0), "12.0");
  EXPECT_EQ(hour_arg(10.5), "10.5");
  for (const char* text : {"1280x720", "1280X720", "1280,720"})
    EXPECT_EQ(parse_size(text), (std::array<long long, 2>{1280, 720}));
  EXPECT_EQ(parse_size(Json::array({320, 180})), (std::array<long long, 2>{320, 180}));
  // Both parts must be integers, in text as in a list: a fraction is refused and not truncated,
  // and so are a missing side, a third number and a bare number.
  for (const Json& bad : {Json("1280"), Json("12x"), Json("x720"), Json("1.5x2"), Json::array({1, 2, 3}),
                          Json::array({1.5, 2}), Json(7)})
    EXPECT_THROW(parse_size(bad), std::invalid_argument) << bad.dump();
}

// A picture name is any text that cannot make the picture's file name a path.
TEST(TourNames, a_picture_name_holds_any_text_but_a_path) {
  // Empty and blank names pass because the stem is never a whole file name: picture_name() puts
  // the world or tag before it and the hour after it. Three dots are an ordinary name, unlike one
  // or two.
  for (const std::string name : {"court", "chapter room", " ", "", "caf\u00e9", "a.b", "...", "-x", "\u2028"})
    EXPECT_TRUE(picture_stem_ok(name)) << name;
  // The refused names are the two dot entries, text with either slash or a colon, control
  // characters (DEL and the two-byte U+0085 among them) and bytes that are not valid UTF-8. The
  // null name is built by count because a literal would end at its null and turn into the empty
  // name, which is allowed.
  const std::string bad[] = {".",
                             "..",
                             "a/b",
                             "../up",
                             "a\\b",
                             "c:x",
                             "tab\tname",
                             "\n",
                             "del\x7f",
                             "nel\u0085",
                             std::string(1, '\0'),
                             "\xff",
                             "half\xc3"};
  // Some of these names are not valid UTF-8, so they are made valid before being written as JSON
  // in the failure message.
  for (const std::string& name : bad)
    EXPECT_FALSE(picture_stem_ok(name)) << util::dumps(util::utf8_lossy(name));
}

// The file's hour covers the vantages that give none of their own. An unnamed vantage takes its
// place in the list, from 0 and in two digits, as its name.
TEST_F(TourTest, the_file_hour_default_names_and_a_raised_floor) {
  const auto v = load_vantages(vantages(R"({"hour": 7.25, "vantages": [
      {"pos": [0, 0, 150], "look_at": [10, 0, 140]},
      {"pos": [0, 5, 150], "hpr": [10, -5, 0], "hour": 12},
      {"pos": [5, 5, 150], "look_at": [0, 0, -30], "name": "low.shot"}]})"));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].hour, 7.25);
  EXPECT_EQ(v[1].hour, 12.0);
  EXPECT_EQ(v[0].name, "00");
  EXPECT_EQ(v[1].name, "01");
  EXPECT_EQ(v[2].name, "low.shot");
  // With hpr there is no subject point, so the camera's own x and y serve as the anchor.
  EXPECT_EQ(v[1].anchor(), (std::array<double, 2>{0, 5}));
  // A bare list has nowhere to put a file hour, so the built-in 10.5 applies.
  EXPECT_EQ(load_vantages(vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}])"))[0].hour, 10.5);
}

// The showcase worlds' own vantage files are tours that run: a name the tour refuses stops the
// whole tour before its first picture.
TEST(TourShippedVantages, every_committed_vantage_file_loads) {
  // The path starts at the source root, so the test does not depend on the folder it is run from.
  const fs::path folder = fs::path(QORVALE_SOURCE_ROOT) / "docs/examples/vantages";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    std::vector<Vantage> v;
    EXPECT_NO_THROW(v = load_vantages(entry.path())) << entry.path();
    EXPECT_FALSE(v.empty()) << entry.path();
  }
  // With an empty folder the loop above would check nothing and pass. The count prevents that, and
  // has to change whenever a vantage file is added or removed.
  EXPECT_EQ(files, 5) << "one a showcase world";
}

// Every bad vantage file is refused before a child starts or meta.json changes: the tour's
// own messages, and names, tags and numbers that could escape the picture folder or poison a
// pose.
TEST_F(TourTest, bad_vantage_files_sizes_and_tags_raise_before_anything_runs) {
  struct Case {
    const char* file;
    const char* message;  // a part of it
  };
  // NaN and Infinity are not standard JSON, yet the expected message is about finite numbers: the
  // loader parses them and refuses the value afterwards. Vantage numbers in the messages count
  // from 0.
  const Case cases[] = {
      {"[]", "vantage file needs a non-empty list (or {\"vantages\": [...]})"},
      {R"({"hour": 3})", "vantage file needs a non-empty list"},
      {R"({"vantages": {}})", "vantage file needs a non-empty list"},
      {R"([{"look_at": [0, 0, 0]}])", "vantage 0 needs pos and look_at (or hpr)"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}, {"pos": [0, 0, 0]}])",
       "vantage 1 needs pos and look_at (or hpr)"},
      {R"([{"pos": [NaN, 0, 0], "look_at": [1, 1, 1]}])", "finite"},
      {R"([{"pos": [0, 0, 0], "hpr": [Infinity, 0, 0]}])", "finite"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "hour": NaN}])", "finite"},
      {R"({"hour": Infinity, "vantages": [{"pos": [0, 0, 0], "look_at": [1, 1, 1]}]})", "finite"},
      {R"([{"pos": [0, 0], "look_at": [1, 1, 1]}])", "[x, y, z]"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "name": "../../escape"}])", "vantage 0: a picture name"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}, {"pos": [0, 0, 0], "look_at": [1, 1, 1], "name": ".."}])",
       "vantage 1: a picture name may hold any text but"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "name": "a\tb"}])", "a picture name"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "name": 5}])", "a picture name"},
      {R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "size": "big"}])", "size must be two integers"},
      {"not json", "Expecting value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A plain try block is used so that the message can be compared, not just the fact of a throw.
    // The failure line is reached only when run() returns, and the loop then goes on to the next
    // case.
    try {
      run("w", vantages(c.file), "320x180", "shots", {}, 0.0, setup);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The vantage file is valid from here on, so an exception has to come from the size or the tag.
  const fs::path ok = vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}])");
  EXPECT_THROW(run("w", ok, "320", "shots", {}, 0.0, setup), std::invalid_argument);
  for (const char* tag : {"../up", ".", "..", "a/b", "a\\b", "c:up", "a\nb"})
    EXPECT_THROW(run("w", ok, "320x180", "shots", tag, 0.0, setup), std::invalid_argument) << tag;
  // Checked once after all the refusals above, so a single one that came too late would leave a
  // boot record, a log or changed bytes behind.
  EXPECT_TRUE(boots().empty());
  EXPECT_FALSE(fs::exists(root / "saves" / "w" / "shoot_child.log"));
  EXPECT_EQ(meta(), meta_text);
}

TEST_F(TourTest, a_world_without_meta_is_rejected_and_nothing_is_written) {
  fs::create_directories(root / "saves" / "bare");
  const Json r = run("bare", vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}])"), "320x180", "shots",
                     {}, 0.0, setup);
  // A world without meta.json is reported in the result and not thrown, unlike a bad vantage file.
  EXPECT_EQ(r["status"], "rejected");
  EXPECT_EQ(r["violations"][0],
            "world 'bare' has no meta.json — shoot photographs an EXISTING world (prepare/apply something "
            "first, with --seed)");
  // An empty folder proves that neither a log nor a meta.json was created on the way to the
  // refusal.
  EXPECT_TRUE(fs::is_empty(root / "saves" / "bare"));
}

TEST_F(TourTest, a_tour_boots_once_per_cluster_and_leaves_the_save_as_it_was) {
  // Without a player entry the tour has to add one to park the player, and restoring must take the
  // whole entry away again.
  write_meta("{\"seed\": 42,\n  \"day\": 3}");  // no player entry
  const std::string before = meta();
  // The first two vantages look at points 40 apart at 7.25 and share a boot. The third is at 10.5
  // and needs a second one, so three pictures take two boots.
  const Json r = run("w", vantages(R"({"hour": 7.25, "vantages": [
      {"pos": [0, -20, 160], "look_at": [0, 0, -40], "name": "west gate"},
      {"pos": [40, -20, 160], "look_at": [40, 0, -30]},
      {"pos": [0, 0, 200], "hpr": [90, -20, 0], "hour": 10.5, "size": [64, 32]}]})"),
                     "320x180", "shots", "demo", 0.0, setup);
  ASSERT_EQ(r["status"], "ok") << r.dump();
  EXPECT_EQ(r["boots"], 2);
  const fs::path shots = root / "shots";
  EXPECT_EQ(r["shots"],
            Json::array({(shots / "demo_west gate_h07.2.png").string(),
                         (shots / "demo_01_h07.2.png").string(), (shots / "demo_02_h10.5.png").string()}));
  EXPECT_EQ(r["note"], "save untouched: hard-kill exit (no exit-save) + meta.json byte-restored");
  EXPECT_EQ(r["child_log"], (root / "saves" / "w" / "shoot_child.log").string());
  // What each picture request asked for (the fake writes the request as its picture).
  const Json first = Json::parse(slurp(shots / "demo_west gate_h07.2.png"));
  EXPECT_EQ(first["pos"], Json::array({0.0, -20.0, 160.0}));
  // The size given to run() is the default, and a vantage's own size, such as the third's 64 x 32,
  // replaces it for that picture.
  EXPECT_EQ(first["size"], Json::array({320, 180}));
  EXPECT_FALSE(first.contains("hpr"));
  const Json third = Json::parse(slurp(shots / "demo_02_h10.5.png"));
  EXPECT_EQ(third["size"], Json::array({64, 32}));
  EXPECT_EQ(third["hpr"], Json::array({90.0, -20.0, 0.0}));
  EXPECT_FALSE(third.contains("look_at"));
  // The game writes its pictures here, so an empty folder shows that they were moved to the target
  // folder and not copied.
  EXPECT_TRUE(fs::is_empty(SCREENCAPS));

  const auto b = boots();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["argv"][1], "--world");
  EXPECT_EQ(b[0]["argv"][2], "w");
  EXPECT_EQ(b[0]["argv"][5], "--hour");
  EXPECT_EQ(b[0]["argv"][6], "7.25");
  EXPECT_EQ(b[0]["argv"][7], "--offscreen");
  EXPECT_EQ(b[1]["argv"][6], "10.5");
  // This process calls run() itself, so the pid handed to the child is the test's own, and so is
  // the parent pid the child saw.
  EXPECT_EQ(b[0]["lock_inherit"], std::to_string(::getpid()));
  EXPECT_EQ(b[0]["child_console"], "1");
  EXPECT_EQ(b[0]["ppid"], ::getpid());
  EXPECT_EQ(fs::path(b[0]["cwd"].get<std::string>()), root);
  // Parked over the mean anchor, raised to the floor, flying; the other keys keep their order.
  const Json parked = Json::parse(b[0]["meta"].get<std::string>());
  // The x is the mean of the two anchors, (0 + 40) / 2 = 20. Json keeps its keys in the order they
  // were read, so comparing the text also checks that seed and day stay ahead of the added player
  // entry.
  EXPECT_EQ(
      parked.dump(),
      R"({"seed":42,"day":3,"player":{"pos":[20.0,0.0,2.0],"heading":135.0,"pitch":-8.0,"mode":"fly"}})");
  EXPECT_EQ(b[0]["meta"].get<std::string>().substr(0, 12), "{\n \"seed\": 4");
  // One hpr vantage is anchored at its camera, and its height of 200 is above the floor, so it is
  // kept.
  EXPECT_EQ(Json::parse(b[1]["meta"].get<std::string>())["player"]["pos"], Json::array({0.0, 0.0, 200.0}));
  for (const Json& boot : b) EXPECT_TRUE(ended(boot["pid"].get<long>()));

  EXPECT_EQ(meta(), before);
  // The tour keeps a copy of the original bytes under this name while the player is parked. Once
  // meta.json is back the copy must go, because a copy left behind is restored by the next taker
  // of the save lock.
  EXPECT_FALSE(fs::exists(root / "saves" / "w" / "meta.json.tour"));
  const std::string log = slurp(root / "saves" / "w" / "shoot_child.log");
  EXPECT_EQ(log.find("\n--- boot 1: hour 7.25, 2 vantage(s), port "), 0u) << log;
  EXPECT_NE(log.find("\n--- boot 2: hour 10.5, 1 vantage(s), port "), std::string::npos);
  EXPECT_NE(log.find("fake game up on port"), std::string::npos);
  // The child's error stream goes into the same log as the tour's own boot headers.
  EXPECT_NE(log.find("fake game stderr line"), std::string::npos);

  // A second tour appends to the log and replaces its pictures.
  ASSERT_EQ(
      run("w", vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "name": "west gate", "hour": 7.25}])"),
          "320x180", "shots", "demo", 0.0, setup)["status"],
      "ok");
  // The first header starts within the first ten characters, so a search from position 10 can only
  // find the one appended by the second tour.
  EXPECT_NE(slurp(root / "saves" / "w" / "shoot_child.log").find("--- boot 1:", 10), std::string::npos);
  EXPECT_EQ(Json::parse(slurp(shots / "demo_west gate_h07.2.png"))["pos"], Json::array({0.0, 0.0, 0.0}));
}

// The ways a tour fails: each ends with the error result, the child gone and the meta bytes
// back, and the pictures taken before it listed.
TEST_F(TourTest, the_child_log_keeps_its_newest_part_across_tours) {
  const fs::path log = root / "saves" / "w" / "shoot_child.log";
  // Fills the log to just past the limit with identical whole lines, so that a cut in the middle
  // of a line would show.
  std::string old;
  while (old.size() <= CHILD_LOG_MAX_BYTES) old += "an earlier boot's output line\n";
  std::ofstream(log, std::ios::binary) << old;
  const Json r =
      run("w", vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}])"), "320x180", "shots", {}, 0.0, setup);
  ASSERT_EQ(r["status"], "ok") << r.dump();
  const std::string text = slurp(log);
  EXPECT_LT(text.size(), CHILD_LOG_MAX_BYTES);
  // Searching backwards from position 0 is a test for a prefix: the part that was kept begins at
  // the start of a line.
  EXPECT_EQ(text.rfind("an earlier boot's output line\n", 0), 0u);
  EXPECT_NE(text.find("\n--- boot 1: hour 10.5, 1 vantage(s), port "), std::string::npos);
}

TEST_F(TourTest, failures_end_the_tour_with_the_child_killed_and_the_meta_restored) {
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"reject", "screenshot 'court' failed: {\"status\": \"error\", \"violations\": [\"snapshot timed out"},
      {"exit", "the game exited with status 3"},
      {"foreign", "API never came up on port "},
      {"outside", "screenshot 'court' failed: the game named no picture of its screencaps folder"},
  };
  // A mode in which the API never comes up waits out the whole boot timeout, so it is set to two
  // seconds.
  setup.boot_timeout = 2.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    // Starts are appended to this record, so it is removed to let the case count just its own
    // boot.
    fs::remove(root / "fake_boots.jsonl");
    const Json r = run("w", vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1], "name": "court"}])"),
                       "320x180", "shots", {}, 0.0, setup);
    EXPECT_EQ(r["status"], "error");
    ASSERT_EQ(r["violations"].size(), 1u);
    EXPECT_NE(r["violations"][0].get<std::string>().find(c.message), std::string::npos) << r.dump();
    EXPECT_EQ(r["shots"], Json::array());
    EXPECT_EQ(meta(), meta_text);
    const auto b = boots();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(ended(b[0]["pid"].get<long>()));
  }
  // The picture the game put outside its folder stays where it was.
  EXPECT_TRUE(fs::exists(root / "api_120000_001.png"));
  // The reported path is outside the screencaps folder, so the tour must not fetch the file from
  // there.
  EXPECT_FALSE(fs::exists(root / "shots" / "w_court_h10.5.png"));
}

// A tour in another process that is stopped or killed mid-way, with its child streaming.
class TourDeathTest : public TourTest {
 protected:
  // Forks a tour and returns its pid once its child has booted; `child` gets the child's pid.
  pid_t start_tour(long& child) {
    mode("stream");
    const fs::path v = vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}])");
    const pid_t tour = ::fork();
    // The forked copy swallows exceptions and leaves by _exit. Otherwise it would carry on with
    // the test as a second runner, and its teardown would delete the folder the parent is still
    // using.
    if (tour == 0) {
      try {
        run("w", v, "320x180", "shots", {}, 4.0, setup);
      } catch (...) {
      }
      ::_exit(0);
    }
    // The wait is bounded at 30 seconds. If no child has booted by then, child becomes -1 and the
    // caller's assertion stops the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (boots().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = boots();
    child = b.empty() ? -1 : b[0]["pid"].get<long>();
    return tour;
  }
};

TEST_F(TourDeathTest, a_stop_signal_kills_the_child_and_restores_the_meta_first) {
  long child = -1;
  const pid_t tour = start_tour(child);
  ASSERT_GT(child, 0);
  // No further wait is needed: the child's start record includes the meta.json it was given, so a
  // record means that parking is done.
  EXPECT_NE(meta(), meta_text);  // parked
  ::kill(tour, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(tour, &status, 0), tour);
  // The tour must end by the signal itself after its cleanup, not by an ordinary exit, so that its
  // caller can see it was stopped. Because waitpid has returned, the checks below see what it left
  // at its death.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(meta(), meta_text);
  EXPECT_FALSE(fs::exists(root / "saves" / "w" / "meta.json.tour"));
  EXPECT_TRUE(ends_within(child, 10.0));
}

TEST_F(TourDeathTest, a_killed_tour_takes_its_child_along) {
  long child = -1;
  const pid_t tour = start_tour(child);
  ASSERT_GT(child, 0);
  ::kill(tour, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(tour, &status, 0), tour);
  // SIGKILL gives the tour no chance to run any cleanup, so the child has to end without the
  // tour's help. It is no child of this process and cannot be waited for, hence the polling.
  EXPECT_TRUE(ends_within(child, 10.0));
}

// SIGKILL leaves the player parked in meta.json; the tour's copy of the bytes stays beside it,
// and whoever takes the save lock next (a verb, the game starting) puts them back.
TEST_F(TourDeathTest, meta_parked_by_a_killed_tour_is_put_back_by_the_next_taker_of_the_lock) {
  const fs::path dir = root / "saves" / "w";
  for (const char* next : {"lock", "tour"}) {
    SCOPED_TRACE(next);
    // A record from the previous round would make start_tour() return at once with the old child's
    // pid, before the new one had started.
    fs::remove(root / "fake_boots.jsonl");
    long child = -1;
    const pid_t tour = start_tour(child);
    ASSERT_GT(child, 0);
    ::kill(tour, SIGKILL);
    ASSERT_EQ(::waitpid(tour, nullptr, 0), tour);
    ASSERT_TRUE(ends_within(child, 10.0));
    EXPECT_NE(meta(), meta_text);  // still parked
    EXPECT_EQ(slurp(dir / "meta.json.tour"), meta_text);
    if (std::string(next) == "lock") {
      // No tour runs in this round: taking the lock and letting it go at the end of the block has
      // to be enough to bring the bytes back.
      Lock lock = acquire(dir, "game");
      EXPECT_TRUE(lock.owned());
    } else {
      // start_tour() left the mode at "stream". This tour has to recover the original before it
      // parks the player; if it took the parked bytes for the original, it would faithfully
      // restore those and the check below would fail.
      mode("ok");
      const Json r = run("w", vantages(R"([{"pos": [0, 0, 0], "look_at": [1, 1, 1]}])"), "320x180", "shots",
                         {}, 0.0, setup);
      EXPECT_EQ(r["status"], "ok") << r.dump();
    }
    EXPECT_EQ(meta(), meta_text);
    EXPECT_FALSE(fs::exists(dir / "meta.json.tour"));
  }
}

}  // namespace
}  // namespace qorvale::phototour
