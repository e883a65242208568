// The text field's redraw after a caret jump, "end" then "home", on texts of 1,000 and
// 100,000 characters with the shipped font, and the block picker's first opening (panel,
// 14 tabs and a grid of 45 icons from files). Goals: 0.2 ms and 5 ms per redraw, 30 ms.
// CPU only: widgets need no GL until they are drawn.
#include "game/ui/textfield.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/core/tasks.h"
#include "engine/gui/gui.h"
#include "engine/text/font.h"
#include "game/ui/blockpicker.h"
#include "game/world/blocks.h"
#include "util/image.h"

namespace {

namespace fs = std::filesystem;

void report(benchmark::State& state, std::vector<double>& ms) { report_percentiles(state, ms, "", "_ms"); }

// Main-thread CPU time, so that other programs on a busy machine do not count.
double since_ms(double t0_us) { return (thread_cpu_us() - t0_us) / 1000.0; }

struct Layer {
  engine::Clock clock{[] { return 0.0; }};
  engine::TaskManager tasks{clock};
  engine::Messenger messenger;
  engine::Input input{messenger, true};
  engine::NodePath render2d{"render2d"};
  engine::NodePath aspect2d = render2d.attach_new_node("aspect2d");
  engine::Gui gui{input, render2d};

  Layer() {
    // Text nodes made before a font is handed to them take the default font.
    engine::config_pages().load_page(
        "bench", fmt::format("text-default-font {}/assets/fonts/DejaVuSans.ttf", QORVALE_SOURCE_ROOT));
    input.set_window_size(1600, 900);
    aspect2d.set_scale(900.0f / 1600.0f, 1.0f, 1.0f);
    static const auto font =
        engine::Font::load(fmt::format("{}/assets/fonts/DejaVuSans.ttf", QORVALE_SOURCE_ROOT));
    gui.set_default_font(font);
  }
};

void BM_FieldEndHome(benchmark::State& state) {
  Layer layer;
  qorvale::TextField field(layer.gui, layer.tasks, layer.aspect2d, {-0.8f, 0.0f}, 1.6f);
  std::string text;
  const std::string letters = "The quick brown fox jumps over the lazy dog, 0123456789! ";
  for (long i = 0; i < state.range(0); ++i) text += letters[static_cast<std::size_t>(i) % letters.size()];
  field.set_text(text);
  std::vector<double> ms;
  for (auto _ : state) {
    for (const char* key : {"end", "home"}) {
      const double t0 = thread_cpu_us();
      field.press(key);
      ms.push_back(since_ms(t0));
    }
  }
  report(state, ms);
}
BENCHMARK(BM_FieldEndHome)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PickerFirstOpen(benchmark::State& state) {
  const fs::path icons = fs::temp_directory_path() / ("qorvale_bench_picker_" + std::to_string(::getpid()));
  fs::create_directories(icons);
  util::Image art(48, 48, 4);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 4; ++c)
        art.set(x, y, c, c == 3 ? 255u : static_cast<unsigned>((x * 5 + y * 3 + c * 40) % 256));
  for (const auto& name : qorvale::PALETTE()) util::png_save(icons / (name + ".png"), art);
  std::vector<double> ms;
  for (auto _ : state) {
    // A new layer each time: its picture cache starts empty, as at the first opening in a game.
    Layer layer;
    qorvale::PickerPeers peers;
    peers.gui = &layer.gui;
    peers.aspect2d = layer.aspect2d;
    peers.icons_dir = icons;
    qorvale::BlockPicker picker(peers);
    const double t0 = thread_cpu_us();
    picker.toggle(true);
    ms.push_back(since_ms(t0));
  }
  report(state, ms);
  fs::remove_all(icons);
}
BENCHMARK(BM_PickerFirstOpen)->Unit(benchmark::kMillisecond);

}  // namespace
