/*
 * Drives the build command line inside the test process: run_buildapi gets an argv and two string
 * streams, and the tests judge its exit code, the one JSON object on stdout and the text on
 * stderr. Code 0 means an answer, 1 a refusal or failure in the verb, 2 a usage error. Successive
 * runs are linked through the save folder, so a build, its undo and a later look at the blocks
 * meet in the files there. Forked processes play the live game and the dead run where locks and
 * leftovers are tested, and one test starts the real program through a shell.
 */
#include "game/buildapi/cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "game/world/world.h"
#include "game/world/world_test_fixture.h"
#include "game/worldgen/worldgen.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/localtime.h"

namespace qorvale::testing {
namespace {

struct Outcome {
  int code;
  std::string out, err;
  // Parses the whole of stdout, so a test that calls it also checks that the output is JSON.
  util::Json json() const { return util::loads(out); }
};

class CliTest : public WorldTest {
 protected:
  // The world and seed options go in front of the verb. Since a seed is given each time, tests
  // about a run without one have to build their own argv.
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"qorvale-buildapi", "--world", "w", "--seed", "5"});
    // These pointers lead into the strings of args, so they are collected after the insert, which
    // may move the strings, and args must outlive the call.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = run_buildapi(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
  }
  std::string file(const std::string& name, const std::string& text) {
    const auto path = root / name;
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a run reads it.
    std::ofstream(path) << text;
    return path.string();
  }
  // The plan fills 2 x 2 x 1 cells from its anchor, that is x 3 to 4, y 4 to 5 at z 250. The block
  // is part of the file name, so plans for different blocks can stand side by side in one test.
  std::string plan(const char* block) {
    return file(
        std::string("plan_") + block + ".json",
        std::string(
            R"({"name": "p", "anchor": [3, 4, 250], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [2, 2, 1], "block": ")") +
            block + R"("}]})");
  }
  int block_at(int x, int y, int z) {
    // A new World sees what the last run saved and nothing that the run merely held in memory.
    World w("w");
    (void)w.obtain_blocks(x >> 4, y >> 4);
    // The chunk has to be obtained first. The shift by 4 turns a cell into its chunk of 16 and
    // rounds down for negative cells too, where a division would round towards zero.
    return w.block_at(x, y, z);
  }
};

// A live process that holds the save's lock, as a running game would.
struct LockHolder {
  pid_t pid;
  explicit LockHolder(const std::filesystem::path& dir) {
    pid = ::fork();
    // The child must not return from this constructor, or it would carry on with the test as a
    // second process. It leaves by _exit, which skips the exit handlers and buffered output
    // inherited from the parent.
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    // The lock can be set before any run has made the save, so the folder may still have to be
    // created.
    std::filesystem::create_directories(dir);
    // Taken now, as a game takes it when it starts: a lock older than its holder is one whose
    // holder died and whose id went to another process since.
    std::ofstream(dir / "LOCK.json") << R"({"pid": )" << pid << R"(, "source": "game", "started": ")"
                                     << util::local_time_text() << R"("})";
  }
  // Waiting after the kill matters: an unreaped child keeps its process id, and the holder would
  // still seem to exist. The lock file itself stays on disk.
  ~LockHolder() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST_F(CliTest, jobs_build_and_undo_round_trip) {
  const std::string p = plan("stone");
  Outcome dry = run({"build", "--dry-run", p});
  EXPECT_EQ(dry.code, 0) << dry.out << dry.err;
  EXPECT_EQ(dry.json()["status"], "ok");
  // The dry run answers "ok" like a real build, yet the cell at the anchor is still air.
  EXPECT_EQ(block_at(3, 4, 250), AIR);

  Outcome built = run({"build", p});
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  // This is the corner opposite the anchor, (3 + 1, 4 + 1), so it shows that the fill covered its
  // full size.
  EXPECT_EQ(block_at(4, 5, 250), block_id("stone"));
  const std::string job = built.json()["job"];
  EXPECT_EQ(run({"jobs"}).json()["jobs"][0]["job"], job);
  // The run took place in this process, which lives on, so a lock left here would name a live
  // holder.
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "LOCK.json"));

  // Undo takes the id that the build answered and uses the job up, which is why the list read at
  // the end is empty.
  Outcome undone = run({"undo", job});
  EXPECT_EQ(undone.code, 0) << undone.out;
  EXPECT_EQ(block_at(4, 5, 250), AIR);
  EXPECT_EQ(run({"undo", "job_0099_build"}).code, 1);

  // A world without undo jobs: the empty list alone.
  Outcome jobs = run({"jobs"});
  EXPECT_EQ(jobs.code, 0);
  // The exact text is compared, which fixes the indent of one space and the closing newline, and
  // shows that no warning is added for a world that exists.
  EXPECT_EQ(jobs.out, "{\n \"jobs\": []\n}\n");
}

TEST_F(CliTest, refusals_failures_and_usage_errors_exit_as_documented) {
  Outcome unknown = run({"build", plan("no_such_block")});
  // The plan is valid JSON that asks for an unknown block, so it is "rejected"; "error" is the
  // status for input that cannot be used at all, as with the broken file next.
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.json()["status"], "rejected");
  ASSERT_EQ(unknown.json()["violations"].size(), 1u);
  EXPECT_NE(unknown.json()["violations"][0].get<std::string>().find("no_such_block"), std::string::npos);

  // A failure is described on stderr and still answers one object on stdout.
  Outcome not_json = run({"build", file("broken.json", "{oops")});
  EXPECT_EQ(not_json.code, 1);
  EXPECT_EQ(not_json.json()["status"], "error");
  EXPECT_NE(not_json.err.find("broken.json' is not JSON"), std::string::npos) << not_json.err;
  // The lock has to be released on the failing path as well.
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "LOCK.json"));

  // A cell with two numbers gets past the option parser and fails in the verb, hence code 1, while
  // a malformed --rect below is a usage error with code 2.
  Outcome bad_cell = run({"mark-door", "--cell", "1,2"});
  EXPECT_EQ(bad_cell.code, 1);
  EXPECT_EQ(bad_cell.json()["status"], "error");

  // Covers a list that is too short, a part that is not a number, a missing required option, no
  // verb and an unknown verb. The first entry spells out its type so that the braces after it can
  // be read as the same type.
  for (const std::vector<std::string>& usage : {std::vector<std::string>{"survey", "--rect", "1,2,3"},
                                                {"survey", "--rect", "1,2,3,x"},
                                                {"survey"},
                                                {"find-site", "--size", "4"},
                                                {},
                                                {"nonsense"}}) {
    Outcome r = run(usage);
    EXPECT_EQ(r.code, 2) << (usage.empty() ? "" : usage[0]);
    EXPECT_EQ(r.json()["status"], "error");
  }
  EXPECT_NE(run({"survey", "--rect", "1,2,3"}).err.find("--rect"), std::string::npos);
  EXPECT_NE(
      run({"nonsense"}).json()["violations"][0].get<std::string>().find("unknown subcommand 'nonsense'"),
      std::string::npos);

  // The photo tour photographs saved worlds only.
  Outcome unsaved = run({"shoot", "v.json"});
  EXPECT_EQ(unsaved.code, 1);
  EXPECT_EQ(unsaved.json()["status"], "rejected");
  EXPECT_NE(unsaved.json()["violations"][0].get<std::string>().find("has no meta.json"), std::string::npos);
}

// A world name that matches no save is said so in the answer; only a verb that changes the
// world creates it, and says that too; a refused or failed run leaves no save folder behind.
TEST_F(CliTest, a_missing_world_is_named_created_only_by_a_change_and_never_left_behind) {
  // Nothing is written at this path, so the build fails while reading its plan, after the command
  // line has been accepted.
  const std::string missing_file = (root / "no_such_plan.json").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* status;  // "" for an answer that carries none
  };
  // Reads and a dry run succeed on the missing world, changes with nothing valid to do are
  // rejected, and an unreadable plan is an error. The cases run in sequence, and each relies on
  // the one before having left no folder.
  const Case refusals[] = {
      {{"jobs"}, 0, ""},
      {{"survey", "--rect", "0,0,4,4"}, 0, ""},
      {{"build", "--dry-run", plan("stone")}, 0, "ok"},
      {{"undo", "job_0001_build"}, 1, "rejected"},
      {{"prepare", "--rect", "0,0,4,4", "--z", "1"}, 1, "rejected"},
      {{"build", plan("no_such_block")}, 1, "rejected"},
      {{"furnish-remove", "--building", "1,2,3"}, 1, "rejected"},
      {{"build", missing_file}, 1, "error"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const util::Json answer = r.json();
    if (*c.status) {
      EXPECT_EQ(answer["status"], c.status) << r.out;
    }
    if (answer["status"] != "error") {
      ASSERT_TRUE(answer.contains("warnings")) << r.out;
      // The notice stands last, behind any warnings that the verb itself gave.
      EXPECT_NE(answer["warnings"].back().get<std::string>().find("world 'w' does not exist"),
                std::string::npos)
          << r.out;
    }
    // Checked inside the loop, so the trace names the case that created the folder.
    EXPECT_FALSE(std::filesystem::exists(world_dir())) << "a save folder was left behind";
  }
  EXPECT_EQ(run({"jobs"}).json()["jobs"], util::Json::array());

  // A change creates the world as it always has, and the answer says with which seed.
  const Outcome built = run({"build", plan("stone")});
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  // Seed 5 is the one that run() passes on each call.
  EXPECT_EQ(built.json()["warnings"].back(),
            "world 'w' did not exist: this run created it with seed 5 — check --world if you meant another");
  EXPECT_TRUE(std::filesystem::exists(world_dir() / "meta.json"));
  const Outcome jobs = run({"jobs"});
  // The world exists now, so the notice about a missing one has to be gone.
  EXPECT_FALSE(jobs.json().contains("warnings")) << jobs.out;
  EXPECT_EQ(jobs.json()["jobs"].size(), 1u);
  // A refusal on a world that exists leaves its folder alone.
  EXPECT_EQ(run({"undo", "job_0099_build"}).code, 1);
  EXPECT_TRUE(std::filesystem::exists(world_dir() / "meta.json"));
}

// The argument that is wrong is named, not a required one that the parser would miss first.
TEST_F(CliTest, an_unknown_or_malformed_argument_is_named_before_a_missing_one) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The first seven cases also lack something required, such as --rect or a verb, and the
  // complaint must still be about the bad argument. The last three have no bad argument, so there
  // the missing one is named.
  const Case cases[] = {
      {{"survey", "--bogus"}, "--bogus"}, {{"survey", "--x", "abc"}, "--x"},
      {{"survey", "extra"}, "extra"},     {{"survey", "--datum", "high"}, "'high'"},
      {{"build", "--bogus"}, "--bogus"},  {{"--bogus", "jobs"}, "--bogus"},
      {{"--bogus"}, "--bogus"},           {{"survey"}, "--rect is required"},
      {{"build"}, "plan is required"},    {{}, "A subcommand is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front() + " ... " + c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 2) << r.out;
    ASSERT_NO_THROW(r.json()) << r.out;
    EXPECT_NE(r.json()["violations"][0].get<std::string>().find(c.says), std::string::npos) << r.out;
    // Only the first line of stderr is searched, because usage text further down could mention the
    // option anyway. Without a newline, find gives npos and substr takes the whole text.
    EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, a_tour_of_a_world_never_saved_leaves_no_save_folder) {
  // The argv is written out because run() would put world "w" in it.
  const char* argv[] = {"qorvale-buildapi", "--world", "never_saved", "shoot", "v.json"};
  std::ostringstream out, err;
  EXPECT_EQ(run_buildapi(5, argv, out, err), 1);
  EXPECT_EQ(util::loads(out.str())["status"], "rejected");
  EXPECT_FALSE(std::filesystem::exists(save_dir("never_saved")));
}

// Hostile input of every kind gets one JSON object on stdout with a clear answer, and never
// changes the world.
TEST_F(CliTest, hostile_arguments_and_plans_get_one_clear_answer) {
  // A footprint of 4e9 x 4e9 cells, whose cell count overflows 64 bits.
  const std::string huge_repeat =
      file("huge.json", R"({"anchor": [0, 0, 10], "ops": [{"op": "repeat", "count": 5,
      "step": [1000000000, 1000000000, 0], "body": {"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1],
      "block": "stone"}}]})");
  // The anchor itself is within the limit of 1000000000; adding the offset gives 999999999 + 10 =
  // 1000000009, so the check has to look at the resolved cells.
  const std::string far_plan = file("far.json", R"({"anchor": [999999999, 0, 10], "ops": [{"op": "fill",
      "pos": [10, 0, 0], "size": [1, 1, 1], "block": "stone"}]})");
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, and JSON text has to be UTF-8, so such
  // an argument cannot simply be echoed in the answer.
  const std::string not_utf8 = "bad\xff\xfe";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;  // in the only violation
  };
  // Five copies set 1000000000 apart span 4000000001 cells a side; the product, about 1.6e19,
  // exceeds the signed 64-bit maximum of about 9.2e18, so a wrapped count could pass for a small
  // one. In the claim at 999999995 each number is within range, but x + w = 1000000003 is not, and
  // that sum is judged by the verb with code 1. "nan" and "inf" are texts that number parsers
  // commonly accept, hence a separate test for finite values.
  const Case cases[] = {
      {{"build", "--dry-run", huge_repeat}, 1, "64M-cell safety cap"},
      {{"build", huge_repeat}, 1, "64M-cell safety cap"},
      {{"sequence", huge_repeat}, 1, "64M-cell safety cap"},
      {{"build", "--dry-run", far_plan}, 1, "outside the world's x/y range"},
      {{"survey", "--rect", "9000000000000000000,0,4,4"}, 2, "1000000000"},
      {{"survey", "--rect", "1000000001,0,4,4"}, 2, "1000000000"},
      {{"find-site", "--size", "8,8", "--near", "0,-4000000000"}, 2, "1000000000"},
      {{"claim", "--rect", "0,0,8,8", "--apron", "99999999999"}, 2, "1000000000"},
      {{"claim", "--rect", "999999995,0,8,8", "--apron", "4"}, 1, "WORLD_XY_LIMIT"},
      {{"register-lift", "--button", "1,2,3", "--dest", "1,2,5", "--heading", "nan"}, 2, "finite"},
      {{"register-lift", "--button", "1,2,3", "--dest", "1,2,5", "--heading", "inf"}, 2, "finite"},
      {{"register-lift", "--button", "1,2,3", "--dest", "1,2,5", "--label", not_utf8},
       2,
       "--label is not UTF-8"},
      {{"undo", not_utf8}, 2, "is not UTF-8"},
      {{"claim", "--rect", "0,0,8,8", "--name", not_utf8}, 2, "--name is not UTF-8"},
      {{"mark-door", "--cell", "1,2,99999999999"}, 1, "1000000000"},
      {{"sequence", huge_repeat, file("text.json", "plain words")}, 1, "text.json' is not JSON"},
      {{"bogus-verb"}, 2, "unknown subcommand 'bogus-verb'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    util::Json answer;
    ASSERT_NO_THROW(answer = r.json()) << r.out;
    ASSERT_TRUE(answer.contains("violations")) << r.out;
    EXPECT_NE(answer["violations"][0].get<std::string>().find(c.says), std::string::npos) << r.out;
  }
  // These are characters that Windows forbids in file names, with a control character at the end.
  // The world name becomes a folder name, so it is refused even for a read.
  for (const char* name : {"a*b", "a?b", "a|b", "a\"b", "a<b", "a>b", "a:b", "tab\there"}) {
    SCOPED_TRACE(name);
    std::vector<const char*> argv{"qorvale-buildapi", "--world", name, "jobs"};
    std::ostringstream out, err;
    EXPECT_EQ(run_buildapi(4, argv.data(), out, err), 1);
    EXPECT_EQ(util::loads(out.str())["status"], "error");
  }
  // Nothing of it reached the save folder but what the read verbs may leave resident.
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "undo"));
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "claims"));
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "meta.json"));
}

// A read verb on a world that was never saved says on stderr which seed it rolled; log lines
// never reach stdout.
TEST_F(CliTest, a_read_of_an_unsaved_world_names_its_rolled_seed_on_stderr) {
  // There is no --seed here, which is the condition for the message; run() would supply one.
  std::vector<const char*> argv{"qorvale-buildapi", "--world", "fresh", "survey", "--rect", "0,0,4,4"};
  std::ostringstream out, err;
  ASSERT_EQ(run_buildapi(static_cast<int>(argv.size()), argv.data(), out, err), 0) << err.str();
  EXPECT_NO_THROW(util::loads(out.str()));
  EXPECT_NE(err.str().find("was never saved"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("--seed"), std::string::npos) << err.str();
  // With a seed, or on a saved world, there is nothing to say.
  EXPECT_EQ(run({"survey", "--rect", "0,0,4,4"}).err, "");
}

// What a killed run left behind goes when the world is next opened for writing: temporaries
// of dead processes and job folders without a manifest; a live process's temporary stays.
TEST_F(CliTest, leftovers_of_a_killed_run_go_at_the_next_write) {
  // Creates the save and job_0001_build, next to which the leftovers are planted.
  ASSERT_EQ(run({"build", plan("stone")}).code, 0);
  const auto dir = world_dir();
  // The child exits at once and is reaped, which leaves the id of a process that no longer exists.
  const pid_t dead = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  // The number after ".tmp" is the id of the writing process, and it decides: the two names differ
  // in their owner, one dead and one this very test.
  const std::string dead_tmp = ".meta.json.tmp" + std::to_string(dead) + "_0";
  const std::string live_tmp = ".meta.json.tmp" + std::to_string(::getpid()) + "_9";
  std::ofstream(dir / dead_tmp) << "x";
  std::ofstream(dir / live_tmp) << "x";
  std::ofstream(dir / "chunks" / (".0_0.npz.tmp" + std::to_string(dead) + "_3")) << "x";
  std::ofstream(dir / ("." + std::string("LOCK.json.tmp") + std::to_string(dead) + "_1")) << "x";
  // A job folder with chunk data but no manifest, as a run leaves it when killed halfway through a
  // build.
  std::filesystem::create_directories(dir / "undo" / "job_0002_build");
  std::ofstream(dir / "undo" / "job_0002_build" / "0_0.npz") << "half";

  EXPECT_EQ(run({"jobs"}).json()["jobs"].size(), 1u);  // never counted as a job
  // Undo opens the world for writing and so sets off the cleaning. It also uses up the one real
  // job, so the undo folder has to be empty afterwards.
  ASSERT_EQ(run({"undo", "job_0001_build"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / dead_tmp));
  EXPECT_TRUE(std::filesystem::exists(dir / live_tmp));
  EXPECT_FALSE(std::filesystem::exists(dir / "undo" / "job_0002_build"));
  // Looks at all names in the folder, which would also show a temporary left by the undo itself.
  for (const auto& e : std::filesystem::directory_iterator(dir / "chunks"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  // The braces stand for a default-made iterator, which marks the end of a directory, so the
  // distance is the number of entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "undo"), {}), 0);
}

// A claim killed after writing its file and before saving the meta leaves a file that no meta
// lists; it goes at the next write like any other leftover. Listed claims stay, and so does
// every claim file while the meta cannot be read, since then nothing says which are listed.
TEST_F(CliTest, claim_files_the_meta_does_not_list_go_at_the_next_write) {
  namespace fs = std::filesystem;
  ASSERT_EQ(run({"claim", "--rect", "0,0,8,8", "--name", "kept"}).code, 0);
  const fs::path claims = world_dir() / "claims";
  // The planted files are copies of a real claim, so the orphan is readable and goes only because
  // it is not listed.
  const std::string bytes = util::read_text(claims / "kept.npz");
  std::ofstream(claims / "orphan.npz", std::ios::binary) << bytes;
  // On a case-insensitive file system this is the listed claim's own file.
  std::ofstream(claims / "KEPT.npz", std::ios::binary) << bytes;
  std::ofstream(claims / "notes.txt") << "not a claim";

  ASSERT_EQ(run({"build", plan("stone")}).code, 0);
  EXPECT_FALSE(fs::exists(claims / "orphan.npz"));
  EXPECT_TRUE(fs::exists(claims / "kept.npz"));
  EXPECT_TRUE(fs::exists(claims / "KEPT.npz"));
  // Files without the .npz ending are not taken for claims and stay.
  EXPECT_TRUE(fs::exists(claims / "notes.txt"));
  // KEPT.npz still lies in the folder, but the claims come from the list in the meta, so only one
  // is loaded.
  ASSERT_EQ(World("w").gen().claims()->size(), 1u);
  // The name is free again, and taking it makes a claim of its own.
  const Outcome again = run({"claim", "--rect", "100,0,8,8", "--name", "orphan"});
  // The rectangle at x = 100 is clear of the first claim, and the name no longer collides with a
  // file.
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(World("w").gen().claims()->size(), 2u);

  std::ofstream(claims / "stray.npz", std::ios::binary) << bytes;
  std::ofstream(world_dir() / "meta.json") << "{ damaged";
  // The outcome of this run is left unchecked, since only the survival of the files matters here.
  run({"build", plan("stone")});
  EXPECT_TRUE(fs::exists(claims / "stray.npz")) << "a damaged meta decides nothing";
  EXPECT_TRUE(fs::exists(claims / "orphan.npz"));
}

TEST_F(CliTest, a_live_holder_rejects_writes_and_warns_reads) {
  // Set up before any run and kept to the end of the test, so each run below meets the lock.
  LockHolder game(world_dir());
  Outcome write = run({"build", plan("stone")});
  EXPECT_EQ(write.code, 1);
  ASSERT_EQ(write.json()["status"], "rejected");
  EXPECT_NE(write.json()["violations"][0].get<std::string>().find("game"), std::string::npos);

  // A dry run writes nothing, so it may go on beside the game, but its answer has to carry the
  // warning.
  Outcome read = run({"build", "--dry-run", plan("stone")});
  EXPECT_EQ(read.code, 0);
  const std::string warning = "world 'w' is OPEN in a live game (pid " + std::to_string(game.pid) +
                              ") — on-disk chunks may be stale; close it before applying builds";
  EXPECT_EQ(read.json()["warnings"].back(), warning);
  EXPECT_EQ(run({"survey", "--rect", "0,0,4,4"}).json()["warnings"][0], warning);
  EXPECT_EQ(run({"claim", "--rect", "0,0,8,8"}).code, 1);
  // The claim was turned away before its file was written.
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "claims"));
}

TEST_F(CliTest, claim_dress_options_and_the_next_run_honours_the_claim) {
  Outcome alpine = run({"claim", "--rect", "0,0,64,64", "--no-alpine"});
  ASSERT_EQ(alpine.code, 0) << alpine.out << alpine.err;
  // The three numbers are the snow, glacier and tree lines, and 32767 stands for never, so
  // --no-alpine switches off all three.
  EXPECT_EQ(alpine.json()["dress"], util::Json::parse("[32767, 32767, 32767]"));
  Outcome snow =
      run({"claim", "--rect", "200,0,8,8", "--snow-line", "60", "--name", "snowy", "--apron", "4"});
  ASSERT_EQ(snow.code, 0) << snow.out;
  // Only the snow line was given; the other two follow from it, here 60 + 20 = 80 for the glacier
  // line and 60 - 12 = 48 for the tree line.
  EXPECT_EQ(snow.json()["dress"], util::Json::parse("[60, 80, 48]"));
  EXPECT_EQ(snow.json()["apron"], 4);
  Outcome plain = run({"claim", "--rect", "400,0,8,8"});
  // Without dress options the answer carries null, which differs from the three "never" values
  // above.
  EXPECT_TRUE(plain.json()["dress"].is_null());
  EXPECT_EQ(run({"claim", "--rect", "4,4,8,8"}).code, 1);  // overlaps the first

  World reopened("w");
  // Three claims were accepted and the overlapping one was not, and the first made is still at the
  // front with its dress intact.
  ASSERT_EQ(reopened.gen().claims()->size(), 3u);
  EXPECT_EQ(reopened.gen().claims()->front().dress, (std::array<std::int32_t, 3>{32767, 32767, 32767}));
}

TEST_F(CliTest, survey_and_find_site_carry_no_status_and_generate_nothing) {
  // The rectangle starts at negative coordinates and so crosses the origin on both axes.
  Outcome s = run({"survey", "--rect", "-40,-40,80,80", "--datum", "130"});
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_FALSE(s.json().contains("status"));
  EXPECT_EQ(s.json()["datum_z"], 130);
  EXPECT_EQ(s.json()["actual_fraction"], 0.0);
  Outcome f = run({"find-site", "--size", "8,8", "--near", "100,-50", "--radius", "40"});
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.json()["near"], util::Json::parse("[100, -50]"));
  const auto chunks = world_dir() / "chunks";
  // A folder that was never made and one that is empty both count as nothing generated.
  EXPECT_TRUE(!std::filesystem::exists(chunks) || std::filesystem::is_empty(chunks));
}

// The real program, copied out of the source tree so that it runs as an installed build with
// its user folder in a temporary LOCALAPPDATA.
TEST_F(CliTest, the_installed_program_prints_one_object_and_exits_by_status) {
  // The link leads to the running test binary, so the program is looked for beside it, whatever
  // the working directory is.
  const auto built = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qorvale-buildapi";
  if (!std::filesystem::exists(built)) GTEST_SKIP() << "qorvale-buildapi is not built beside the tests";
  std::filesystem::create_directories(root / "bin");
  std::filesystem::copy_file(built, root / "bin" / "qorvale-buildapi");
  // LOCALAPPDATA is set for this one command only. The paths built here are quoted, but args is
  // not, because the shell has to split it into words; a path passed in it must therefore contain
  // no spaces. Stdout goes to a file for parsing and stderr is dropped.
  auto program = [&](const std::string& args, const std::string& out) {
    const std::string cmd = "LOCALAPPDATA='" + (root / "user").string() + "' '" +
                            (root / "bin" / "qorvale-buildapi").string() + "' --world e2e " + args + " > '" +
                            (root / out).string() + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, from which the exit code has to be extracted; -1 marks a
    // shell that did not exit normally and matches no expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(program("survey --rect 0,0,48,48", "survey.json"), 0);
  EXPECT_EQ(util::loads(util::read_text(root / "survey.json"))["rect"]["size"],
            util::Json::parse("[48, 48]"));
  EXPECT_EQ(program("build " + plan("stone"), "build.json"), 0);
  EXPECT_EQ(util::loads(util::read_text(root / "build.json"))["job"], "job_0001_build");
  EXPECT_EQ(program("build " + plan("no_such_block"), "bad.json"), 1);
  EXPECT_EQ(program("survey --rect 0,0,4", "usage.json"), 2);
  const auto saves = root / "user" / "Qorvale" / "saves" / "e2e";
  EXPECT_TRUE(std::filesystem::exists(saves / "undo" / "job_0001_build"));
  // Checked last, after the rejected build and the usage error, so neither of them has left a lock
  // either.
  EXPECT_FALSE(std::filesystem::exists(saves / "LOCK.json"));
}

}  // namespace
}  // namespace qorvale::testing

namespace qorvale::testing {
namespace {

TEST_F(CliTest, furnish_install_and_remove_keep_the_registry_under_the_lock) {
  // Both halls share x and y and differ only in z, 301 and 306, so the removal below needs all
  // three numbers of the anchor to choose one.
  const std::string rooms = file("rooms.json", R"([{"building": "100,200,300", "label": "two halls",
      "bbox": [[100, 200, 300], [110, 214, 312]],
      "rooms": [{"room": "hall", "anchor": [101, 201, 301], "doors": [[100, 207, 301]]},
                {"room": "hall", "anchor": [101, 201, 306], "rot": 2, "doors": [[110, 207, 306]], "label": "upper"}]}])");
  Outcome installed = run({"furnish-install", "--plan", rooms});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_EQ(installed.json()["buildings"], 1);
  EXPECT_EQ(installed.json()["rooms"], 2);
  // The building's key is also the name of its file in the registry folder.
  EXPECT_TRUE(std::filesystem::exists(world_dir() / "interiors" / "100,200,300.json"));
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "LOCK.json"));

  Outcome one = run({"furnish-remove", "--building", "100,200,300", "--anchor", "101,201,306"});
  EXPECT_EQ(one.code, 0) << one.out;
  EXPECT_EQ(one.json()["rooms"], 1);
  Outcome missing = run({"furnish-remove", "--building", "100,200,300", "--anchor", "10,20,30"});
  // The building is still registered with one room, so the refusal concerns the anchor alone.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.json()["violations"][0], "no room at anchor [10, 20, 30]");
  {
    // The inner block ends the holder before the last removal. Its lock file remains, but it names
    // a dead process and so no longer stops a write.
    LockHolder game(world_dir());
    Outcome locked = run({"furnish-remove", "--building", "100,200,300"});
    EXPECT_EQ(locked.code, 1);
    EXPECT_EQ(locked.json()["status"], "rejected");
    EXPECT_NE(locked.json()["violations"][0].get<std::string>().find(std::to_string(game.pid)),
              std::string::npos)
        << locked.out;
  }
  // Without --anchor the whole building goes, and its file with it.
  Outcome all = run({"furnish-remove", "--building", "100,200,300"});
  EXPECT_EQ(all.code, 0) << all.out;
  EXPECT_EQ(all.json()["removed"], "100,200,300");
  EXPECT_FALSE(std::filesystem::exists(world_dir() / "interiors" / "100,200,300.json"));
}

}  // namespace
}  // namespace qorvale::testing
