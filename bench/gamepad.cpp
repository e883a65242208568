// The gamepad's per-frame work: the controller manager's and the bindings' update with a
// pad (all nine press edges asked), the same with no pad (the reconnect counter), and one
// real poll of an SDL virtual pad. Goals: 5 µs, 1 µs and 50 µs a frame.
#include "game/player/gamepad.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/percentiles.h"
#include "engine/input/gamepad.h"
#include "tests/game/player/fake_pad.h"
#include "tests/support/console_capture.h"
#include "tests/support/virtual_pad.h"

namespace {

using Clock = std::chrono::steady_clock;
using qorvale::ControllerManager;
using qorvale::QorGamepad;

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void run_frames(benchmark::State& state, qorvale::testing::FakeDevices& devices) {
  testsupport::ConsoleCapture quiet;
  QorGamepad pad({}, [&] { return std::make_unique<ControllerManager>(devices.source()); });
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    pad.update(1.0 / 60.0);
    benchmark::DoNotOptimize(pad.move_axes());
    us.push_back(since_us(t0));
  }
  report(state, us);
}

void BM_update_with_pad(benchmark::State& state) {
  qorvale::testing::FakeDevices devices;
  auto fake = std::make_shared<qorvale::testing::FakePad>("Xbox 360 pad", qorvale::testing::xbox_buttons());
  fake->values = {0.0, 0.2, 0.5, -0.5, 0.3, 0.1};
  devices.list.push_back(fake);
  run_frames(state, devices);
}
BENCHMARK(BM_update_with_pad)->Unit(benchmark::kMicrosecond);

void BM_update_without_pad(benchmark::State& state) {
  qorvale::testing::FakeDevices devices;
  run_frames(state, devices);
}
BENCHMARK(BM_update_without_pad)->Unit(benchmark::kMicrosecond);

void BM_virtual_pad_poll(benchmark::State& state) {
  if (SDL_Init(SDL_INIT_EVENTS) != 0 || !engine::start_gamepads()) {
    state.SkipWithError("no game-controller subsystem");
    return;
  }
  {
    testsupport::VirtualPad vpad("PS4 Controller", 0x054c, 0x05c4);
    engine::GamepadDevices devices;
    if (devices.devices().empty()) {
      state.SkipWithError("the virtual pad did not open");
    } else {
      engine::GamepadDevice& d = *devices.devices()[0];
      std::vector<double> us;
      for (auto _ : state) {
        const auto t0 = Clock::now();
        d.poll();
        benchmark::DoNotOptimize(d.axes()[0].value);
        us.push_back(since_us(t0));
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // no main loop drains them here
      }
      report(state, us);
    }
  }
  SDL_Quit();
}
BENCHMARK(BM_virtual_pad_poll)->Unit(benchmark::kMicrosecond);

}  // namespace
