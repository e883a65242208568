// The world-select menu: listing 200 saved worlds (each folder looked at and its meta.json
// read), and opening the menu on them offscreen (the list, the widgets and the first drawn
// frame). Goals: 20 ms and 50 ms. The listing counts the main thread's CPU time (its system
// calls included), so that other programs on a busy machine do not count; the opening counts
// wall time, since the GL driver draws the frame on threads of its own.
#include "game/ui/worldmenu.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "bench/thread_cpu.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/text/font.h"
#include "game/ui/worldlist.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "", "_ms"); }

double since_ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// 200 saves with a meta each, a few without one (chunks only), and a tool folder.
void make_saves(const fs::path& saves) {
  for (int i = 0; i < 200; ++i) {
    const fs::path dir = saves / ("world_" + std::to_string(i));
    fs::create_directories(dir / "chunks");
    if (i % 20 != 0)
      std::ofstream(dir / "meta.json") << R"({"seed": )" << 1000 + i << R"(, "world_h": 384, "day": )" << i
                                       << R"(, "archetype": "earth_v1", "hour": 8.5})";
  }
  fs::create_directories(saves / "__reset_x__");
}

void BM_list_worlds(benchmark::State& state) {
  TempSaves temp("worldmenu_list");
  make_saves(temp.root);
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    const auto worlds = qorvale::list_worlds(temp.root);
    ms.push_back((thread_cpu_us() - t0) / 1000.0);
    benchmark::DoNotOptimize(worlds.data());
  }
  report(state, ms);
}
BENCHMARK(BM_list_worlds)->Unit(benchmark::kMillisecond)->Iterations(50);

struct Screen {
  struct Pages {
    engine::ConfigPages pages;
    Pages() {
      engine::config_pages().load_page(
          "bench", fmt::format("gl-version 3 2\ntext-default-font {}/assets/fonts/DejaVuSans.ttf",
                               QORVALE_SOURCE_ROOT));
      pages.load_page("bench",
                      "window-type offscreen\nwin-size 800 450\nframebuffer-multisample 0\nmultisamples 0");
    }
  };
  Pages setup;
  engine::MainOutput out{setup.pages};
  engine::SceneRenderer scene{out};
  engine::Clock clock{[] { return 0.0; }};
  engine::TaskManager tasks{clock};
  engine::Messenger messenger;
  engine::Input input{messenger, true};
  engine::Gui gui{input, scene.render2d};
};

void BM_open_menu(benchmark::State& state) {
  TempSaves temp("worldmenu_open");
  make_saves(temp.root);
  Screen s;
  s.input.set_window_size(800, 450);
  std::vector<double> ms;
  for (auto _ : state) {
    qorvale::WorldMenuPeers p;
    p.gui = &s.gui;
    p.aspect2d = s.scene.aspect2d;
    p.tasks = &s.tasks;
    p.messenger = &s.messenger;
    p.saves = temp.root;
    const auto t0 = Clock::now();
    auto menu = std::make_unique<qorvale::WorldMenu>(std::move(p), qorvale::WorldLaunch{});
    s.out.render_frame();
    ms.push_back(since_ms(t0));
    menu.reset();
    s.out.render_frame();  // the frees it queued
  }
  report(state, ms);
}
BENCHMARK(BM_open_menu)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
