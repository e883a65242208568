// The widget layer's hot paths: building and destroying the block picker's grid (45 icon
// buttons with 48-pixel icons from files, and 45 name labels), the hit test that a
// pointer move runs over 200 widgets, and the once-a-frame region update with 200 widgets.
// Goals: 5 ms, 20 µs and 50 µs. CPU only: widgets need no GL until they are drawn.
#include "engine/gui/gui.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "engine/core/events.h"
#include "engine/gui/widget.h"
#include "engine/text/font.h"
#include "util/image.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets both the size given to the input and the aspect scale below. At 1600 x 900 the x axis of
// `aspect2d` reaches about 1.78 either side of the centre, so the panels, at most 1.7 wide each
// way, fit the window.
constexpr int WIN_W = 1600;
constexpr int WIN_H = 900;

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A window's input and 2-D layer, without a window.
struct Layer {
  // Declaration order matters: the input is built from the messenger, and the gui from the input
  // and `render2d`. Destruction runs in reverse, so the gui goes first.
  engine::Messenger messenger;
  engine::Input input{messenger, true};
  engine::NodePath render2d{"render2d"};
  engine::NodePath aspect2d = render2d.attach_new_node("aspect2d");
  engine::Gui gui{input, render2d};

  Layer() {
    input.set_window_size(WIN_W, WIN_H);
    // Shrinks x by 900/1600 = 0.5625, so a unit covers as many pixels across as up and a square
    // frame stays square.
    aspect2d.set_scale(static_cast<float>(WIN_H) / WIN_W, 1.0f, 1.0f);
    // Static, so the font is loaded by the first Layer only and later benchmarks reuse it.
    static const auto font =
        engine::Font::load(fmt::format("{}/assets/fonts/DejaVuSans.ttf", QORVALE_SOURCE_ROOT));
    gui.set_default_font(font);
  }
  // Feeds a made-up motion event through `Input::handle`, in window pixels. Zeroing the event
  // first leaves no field unset.
  void move(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    input.handle(e);
  }
};

// 200 buttons with a text each on a panel, in a 20 x 10 grid over the window.
std::vector<engine::Button> two_hundred(Layer& layer) {
  engine::WidgetOptions panel_options;
  panel_options.frame = glm::vec4(-1.7f, 1.7f, -0.9f, 0.9f);
  panel_options.colors = glm::vec4(0.05f, 0.06f, 0.09f, 0.94f);
  panel_options.bin = "gui-popup";
  panel_options.sort = 60;
  panel_options.active = true;
  engine::Frame panel(layer.gui, layer.aspect2d, panel_options);
  std::vector<engine::Button> buttons;
  for (int i = 0; i < 200; ++i) {
    engine::WidgetOptions o;
    // Column is i % 20, row is i / 20. Button 199 lands in column 19, row 9, at (1.44, -0.73),
    // still on the panel; a pitch of 0.16 by 0.17 against a 0.14 frame leaves gaps between
    // buttons.
    o.pos = {-1.6f + 0.16f * (i % 20), 0.8f - 0.17f * (i / 20)};
    o.frame = glm::vec4(-0.07f, 0.07f, -0.07f, 0.07f);
    o.colors = engine::StateColors({0.1f, 0.15f, 0.22f, 0.9f}, {0.3f, 0.5f, 0.7f, 0.9f},
                                   {0.18f, 0.3f, 0.44f, 0.9f}, {0.1f, 0.15f, 0.22f, 0.9f});
    o.text = engine::WidgetText{.text = std::to_string(i), .scale = 0.04f, .color = glm::vec4(1.0f)};
    buttons.emplace_back(panel, o);
  }
  // Runs the region update once before any timing, so the first measured call does not carry the
  // set-up of 200 new widgets.
  layer.gui.update();
  return buttons;
}

void BM_PickerGridBuildAndDestroy(benchmark::State& state) {
  // The process id keeps two simultaneous runs from sharing, or removing, each other's icons.
  const fs::path icons = fs::temp_directory_path() / ("qorvale_bench_gui_" + std::to_string(::getpid()));
  fs::create_directories(icons);
  for (int i = 0; i < 45; ++i) {
    // The i * 17 term gives every icon different pixels, and alpha is always 255.
    util::Image art(48, 48, 4);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x)
        for (int c = 0; c < 4; ++c)
          art.set(x, y, c, c == 3 ? 255u : static_cast<unsigned>((x * 5 + y * 3 + i * 17 + c * 40) % 256));
    util::png_save(icons / ("block_" + std::to_string(i) + ".png"), art);
  }
  Layer layer;
  engine::WidgetOptions root_options;
  root_options.frame = glm::vec4(-1.42f, 1.42f, -0.8f, 0.86f);
  root_options.colors = glm::vec4(0.05f, 0.06f, 0.09f, 0.93f);
  root_options.bin = "gui-popup";
  root_options.sort = 60;
  root_options.active = true;
  engine::Frame root(layer.gui, layer.aspect2d, root_options);
  std::vector<double> us;
  std::vector<engine::Widget> grid;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 45; ++i) {
      // Nine columns of 0.27 span 2.43, centred on zero: i = 0 sits at x = -1.08 and i = 8 at
      // 1.08.
      const float x = -1.215f + 0.27f * (static_cast<float>(i % 9) + 0.5f);
      // Five rows going down, from 0.52 to -0.56 for i = 44.
      const float z = 0.52f - 0.27f * static_cast<float>(i / 9);
      engine::WidgetOptions b;
      b.pos = {x, z};
      b.frame = glm::vec4(-0.115f, 0.115f, -0.115f, 0.115f);
      b.colors = glm::vec4(0.12f, 0.13f, 0.17f, 0.85f);
      b.image = engine::WidgetImage{.path = (icons / ("block_" + std::to_string(i) + ".png")).string(),
                                    .scale = 0.095f,
                                    .mag_filter = engine::Texture::Filter::nearest};
      engine::Button button(root, b);
      button.set_command([](int id) { benchmark::DoNotOptimize(id); }, i);
      // The grid stores plain `Widget` copies, so buttons and labels can be destroyed by the same
      // loop.
      grid.push_back(button);
      engine::WidgetOptions l;
      l.pos = {x, z - 0.148f};
      l.text = engine::WidgetText{
          .text = "block name " + std::to_string(i), .scale = 0.028f, .color = glm::vec4(1, 1, 1, 0.75f)};
      grid.push_back(engine::Label(root, l));
    }
    // Destroyed explicitly and inside the timed span, so each round starts again from an empty
    // root.
    for (engine::Widget& w : grid) w.destroy();
    grid.clear();
    us.push_back(since_us(t0));
  }
  fs::remove_all(icons);
  // The first build reads the icon files; later ones find their textures loaded.
  state.counters["first_us"] = us.front();
  // Comes after `first_us` is taken, because the samples are passed by mutable reference and their
  // order need not survive.
  report(state, us);
}
BENCHMARK(BM_PickerGridBuildAndDestroy)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_HitTestOnPointerMove(benchmark::State& state) {
  Layer layer;
  const auto buttons = two_hundred(layer);
  std::vector<double> us;
  int step = 0;
  for (auto _ : state) {
    // Across the grid, so most moves change the widget under the pointer.
    const int x = (step * 37) % WIN_W;
    // x repeats after 1600 steps and y after 900, so a position recurs only after 14400. Step 31
    // gives (1147, 743).
    const int y = (step * 53) % WIN_H;
    ++step;
    const auto t0 = Clock::now();
    layer.move(x, y);
    us.push_back(since_us(t0));
  }
  benchmark::DoNotOptimize(layer.gui.under_pointer());
  report(state, us);
}
BENCHMARK(BM_HitTestOnPointerMove)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_RegionUpdateEachFrame(benchmark::State& state) {
  Layer layer;
  const auto buttons = two_hundred(layer);
  // Rests the pointer at the window's centre, which lies within button 110 (column 10, row 5), so
  // the update is measured with a widget under it.
  layer.move(WIN_W / 2, WIN_H / 2);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    layer.gui.update();
    us.push_back(since_us(t0));
  }
  report(state, us);
}
BENCHMARK(BM_RegionUpdateEachFrame)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
