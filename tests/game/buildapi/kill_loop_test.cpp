// Builds and undos killed with SIGKILL at scattered moments: after every kill each chunk file
// and meta.json still read whole, every listed job can still be undone, and undoing them all
// gives back the world as it was.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/buildapi/cli.h"
#include "game/world/world_files.h"
#include "game/world/world_test_fixture.h"
#include "util/fs.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace qorvale::testing {
namespace {

class KillLoop : public WorldTest {
 protected:
  util::Json run(std::vector<std::string> args) {
    args.insert(args.begin(), {"qorvale-buildapi", "--world", "w", "--seed", "5"});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    run_buildapi(static_cast<int>(argv.size()), argv.data(), out, err);
    return util::loads(out.str());
  }

  // Undoes every listed job, newest first.
  void undo_all() {
    const util::Json jobs = run({"jobs"})["jobs"];
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
      const util::Json r = run({"undo", (*it)["job"].get<std::string>()});
      ASSERT_EQ(r["status"], "ok") << util::dumps(r);
    }
  }

  // What a killed writer may leave: never a torn file, and only jobs whose snapshots read.
  void expect_whole(const std::string& when) {
    SCOPED_TRACE(when);
    const fs::path dir = world_dir();
    for (const auto& e : fs::directory_iterator(dir / "chunks")) {
      const std::string name = e.path().filename().string();
      if (name.front() == '.') continue;  // a temporary, removed at the next write
      EXPECT_EQ(read_chunk_file(e.path()).status, ChunkFileRead::Status::ok) << name;
    }
    if (fs::exists(dir / "meta.json")) {
      EXPECT_TRUE(util::loads(util::read_text(dir / "meta.json")).is_object());
    }
    const util::Json jobs = run({"jobs"})["jobs"];
    for (const util::Json& job : jobs) {
      const fs::path folder = dir / "undo" / job["job"].get<std::string>();
      for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".npz") continue;
        EXPECT_EQ(read_chunk_file(e.path()).status, ChunkFileRead::Status::ok) << e.path();
      }
    }
  }
};

TEST_F(KillLoop, killed_builds_and_undos_leave_no_broken_file_and_undo_all_restores) {
  put_floor(0, 0, 1);
  const std::string plan = (root / "tower.json").string();
  std::ofstream(plan) << R"({"name": "tower", "anchor": [3, 4, 1], "ops": [
      {"op": "fill", "pos": [0, 0, 0], "size": [6, 6, 40], "block": "stone"},
      {"op": "fill", "pos": [12, 12, 0], "size": [6, 6, 20], "block": "oak_planks"}]})";
  ASSERT_EQ(run({"build", plan})["status"], "ok");
  undo_all();

  std::mt19937 rng(7);
  constexpr int KILLS = 14;
  for (int k = 0; k < KILLS; ++k) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Undo whatever stands, build again, forever: every moment of both is a kill point.
      for (;;) {
        undo_all();
        run({"build", plan});
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400'000)(rng)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    expect_whole("after kill " + std::to_string(k));
  }
  undo_all();
  EXPECT_EQ(run({"jobs"})["jobs"].size(), 0u);
  // Chunk (0, 0) holds its saved floor again, cell for cell.
  const ChunkFileRead now = read_chunk_file(world_dir() / "chunks" / "0_0.npz");
  ASSERT_EQ(now.status, ChunkFileRead::Status::ok);
  EXPECT_EQ(now.cells->ids, floor_chunk()->ids);
}

// Runs `verb` in a child process that is killed with SIGKILL as its save writes chunk file
// number `nth` (from 1).
void killed_in_save(const std::function<void()>& verb, int nth) {
  const pid_t child = ::fork();
  if (child == 0) {
    int seen = 0;
    util::set_write_hook([&](const fs::path& target, std::size_t) {
      if (target.parent_path().filename() == "chunks" && ++seen == nth) ::raise(SIGKILL);
      return 0;
    });
    verb();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed in its save";
}

TEST_F(KillLoop, jobs_mark_a_build_killed_in_its_save_and_an_undo_killed_part_way) {
  put_floor(0, 0, 1);
  const std::string plan = (root / "wide.json").string();
  std::ofstream(plan) << R"({"name": "wide", "anchor": [10, 3, 1], "ops": [
      {"op": "fill", "pos": [0, 0, 0], "size": [12, 4, 6], "block": "stone"}]})";
  const std::string floor_file = util::read_text(world_dir() / "chunks" / "0_0.npz");

  killed_in_save([&] { run({"build", plan}); }, 2);
  util::Json jobs = run({"jobs"})["jobs"];
  ASSERT_EQ(jobs.size(), 1u) << util::dumps(jobs);
  EXPECT_EQ(jobs[0]["incomplete"],
            "stopped while the world was saved — part of it may be in the save; undo it to put the area back "
            "as it was");
  const std::string job = jobs[0]["job"].get<std::string>();

  killed_in_save([&] { run({"undo", job}); }, 1);
  jobs = run({"jobs"})["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["incomplete"], "an undo of this job was stopped part-way — undo it again to complete it");
  ASSERT_EQ(run({"undo", job})["status"], "ok");
  EXPECT_EQ(run({"jobs"})["jobs"].size(), 0u);
  EXPECT_EQ(util::read_text(world_dir() / "chunks" / "0_0.npz"), floor_file);

  // A job whose listed snapshot is gone is one an older undo removed part of.
  const util::Json built = run({"build", plan});
  ASSERT_EQ(built["status"], "ok");
  jobs = run({"jobs"})["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].contains("incomplete")) << util::dumps(jobs);
  fs::remove(world_dir() / "undo" / built["job"].get<std::string>() / "1_0.npz");
  EXPECT_EQ(run({"jobs"})["jobs"][0]["incomplete"],
            "an undo of this job was stopped part-way — undo it again to complete it");
  EXPECT_EQ(run({"undo", built["job"].get<std::string>()})["status"], "ok");
}

}  // namespace
}  // namespace qorvale::testing
