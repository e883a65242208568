/*
 * Feeds a frame-time log with made-up clock points and step times and compares the lines it
 * prints. Each frame_start ends the frame begun by the previous call, holds its length against the
 * threshold and empties the account of labelled times that add and the step timers filled. The
 * last test drives a real chunk manager on the real clock, where exact times cannot be known, so
 * it checks only which labels appear and how their totals compare.
 */
#include "game/app/framelog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "game/art/textures.h"
#include "game/stream/chunkman.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/console_capture.h"

namespace {
using qorvale::FrameContext;
using qorvale::FrameLog;
using namespace std::chrono_literals;

struct Printed {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    // The sink holds a pointer to this object, so a Printed must stay in place and outlive its
    // log; the tests declare it first for that.
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(FrameLog, threshold_from_environment) {
  EXPECT_FALSE(qorvale::framelog_threshold(nullptr));
  EXPECT_FALSE(qorvale::framelog_threshold(""));
  // Text that is not a number still turns the log on, at 60 ms; only an unset or empty variable
  // leaves it off.
  EXPECT_EQ(qorvale::framelog_threshold("fast"), 60.0);
  EXPECT_EQ(qorvale::framelog_threshold(" 25 "), 25.0);
  EXPECT_EQ(qorvale::framelog_threshold("12.5"), 12.5);
}

TEST(FrameLog, first_frame_records_nothing_and_slow_frames_report) {
  Printed out;
  FrameLog log(20.0, out.sink());
  // The constructor prints this line itself, so the counts of printed lines below start at one.
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "[framelog] on: frames over 20 ms will be attributed (QORVALE_FRAMELOG)");
  const auto t0 = FrameLog::Clock::time_point{} + 1s;
  log.frame_start(t0, {});
  EXPECT_TRUE(log.frame_times().empty());

  // A frame in which only the chunk manager's attach step was slow: the step is listed but
  // not subtracted twice.
  log.add("chunkman", 31.0);
  log.add("cm.attach", 30.0);
  log.add("player", 0.4);
  // Times under one label add up: 0.4 + 0.2 = 0.6, which passes the 0.5 ms cut that neither would
  // pass alone.
  log.add("player", 0.2);
  log.frame_start(t0 + 40ms, FrameContext{-1, 3, 81, 2, 5});
  ASSERT_EQ(out.lines.size(), 2u);
  // Unaccounted is 40.0 - 31.0 - 0.6 = 8.4. Taking off cm.attach as well would give -21.6, as its
  // 30.0 already lies within chunkman.
  EXPECT_EQ(out.lines[1],
            "[framelog]     40.0 ms  chunk (-1,3)  resident 81 inflight 2 attachq 5  |  chunkman 31.0  "
            "cm.attach 30.0"
            "  player 0.6  |  (unaccounted) 8.4");
  EXPECT_EQ(log.slow_count(), 1);

  // The account is emptied at each frame start; a quick frame prints nothing.
  log.frame_start(t0 + 50ms, {});
  EXPECT_EQ(out.lines.size(), 2u);
  // This frame lasted 75 - 50 = 25 ms with nothing added, so a dash stands for the contributors
  // and the whole time is unaccounted.
  log.frame_start(t0 + 75ms, {});
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_NE(out.lines[2].find("|  -  |  (unaccounted) 25.0"), std::string::npos) << out.lines[2];
}

TEST(FrameLog, contributors_are_the_five_largest_ties_by_label_descending) {
  Printed out;
  FrameLog log(1.0, out.sink());
  const auto t0 = FrameLog::Clock::time_point{} + 1s;
  log.frame_start(t0, {});
  // Six labels tie at 2.0 for five places; with the later letters first, "a" is the one that drops
  // out.
  for (const char* label : {"a", "b", "c", "d", "e", "f"}) log.add(label, 2.0);
  log.add("g", 0.5);  // not above 0.5
  log.frame_start(t0 + 20ms, {});
  EXPECT_NE(out.lines.back().find("|  f 2.0  e 2.0  d 2.0  c 2.0  b 2.0  |"), std::string::npos)
      << out.lines.back();
}

TEST(FrameLog, summary_line_reports_the_frame_time_quantiles) {
  Printed out;
  FrameLog log(60.0, out.sink());
  log.summary();
  EXPECT_EQ(out.lines.size(), 1u) << "no summary before any frame";
  auto t = FrameLog::Clock::time_point{} + 1s;
  log.frame_start(t, {});
  // Sorted, the times are 1 2 3 4 5 7 8 9 10 70. The p50 is the sixth, 7.0, and both p90 and p99
  // land on the tenth, 70.0, which is also the one frame of ten over 60 ms.
  for (int ms : {5, 1, 9, 3, 7, 2, 10, 4, 8, 70}) {
    t += std::chrono::milliseconds(ms);
    log.frame_start(t, {});
  }
  ASSERT_EQ(log.frame_times().size(), 10u);
  const auto line = log.summary_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(
      *line,
      "[framelog] 10 frames: floor 1.0  p50 7.0  p90 70.0  p99 70.0  worst 70.0 ms; 1 over 60 ms (10.00%)");
}

TEST(FrameLog, timer_adds_also_when_the_operation_throws) {
  Printed out;
  FrameLog log(0.0, out.sink());
  log.frame_start(FrameLog::Clock::time_point{} + 1s, {});
  try {
    // The timer adds its time when it is destroyed, which stack unwinding does before the handler
    // runs.
    util::StepTimer timer(&log, "weapons");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(log.account().size(), 1u);
  EXPECT_EQ(log.account()[0].first, "weapons");
  EXPECT_GE(log.account()[0].second, 0.0);
}

// The chunk manager's own steps, timed inside its update by the real manager: attaching a
// mesh (building its nodes within), and detaching once the player has gone far away.
class FrameLogChunkSteps : public qorvale::testing::WorldTest {
 protected:
  double ms(const FrameLog& log, std::string_view label) const {
    for (const auto& [name, total] : log.account())
      if (name == label) return total;
    // A negative result means the label is absent, which a step measured at 0.0 ms must not be
    // mistaken for.
    return -1.0;
  }
};

TEST_F(FrameLogChunkSteps, the_real_chunk_manager_times_attach_build_nodes_and_detach) {
  using namespace qorvale;
  const auto assets = root / "assets";
  std::filesystem::create_directories(assets);
  testsupport::ConsoleCapture quiet;  // the placeholder warnings of an empty asset folder
  const AtlasSet atlas(assets, block_defs());
  World world("w", 7);
  engine::NodePath render("render");
  ChunkJobs jobs;
  jobs.generate = [&world](int cx, int cy) { world.obtain_blocks(cx, cy); };
  jobs.mesh = [](const ChunkRegion&, const UVTables&, std::array<int, 2>,
                 MeshBuffers& b) -> const ChunkMesh& {
    // One triangle of zeroed vertices is enough: each meshed chunk then has a part to build nodes
    // for.
    MeshPart part;
    part.width = ROW_PLAIN;
    part.rows.assign(std::size_t(3) * ROW_PLAIN, 0.0f);
    part.indices = {0, 1, 2};
    b.mesh.passes = {{"opaque", part}};
    return b.mesh;
  };
  const int saved_view = VIEW_DISTANCE.load();
  VIEW_DISTANCE = 1;
  ChunkManager man(world, atlas, render, nullptr, nullptr, std::move(jobs));
  Printed out;
  // No frame reaches this threshold, so nothing is reported and only the account is read.
  FrameLog log(1e9, out.sink());
  man.step_sink = &log;

  // Frames, each timed as the game times the manager's update, until `done` holds.
  const auto frames_until = [&](const glm::dvec3& pos, auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Emptying the account before each update means `done` sees the steps of that one update,
      // not a sum over frames.
      log.frame_start(FrameLog::Clock::now(), {});
      {
        // The inner block ends the timer before `done` runs, so the chunkman total is already in
        // the account.
        util::StepTimer timer(&log, "chunkman");
        man.update(pos);
      }
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  ASSERT_TRUE(frames_until({8.0, 8.0, 150.0}, [&] { return ms(log, "cm.attach") >= 0.0; }));
  EXPECT_GE(ms(log, "cm.build_nodes"), 0.0) << "nodes are built inside every attach";
  EXPECT_LE(ms(log, "cm.build_nodes"), ms(log, "cm.attach"));
  EXPECT_GE(ms(log, "chunkman"), ms(log, "cm.attach")) << "the steps are part of the update's time";
  EXPECT_LT(ms(log, "cm.detach"), 0.0) << "nothing was detached yet";

  // Far away, the attached chunks fall beyond the detach limit.
  const glm::dvec3 far{8.0 + 40 * CHUNK, 8.0, 150.0};
  ASSERT_TRUE(frames_until(far, [&] { return ms(log, "cm.detach") >= 0.0; }));
  // Wait for a chunk at the far place to be built, so that the update without a sink has something
  // to drop.
  ASSERT_TRUE(frames_until(far, [&] {
    const ChunkRecord* rec = man.record({40, 0});
    return rec && rec->state == ChunkState::built;
  }));

  // Without a sink the manager times nothing, though this update detaches and evicts the far
  // chunks.
  man.step_sink = nullptr;
  // Clears what the last timed update left; otherwise the empty account below would prove nothing.
  log.frame_start(FrameLog::Clock::now(), {});
  man.update({8.0, 8.0, 150.0});
  EXPECT_EQ(man.record({40, 0}), nullptr);
  EXPECT_TRUE(log.account().empty());
  man.cleanup();
  VIEW_DISTANCE = saved_view;
}

}  // namespace
