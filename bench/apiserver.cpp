// The live Build API server: `/state` round trips from 8 loopback clients while a stub main
// thread pumps at 60 Hz (goal: above 2,000 answers per second, the pump's frames on time),
// and one 640 x 360 screenshot end to end through the real render pipeline offscreen, with
// the share of the time spent rendering.
#include "game/buildapi/apiserver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "game/world/world.h"
#include "render/pipeline.h"
#include "render/snapshot.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/loopback_http.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the samples by value, so the caller's vector stays as it was whatever the percentile code
// does with its argument; BM_ScreenshotEndToEnd uses both of its vectors again afterwards. The
// name becomes a prefix, as in "request_", which keeps two sets of figures apart in one benchmark.
void report(benchmark::State& state, const char* name, std::vector<double> ms) {
  report_percentiles(state, ms, std::string(name) + "_", "_ms");
}

// Fixed answers, so the figures hold the server's cost and not that of gathering game state. The
// peers keep a bare pointer to the world, which therefore has to be declared before the server and
// outlive it.
qorvale::ApiPeers stub_peers(qorvale::World& world) {
  qorvale::ApiPeers p;
  p.world = &world;
  p.live_state = [] {
    return qorvale::PlanJson{{"player", {{"pos", {1.0, 2.0, 3.0}}, {"heading", 0.0}, {"mode", "walk"}}},
                             {"spawn", {0.5, 0.5, 100.0}},
                             {"home", nullptr},
                             {"hour", 8.0},
                             {"day", 0}};
  };
  p.chunk_stats = [] {
    return qorvale::PlanJson{{"built", 81}, {"meshed_ms", 2.0}, {"resident", 81}, {"inflight", 0}};
  };
  return p;
}

void BM_StateRoundTrips(benchmark::State& state) {
  TempSaves saves("apiserver");
  qorvale::World world("bench", 3);
  // Port 0 lets the system pick a free port, so the clients must ask port() for the real one.
  qorvale::ApiServer server(stub_peers(world), 0);
  const int port = server.port();
  constexpr int CLIENTS = 8, EACH = 250;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    // Written by the pump thread alone and read only after join(), so it needs no lock.
    std::vector<double> frame_ms;
    // The main thread's stand-in: one pump per 1/60 s, timed.
    std::thread pump([&] {
      auto next = Clock::now();
      while (!done.load()) {
        const auto t0 = Clock::now();
        server.pump();
        frame_ms.push_back(ms_since(t0));
        // Steps from the last deadline, not from now, so a slow pump doesn't shift the schedule:
        // after one of 20 ms the next deadline has already passed and the sleep returns at once.
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
    });
    std::vector<std::future<std::vector<double>>> clients;
    const auto t0 = Clock::now();
    for (int c = 0; c < CLIENTS; ++c)
      clients.push_back(std::async(std::launch::async, [port] {
        std::vector<double> ms;
        for (int i = 0; i < EACH; ++i) {
          const auto t = Clock::now();
          const auto a = qorvale::testing::http_request(port, "GET", "/state");
          // Only a 200 leaves a sample, so the sample count doubles as the count of good answers:
          // 1,990 samples out of 8 x 250 requests give a "failed" of 10.
          if (a.code == 200) ms.push_back(ms_since(t));
        }
        return ms;
      }));
    std::vector<double> all;
    for (auto& f : clients) {
      auto ms = f.get();
      all.insert(all.end(), ms.begin(), ms.end());
    }
    // Taken before the pump is told to stop, so its last sleep of up to 16.7 ms doesn't lower the
    // rate.
    const double seconds = ms_since(t0) / 1000.0;
    done.store(true);
    pump.join();
    state.counters["answers_per_s"] = double(all.size()) / seconds;
    state.counters["failed"] = double(CLIENTS * EACH) - double(all.size());
    report(state, "request", all);
    report(state, "pump", frame_ms);
  }
}

void BM_ScreenshotEndToEnd(benchmark::State& state) {
  TempSaves saves("apiserver_shot");
  // Loaded before the offscreen output is opened, so the version request is in place by then;
  // removed at the end so that later benchmarks don't inherit it.
  engine::config_pages().load_page("bench-apiserver", "gl-version 3 2");
  auto out = testsupport::open_offscreen(640, 360);
  engine::SceneRenderer scene(*out);
  engine::Clock clock{[] { return 0.0; }};
  engine::TaskManager tasks(clock);
  qorlume::PipelineSettings settings;
  settings.graphics = &scene.graphics();
  settings.msaa_samples = 0;
  settings.enable_bloom = true;
  qorlume::Pipeline pipeline(scene, tasks, settings);
  engine::NodePath box = engine::make_box("box", 2.0f);
  box.reparent_to(scene.render);
  box.set_pos({0.0f, 10.0f, 0.0f});

  qorvale::World world("bench", 3);
  std::vector<double> render_ms;
  qorvale::ApiPeers peers = stub_peers(world);
  peers.screencaps = saves.root / "screencaps";
  // Captures the pipeline and render_ms by reference, so both are declared ahead of the server
  // that holds this callback.
  peers.render_snapshot = [&](const qorvale::SnapshotShot& shot) {
    const auto t0 = Clock::now();
    qorlume::SnapshotRequest rq;
    rq.pos = {shot.pos[0], shot.pos[1], shot.pos[2]};
    rq.hpr = {shot.hpr[0], shot.hpr[1], shot.hpr[2]};
    rq.size = {shot.size[0], shot.size[1]};
    rq.filename = shot.file;
    pipeline.render_snapshot(rq);
    render_ms.push_back(ms_since(t0));
  };
  qorvale::ApiServer server(std::move(peers), 0);
  const int port = server.port();
  std::vector<double> total_ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The request blocks its thread until the answer comes, so it can't be sent from the thread
    // that has to pump.
    auto answer = std::async(std::launch::async, [port] {
      return qorvale::testing::http_request(
          port, "POST", "/screenshot", R"({"pos": [0, 0, 0], "look_at": [0, 10, 0], "size": [640, 360]})");
    });
    // This thread is the game's main thread: it pumps until the answer is in.
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) server.pump();
    if (answer.get().code != 200) state.SkipWithError("screenshot failed");
    total_ms.push_back(ms_since(t0));
  }
  server.stop();
  report(state, "request", total_ms);
  report(state, "render_snapshot", render_ms);
  // Compares the two medians, not shot by shot: with 10 samples each it takes index 5, and 30 ms
  // of rendering against 40 ms in total gives 0.75. The check keeps the index valid when there are
  // no samples.
  if (!total_ms.empty() && !render_ms.empty()) {
    std::sort(total_ms.begin(), total_ms.end());
    std::sort(render_ms.begin(), render_ms.end());
    state.counters["render_share"] = render_ms[render_ms.size() / 2] / total_ms[total_ms.size() / 2];
  }
  engine::config_pages().remove_page("bench-apiserver");
}

}  // namespace

// Real time, because much of the work runs on threads other than the benchmark's own.
BENCHMARK(BM_StateRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScreenshotEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
