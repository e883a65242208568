// The settings overlay on a real world opened offscreen at 640x360 (view distance 4, streamed
// until the loading gate opens): the start-of-world push of every stored setting (`apply_all`,
// nothing stored, so the pipeline keeps its state), the first opening of the overlay with both
// pages shown, and one row step: a cheap row (chunk attach) and the two rows that rebuild the
// render pipeline's post chain or shaders (bloom, sun shadows), each reported on its own.
// Goals: 5 ms, 40 ms, 2 ms (the rebuilding rows are reported, not held to the 2 ms).

#include "game/ui/perfmenu.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/log_to_stderr.h"
#include "bench/offscreen_game.h"
#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/player/player.h"
#include "game/ui/knobs.h"
#include "game/world/config.h"
#include "game/world/settings.h"
#include "tests/game/app/app_folders.h"
#include "util/alloc.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const bool allocator_tuned = (util::tune_allocator(), true);

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "", "_ms"); }

// One game for the whole program, its folders in a temporary folder.
struct Game {
  fs::path dir;
  std::unique_ptr<qorvale::Qorvale> app;

  Game() {
    using namespace qorvale;
    dir = fs::temp_directory_path() / ("qorvale_bench_perfmenu_" + std::to_string(::getpid()));
    prepare_offscreen_game(dir, 1234, 640, 360);
    VIEW_DISTANCE = 4;
    app = std::make_unique<Qorvale>();
    for (int i = 0; i < 4000 && app->player->frozen; ++i) app->step();
  }
  ~Game() {
    app.reset();
    fs::remove_all(dir);
  }
  qorvale::PerfPeers peers() const {
    qorvale::PerfPeers p;
    p.gui = app->gui.get();
    p.aspect2d = app->scene.aspect2d;
    p.knobs = app->knob_systems();
    return p;
  }
};

Game& game() {
  static Game g;
  return g;
}

void BM_ApplyAll(benchmark::State& state) {
  const qorvale::KnobSystems systems = game().app->knob_systems();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    qorvale::apply_all(systems);
    ms.push_back(ms_since(t0));
  }
  report(state, ms);
}
BENCHMARK(BM_ApplyAll)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_FirstOpening(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    qorvale::PerfMenu menu(game().peers());
    const auto t0 = Clock::now();
    menu.toggle(true);
    menu.show_page("options");
    menu.show_page("perf");
    ms.push_back(ms_since(t0));
    state.PauseTiming();
    menu.destroy();
    game().app->step();
    state.ResumeTiming();
  }
  report(state, ms);
}
BENCHMARK(BM_FirstOpening)->Iterations(30)->Unit(benchmark::kMillisecond);

// One click's work on the named row, opened overlay. The settings file is written durably
// (flushed to the disk) either by the game's own settings writer, whose thread writes while the
// game goes on, or in place on the calling thread as the overlay once did; the second is kept
// as the figure the writer is measured against. The save (hand-off or write) is timed apart,
// as `write_ms`, and `work_ms` is the step without it; `flush_ms` is the wait, after the last
// step, until the last text is on disk; `cpu_` is the step's own CPU time on the main thread,
// without the time a busy machine takes its core away. The frame after each step is drawn
// outside the timing, so a rebuilt chain is really used.
enum class Write { writer, in_place };

void BM_RowStep(benchmark::State& state, const std::string& row, Write how) {
  std::vector<double> write_ms;
  qorvale::PerfPeers peers = game().peers();
  qorvale::SettingsWriter& writer = *game().app->settings_writer;
  peers.save = [&write_ms, &writer, how] {
    const auto t0 = Clock::now();
    bool ok = true;
    if (how == Write::writer)
      writer.save();
    else
      ok = qorvale::save_settings();
    write_ms.push_back(ms_since(t0));
    return ok;
  };
  qorvale::PerfMenu menu(std::move(peers));
  menu.toggle(true);
  std::vector<double> ms, work_ms, cpu_ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_us();
    menu.step(row);
    cpu_ms.push_back((thread_cpu_us() - c0) / 1000.0);
    ms.push_back(ms_since(t0));
    work_ms.push_back(ms.back() - write_ms.back());
    state.PauseTiming();
    game().app->step();
    state.ResumeTiming();
  }
  report(state, ms);
  report_percentiles(state, cpu_ms, "cpu_", "_ms");
  std::sort(work_ms.begin(), work_ms.end());
  std::sort(write_ms.begin(), write_ms.end());
  state.counters["work_median_ms"] = work_ms[work_ms.size() / 2];
  state.counters["work_p90_ms"] = work_ms[work_ms.size() * 9 / 10];
  state.counters["write_median_ms"] = write_ms[write_ms.size() / 2];
  state.counters["write_p90_ms"] = write_ms[write_ms.size() * 9 / 10];
  const auto t0 = Clock::now();
  writer.flush();
  state.counters["flush_ms"] = ms_since(t0);
  state.counters["goal_p90_ms"] = 2.0;
  menu.destroy();
  qorvale::SETTINGS = nlohmann::ordered_json::object();
  qorvale::apply_all(game().app->knob_systems());
}
BENCHMARK_CAPTURE(BM_RowStep, chunk_attach, std::string("chunk_attach"), Write::writer)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RowStep, chunk_attach_in_place, std::string("chunk_attach"), Write::in_place)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RowStep, bloom, std::string("bloom"), Write::writer)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RowStep, shadows, std::string("shadows"), Write::writer)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
