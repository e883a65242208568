#include "game/film/recorder.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bench/log_to_stderr.h"
#include "bench/percentiles.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "game/world/config.h"
#include "game/world/config_film.h"

// A 1280 x 720 take at 60 frames per second on an offscreen window: the main thread's cost per
// frame in the recorder (the tap's copy and the queue offer), with the feed writing into a
// pipe that an encoder stand-in drains to /dev/null; and, apart, the frame with and without the
// tap's readback. Each frame is waited on, so the readback is counted where it happens.
namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 240;

using Clock = std::chrono::steady_clock;
double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void report(benchmark::State& state, const char* name, std::vector<double>& us) {
  report_percentiles(state, us, std::string(name) + "_", "_us");
}

struct Rig {
  Rig() {
    root = fs::temp_directory_path() / ("qor_bench_recorder_" + std::to_string(::getpid()));
    fs::create_directories(root);
    qorvale::CAPTURES = root / "captures";
    qorvale::GENERATED = root / "generated";
    const fs::path drain = root / "drain";
    std::ofstream(drain) << "#!/bin/sh\ncat > /dev/null\n";
    fs::permissions(drain, fs::perms::owner_all);
    qorvale::FFMPEG = drain.string();
    qorvale::CAPTURE_FPS = 60;
    pages.load_page("bench", "window-type offscreen\nwin-size 1280 720\nsync-video 0\nmultisamples 0");
    output = std::make_unique<engine::MainOutput>(pages);
    scene = std::make_unique<engine::SceneRenderer>(*output);
  }
  ~Rig() { fs::remove_all(root); }
  fs::path root;
  engine::ConfigPages pages;
  std::unique_ptr<engine::MainOutput> output;
  std::unique_ptr<engine::SceneRenderer> scene;
};

void BM_RecorderTake720p(benchmark::State& state) {
  Rig rig;
  double now = 0.0;
  qorvale::RecorderPeers p;
  p.output = rig.output.get();
  p.window = &rig.scene->graphics().window();
  p.clock = [&now] { return now; };
  p.mix = []() -> std::unique_ptr<qorvale::MixSource> { throw qorvale::CaptureFailure("Bench", "no sound"); };
  qorvale::Recorder rec(std::move(p));
  std::vector<double> update_us, frame_us, plain_us;
  for (auto _ : state) {
    // A frame without the tap, for the readback's share.
    for (int f = 0; f < 30; ++f) {
      const auto t0 = Clock::now();
      rig.output->render_frame();
      glFinish();
      plain_us.push_back(since_us(t0));
    }
    rec.start();
    now += 0.45;
    rec.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the capture's failure is in
    for (int f = 0; f < FRAMES; ++f) {
      now += 1.0 / 60.0;
      const auto t0 = Clock::now();
      rig.output->render_frame();
      glFinish();
      frame_us.push_back(since_us(t0));
      const auto u0 = Clock::now();
      rec.update();
      update_us.push_back(since_us(u0));
    }
    rec.stop();
    while (rec.state != "idle") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      now += 0.005;
      rec.update();
    }
  }
  report(state, "update", update_us);
  report(state, "frame_with_tap", frame_us);
  report(state, "frame_without_tap", plain_us);
}
BENCHMARK(BM_RecorderTake720p)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
