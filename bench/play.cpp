// A scripted minute of play in the real game, opened offscreen at 320x180 with no sound: the
// ring streaming from a new world ("bench", seed 1234, view distance 10) until the loading gate
// opens, a walk with a sprint, jumps and a turn, a turn and walk towards the nearest animal of a
// herd, mining and placing blocks, the performance overlay opened with one row (bloom) stepped
// and stepped back, then the showcase world "melbourne" rebuilt from its recipe and launched as
// the world menu launches it, its ring streamed, its minimap (on by default there) made large
// and zoomed, a walk into the traffic district and a take filmed with F9. The frame clock is
// driven by hand at 1/60 s a frame, so the script is the same minute however slow a frame is;
// the streaming workers run in real time, so on a slow machine they finish more per frame.
//
// Input goes in through the game's own event layer: keys and mouse buttons are sent as the
// events a button thrower sends ("w" is held, "mouse1" and "mouse1-up" mine, "v", "f9", "alt-n"
// ...) from a task that runs first in the frame, where a real window's events are dispatched,
// so their handlers count in that frame. Offscreen the engine has no button thrower and no mouse
// watcher, so two things cannot come the player's way from the engine: held keys and the
// pointer. The player reads both through its PlayerWindow, which the script replaces with one
// that holds the scripted keys and moves the pointer (mouse look through the player's own
// capture and re-centring), and delegates the camera and the size to the game's window. The
// overlay's row is stepped by calling the row button's command (`PerfMenu::step`): offscreen
// there is no pointer to click it with. The animal and the district to turn to are read from
// the game's state; only the pointer and the keys move the player there.
//
// What is measured, per frame:
// - per step of the per-frame update, its main-thread wall time under its label of the
//   frame-stall log (QORVALE_FRAMELOG is set, with a threshold no frame reaches so it prints
//   nothing per frame): `FrameLog::account()` after `step()`; "cm.*" are the chunk manager's
//   own steps inside "chunkman". Median, p90 and worst over the frames the step ran in.
// - "input": the scripted events' handlers, timed in the first task.
// - the frame's own work: the main thread's CPU time (thread_cpu.h) from the first task to a
//   task that runs last, so every task of the frame (the update's steps, the GUI's task, the
//   input) and nothing of the draw. CPU time, not wall time, so a core taken away by another
//   program or a wait on the rasterizer's threads does not count; frames over 16 ms of it are
//   counted (`frames_over_16ms_own`) and listed on stderr with their largest steps.
// - "gl": from that last task to the end of `step()`: the sound update (null device) and
//   `render_frame` (the scene's cull and draw, the first upload of new geometry, the software
//   rasterizer's work inside the GL calls, the offscreen present), wall time and main-thread CPU.
//   On a software rasterizer most of it is the rasterizer, which a GPU does off the main thread;
//   the engine's own cull and draw submission cannot be told apart from it without timing
//   inside `render_frame`, so the figure is reported whole and apart from the game's own work.
//   GL calls made by the game's steps themselves (the minimap's texture upload, the recorder's
//   frame copy) stay inside their step: they are a few per frame and the driver's copy would
//   be on the main thread on a GPU too.
// The rendering is lean, as the app tests run it (no sun shadows, no multisampling), which only
// shortens the "gl" part and keeps the minute's real length sane on two cores. The world switch
// (factory rebuild and world start) runs between frames and is reported as its own seconds.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/log_to_stderr.h"
#include "bench/offscreen_game.h"
#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/app/framelog.h"
#include "game/buildapi/factory.h"
#include "game/film/recorder.h"
#include "game/living/animal.h"
#include "game/living/animals.h"
#include "game/living/traffic.h"
#include "game/player/player.h"
#include "game/player/player_window.h"
#include "game/stream/chunkman.h"
#include "game/ui/minimap.h"
#include "game/ui/perfmenu.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "tests/game/app/app_folders.h"
#include "util/alloc.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qorvale;

const bool allocator_tuned = (util::tune_allocator(), true);

constexpr double DT = 1.0 / 60.0;
constexpr double OWN_BUDGET_MS = 16.0;
// Sorts of the two marking tasks: before the frame-stall log's and after the GUI's.
constexpr int FIRST_SORT = -2000, LAST_SORT = 1'000'000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The player's window as a real one would be with the scripted keys held and the pointer
// moved by the script; the camera and the size are the game's window's.
class ScriptedWindow final : public PlayerWindow {
 public:
  PlayerWindow* game = nullptr;
  std::set<std::string, std::less<>> held;
  int dx = 0, dy = 0;  // pointer motion since the last re-centring

  bool is_button_down(std::string_view name) const override { return held.contains(name); }
  bool is_real_window() const override { return true; }
  bool has_mouse() const override { return true; }
  bool foreground() const override { return true; }
  std::array<int, 2> size() const override { return game->size(); }
  std::array<int, 2> pointer() const override {
    const auto [w, h] = size();
    return {w / 2 + dx, h / 2 + dy};
  }
  bool move_pointer(int, int) override {
    dx = dy = 0;
    return true;
  }
  void set_cursor_hidden(bool) override {}
  void place_camera(const glm::dvec3& pos, const glm::dvec3& hpr) override { game->place_camera(pos, hpr); }
};

struct FrameSample {
  int phase = 0;
  double own_cpu_ms = 0.0, tasks_ms = 0.0, input_ms = 0.0, gl_ms = 0.0, gl_cpu_ms = 0.0;
  std::vector<std::pair<std::string, double>> account;
};

class Play;

// One part of the script: `each` runs before every frame with the part's simulated seconds;
// the part ends after `seconds`, or for a loading part once the gate has let the player go.
struct Phase {
  const char* name;
  double seconds;
  std::function<void(Play&, double t)> each;
  bool until_gate = false;
};

class Play {
 public:
  explicit Play(Qorvale& a) : app(a) {
    app.clock() = engine::Clock([this] { return now; });
    app.task_mgr().add("bench_first", FIRST_SORT, [this] {
      cpu_first = thread_cpu_us();
      wall_first = Clock::now();
      std::vector<std::function<void()>> due;
      due.swap(input);
      for (auto& f : due) f();
      sample.input_ms = ms_since(wall_first);
      return engine::TaskStatus::cont;
    });
    app.task_mgr().add("bench_last", LAST_SORT, [this] {
      cpu_last = thread_cpu_us();
      wall_last = Clock::now();
      return engine::TaskStatus::cont;
    });
    adopt_player();
  }

  // The new world's player reads the scripted window.
  void adopt_player() {
    window.game = app.player_window.get();
    window.held.clear();
    app.player->app.window = &window;
    // What the player's start does on a real window: take the pointer for mouse look.
    app.player->capture_mouse(true);
  }

  // A key or button event, dispatched in the next frame.
  void send(const std::string& event) {
    input.push_back([this, event] { app.messenger().send(event); });
  }
  void hold(const std::string& key, bool down) {
    if (down)
      window.held.insert(key);
    else
      window.held.erase(key);
  }
  // Pointer motion this frame that turns the view towards `heading` and `pitch` (degrees),
  // at most `max_px` pixels on each axis, as a hand on a mouse would.
  void look_towards(std::optional<double> heading, std::optional<double> pitch, int max_px = 30) {
    const Player& p = *app.player;
    if (heading) {
      const double d = std::remainder(*heading - p.heading, 360.0);
      window.dx = std::clamp(int(std::lround(-d / MOUSE_SENSITIVITY)), -max_px, max_px);
    }
    if (pitch) {
      const double d = *pitch - p.pitch;
      window.dy = std::clamp(int(std::lround(-d / MOUSE_SENSITIVITY)), -max_px, max_px);
    }
  }
  // The heading that faces the world point (x, y) from the player.
  double heading_to(double x, double y) const {
    const glm::dvec3 p = app.player->pos;
    return std::atan2(-(x - p.x), y - p.y) * 180.0 / std::numbers::pi;
  }
  double distance_to(double x, double y) const {
    const glm::dvec3 p = app.player->pos;
    return std::hypot(x - p.x, y - p.y);
  }

  void frame(int phase) {
    now += DT;
    sample = FrameSample{};
    sample.phase = phase;
    app.step();
    const double cpu_end = thread_cpu_us();
    sample.own_cpu_ms = (cpu_last - cpu_first) / 1000.0;
    sample.tasks_ms = std::chrono::duration<double, std::milli>(wall_last - wall_first).count();
    sample.gl_ms = ms_since(wall_last);
    sample.gl_cpu_ms = (cpu_end - cpu_last) / 1000.0;
    if (app.framelog) sample.account = app.framelog->account();
    samples.push_back(std::move(sample));
    window.dx = window.dy = 0;
    if (app.animals) most_animals = std::max(most_animals, app.animals->stats.at("active"));
    if (app.traffic) most_cars = std::max(most_cars, app.traffic->stats.at("cars"));
    if (app.videorec && app.videorec->state == "recording") ++filmed_frames;
  }

  void run(const std::vector<Phase>& phases, int first_index) {
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const Phase& ph = phases[i];
      const int index = first_index + int(i);
      names[index] = ph.name;
      const int frames = int(std::lround(ph.seconds / DT));
      for (int f = 0; f < frames; ++f) {
        if (ph.until_gate && !app.player->frozen) break;
        if (ph.each) ph.each(*this, f * DT);
        frame(index);
      }
      for (const auto& key : std::vector<std::string>(window.held.begin(), window.held.end()))
        hold(key, false);
    }
  }

  Qorvale& app;
  double now = 0.0;
  ScriptedWindow window;
  std::vector<std::function<void()>> input;
  FrameSample sample;
  std::vector<FrameSample> samples;
  std::map<int, std::string> names;
  int most_animals = 0;
  long long most_cars = 0;
  int filmed_frames = 0;  // frames the recorder was filming

 private:
  double cpu_first = 0.0, cpu_last = 0.0;
  Clock::time_point wall_first, wall_last;
};

// Presses at simulated second `at` of a part: true in the one frame that crosses it.
bool at(double t, double when) { return t <= when && when < t + DT; }

// The nearest animal of the open world, if any.
std::optional<Point2> nearest_animal(const Play& play) {
  std::optional<Point2> best;
  double best_d = 1e18;
  for (const auto& a : play.app.animals->animals()) {
    const double d = play.distance_to(a->pos[0], a->pos[1]);
    if (d < best_d) {
      best_d = d;
      best = a->pos;
    }
  }
  return best;
}

std::vector<Phase> new_world_script() {
  return {
      {"stream_new_world", 60.0, nullptr, true},
      {"walk", 12.0,
       [](Play& p, double t) {
         p.hold("w", true);
         p.hold("shift", t >= 2.0 && t < 5.0);
         p.hold("space", (t >= 6.0 && t < 6.2) || (t >= 9.0 && t < 9.2));
         if (t >= 7.0 && t < 9.0) p.window.dx = 4;  // a turn to the right
       }},
      {"herd", 8.0,
       [](Play& p, double) {
         const auto a = nearest_animal(p);
         if (!a) return;
         p.look_towards(p.heading_to((*a)[0], (*a)[1]), -8.0);
         p.hold("w", p.distance_to((*a)[0], (*a)[1]) > 14.0);
       }},
      {"mine_and_place", 10.0,
       [](Play& p, double t) {
         p.look_towards(std::nullopt, -55.0, 20);
         const double c = std::fmod(t, 2.5);
         if (at(c, 0.5)) p.send("mouse1");
         if (at(c, 1.8)) p.send("mouse1-up");
         if (at(c, 2.0)) p.send("mouse3");
         if (at(c, 2.1)) p.send("mouse3-up");
         if (at(t, 5.2)) p.send("2");
         if (at(t, 1.0) || at(t, 6.0)) p.window.dx = 40;  // a fresh patch of ground
       }},
      {"perf_overlay", 5.0,
       [](Play& p, double t) {
         if (at(t, 0.2)) p.send("v");
         // The row's button command: offscreen there is no pointer to click it with.
         if (at(t, 1.5) || at(t, 3.0)) p.input.push_back([&p] { p.app.perfmenu->step("bloom"); });
         if (at(t, 4.5)) p.send("v");
       }},
  };
}

// Where the district's traffic runs in world columns: its anchor.
std::array<double, 2> district_centre() {
  const DistrictAsset d = load_asset(ROOT / DISTRICT_ASSETS.at("melbourne"));
  return {d.anchor[0], d.anchor[1]};
}

std::vector<Phase> melbourne_script(std::array<double, 2> district) {
  const auto to_district = [district](Play& p) {
    p.look_towards(p.heading_to(district[0], district[1]), -6.0);
    p.hold("w", p.distance_to(district[0], district[1]) > 24.0);
  };
  return {
      {"stream_melbourne", 60.0, nullptr, true},
      {"minimap_and_traffic", 12.0,
       [to_district](Play& p, double t) {
         to_district(p);
         if (at(t, 1.0) || at(t, 9.0)) p.send("alt-n");  // the large map, and back
         if (at(t, 5.0)) p.send("shift-n");              // the next zoom level
       }},
      {"film_a_take", 8.0,
       [to_district](Play& p, double t) {
         to_district(p);
         if (at(t, 0.2) || at(t, 6.5)) p.send("f9");
       }},
  };
}

void report(benchmark::State& state, const Play& play) {
  std::map<std::string, std::vector<double>> by_label;
  std::vector<double> own, gl, gl_cpu, input, other_tasks;
  int over = 0;
  for (const FrameSample& s : play.samples) {
    double labelled = 0.0;
    for (const auto& [label, ms] : s.account) {
      by_label[label].push_back(ms);
      if (!label.starts_with("cm.")) labelled += ms;
    }
    by_label["input"].push_back(s.input_ms);
    by_label["other_tasks"].push_back(std::max(0.0, s.tasks_ms - labelled - s.input_ms));
    own.push_back(s.own_cpu_ms);
    gl.push_back(s.gl_ms);
    gl_cpu.push_back(s.gl_cpu_ms);
    over += s.own_cpu_ms > OWN_BUDGET_MS;
  }
  for (auto& [label, v] : by_label) {
    const double worst = *std::max_element(v.begin(), v.end());
    report_percentiles(state, v, label + "_", "_ms");
    state.counters[label + "_worst_ms"] = worst;
  }
  for (auto [name, v] : {std::pair{"own_cpu", &own}, {"gl", &gl}, {"gl_cpu", &gl_cpu}}) {
    state.counters[std::string(name) + "_worst_ms"] = *std::max_element(v->begin(), v->end());
    report_percentiles(state, *v, std::string(name) + "_", "_ms");
  }
  state.counters["frames"] = double(play.samples.size());
  state.counters["frames_over_16ms_own"] = over;
  state.counters["simulated_s"] = play.now;
  state.counters["most_animals_active"] = play.most_animals;
  state.counters["most_cars"] = double(play.most_cars);

  // Per part of the script, and every frame over the budget with what it spent, on stderr.
  for (const auto& [index, name] : play.names) {
    std::vector<double> o, g;
    for (const FrameSample& s : play.samples)
      if (s.phase == index) {
        o.push_back(s.own_cpu_ms);
        g.push_back(s.gl_ms);
      }
    if (o.empty()) continue;
    std::sort(o.begin(), o.end());
    std::sort(g.begin(), g.end());
    std::fprintf(
        stderr,
        "[play] %-20s %5zu frames  own cpu median %6.2f p90 %6.2f worst %7.2f ms  gl median %6.1f ms\n",
        name.c_str(), o.size(), o[o.size() / 2], o[o.size() * 9 / 10], o.back(), g[g.size() / 2]);
  }
  for (std::size_t i = 0; i < play.samples.size(); ++i) {
    const FrameSample& s = play.samples[i];
    if (s.own_cpu_ms <= OWN_BUDGET_MS) continue;
    auto top = s.account;
    top.emplace_back("input", s.input_ms);
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 5) top.resize(5);
    std::string parts;
    for (const auto& [label, ms] : top) parts += fmt::format("  {} {:.1f}", label, ms);
    std::fprintf(stderr, "[play] over %.0f ms own: frame %zu (%s)  own cpu %.1f ms, tasks wall %.1f ms |%s\n",
                 OWN_BUDGET_MS, i, play.names.at(s.phase).c_str(), s.own_cpu_ms, s.tasks_ms, parts.c_str());
  }
}

void BM_ScriptedMinuteOfPlay(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_bench_play_" + std::to_string(::getpid()));
  ::setenv("QORVALE_FRAMELOG", "1e9", 1);
  for (auto _ : state) {
    prepare_offscreen_game(dir, 1234, 320, 180, "gl-version 3 2\n");
    testing_support::LeanRendering lean;
    ARGS.view_distance = 10;
    auto app = std::make_unique<Qorvale>();
    if (!app->framelog) {
      state.SkipWithError("the frame-stall log did not start");
      break;
    }
    if (!Recorder::find_ffmpeg()) {
      state.SkipWithError("no ffmpeg: the recorder cannot film a take");
      break;
    }
    Play play(*app);
    play.run(new_world_script(), 0);

    // The world menu's launch of a showcase world a source tree does not ship: the factory's
    // rebuild from the recipe, then the launch with the recipe's seed.
    const auto recipe = recipe_for("melbourne");
    if (!recipe) {
      state.SkipWithError("the melbourne recipe's files are missing");
      break;
    }
    const auto t0 = Clock::now();
    rebuild("melbourne", [](std::string_view) {});
    const double rebuild_s = ms_since(t0) / 1000.0;
    const auto t1 = Clock::now();
    app->_menu_launch("melbourne", false, recipe->seed, std::nullopt);
    state.counters["world_switch_s"] = ms_since(t1) / 1000.0;
    state.counters["melbourne_rebuild_s"] = rebuild_s;
    play.adopt_player();
    play.run(melbourne_script(district_centre()), 100);
    state.counters["minimap_available"] = app->minimap && app->minimap->available;
    state.counters["filmed_frames"] = play.filmed_frames;
    report(state, play);
    app.reset();
    engine::config_pages().remove_page("bench");
  }
  ::unsetenv("QORVALE_FRAMELOG");
  fs::remove_all(dir);
}
BENCHMARK(BM_ScriptedMinuteOfPlay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
