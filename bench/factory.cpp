// The showcase worlds as a player waits for them: each recipe rebuilt from the committed
// files into a fresh saves folder (goals: melbourne under 10 s, the others under 60 s on two
// cores), and a photo tour of two clusters at 320x180 through real offscreen children, timed
// to the last picture. Seconds, as median and p90 counters.
#include "game/buildapi/factory.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench/percentiles.h"
#include "bench/temp_saves.h"
#include "game/buildapi/phototour.h"
#include "game/world/config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_Rebuild(benchmark::State& state, const char* world) {
  TempSaves saves(std::string("factory_") + world);
  const fs::path root = qorvale::ROOT;
  qorvale::ROOT = QORVALE_SOURCE_ROOT;
  std::vector<double> s;
  for (auto _ : state) {
    fs::remove_all(qorvale::save_dir(world));
    const auto t = Clock::now();
    try {
      qorvale::rebuild(world, [](std::string_view) {});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    s.push_back(seconds_since(t));
  }
  qorvale::ROOT = root;
  report_percentiles(state, s, "", "_s");
}

// An installed copy of the game beside the benchmark (the program, the install mark, links to
// the assets and the render package) whose user folder is a temporary one, so the tour's
// children never see a real save.
struct GameCopy {
  GameCopy() : top(fs::temp_directory_path() / ("qorvale_bench_tour_" + std::to_string(::getpid()))) {
    fs::remove_all(top);
    fs::create_directories(top / "program" / "render");
    std::error_code ec;
    const fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
    fs::copy_file(here / "qorvale", top / "program" / "qorvale");
    std::ofstream(top / "program" / std::string(qorvale::INSTALL_MARK)) << "bench copy\n";
    const fs::path src = QORVALE_SOURCE_ROOT;
    fs::create_directory_symlink(src / "assets", top / "program" / "assets");
    for (const char* name : {"shaders", "textures"})
      fs::create_directory_symlink(src / "render" / name, top / "program" / "render" / name);
    ::setenv("LOCALAPPDATA", (top / "appdata").c_str(), 1);
    saved = {qorvale::ROOT, qorvale::SAVES, qorvale::SCREENCAPS, qorvale::FROZEN};
    qorvale::ROOT = top / "program";
    qorvale::FROZEN = true;
    qorvale::SAVES = top / "appdata" / "Qorvale" / "saves";
    qorvale::SCREENCAPS = top / "appdata" / "Qorvale" / "screencaps";
  }
  ~GameCopy() {
    qorvale::ROOT = saved.root;
    qorvale::SAVES = saved.saves;
    qorvale::SCREENCAPS = saved.caps;
    qorvale::FROZEN = saved.frozen;
    fs::remove_all(top);
  }
  fs::path top;
  struct {
    fs::path root, saves, caps;
    bool frozen;
  } saved;
};

void BM_TourTwoClusters(benchmark::State& state) {
  GameCopy copy;
  {
    // The citadel as the subject; its recipe files come from the source tree.
    const fs::path root = qorvale::ROOT;
    qorvale::ROOT = QORVALE_SOURCE_ROOT;
    try {
      qorvale::rebuild("citadel_demo", [](std::string_view) {});
    } catch (const std::exception& e) {
      qorvale::ROOT = root;
      state.SkipWithError(e.what());
      return;
    }
    qorvale::ROOT = root;
  }
  const fs::path vantages = copy.top / "v.json";
  std::ofstream(vantages) << R"([{"pos": [-110, -90, 175], "look_at": [-57, -25, 145], "hour": 10.5},
                                 {"pos": [-20, 20, 190], "look_at": [-57, -25, 140], "hour": 17.0}])";
  std::vector<double> s;
  qorvale::phototour::TourSetup setup;
  setup.program = copy.top / "program" / "qorvale";
  for (auto _ : state) {
    const auto t = Clock::now();
    const auto r =
        qorvale::phototour::run("citadel_demo", vantages, "320x180", copy.top / "shots", {}, 1.0, setup);
    if (r["status"] != "ok") {
      state.SkipWithError(r.dump().c_str());
      break;
    }
    s.push_back(seconds_since(t));
  }
  report_percentiles(state, s, "", "_s");
}

}  // namespace

BENCHMARK_CAPTURE(BM_Rebuild, melbourne, "melbourne")->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Rebuild, monastery, "monastery")->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Rebuild, citadel_demo, "citadel_demo")->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Rebuild, grand_sanctuary, "grand_sanctuary")->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Rebuild, grand_sanctuary_2, "grand_sanctuary_2")
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK(BM_TourTwoClusters)->Unit(benchmark::kSecond)->Iterations(3);
