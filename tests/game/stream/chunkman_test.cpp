#include "game/stream/chunkman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/render_attribs.h"
#include "game/art/textures.h"
#include "game/stream/chunkman_pool.h"
#include "game/stream/lights.h"
#include "game/world/config_flora.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/shader_inputs.h"

namespace qorvale {
namespace {

using namespace std::chrono_literals;

// Holds worker jobs until the test opens it.
class Gate {
 public:
  // The flag changes under the lock, so a worker between testing it and going to sleep cannot miss
  // the wake-up.
  void open() {
    {
      std::lock_guard lock(_m);
      _open = true;
    }
    _cv.notify_all();
  }
  // Stops the jobs that reach pass() from now on; one already through it runs to its end.
  void close() {
    std::lock_guard lock(_m);
    _open = false;
  }
  void pass() {
    std::unique_lock lock(_m);
    _cv.wait(lock, [this] { return _open; });
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _open = true;
};

// Three rows of width floats, with the position first in each row and the rest zero. Width has to
// be at least 2; at 19 the two ones land at index 19 and 39 of 57.
MeshPart triangle(int width) {
  MeshPart p;
  p.width = width;
  p.rows.assign(std::size_t(3) * width, 0.0f);
  p.rows[width] = 1.0f;          // second corner at x = 1
  p.rows[2 * width + 1] = 1.0f;  // third at y = 1
  p.indices = {0, 1, 2};
  return p;
}

// A stand-in for the mesher: every chunk gets the three passes, the opaque one carrying the
// block-light column when asked.
ChunkMesh three_passes(bool blocklight) {
  ChunkMesh m;
  m.passes.push_back({"opaque", triangle(blocklight ? ROW_BLOCKLIGHT : ROW_PLAIN)});
  m.passes.push_back({"cutout", triangle(ROW_PLAIN)});
  m.passes.push_back({"water", triangle(ROW_PLAIN)});
  return m;
}

// The middle of a chunk, 16 blocks to a side. This holds for indices from 0 up, as used here:
// at_chunk(-1, 0) has x = -8, which the manager's truncation puts in chunk 0.
glm::dvec3 at_chunk(int cx, int cy) { return {CHUNK * cx + 8.0, CHUNK * cy + 8.0, 150.0}; }

class ChunkManTest : public testing::WorldTest {
 protected:
  // Runs once for the suite: the atlas is built from an empty folder and then shared by the tests,
  // so a test that changes it works on a copy. The process id keeps parallel runs in separate
  // folders.
  static void SetUpTestSuite() {
    assets = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                       ("qorvale_chunkman_assets_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*assets);
    testsupport::ConsoleCapture console_1;  // the placeholder warnings of an empty asset folder
    atlas = new AtlasSet(*assets, block_defs());
  }
  static void TearDownTestSuite() {
    delete atlas;
    std::filesystem::remove_all(*assets);
    delete assets;
  }

  void SetUp() override {
    WorldTest::SetUp();
    saved_attach = ATTACH_PER_FRAME.load();
    saved_view = VIEW_DISTANCE.load();
    // The smallest distance the manager accepts, which keeps the ring at 69 chunks.
    VIEW_DISTANCE = 4;
    world = std::make_unique<World>("w", 7);
  }
  void TearDown() override {
    // Opened first: jobs waiting at a gate could not end, and shutting down a pool waits for its
    // running jobs.
    gen_gate.open();
    mesh_gate.open();
    lights_mgr.reset();
    man.reset();
    // After the manager, because its jobs call obtain_blocks() on this world.
    world.reset();
    ATTACH_PER_FRAME = saved_attach;
    VIEW_DISTANCE = saved_view;
    WorldTest::TearDown();
  }

  // A manager whose jobs pass the gates; `mesh` stands in for the mesher unless real.
  void make(bool real_mesher = false, const ChunkPipeline* pipeline = nullptr, bool with_lights = true) {
    ChunkJobs jobs;
    jobs.generate = [this](int cx, int cy) {
      gen_gate.pass();
      // Fails before obtain_blocks() is reached, so a throwing job generates nothing.
      if (fail_gen) fail_gen(cx, cy);
      world->obtain_blocks(cx, cy);
    };
    if (real_mesher) {
      jobs.mesh = [this](const ChunkRegion& r, const UVTables& u, std::array<int, 2> o,
                         MeshBuffers& b) -> const ChunkMesh& {
        mesh_gate.pass();
        return mesh_chunk(r, u, o, b);
      };
    } else {
      jobs.mesh = [this](const ChunkRegion&, const UVTables&, std::array<int, 2>,
                         MeshBuffers& b) -> const ChunkMesh& {
        mesh_gate.pass();
        ++meshes_run;
        // The mesh is kept in the buffers passed in and returned by reference, so the caller has
        // to take it before they serve another job.
        b.mesh = three_passes(blocklight_rows);
        return b.mesh;
      };
    }
    jobs.release_memory = [this] { ++releases; };
    if (with_lights) lights_mgr = std::make_unique<LightManager>(*world, render, pipeline, false);
    man = std::make_unique<ChunkManager>(*world, *atlas, render, lights_mgr.get(), pipeline, std::move(jobs));
  }

  // Frames until `done` holds; the time limit only guards against a hang.
  template <class Pred>
  bool pump(const glm::dvec3& pos, Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Runs at least once even if `done` holds already, so each pump() moves the manager on by
      // one update or more.
      man->update(pos);
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Waits, without updating, until every job of the manager has finished.
  void wait_jobs() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      bool busy = false;
      // A finished job still counts as has_job() until an update collects it, so both calls are
      // needed: testing has_job() alone would wait out the time limit.
      for (const auto& rec : man->records()) busy = busy || (rec->has_job() && !rec->job_done());
      if (!busy || std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  ChunkState state_of(int cx, int cy) const {
    const ChunkRecord* rec = man->record({cx, cy});
    return rec ? rec->state : ChunkState::new_;
  }

  static std::filesystem::path* assets;
  static AtlasSet* atlas;

  engine::NodePath render{"render"};
  std::unique_ptr<World> world;
  std::unique_ptr<LightManager> lights_mgr;
  std::unique_ptr<ChunkManager> man;
  Gate gen_gate, mesh_gate;
  // Called on worker threads, so a test sets it before make() starts them.
  std::function<void(int, int)> fail_gen;
  std::atomic<int> meshes_run{0};
  std::atomic<int> releases{0};
  bool blocklight_rows = false;
  int saved_attach = 6;
  int saved_view = 10;
};
std::filesystem::path* ChunkManTest::assets = nullptr;
AtlasSet* ChunkManTest::atlas = nullptr;

TEST(ChunkRing, holds_the_disc_nearest_first) {
  // The disc takes offsets a little past its radius: at 4, (4, 2) with 16 + 4 = 20 is in and (5,
  // 0) with 25 is out, which leaves 69. At 1 the diagonals are in too, and offsets of equal
  // distance go by x, then y.
  EXPECT_EQ(ring_offsets(4).size(), 69u);
  EXPECT_EQ(ring_offsets(10).size(), 349u);
  EXPECT_EQ(ring_offsets(16).size(), 861u);
  const auto r1 = ring_offsets(1);
  const std::vector<std::array<int, 2>> want{{0, 0},   {-1, 0}, {0, -1}, {0, 1}, {1, 0},
                                             {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  EXPECT_EQ(r1, want);
}

TEST(ChunkPool, higher_priorities_run_first_and_shutdown_drops_the_queue) {
  Gate gate;
  gate.close();
  std::mutex m;
  std::vector<std::string> ran;
  auto job = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(m);
      ran.push_back(name);
    };
  };
  {
    // One worker, so jobs cannot overlap and `ran` shows the order in which they were taken.
    ChunkPool pool(1, "chunktest");
    std::atomic<bool> started{false};
    // Occupies the worker. Waiting for `started` makes sure this job has been taken, so the six
    // below are queued together before the worker chooses among them.
    pool.submit([&] {
      started = true;
      gate.pass();
    });
    while (!started) std::this_thread::sleep_for(1ms);
    // No priority given means the lowest: edit goes before mesh, mesh before generation, and jobs
    // of one priority run in the order they came.
    pool.submit(job("gen a"));
    pool.submit(job("gen b"));
    pool.submit(job("mesh a"), ChunkPool::Priority::mesh);
    pool.submit(job("edit a"), ChunkPool::Priority::edit);
    pool.submit(job("mesh b"), ChunkPool::Priority::mesh);
    pool.submit(job("edit b"), ChunkPool::Priority::edit);
    gate.open();
    for (;;) {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(m);
      if (ran.size() == 6) break;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"edit a", "edit b", "mesh a", "mesh b", "gen a", "gen b"}));

    // The same blocker again, so that one job runs and one waits when shutdown() is called.
    gate.close();
    started = false;
    pool.submit([&] {
      started = true;
      gate.pass();
    });
    while (!started) std::this_thread::sleep_for(1ms);
    pool.submit(job("never"));
    // shutdown() blocks this thread until the gated job ends, so another thread has to open the
    // gate. The delay lets shutdown() begin first, or the worker could still reach the queued job.
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      gate.open();
    });
    pool.shutdown();  // waits for the running job, drops the queued one
    opener.join();
    pool.submit(job("after"));
  }
  EXPECT_EQ(ran.size(), 6u);
}

TEST_F(ChunkManTest, view_distance_is_clamped_and_rebuilds_the_ring) {
  make();
  EXPECT_EQ(man->view_distance(), 4);
  EXPECT_EQ(man->set_view_distance(99), 16);
  EXPECT_EQ(man->ring().size(), 861u);
  EXPECT_EQ(man->set_view_distance(2), 4);
  EXPECT_EQ(man->ring().size(), 69u);
}

TEST_F(ChunkManTest, streams_terrain_around_the_player_with_real_meshes) {
  make(true);
  const glm::dvec3 pos = at_chunk(0, 0);
  man->update(pos);
  EXPECT_FALSE(man->loaded_near(0, 0));
  ASSERT_TRUE(pump(pos, [&] { return man->loaded_near(0, 0); }));

  const ChunkRecord* rec = man->record({0, 0});
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->np.get_name(), "chunk_0_0");
  EXPECT_EQ(rec->np.get_parent(), man->root);
  EXPECT_EQ(man->root.get_parent(), render);
  // A chunk node stands at 16 times its index, so (1, -1) is found at (16, -16) below.
  EXPECT_EQ(rec->np.get_pos(), glm::vec3(0.0f));
  ASSERT_TRUE(rec->nodes.contains("opaque"));
  EXPECT_EQ(rec->nodes.at("opaque").get_name(), "opaque_0_0");
  EXPECT_TRUE(rec->lights_registered);
  EXPECT_EQ(man->record({1, -1})->np.get_pos(), glm::vec3(16.0f, -16.0f, 0.0f));
  EXPECT_GE(man->stats.built, 9);
  EXPECT_EQ(man->stats.resident, int(man->records().size()));

  // Edge chunks of the ring lack neighbours and stay unbuilt; everything inside builds.
  ASSERT_TRUE(pump(pos, [&] {
    // A chunk needs all eight neighbours before it can mesh. In a ring of 4 the outermost chunk
    // asked for here, (3, 1), needs (4, 2), which is still inside, while (4, 0) needs (5, 0),
    // which is not.
    for (const auto& off : ring_offsets(3))
      if (state_of(off[0], off[1]) != ChunkState::built) return false;
    return true;
  }));
  EXPECT_NE(state_of(4, 0), ChunkState::built);
}

TEST_F(ChunkManTest, centre_truncates_toward_zero) {
  make();
  // -0.5 / 16 goes to 0 and -16.5 / 16 to -1, where rounding down would give -1 and -2.
  man->update({-0.5, -0.5, 100.0});
  EXPECT_EQ(man->centre(), (ChunkKey{0, 0}));
  man->update({-16.5, 3.0, 100.0});
  EXPECT_EQ(man->centre(), (ChunkKey{-1, 0}));
}

TEST_F(ChunkManTest, detaches_beyond_the_margin_and_evicts_further_out) {
  make();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  ASSERT_NE(world->get_blocks(0, 0), nullptr);
  man->set_view_distance(10);
  gen_gate.close();  // the ring at the new places queues up but never lands

  // Limits at view distance 10: at 12 chunks away the node stays, at 13 it is detached, and at 16
  // the record goes too. Thanks to the gap, a player who steps back and forth over a chunk border
  // does not cause a rebuild each time.
  man->update(at_chunk(12, 0));
  EXPECT_EQ(state_of(0, 0), ChunkState::built);
  EXPECT_FALSE(man->record({0, 0})->np.is_empty());

  man->update(at_chunk(13, 0));
  const ChunkRecord* rec = man->record({0, 0});
  ASSERT_NE(rec, nullptr);
  // Detaching drops the node and the lights but keeps the record, back in the state of a chunk
  // that has blocks and waits for a mesh.
  EXPECT_EQ(rec->state, ChunkState::ready);
  EXPECT_TRUE(rec->np.is_empty());
  EXPECT_FALSE(rec->lights_registered);

  man->update(at_chunk(15, 0));  // 15 is within the evict limit
  EXPECT_NE(man->record({0, 0}), nullptr);

  man->update(at_chunk(16, 0));
  EXPECT_EQ(man->record({0, 0}), nullptr);
  EXPECT_EQ(world->get_blocks(0, 0), nullptr);

  // Back home, the chunk streams in and meshes again.
  gen_gate.open();
  const int before = meshes_run;
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return state_of(0, 0) == ChunkState::built; }));
  EXPECT_GT(meshes_run, before);
}

TEST_F(ChunkManTest, detached_chunk_back_in_the_ring_is_meshed_again) {
  make();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  man->set_view_distance(10);
  gen_gate.close();
  man->update(at_chunk(13, 0));
  ASSERT_EQ(state_of(0, 0), ChunkState::ready);
  gen_gate.open();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return state_of(0, 0) == ChunkState::built; }));
  EXPECT_FALSE(man->record({0, 0})->np.is_empty());
  EXPECT_TRUE(man->record({0, 0})->lights_registered);
}

TEST_F(ChunkManTest, free_memory_goes_back_once_per_burst_an_update_after_the_ring_goes_quiet) {
  make();
  // Nothing left to attach and no job still to collect: the state in which a burst counts as over.
  const auto quiet = [&] {
    if (!man->mesh_results().empty()) return false;
    for (const auto& rec : man->records())
      if (rec->has_job()) return false;
    return true;
  };
  // Waits for the count and then compares exactly, so one release too many fails as well as one
  // too few.
  const auto released = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (releases < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return releases == count;
  };
  // The second place, 3 chunks on, brings new chunks into the ring and so a second burst with a
  // release of its own.
  for (const glm::dvec3& pos : {at_chunk(0, 0), at_chunk(3, 0)}) {
    const int before = releases;
    ASSERT_TRUE(pump(pos, quiet));
    // The meshes attached in the first quiet update still hold their rows until drawn.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(releases, before);
    man->update(pos);
    EXPECT_TRUE(released(before + 1));
    for (int i = 0; i < 5; ++i) man->update(pos);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(releases, before + 1);
  }
}

TEST_F(ChunkManTest, attaches_at_most_the_budget_per_frame_oldest_first) {
  make();
  ATTACH_PER_FRAME = 0;  // let finished meshes pile up
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->mesh_results().size() >= 7; }));
  ASSERT_EQ(man->stats.built, 0);
  gen_gate.close();
  mesh_gate.close();
  ATTACH_PER_FRAME = 6;
  // A copy of the pointer, which keeps this record at hand after its entry has left the queue.
  const auto seventh = man->mesh_results()[6].record;
  // Takes entries 0 to 5 of the queue, so the seventh becomes the front.
  man->update(at_chunk(0, 0));
  EXPECT_EQ(man->stats.built, 6);
  EXPECT_NE(seventh->state, ChunkState::built);
  EXPECT_EQ(man->mesh_results().front().record, seventh);
  man->update(at_chunk(0, 0));
  EXPECT_EQ(seventh->state, ChunkState::built);

  ATTACH_PER_FRAME = 2;
  const long long b = man->stats.built;
  man->update(at_chunk(0, 0));
  EXPECT_LE(man->stats.built - b, 2);
}

TEST_F(ChunkManTest, mesh_results_of_evicted_records_are_dropped) {
  make();
  ATTACH_PER_FRAME = 0;
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->mesh_results().size() >= 9; }));
  wait_jobs();
  // Far away: the waiting records are evicted while their meshes still queue.
  man->update(at_chunk(40, 0));
  EXPECT_EQ(man->record({0, 0}), nullptr);
  ASSERT_FALSE(man->mesh_results().empty());

  // Back again with the budget restored, the old meshes find new records and are dropped.
  gen_gate.close();
  ATTACH_PER_FRAME = 6;
  const auto stale = man->mesh_results().size();
  // One pass per six entries, enough to go through the stale ones even if each dropped mesh used
  // up a place in the budget.
  for (std::size_t i = 0; i < stale; i += 6) man->update(at_chunk(0, 0));
  // An attachment could come just from an old mesh, since the new records cannot generate behind
  // the closed gate.
  EXPECT_EQ(man->stats.built, 0);
  for (const auto& entry : man->mesh_results())
    EXPECT_EQ(man->record({entry.record->cx, entry.record->cy}), entry.record.get());
  EXPECT_NE(state_of(0, 0), ChunkState::built);
}

TEST_F(ChunkManTest, remesh_meshes_the_edited_chunk_at_once_and_queues_the_rest) {
  make(true);
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  man->update(at_chunk(0, 0));
  wait_jobs();

  // A key without a record is ignored.
  man->remesh({{50, 50}}, ChunkKey{50, 50});
  EXPECT_TRUE(man->pending_remesh.empty());

  const ChunkRecord* rec = man->record({0, 0});
  const int version = rec->version;
  const long long built = man->stats.built;
  const engine::NodePath old_node = rec->np;
  world->set_block(3, 3, 200, block_id("stone"));
  // The second argument names the chunk to mesh inside this call, before it returns; the other
  // keys go to pending_remesh for a worker.
  man->remesh({{0, 0}, {1, 0}}, ChunkKey{0, 0});
  EXPECT_EQ(rec->version, version + 1);
  EXPECT_EQ(rec->state, ChunkState::built);
  EXPECT_EQ(man->stats.built, built + 1);
  EXPECT_TRUE(old_node.is_empty());
  EXPECT_FALSE(rec->np.is_empty());
  EXPECT_EQ(man->pending_remesh, (std::set<ChunkKey>{{1, 0}}));

  // The queued key is submitted on the next update and leaves the queue.
  const int v10 = man->record({1, 0})->version;
  man->update(at_chunk(0, 0));
  EXPECT_TRUE(man->pending_remesh.empty());
  // The version rises when the mesh is submitted, not when it is shown, so results of older
  // submissions can be told apart.
  EXPECT_EQ(man->record({1, 0})->version, v10 + 1);
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return state_of(1, 0) == ChunkState::built; }));
}

// A queued re-mesh (an edit's neighbour, a flow) attaches before the streaming meshes that
// finished ahead of it.
TEST_F(ChunkManTest, queued_remesh_attaches_ahead_of_streaming_meshes) {
  make();
  ATTACH_PER_FRAME = 0;
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->mesh_results().size() >= 9; }));
  wait_jobs();
  man->update(at_chunk(0, 0));
  // The last in the queue, so that its arrival at the front below is due to the re-mesh and not to
  // its old place.
  const auto waiting = man->mesh_results().back().record;
  const ChunkKey key{waiting->cx, waiting->cy};
  ASSERT_FALSE(waiting->has_job());

  man->remesh({key});
  man->update(at_chunk(0, 0));  // submits the re-mesh
  ASSERT_TRUE(waiting->has_job());
  wait_jobs();
  man->update(at_chunk(0, 0));  // harvests it with whatever else finished
  ASSERT_GE(man->mesh_results().size(), 2u);
  EXPECT_EQ(man->mesh_results().front().record, waiting);
  EXPECT_TRUE(man->mesh_results().front().edit);
  EXPECT_EQ(man->mesh_results().front().version, waiting->version);

  ATTACH_PER_FRAME = 1;
  const long long built = man->stats.built;
  man->update(at_chunk(0, 0));
  EXPECT_EQ(waiting->state, ChunkState::built);
  EXPECT_EQ(man->stats.built, built + 1);
  // The overtaken streaming mesh is dropped without un-building the chunk.
  ATTACH_PER_FRAME = 64;
  man->update(at_chunk(0, 0));
  EXPECT_EQ(waiting->state, ChunkState::built);
}

// A build every frame next to the player, as a live Build API client makes them: the game
// re-meshes the same chunks each frame, more of them than the attach budget takes. Each must
// wait in the queue once, holding one mesh, and each must still come to show its newer mesh.
TEST_F(ChunkManTest, chunks_edited_every_frame_wait_once_in_the_queue_and_take_turns) {
  make();
  const glm::dvec3 pos = at_chunk(0, 0);
  const auto quiet = [&] {
    if (!man->mesh_results().empty()) return false;
    for (const auto& rec : man->records())
      if (rec->has_job()) return false;
    return true;
  };
  // Starts from a still ring, so that no streaming mesh takes a place in the budget or in the
  // count.
  ASSERT_TRUE(pump(pos, [&] { return man->loaded_near(0, 0, 2) && quiet(); }));
  const std::set<ChunkKey> keys{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The nodes shown before the edits; a chunk still holding its first node at the end has been
  // starved by the others.
  std::map<ChunkKey, engine::NodePath> first;
  for (const ChunkKey& k : keys) first[k] = man->record(k)->np;

  ATTACH_PER_FRAME = 1;
  const long long built = man->stats.built;
  std::size_t most_waiting = 0;
  for (int frame = 0; frame < 40; ++frame) {
    man->update(pos);   // harvests the meshes of the last edit and submits the next
    man->remesh(keys);  // the frame's build asks for its chunks again
    most_waiting = std::max(most_waiting, man->mesh_results().size());
    // Finishes the frame's meshes before the next update, so the result does not hang on how fast
    // the workers are.
    wait_jobs();
  }
  EXPECT_LE(most_waiting, keys.size());
  // Four chunks want a place and one gets it per frame, so close to 40 attach in 40 frames; 30
  // leaves room for the start, when no edit has been meshed yet.
  EXPECT_GE(man->stats.built - built, 30);
  for (const ChunkKey& k : keys)
    EXPECT_FALSE(man->record(k)->np == first[k])
        << "chunk " << k.cx << "," << k.cy << " never showed an edit";

  // Once the edits stop, the last meshes attach and nothing is left waiting.
  ATTACH_PER_FRAME = 6;
  ASSERT_TRUE(pump(pos, [&] { return quiet() && man->pending_remesh.empty(); }));
  for (const ChunkKey& k : keys) EXPECT_EQ(man->record(k)->state, ChunkState::built);
}

// The chunk meshed at once shows the newest blocks: a mesh of it still waiting is older.
TEST_F(ChunkManTest, an_edit_meshed_at_once_takes_its_chunk_out_of_the_queue) {
  make();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  ATTACH_PER_FRAME = 0;
  // No chunk is named for meshing at once, so both go through a worker and, with a budget of 0,
  // stay in the queue.
  man->remesh({{0, 0}, {1, 0}});
  man->update(at_chunk(0, 0));
  wait_jobs();
  man->update(at_chunk(0, 0));
  const ChunkRecord* rec = man->record({0, 0});
  const auto waiting_for = [&](const ChunkRecord* r) {
    return std::count_if(man->mesh_results().begin(), man->mesh_results().end(),
                         [&](const MeshResult& m) { return m.record.get() == r; });
  };
  ASSERT_EQ(waiting_for(rec), 1);

  world->set_block(3, 3, 200, block_id("stone"));
  man->remesh({{0, 0}}, ChunkKey{0, 0});
  // Taken after the immediate mesh: this is the node with the newest blocks, and it has to survive
  // the next attach.
  const engine::NodePath shown = rec->np;
  EXPECT_EQ(waiting_for(rec), 0);
  EXPECT_EQ(waiting_for(man->record({1, 0})), 1);
  ATTACH_PER_FRAME = 6;
  man->update(at_chunk(0, 0));
  EXPECT_TRUE(rec->np == shown) << "the older mesh replaced the edited chunk's";
  EXPECT_EQ(man->record({1, 0})->state, ChunkState::built);
}

TEST_F(ChunkManTest, immediate_remesh_without_resident_neighbours_is_queued) {
  make();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  // Every ring chunk generated; (4, 0) sits on the edge and its east neighbour is missing.
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return state_of(4, 0) == ChunkState::ready; }));
  ASSERT_FALSE(world->region_for(4, 0));
  const int version = man->record({4, 0})->version;
  // Meshing at once needs the blocks of all neighbours. Lacking them, the call queues the key and
  // leaves the version as it was.
  man->remesh({{4, 0}}, ChunkKey{4, 0});
  EXPECT_EQ(man->pending_remesh, (std::set<ChunkKey>{{4, 0}}));
  EXPECT_EQ(man->record({4, 0})->version, version);
  man->update(at_chunk(0, 0));
  EXPECT_EQ(man->pending_remesh, (std::set<ChunkKey>{{4, 0}}));  // still no region: it waits
}

// The workers copy a mesh job's region from arrays taken when the job was submitted.
TEST_F(ChunkManTest, region_sources_copy_what_was_resident_when_taken) {
  // A region takes a pad from all eight neighbours, so the 3 by 3 block has to be resident.
  for (int cx = -1; cx <= 1; ++cx)
    for (int cy = -1; cy <= 1; ++cy) world->obtain_blocks(cx, cy);
  // Chunk (1, -1) holds this block at local (1, 15), in the second column east and the first row
  // south of chunk (0, 0).
  world->set_block(17, -1, 40, block_id("glass"));  // in the south-east neighbour's pad
  const auto sources = world->region_sources(0, 0);
  ASSERT_TRUE(sources);
  const ChunkRegion then = *world->region_for(0, 0);

  world->set_block(17, -1, 40, AIR);
  world->set_block(3, 3, 41, block_id("glass"));
  ChunkRegion reused;
  // Wrong length and wrong content: assembling has to resize the buffer and overwrite all of it.
  reused.ids.assign(10, block_id("stone"));  // a worker's buffer from an earlier job
  assemble_region(*sources, reused);
  EXPECT_EQ(reused.pad, then.pad);
  EXPECT_EQ(reused.size, then.size);
  EXPECT_EQ(reused.ids, then.ids) << "edits after the job was submitted do not reach its region";
  EXPECT_EQ(reused.at(CHUNK + then.pad + 1, then.pad - 1, 40), block_id("glass"));

  ASSERT_TRUE(world->evict(-1, 1));
  EXPECT_FALSE(world->region_sources(0, 0));
}

TEST_F(ChunkManTest, failing_jobs_retry_once_then_the_chunk_is_skipped) {
  std::atomic<int> flaky_failures{0};
  fail_gen = [&](int cx, int cy) {
    if (cx == 0 && cy == 0) throw std::runtime_error("disk on fire");
    // The counter is atomic since workers run this; the first attempt throws and the retry passes.
    if (cx == 1 && cy == 0 && flaky_failures++ == 0) throw std::runtime_error("hiccup");
  };
  make();
  testsupport::ConsoleCapture console_2;
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] {
    // (2, 0) has (1, 0) among its neighbours, so it can be built just after that chunk's retry
    // went through; (0, 0) is not one of them.
    return state_of(0, 0) == ChunkState::failed && state_of(2, 0) == ChunkState::built;
  }));
  const std::string out = console_2.text();
  EXPECT_NE(out.find("[qorvale] chunk 0_0 generation failed (disk on fire); retrying once\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[qorvale] chunk 0_0 generation failed again (disk on fire); skipping it\n"),
            std::string::npos);
  EXPECT_NE(out.find("chunk 1_0 generation failed (hiccup); retrying once"), std::string::npos);
  EXPECT_EQ(out.find("chunk 1_0 generation failed again"), std::string::npos);
  // Its neighbour came through the retry; it cannot mesh without (0, 0), so it waits ready.
  EXPECT_EQ(state_of(1, 0), ChunkState::ready);

  // The failed centre keeps the gate shut and is not tried again.
  for (int i = 0; i < 5; ++i) man->update(at_chunk(0, 0));
  EXPECT_FALSE(man->loaded_near(0, 0));
  EXPECT_FALSE(man->record({0, 0})->has_job());
}

// Records what the pipeline is asked, and whether the chunk node was in the scene then.
struct VariantLog {
  ChunkPipeline hooks;
  std::vector<std::string> calls;
  engine::NodePath root;

  // The hooks capture `this`, so a log must stay where it was built; after a copy or move they
  // would still write to the old object.
  VariantLog() {
    auto note = [this](std::string what) {
      return [this, what](const engine::NodePath& n, bool on) {
        // Before root is set, nodes are noted as out. The test sets it before the first update,
        // which is when chunks attach.
        const bool in_scene = !root.is_empty() && root.is_ancestor_of(n);
        calls.push_back(what + (on ? " on " : " off ") + n.get_name() + (in_scene ? " in" : " out"));
      };
    };
    hooks.apply_alpha_masks = note("alpha");
    hooks.set_detail_maps = note("detail");
    hooks.set_vertex_irradiance = note("irradiance");
    hooks.exclude_from_shadows = [this](const engine::NodePath& n) {
      calls.push_back("noshadow " + n.get_name());
    };
  }
};

TEST_F(ChunkManTest, attach_and_detach_follow_the_variant_order) {
  VariantLog log;
  blocklight_rows = true;
  make(false, &log.hooks, false);
  log.root = man->root;
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return state_of(0, 0) == ChunkState::built; }));
  std::vector<std::string> mine;
  // Keeps the lines of chunk (0, 0); the shadow call carries no in or out mark, hence the third
  // form.
  for (const auto& c : log.calls)
    if (c.ends_with("_0_0 in") || c.ends_with("_0_0 out") || c.ends_with("_0_0")) mine.push_back(c);
  // Work on single passes comes before the chunk node enters the scene, the chunk-wide variants
  // after it.
  EXPECT_EQ(mine, (std::vector<std::string>{"alpha on cutout_0_0 out", "noshadow water_0_0",
                                            "detail on chunk_0_0 in", "irradiance on chunk_0_0 in"}));

  log.calls.clear();
  man->set_view_distance(4);
  gen_gate.close();
  man->update(at_chunk(7, 0));  // (0, 0) is 7 away: beyond the detach limit of 6
  mine.clear();
  for (const auto& c : log.calls)
    if (c.find("_0_0") != std::string::npos) mine.push_back(c);
  // Detaching undoes the variants while the node is still in the scene, and clears the mask on all
  // three passes although attaching set it on cutout alone.
  EXPECT_EQ(mine, (std::vector<std::string>{"detail off chunk_0_0 in", "irradiance off chunk_0_0 in",
                                            "alpha off cutout_0_0 in", "alpha off opaque_0_0 in",
                                            "alpha off water_0_0 in"}));
  EXPECT_TRUE(man->record({0, 0})->np.is_empty());
}

TEST_F(ChunkManTest, pass_nodes_carry_the_terrain_and_water_states) {
  blocklight_rows = true;
  ChunkPipeline hooks;
  const auto water_shader = engine::Shader::make("voxel_water", "", "");
  hooks.water_shader = [&] { return water_shader; };
  make(false, &hooks, false);
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return state_of(0, 0) == ChunkState::built; }));
  const auto& nodes = man->record({0, 0})->nodes;
  const engine::NodePath opaque = nodes.at("opaque"), cutout = nodes.at("cutout"), water = nodes.at("water");

  EXPECT_EQ(opaque.get_texture(), man->atlas_tex);
  EXPECT_EQ(opaque.get_texture(man->_states.emis_stage), man->emis_tex);
  EXPECT_EQ(opaque.get_texture(man->_states.norm_stage), man->normal_tex);
  EXPECT_EQ(opaque.get_texture(man->_states.orm_stage), man->orm_tex);
  EXPECT_EQ(cutout.get_texture(man->_states.norm_stage), nullptr);
  EXPECT_EQ(cutout.get_texture(man->_states.orm_stage), man->orm_tex);
  ASSERT_NE(cutout.get_attrib_as<engine::TransparencyAttrib>(), nullptr);
  EXPECT_EQ(cutout.get_attrib_as<engine::TransparencyAttrib>()->value, engine::TransparencyMode::binary);
  ASSERT_NE(cutout.get_attrib_as<engine::CullFaceAttrib>(), nullptr);
  EXPECT_EQ(cutout.get_attrib_as<engine::CullFaceAttrib>()->value, engine::CullFaceMode::none);
  EXPECT_EQ(water.get_attrib_as<engine::TransparencyAttrib>()->value, engine::TransparencyMode::alpha);
  EXPECT_FALSE(water.get_attrib_as<engine::DepthWriteAttrib>()->value);
  EXPECT_EQ(water.get_attrib_as<engine::CullFaceAttrib>()->value, engine::CullFaceMode::none);
  EXPECT_EQ(water.get_texture(), nullptr);
  // Above the pipeline's per-geom variants, which stamp at override 0.
  const auto water_shading = water.get_attrib(engine::AttribKind::shader);
  ASSERT_TRUE(water_shading);
  EXPECT_EQ(static_cast<const engine::ShaderAttrib*>(water_shading->attrib.get())->shader(), water_shader);
  EXPECT_EQ(water_shading->override, 1);
  EXPECT_FALSE(opaque.has_attrib(engine::AttribKind::shader));

  // The 19-wide rows split into the plain array and the block-light array, rows equal.
  const auto* geoms = opaque.node()->payload_as<engine::GeomNode>();
  ASSERT_NE(geoms, nullptr);
  const auto& data = *geoms->get_geom(0)->vertex_data();
  EXPECT_EQ(data.format()->arrays().size(), 2u);
  EXPECT_EQ(data.num_rows(), 3u);
  EXPECT_EQ(data.get_value("vertex", 1)->x, 1.0f);
  EXPECT_TRUE(data.has_column("blocklight"));

  // Engine rows run bottom first: texture row y is image row h - 1 - y. Checked on a row
  // whose mirror differs, so a copy without the flip would fail.
  const util::Image& img = atlas->atlas_img;
  const int h = img.height();
  const auto row_of = [&](int y) {
    return std::vector<std::uint8_t>(img.samples8().begin() + std::size_t(y) * img.width() * 4,
                                     img.samples8().begin() + std::size_t(y + 1) * img.width() * 4);
  };
  int y = 0;
  while (y < h / 2 && row_of(y) == row_of(h - 1 - y)) ++y;
  ASSERT_LT(y, h / 2);
  const auto& ram = man->atlas_tex->ram_image();
  const std::size_t row_bytes = std::size_t(img.width()) * 4;
  EXPECT_TRUE(std::equal(ram.begin() + std::size_t(y) * row_bytes,
                         ram.begin() + std::size_t(y + 1) * row_bytes, row_of(h - 1 - y).begin()));

  // Colour is decoded from sRGB when sampled, while normals are plain vectors and must not be.
  EXPECT_EQ(man->atlas_tex->format(), engine::Texture::Format::srgb8_alpha8);
  EXPECT_EQ(man->normal_tex->format(), engine::Texture::Format::rgb8);
  EXPECT_EQ(man->orm_tex->min_filter, engine::Texture::Filter::trilinear);
  EXPECT_EQ(man->orm_tex->anisotropy, 8);
}

TEST_F(ChunkManTest, managers_of_one_atlas_set_share_its_textures_until_the_last_goes) {
  make(false, nullptr, false);
  auto second = std::make_unique<ChunkManager>(*world, *atlas, render);
  EXPECT_EQ(second->textures, man->textures);
  EXPECT_EQ(second->atlas_tex, man->atlas_tex);
  EXPECT_EQ(second->orm_tex, man->textures->orm);
  // Weak pointers do not keep the textures alive, so they tell when the last manager has let go.
  const std::weak_ptr<const AtlasTextures> set = man->textures;
  const std::weak_ptr<engine::Texture> pixels = man->atlas_tex;
  man.reset();
  EXPECT_FALSE(set.expired()) << "the second manager still draws with them";
  second.reset();
  EXPECT_TRUE(set.expired());
  EXPECT_TRUE(pixels.expired());
  // Made again for a manager after the last one went.
  make(false, nullptr, false);
  ASSERT_TRUE(man->textures);
  EXPECT_EQ(man->atlas_tex->width(), ATLAS_PX);
}

TEST_F(ChunkManTest, released_atlases_serve_only_while_their_textures_are_held) {
  // A copy, because releasing the atlases of the shared set would take them from the other tests.
  AtlasSet own = *atlas;
  auto first = std::make_unique<ChunkManager>(*world, own, render);
  own.release_atlases();
  {
    // The atlases are released, but the textures the first manager holds can still be shared.
    const ChunkManager second(*world, own, render);
    EXPECT_EQ(second.atlas_tex, first->atlas_tex);
  }
  first.reset();
  // With neither atlases nor living textures there is nothing to draw from, and that is reported
  // as an error.
  EXPECT_THROW({ const ChunkManager third(*world, own, render); }, std::logic_error);
}

TEST_F(ChunkManTest, water_inputs_start_at_the_sea_constants_and_follow_the_frame) {
  make(false, nullptr, false);
  auto vec3_of = [&](const char* name) { return testsupport::shader_input<glm::vec3>(man->root, name); };
  const glm::vec3 shallow = vec3_of("u_shallow_color");
  EXPECT_NEAR(shallow.x, 0.1f, 1e-6);
  EXPECT_NEAR(shallow.y, 0.32f, 1e-6);
  EXPECT_NEAR(shallow.z, 0.54f, 1e-6);
  EXPECT_NEAR(testsupport::shader_input<float>(man->root, "u_inv_scale_h"), 1.0f / 1200.0f, 1e-9);

  man->update_water_env(12.5, {1, 2, 3}, {0, 0.6f, 0.8f}, {2.0f, 1.0f, 0.5f},
                        WaterSky{{0.5f, 0.5f, 0.6f}, {0.1f, 0.2f, 0.4f}});
  EXPECT_FLOAT_EQ(testsupport::shader_input<float>(man->root, "u_time"), 12.5f);
  EXPECT_EQ(vec3_of("u_camera_pos"), glm::vec3(1, 2, 3));
  // Red and blue get the same divisor, 1.5, so the colour dims without a shift: 2 becomes 1.33 and
  // 0.5 becomes 0.33.
  const glm::vec3 sun = vec3_of("u_sun_color");  // 2, 1, 0.5 over 1 + 0.25 * 2
  EXPECT_NEAR(sun.x, 2.0f / 1.5f, 1e-6);
  EXPECT_NEAR(sun.z, 0.5f / 1.5f, 1e-6);
  EXPECT_EQ(vec3_of("u_sky_zenith"), glm::vec3(0.1f, 0.2f, 0.4f));
}

TEST_F(ChunkManTest, flora_style_switch_queues_the_built_ring) {
  make();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  const FloraStyle before = FLORA_STYLE.load();
  const FloraStyle other = before == FloraStyle::mesh ? FloraStyle::sprite : FloraStyle::mesh;
  // Setting the style already in force must not queue a chunk, or the ring would be meshed again
  // for nothing.
  man->set_flora_style(before);
  EXPECT_TRUE(man->pending_remesh.empty());
  man->set_flora_style(other);
  EXPECT_TRUE(man->pending_remesh.contains(ChunkKey{0, 0}));
  EXPECT_TRUE(man->pending_remesh.contains(ChunkKey{1, 1}));
  // The style is process-wide and TearDown() does not restore it.
  FLORA_STYLE = before;
}

TEST_F(ChunkManTest, cleanup_removes_the_root_and_forgets_everything) {
  make();
  ASSERT_TRUE(pump(at_chunk(0, 0), [&] { return man->loaded_near(0, 0); }));
  mesh_gate.close();
  // Leaves a mesh job held at the gate, which is opened just before cleanup() so that the job can
  // end.
  man->remesh({{0, 0}});
  man->update(at_chunk(0, 0));
  const engine::NodePath old_root = man->root;
  mesh_gate.open();
  man->cleanup();
  EXPECT_TRUE(old_root.is_empty());
  EXPECT_TRUE(man->records().empty());
  EXPECT_TRUE(man->mesh_results().empty());
  EXPECT_TRUE(man->pending_remesh.empty());
  EXPECT_TRUE(render.find("qorvale_world").is_empty());
}

}  // namespace
}  // namespace qorvale
