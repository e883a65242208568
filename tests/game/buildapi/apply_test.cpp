/*
 * Runs build plans against a temporary on-disk world and checks what is left in memory, in the
 * chunk files and in the undo folder. An apply snapshots the chunks it will change into a numbered
 * job folder, stamps the blocks, updates the world's records and saves; an undo puts the snapshots
 * back and removes the folder. Failure tests make a disk write fail, expect a throw, and then
 * require blocks, records and job list to be as they were before the call. Job names can be
 * written out in full because each test starts with a new world, whose first job is number 1.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <map>

#include "buildapi_test_fixture.h"
#include "game/buildapi/registries.h"
#include "game/world/config.h"
#include "game/world/world_files.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/npz.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;
using Apply = BuildTest;

// Covers x 0..19, y 0..5 and z 11..15. With chunks 16 cells wide it crosses from chunk (0, 0) into
// (1, 0), so every job made from it has two snapshots.
const char* TOWER = R"([{"op": "hollow", "pos": [0, 0, 11], "size": [20, 6, 5], "block": "bricks"}])";

// Lists the entries of one folder, be it the undo folder or a single job's. Directory iteration
// has no fixed order, so the names are sorted before they are compared; the zero-padded job
// numbers make text order equal number order. A missing folder makes the iterator throw.
std::vector<std::string> job_names(const fs::path& undo) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(undo)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the chunk by value, so later edits to the world cannot reach the copy a test keeps for
// comparison.
ChunkCells copy_of(World& w, int cx, int cy) { return *w.obtain_blocks(cx, cy); }

TEST_F(Apply, apply_then_undo_gives_back_identical_chunks) {
  const ChunkCells before0 = copy_of(*world, 0, 0), before1 = copy_of(*world, 1, 0);
  PlanJson rep = api->apply(plan(TOWER));
  ASSERT_EQ(rep["status"], "ok");
  EXPECT_EQ(rep["job"], "job_0001_build");
  EXPECT_EQ(rep["chunks_modified"].dump(), "[[0,0],[1,0]]");
  EXPECT_EQ(at(0, 0, 11), block_id("bricks"));
  const fs::path job = world->dir / "undo" / "job_0001_build";
  EXPECT_EQ(job_names(job), (std::vector<std::string>{"0_0.npz", "1_0.npz", "manifest.json"}));
  PlanJson manifest = util::loads(util::read_text(job / "manifest.json"));
  EXPECT_EQ(manifest["chunks"].dump(), "[[0,0],[1,0]]");
  EXPECT_EQ(manifest["name"], "test");
  EXPECT_EQ(manifest["kind"], "build");
  EXPECT_EQ(api->jobs().size(), 1u);
  // Saved at once: a fresh world reads the stamped chunk from disk.
  EXPECT_EQ(World("w").obtain_blocks(0, 0)->at(0, 0, 11), block_id("bricks"));

  // Undo has to reverse memory and disk alike and then use up the job: its folder is gone, and
  // another World opened on the same name reads the old cells.
  PlanJson undone = api->undo("job_0001_build");
  ASSERT_EQ(undone["status"], "ok");
  EXPECT_EQ(undone["chunks_restored"].size(), 2u);
  EXPECT_EQ(copy_of(*world, 0, 0).ids, before0.ids);
  EXPECT_EQ(copy_of(*world, 1, 0).ids, before1.ids);
  EXPECT_FALSE(fs::exists(job));
  EXPECT_EQ(World("w").obtain_blocks(0, 0)->ids, before0.ids);
}

// Sixteen chunks, each marked apart: every snapshot holds its own chunk as it was before the
// job, in a chunk file's own bytes, and one snapshot the disk refuses takes the whole apply
// back.
TEST_F(Apply, every_snapshot_of_a_wide_job_is_its_own_chunk_before_the_job) {
  // x and y run from -20 to 19, which floors to chunks -2..1 on each axis, so 16 chunks are
  // touched.
  const char* wide = R"([{"op": "fill", "pos": [-20, -20, 11], "size": [40, 40, 2], "block": "bricks"}])";
  std::map<ChunkKey, std::vector<std::uint8_t>> before;
  for (int cx = -2; cx <= 1; ++cx) {
    for (int cy = -2; cy <= 1; ++cy) {
      // The glass goes to local cell (cx + 2, cy + 2), for example (0, 0) in chunk (-2, -2) and
      // (3, 3) in chunk (1, 1). No two chunks hold the same bytes, so a snapshot filed under the
      // wrong key would show.
      world->edit_chunk(cx, cy, [&](ChunkCells& c) { c.at(cx + 2, cy + 2, 12) = block_id("glass"); });
      before[{cx, cy}] = chunk_file_bytes(*world->obtain_blocks(cx, cy));
    }
  }
  const fs::path job = world->dir / "undo" / "job_0001_build";

  // The hook returns an errno to refuse a write and 0 to let it through. Just one of the sixteen
  // snapshots is refused, so others may already be written when the apply has to back out.
  util::set_write_hook(
      [&](const fs::path& target, std::size_t) { return target == job / "0_-1.npz" ? ENOSPC : 0; });
  EXPECT_THROW(api->apply(plan(wide)), std::runtime_error);
  // The hook is global state. It is cleared before the checks, and must be before the second
  // apply, which needs the same file to be written.
  util::set_write_hook({});
  EXPECT_FALSE(fs::exists(job));
  for (const auto& [key, bytes] : before)
    EXPECT_EQ(chunk_file_bytes(*world->obtain_blocks(key.cx, key.cy)), bytes) << key.cx << "," << key.cy;
  // Temporary files of interrupted writes must be gone too, not just the job folder.
  for (const auto& e : fs::recursive_directory_iterator(world->dir / "undo"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  ASSERT_EQ(api->apply(plan(wide))["status"], "ok");
  EXPECT_EQ(job_names(job).size(), before.size() + 1);  // and the manifest
  for (const auto& [key, bytes] : before)
    EXPECT_EQ(util::read_file(job / chunk_file_name(key.cx, key.cy)), bytes) << key.cx << "," << key.cy;
  // World cell (-20, -20) is local (12, 12) of chunk (-2, -2), the lowest corner of the fill. This
  // shows that the retry stamped blocks as well as writing snapshots.
  EXPECT_EQ(at(-20, -20, 12), block_id("bricks"));
}

// A chunk unchanged since the world saved it is snapshotted from the bytes of that save; after
// any write since, the snapshot is the chunk as that write left it.
TEST_F(Apply, a_snapshot_is_the_chunk_as_it_stands_however_it_changed_since_its_save) {
  // Spans -8..7 on both axes and so touches the four chunks around the origin, the ones listed in
  // keys.
  const char* wide = R"([{"op": "fill", "pos": [-8, -8, 11], "size": [16, 16, 2], "block": "bricks"}])";
  const std::vector<ChunkKey> keys{{-1, -1}, {-1, 0}, {0, -1}, {0, 0}};
  struct Case {
    const char* what;
    // Runs after the last save and before the apply under test. The changes lie at z 20 or 25,
    // clear of the fill at z 11..12, so only a snapshot that includes them can match.
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"nothing since the save", [] {}},
      {"a block set", [&] { world->set_block(-3, -3, 20, block_id("glass")); }},
      {"a chunk edit",
       [&] { world->edit_chunk(0, -1, [](ChunkCells& c) { c.at(3, 3, 20) = block_id("glass"); }); }},
      {"a saved build",
       [&] {
         // x and y run from -2 to 1, so this small build changes all four chunks. It also takes a
         // job number of its own, which is why the loop below reads the job name from the report.
         const PlanJson built = api->apply(
             plan(R"([{"op": "fill", "pos": [-2, -2, 25], "size": [4, 4, 1], "block": "stone"}])"));
         ASSERT_EQ(built["status"], "ok");
       }},
  };
  for (const ChunkKey& k : keys) world->edit_chunk(k.cx, k.cy, [](ChunkCells&) {});  // resident and saved
  ASSERT_TRUE(world->save());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::map<ChunkKey, std::vector<std::uint8_t>> before;
    // Taken after the change and before the apply: this is the state the snapshots must hold, and
    // the one the undo must return to.
    for (const ChunkKey& k : keys) before[k] = chunk_file_bytes(*world->obtain_blocks(k.cx, k.cy));
    const PlanJson rep = api->apply(plan(wide));
    ASSERT_EQ(rep["status"], "ok");
    const std::string job = rep["job"].get<std::string>();
    for (const auto& [key, bytes] : before)
      EXPECT_EQ(util::read_file(world->dir / "undo" / job / chunk_file_name(key.cx, key.cy)), bytes)
          << key.cx << "," << key.cy;
    ASSERT_EQ(api->undo(job)["status"], "ok");  // restored and saved for the next case
    for (const auto& [key, bytes] : before)
      EXPECT_EQ(chunk_file_bytes(*world->obtain_blocks(key.cx, key.cy)), bytes) << key.cx << "," << key.cy;
  }
}

// An apply reports what the dry run of the same plan said, and stamps the grid that dry run
// judged: turned, and for a replace op, read from the world.
TEST_F(Apply, apply_reports_and_stamps_what_the_dry_run_judged) {
  struct Case {
    const char* what;
    const char* anchor;
    const char* ops;
    // World cells with the block expected there after the apply. Each list includes a cell the
    // plan must leave alone.
    std::vector<std::pair<std::array<int, 3>, const char*>> cells;
  };
  // The order matters, since all cases share one world: the replace case finds the bricks laid by
  // the plain one. The quarter turn sends (x, y) to (-y - 1, x), so (2, 3) lands on (-4, 2) and
  // (4, 3) on (-4, 4). The replace box also takes in stone at z 9 and grass at z 10, which must
  // stay.
  const std::vector<Case> cases{
      {"plain",
       "[0, 0, 0]",
       R"([{"op": "fill", "pos": [2, 3, 11], "size": [3, 1, 2], "block": "bricks"}])",
       {{{2, 3, 11}, "bricks"}, {{4, 3, 12}, "bricks"}, {{5, 3, 11}, "air"}}},
      {"turned",
       R"({"x": 0, "y": 0, "z": 0, "rotation": 90})",
       R"([{"op": "fill", "pos": [2, 3, 14], "size": [3, 1, 1], "block": "glass"}])",
       {{{-4, 2, 14}, "glass"}, {{-4, 4, 14}, "glass"}, {{-4, 5, 14}, "air"}}},
      {"replace",
       "[0, 0, 0]",
       R"([{"op": "replace", "pos": [0, 0, 9], "size": [8, 8, 8], "from": "bricks", "to": "oak_planks"}])",
       {{{2, 3, 11}, "oak_planks"}, {{3, 3, 12}, "oak_planks"}, {{1, 1, 9}, "stone"}, {{1, 1, 10}, "grass"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlanJson p = plan(c.anchor, c.ops);
    const PlanJson judged = api->dry_run(p);
    ASSERT_EQ(judged["status"], "ok");
    PlanJson applied = api->apply(p);
    ASSERT_EQ(applied["status"], "ok");
    // These keys tell what an apply did to the world, so the dry run has no counterpart for them.
    // Once they are erased the two reports must match as text; a new apply-only key has to be
    // added to this list.
    for (const char* key :
         {"applied", "job", "chunks_modified", "remesh", "banners_added", "banners_removed", "home_set",
          "home_cleared", "home_removed", "lifts_removed", "door_markers_removed"})
      applied.erase(key);
    EXPECT_EQ(applied.dump(), judged.dump());
    for (const auto& [cell, name] : c.cells) {
      // The name is wrapped in a string_view because comparing two char pointers with == would
      // compare addresses, not text.
      const BlockId want = std::string_view(name) == "air" ? AIR : block_id(name);
      EXPECT_EQ(at(cell[0], cell[1], cell[2]), want) << cell[0] << "," << cell[1] << "," << cell[2];
    }
  }
}

// The flag is on for both builds, so the wider remesh of the second comes from its torch and not
// from the setting. Only EXPECT checks are used, so a failed one still reaches the line that
// restores the global.
TEST_F(Apply, remesh_apron_grows_for_light_emitters) {
  const bool saved = BLOCKLIGHT_BAKE;
  BLOCKLIGHT_BAKE = true;
  // Inside chunk (0, 0), two cells from its east edge and far from the others.
  PlanJson plain =
      api->apply(plan(R"([{"op": "fill", "pos": [6, 6, 11], "size": [8, 4, 1], "block": "stone"}])"));
  // The fill covers x 6..13 and y 6..9. A margin of 3 to 6 cells crosses the east edge at 16 but
  // no other edge, which gives exactly these two chunks.
  EXPECT_EQ(plain["remesh"].dump(), "[[0,0],[1,0]]");
  PlanJson lit = api->apply(plan(R"([{"op": "fill", "pos": [6, 6, 12], "size": [8, 4, 1], "block": "stone"},
                                       {"op": "blocks", "blocks": [[7, 7, 13, "torch"]]}])"));
  // With a torch the apron takes in all eight neighbours: 3 x 3 = 9 chunks.
  EXPECT_EQ(lit["remesh"].size(), 9u);
  BLOCKLIGHT_BAKE = saved;
}

// Twelve applies leave jobs 3 to 12. With 12 and 11 undone the highest is 10, so the next job is
// 11; undoing 4 opens a gap lower down, which is not filled, and the next job is 12.
TEST_F(Apply, only_the_newest_ten_jobs_survive_and_numbers_follow_the_highest) {
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(api->apply(plan(R"([{"op": "fill", "pos": [0, 0, 11], "size": [1, 1, 1], "block": "stone"}])"),
                         false)["status"],
              "ok");
  }
  std::vector<std::string> expect;
  for (int n = 3; n <= 12; ++n) expect.push_back(fmt::format("job_{:04d}_build", n));
  EXPECT_EQ(job_names(world->dir / "undo"), expect);
  EXPECT_EQ(api->jobs().front()["job"], "job_0003_build");
  ASSERT_EQ(api->undo("job_0012_build", false)["status"], "ok");
  ASSERT_EQ(api->undo("job_0011_build", false)["status"], "ok");
  EXPECT_EQ(api->apply(plan(R"([{"op": "clear", "pos": [0, 0, 11], "size": [1, 1, 1]}])"), false)["job"],
            "job_0011_build");
  ASSERT_EQ(api->undo("job_0004_build", false)["status"], "ok");
  EXPECT_EQ(api->apply(plan(R"([{"op": "clear", "pos": [0, 0, 11], "size": [1, 1, 1]}])"), false)["job"],
            "job_0012_build");
}

// A snapshot is a whole chunk, not a list of changes. Undoing job 1 therefore also wipes the
// bricks job 2 put at (4, 3, 11), and undoing job 2 afterwards brings back the stone that job 1
// had placed.
TEST_F(Apply, undoing_an_older_job_restores_the_state_before_it) {
  const BlockId original = at(3, 3, 11);
  api->apply(plan(R"([{"op": "blocks", "blocks": [[3, 3, 11, "stone"]]}])"));
  api->apply(plan(R"([{"op": "blocks", "blocks": [[3, 3, 11, "bricks"], [4, 3, 11, "bricks"]]}])"));
  ASSERT_EQ(api->undo("job_0001_build")["status"], "ok");
  EXPECT_EQ(at(3, 3, 11), original);
  EXPECT_EQ(at(4, 3, 11), original);
  ASSERT_EQ(api->undo("job_0002_build")["status"], "ok");
  EXPECT_EQ(at(3, 3, 11), block_id("stone"));
  EXPECT_EQ(at(4, 3, 11), original);
}

TEST_F(Apply, undo_accepts_only_job_folders_inside_the_undo_folder) {
  api->apply(plan(TOWER));
  fs::path outside = root / "outside";
  fs::create_directories(outside);
  // The outside folder gets a manifest and a well-formed chunk file, so the link to it has to be
  // refused for being a link and not for lacking job files.
  util::atomic_write(outside / "manifest.json", std::string("{}"));
  util::atomic_write(outside / "0_0.npz", chunk_file_bytes(copy_of(*world, 0, 0)));
  fs::create_directory_symlink(outside, world->dir / "undo" / "job_0050_build");
  fs::create_directories(world->dir / "undo" / "job_0060_build");  // no manifest
  // The names cover a job that does not exist, paths that leave the undo folder or resolve to it,
  // a number with three digits, an unknown kind, the link, the folder without a manifest, and
  // names for no folder at all. All get the same answer, with the name echoed as given.
  for (const char* name : {"job_0099_build", "../outside", "job_0001_build/..", "job_001_build",
                           "job_0001_xyz", "job_0050_build", "job_0060_build", "", "."}) {
    SCOPED_TRACE(name);
    PlanJson r = api->undo(name);
    EXPECT_EQ(r.dump(),
              fmt::format(R"({{"status":"rejected","violations":["no undo snapshot named '{}'"]}})", name));
  }
  // Undo deletes the job it restores, so following the link would have cost this file.
  EXPECT_TRUE(fs::exists(outside / "0_0.npz"));
  EXPECT_EQ(at(0, 0, 11), block_id("bricks"));
  // The link is no job: it neither raises the next number nor is listed.
  EXPECT_EQ(api->jobs().size(), 1u);
  // Removed so that only the link numbered 50 could still push the next job number up.
  fs::remove(world->dir / "undo" / "job_0060_build");
  EXPECT_EQ(api->apply(plan(TOWER), false)["job"], "job_0002_build");
}

TEST_F(Apply, undo_refuses_a_job_with_a_damaged_snapshot_and_changes_nothing) {
  api->apply(plan(TOWER));
  const fs::path job = world->dir / "undo" / "job_0001_build";
  // Adds one bad file beside the good snapshots, expects a refusal that leaves both the build and
  // the job in place, and then removes the file. Each call thus starts from an intact job, and the
  // last undo can succeed.
  auto damage = [&](const std::string& file, const std::string& bytes) {
    util::atomic_write(job / file, bytes);
    PlanJson r = api->undo("job_0001_build");
    EXPECT_EQ(r["status"], "rejected") << file;
    EXPECT_EQ(at(0, 0, 11), block_id("bricks"));
    EXPECT_TRUE(fs::exists(job / "0_0.npz"));
    fs::remove(job / file);
  };
  damage("7_7.npz", "not an archive");
  damage("stray.npz", "x");
  // This one is a readable archive, so the refusal has to come from what it holds and not from a
  // failed parse.
  util::Npz narrow;
  narrow.add("blocks", util::Array(util::DType::u1, {16, 16, 384}));
  damage("2_2.npz", std::string(reinterpret_cast<const char*>(util::npz_write(narrow).data()),
                                util::npz_write(narrow).size()));
  EXPECT_EQ(api->undo("job_0001_build")["status"], "ok");
}

// The fill spans -32..63 on both axes, chunks -2..3, so 36 in all: the fixture's 25 saved ones and
// 11 that had to be generated.
TEST_F(Apply, undo_on_a_reopened_world_restores_every_chunk_of_a_wide_job) {
  // Saved flat chunks and generated ones (beyond the fixture's 5 x 5), none resident.
  std::vector<ChunkCells> before;
  for (int cx = -2; cx <= 3; ++cx)
    for (int cy = -2; cy <= 3; ++cy) before.push_back(copy_of(*world, cx, cy));
  ASSERT_EQ(api->apply(plan(
                "[-32, -32, 0]",
                R"([{"op": "fill", "pos": [0, 0, 11], "size": [96, 96, 3], "block": "bricks"}])"))["status"],
            "ok");
  // The API was built on a reference to the world, so it goes before the world is replaced.
  api.reset();
  world = std::make_unique<World>("w", 1);
  api = std::make_unique<BuildAPI>(*world);
  PlanJson undone = api->undo("job_0001_build");
  ASSERT_EQ(undone["status"], "ok");
  EXPECT_EQ(undone["chunks_restored"].size(), 36u);
  // Opened after the undo, so its chunks come from what the undo saved and not from blocks held by
  // the other world.
  World fresh("w");
  std::size_t i = 0;
  for (int cx = -2; cx <= 3; ++cx)
    for (int cy = -2; cy <= 3; ++cy, ++i) {
      // The index advances with the inner loop, cx outside and cy inside, which is the order in
      // which the copies were pushed.
      EXPECT_EQ(copy_of(*world, cx, cy).ids, before[i].ids) << cx << "," << cy;
      EXPECT_EQ(fresh.obtain_blocks(cx, cy)->ids, before[i].ids) << cx << "," << cy;
    }
}

TEST_F(Apply, a_damaged_snapshot_is_named_in_the_refusal) {
  api->apply(plan(TOWER));
  const fs::path job = world->dir / "undo" / "job_0001_build";
  util::atomic_write(job / "1_0.npz", std::string("not an archive"));
  PlanJson r = api->undo("job_0001_build");
  ASSERT_EQ(r["status"], "rejected");
  const std::string why = r["violations"][0].get<std::string>();
  // rfind with start 0 tests for a prefix. The text after the bracket is the reader's own reason
  // and is left open.
  EXPECT_EQ(why.rfind("undo snapshot '1_0.npz' of job 'job_0001_build' cannot be read (", 0), 0u) << why;
  EXPECT_EQ(at(0, 0, 11), block_id("bricks"));
  // This cell is in chunk (1, 0) and the one above in (0, 0). The intact snapshot must not be
  // restored either when its neighbour cannot be read.
  EXPECT_EQ(at(16, 0, 11), block_id("bricks"));
}

TEST_F(Apply, a_failed_save_rolls_the_whole_apply_back) {
  const ChunkCells before = copy_of(*world, 0, 0);
  // Gives the record a known value, so the rollback can be seen to restore an empty list.
  world->set_meta("banners", PlanJson::array());
  // A file where the chunk folder should be makes every chunk write fail.
  fs::remove_all(world->chunk_dir);
  util::atomic_write(world->chunk_dir, std::string("blocked"));
  EXPECT_THROW(api->apply(plan(R"([{"op": "blocks", "blocks": [[1, 1, 11, "sanctuary_banner"]]}])")),
               std::runtime_error);
  EXPECT_EQ(copy_of(*world, 0, 0).ids, before.ids);
  EXPECT_EQ(world->meta_value("banners")->dump(), "[]");
  EXPECT_TRUE(api->jobs().empty());
  // The chunk must still count as unsaved after the rollback, or a later save would pass it over.
  EXPECT_TRUE(world->modified().count({0, 0}));
  fs::remove(world->chunk_dir);
  // With the blocking file gone the same plan goes through. It gets number 1 again, since the
  // failed try left no folder, and it reports the banner as newly added.
  PlanJson retry = api->apply(plan(R"([{"op": "blocks", "blocks": [[1, 1, 11, "sanctuary_banner"]]}])"));
  EXPECT_EQ(retry["job"], "job_0001_build");
  EXPECT_EQ(retry["banners_added"].dump(), "[[1,1,11]]");
}

// A rolled-back apply costs no job: the oldest of a full undo folder survives it.
TEST_F(Apply, a_failed_apply_keeps_the_oldest_of_ten_jobs) {
  for (int i = 0; i < UNDO_KEEP; ++i)
    ASSERT_EQ(api->apply(plan(R"([{"op": "fill", "pos": [0, 0, 11], "size": [1, 1, 1], "block": "stone"}])"),
                         false)["status"],
              "ok");
  // Leaves nothing pending from the ten builds, so the failure below belongs to the tower's own
  // save.
  ASSERT_TRUE(world->save());
  fs::remove_all(world->chunk_dir);
  util::atomic_write(world->chunk_dir, std::string("blocked"));
  EXPECT_THROW(api->apply(plan(TOWER)), std::runtime_error);
  const PlanJson jobs = api->jobs();
  ASSERT_EQ(jobs.size(), std::size_t(UNDO_KEEP));
  EXPECT_EQ(jobs.front()["job"], "job_0001_build");
  EXPECT_EQ(jobs.back()["job"], "job_0010_build");
}

// A lift or door record whose save fails is reported as a failure and not kept in memory.
TEST_F(Apply, a_registry_record_whose_save_fails_is_reported_and_dropped) {
  ASSERT_EQ(api->apply(plan(R"([{"op": "blocks", "blocks": [[1, 1, 11, "lift_button"]]}])"))["status"], "ok");
  fs::remove_all(world->chunk_dir);
  util::atomic_write(world->chunk_dir, std::string("blocked"));
  world->edit_chunk(0, 0, [](ChunkCells&) {});  // a chunk to write, so the save fails
  EXPECT_THROW(register_lift(*world, PlanJson::array({1, 1, 11}), PlanJson::array({1, 1, 20}), "up", 90.0),
               std::runtime_error);
  // No lift was registered before, so dropping the record means the key is absent, not an empty
  // list.
  EXPECT_FALSE(world->meta_value("lifts").has_value());
  fs::remove(world->chunk_dir);
  // JSON has no NaN, and text that is not valid UTF-8 cannot be serialized, so both are turned
  // away as bad input instead of failing later in a save. The plain call at the end shows that
  // neither left anything in the way.
  EXPECT_EQ(register_lift(*world, PlanJson::array({1, 1, 11}), PlanJson::array({1, 1, 20}), "up",
                          std::numeric_limits<double>::quiet_NaN())["status"],
            "rejected");
  EXPECT_EQ(
      register_lift(*world, PlanJson::array({1, 1, 11}), PlanJson::array({1, 1, 20}), "bad\xff")["status"],
      "rejected");
  EXPECT_EQ(register_lift(*world, PlanJson::array({1, 1, 11}), PlanJson::array({1, 1, 20}), "up")["status"],
            "ok");
}

TEST_F(Apply, an_undo_whose_save_fails_is_rolled_back_and_keeps_its_job) {
  const ChunkCells before = copy_of(*world, 0, 0);
  api->apply(plan(R"([{"op": "blocks", "blocks": [[1, 1, 11, "sanctuary_banner"]]}])"));
  fs::remove_all(world->chunk_dir);
  util::atomic_write(world->chunk_dir, std::string("blocked"));
  EXPECT_THROW(api->undo("job_0001_build"), std::runtime_error);
  EXPECT_EQ(at(1, 1, 11), block_id("sanctuary_banner"));
  // The banner list has to go back together with the block, or the two would disagree after the
  // failed undo.
  EXPECT_EQ(world->meta_value("banners")->dump(), "[[1,1,11]]");
  EXPECT_EQ(api->jobs().size(), 1u);
  fs::remove(world->chunk_dir);
  PlanJson retry = api->undo("job_0001_build");
  ASSERT_EQ(retry["status"], "ok");
  EXPECT_EQ(retry["banners_removed"].dump(), "[[1,1,11]]");
  EXPECT_EQ(copy_of(*world, 0, 0).ids, before.ids);
  EXPECT_EQ(World("w").obtain_blocks(0, 0)->ids, before.ids);
}

// The save writes chunk (0, 0) with the tower and fails on (1, 0): the rolled-back chunk is
// written over the file that got the build, so nothing of it stays on disk.
TEST_F(Apply, a_build_whose_save_fails_half_way_leaves_no_half_build_on_disk) {
  world->edit_chunk(0, 0, [](ChunkCells&) {});
  ASSERT_TRUE(world->save());
  const ChunkCells before0 = copy_of(*world, 0, 0);
  // A directory at the chunk's file path blocks that one chunk, while the rest of the folder stays
  // writable.
  fs::remove(world->chunk_dir / "1_0.npz");
  fs::create_directories(world->chunk_dir / "1_0.npz");
  EXPECT_THROW(api->apply(plan(TOWER)), std::runtime_error);
  EXPECT_EQ(copy_of(*world, 0, 0).ids, before0.ids);
  EXPECT_EQ(World("w").obtain_blocks(0, 0)->ids, before0.ids);
  EXPECT_TRUE(api->jobs().empty());
}

// A world keeps one home. Cell (40, 40) is in chunk (2, 2), which the second plan never names, yet
// the chunk loses its beacon; it must therefore be listed as modified, remeshed and snapshotted,
// or the undo could not bring the beacon back.
TEST_F(Apply, a_new_home_beacon_destroys_the_far_one_and_undo_brings_it_back) {
  ASSERT_EQ(
      api->apply(plan(R"([{"op": "blocks", "blocks": [[40, 40, 11, "home_beacon"]]}])"))["home_set"].dump(),
      "[40,40,11]");
  PlanJson second = api->apply(plan(R"([{"op": "blocks", "blocks": [[1, 1, 11, "home_beacon"]]}])"));
  EXPECT_EQ(second["home_set"].dump(), "[1,1,11]");
  EXPECT_EQ(second["home_removed"].dump(), "[[40,40,11]]");
  EXPECT_EQ(second["chunks_modified"].dump(), "[[0,0],[2,2]]");
  EXPECT_EQ(second["remesh"].back().dump(), "[2,2]");
  EXPECT_EQ(at(40, 40, 11), AIR);
  EXPECT_TRUE(fs::exists(world->dir / "undo" / "job_0002_build" / "2_2.npz"));

  PlanJson undone = api->undo("job_0002_build");
  ASSERT_EQ(undone["status"], "ok");
  EXPECT_EQ(at(40, 40, 11), block_id("home_beacon"));
  EXPECT_EQ(at(1, 1, 11), AIR);
  EXPECT_EQ(undone["home_set"].dump(), "[40,40,11]");
  EXPECT_EQ(world->meta_value("home")->dump(), "[40,40,11]");
}

TEST_F(Apply, registries_follow_what_builds_and_undos_leave_standing) {
  // Writes the blocks straight into the chunk, without a job, so the only snapshot in this test is
  // that of the clearing build. The door takes two stacked cells, with its base at z 11.
  world->edit_chunk(0, 0, [](ChunkCells& c) {
    c.at(2, 2, 11) = block_id("lift_button");
    c.at(6, 6, 11) = block_id("door_wood");
    c.at(6, 6, 12) = block_id("door_wood");
  });
  // Two destinations of one button; registering the first again moves it last.
  register_lift(*world, PlanJson::parse("[2, 2, 11]"), PlanJson::parse("[2, 2, 20]"), "a", {}, false);
  register_lift(*world, PlanJson::parse("[2, 2, 11]"), PlanJson::parse("[2, 2, 30]"), "b", {}, false);
  PlanJson again =
      register_lift(*world, PlanJson::parse("[2, 2, 11]"), PlanJson::parse("[2, 2, 20]"), "a", {}, false);
  EXPECT_EQ(again["lifts_registered"], 2);
  EXPECT_EQ((*world->meta_value("lifts"))[1]["label"], "a");
  EXPECT_EQ(
      register_lift(*world, PlanJson::parse("[2, 2, 11]"), PlanJson::parse("[2, 2, 383]"))["violations"][0],
      "lift z out of range");
  EXPECT_EQ(
      register_lift(*world, PlanJson::parse("[3, 2, 11]"), PlanJson::parse("[2, 2, 382]"))["violations"][0],
      "no lift_button at (3, 2, 11)");

  EXPECT_EQ(mark_door(*world, PlanJson::parse("[6, 6, 12]"))["violations"][0],
            "(6, 6, 12) is the TOP half — mark the base cell (6, 6, 11)");
  PlanJson marked = mark_door(*world, PlanJson::parse("[6, 6, 11]"), "", false, false);
  // With an empty string and false passed for the rest, the entry holds the cell alone.
  EXPECT_EQ(marked["entry"].dump(), R"({"cell":[6,6,11]})");

  PlanJson rep = api->apply(plan(R"([{"op": "clear", "pos": [2, 2, 11], "size": [1, 1, 1]},
                                       {"op": "clear", "pos": [6, 6, 11], "size": [1, 1, 2]}])"));
  // One button is cleared but two records go, one for each destination it had.
  EXPECT_EQ(rep["lifts_removed"].size(), 2u);
  EXPECT_EQ(rep["door_markers_removed"].dump(), R"([{"cell":[6,6,11]}])");
  PlanJson undone = api->undo(rep["job"].get<std::string>());
  EXPECT_EQ(at(6, 6, 11), block_id("door_wood"));
  // Undo brings the blocks back but not their lift and door records, so both lists stay empty
  // until someone registers them again.
  EXPECT_TRUE(world->meta_value("door_markers")->empty());
  EXPECT_TRUE(world->meta_value("lifts")->empty());
}

TEST_F(Apply, sequences_judge_each_plan_on_the_ones_before_it) {
  // A pillar at (0, 0) rises from the ground to z 15 and carries a beam at z 16 over x 0..3. The
  // second plan hangs at (3, 0), z 14..15: it touches the beam above and has only air below, so it
  // is supported if the roof is counted and floating if judged alone.
  const char* roof = R"([{"op": "fill", "pos": [0, 0, 11], "size": [1, 1, 5], "block": "stone"},
                           {"op": "fill", "pos": [0, 0, 16], "size": [4, 1, 1], "block": "stone"}])";
  const char* hanging = R"([{"op": "fill", "pos": [3, 0, 14], "size": [1, 1, 2], "block": "stone"}])";
  PlanJson seq = PlanJson::array({plan(roof), plan(hanging)});
  PlanJson r = api->sequence_dry_run(seq);
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["floating_components_total"], 0);
  EXPECT_EQ(r["jobs"][1]["sequence_index"], 1);
  EXPECT_EQ(api->dry_run(plan(hanging))["support"]["floating_components"], 1);
  EXPECT_EQ(at(0, 0, 16), AIR);  // nothing was written

  // z 0 lies below the buildable range, so the second plan fails. The index in failed_job counts
  // from 0, and the report of the plan that passed is kept beside the failed one.
  PlanJson bad = api->sequence_dry_run(PlanJson::array(
      {plan(roof), plan(R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"}])")}));
  EXPECT_EQ(bad["status"], "rejected");
  EXPECT_EQ(bad["failed_job"], 1);
  EXPECT_EQ(bad["jobs"].size(), 2u);
  EXPECT_EQ(bad["violations"][0], "1 painted z-levels outside buildable z [1, 383]: [0]...");
}

}  // namespace
}  // namespace qorvale::testing
