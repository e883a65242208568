// Builds, preparations and undos whose save meets a full disk: the answer tells the truth
// about what the save folder holds afterwards, and what it says was rolled back holds none
// of the job. The disk is a write hook that fails writes the way a full file system does
// (ENOSPC) once the save has written a given number of its chunk files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "buildapi_test_fixture.h"
#include "game/buildapi/cli.h"
#include "game/buildapi/sitetools.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;

// A disk that fills while a save writes its chunk files: it takes `chunk_files` more of them,
// and after that no write of any file.
class FullDisk {
 public:
  explicit FullDisk(int chunk_files) : _left(chunk_files) {
    util::set_write_hook([this](const fs::path& target, std::size_t) {
      if (_full.load()) return ENOSPC;
      if (target.parent_path().filename() == "chunks" && _left.fetch_sub(1) <= 0) {
        _full.store(true);
        return ENOSPC;
      }
      return 0;
    });
  }
  ~FullDisk() { util::set_write_hook({}); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  std::atomic<int> _left;
  std::atomic<bool> _full{false};
};

// Every file of the save folder but the undo jobs, with its bytes.
std::map<std::string, std::string> save_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).generic_string();
    if (e.is_regular_file() && !rel.starts_with("undo/")) out[rel] = util::read_text(e.path());
  }
  return out;
}

class FullDiskTest : public BuildTest {
 protected:
  void SetUp() override {
    BuildTest::SetUp();
    ASSERT_TRUE(world->save());  // meta.json on disk, so every later save replaces files
  }
  // A plan over the four chunks around the origin, so its save writes several chunk files.
  static PlanJson wide_plan() {
    return plan("[-8, -8, 11]",
                R"([{"op": "fill", "pos": [0, 0, 0], "size": [16, 16, 3], "block": "bricks"}])");
  }
};

TEST_F(FullDiskTest, a_save_that_fills_the_disk_leaves_the_folder_as_it_was_and_says_rolled_back) {
  struct Case {
    const char* what;
    std::function<PlanJson(BuildAPI&)> run;
    std::string message;
  };
  const std::vector<Case> cases{
      {"build", [](BuildAPI& service) { return service.apply(wide_plan()); },
       "the world could not be saved — the build was rolled back"},
      {"preparation",
       [](BuildAPI& service) { return prepare_site(service, -8, -8, 16, 16, 12, "none", "refuse", 0); },
       "the world could not be saved — the preparation was rolled back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = save_files(world->dir);
    const std::vector<BlockId> column_before{at(0, 0, 11), at(-1, -1, 12), at(5, -5, 13)};
    {
      FullDisk disk(2);
      try {
        c.run(*api);
        ADD_FAILURE() << "the job was saved on a full disk";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
    EXPECT_EQ(save_files(world->dir), before);  // not one chunk file of the job, meta unchanged
    EXPECT_EQ((std::vector<BlockId>{at(0, 0, 11), at(-1, -1, 12), at(5, -5, 13)}), column_before);
    EXPECT_TRUE(api->jobs().empty());
    EXPECT_FALSE(fs::exists(world->dir / "undo" / "job_0001_build"));
    for (const auto& e : fs::recursive_directory_iterator(world->dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  // With room again the same build goes through and is saved.
  const PlanJson report = api->apply(wide_plan());
  ASSERT_EQ(report["status"], "ok");
  EXPECT_EQ(World("w").obtain_blocks(-1, -1)->at(8, 8, 11), block_id("bricks"));
}

TEST_F(FullDiskTest, a_rollback_that_cannot_be_written_is_said_and_the_job_stays_for_undo) {
  // A folder where one chunk file should be: that chunk cannot be put in place, so the save
  // writes the others and then fails; the disk is full before the rollback can be written.
  fs::remove(world->dir / "chunks" / "0_0.npz");
  fs::create_directories(world->dir / "chunks" / "0_0.npz" / "in_the_way");
  api.reset();
  world = std::make_unique<World>("w", 1);
  api = std::make_unique<BuildAPI>(*world);
  const std::string floor_file = util::read_text(world->dir / "chunks" / "-1_-1.npz");
  // The save's own files go through; the disk is full from its meta.json on.
  std::atomic<bool> full{false};
  util::set_write_hook([&](const fs::path& target, std::size_t) {
    if (full.load()) return ENOSPC;
    if (target.filename() == "meta.json") full.store(true);
    return 0;
  });
  std::string message;
  try {
    api->apply(wide_plan());
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  util::set_write_hook({});
  EXPECT_EQ(
      message,
      "the world could not be saved, and neither could the build be rolled back on disk: part of it may "
      "be in the save — job_0001_build stays listed, undo it to put the area back as it was");
  // The part that reached the disk is there, and the job that can take it back is listed.
  EXPECT_EQ(World("w").obtain_blocks(-1, -1)->at(8, 8, 11), block_id("bricks"));
  const PlanJson jobs = api->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["job"], "job_0001_build");
  fs::remove_all(world->dir / "chunks" / "0_0.npz");
  ASSERT_EQ(api->undo("job_0001_build")["status"], "ok");
  EXPECT_EQ(util::read_text(world->dir / "chunks" / "-1_-1.npz"), floor_file);
}

TEST_F(FullDiskTest, an_undo_that_fills_the_disk_leaves_the_build_saved_and_its_job_listed) {
  const PlanJson built = api->apply(wide_plan());
  ASSERT_EQ(built["status"], "ok");
  const auto before = save_files(world->dir);
  {
    FullDisk disk(1);
    try {
      api->undo("job_0001_build");
      ADD_FAILURE() << "the undo was saved on a full disk";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "the world could not be saved — the undo was rolled back");
    }
  }
  EXPECT_EQ(save_files(world->dir), before);
  EXPECT_EQ(at(0, 0, 11), block_id("bricks"));
  const PlanJson jobs = api->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].contains("incomplete")) << util::dumps(jobs);
  EXPECT_EQ(api->undo("job_0001_build")["status"], "ok");
  EXPECT_EQ(at(0, 0, 11), AIR);
}

}  // namespace
}  // namespace qorvale::testing
