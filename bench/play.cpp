// A scripted minute of play in the real game, opened offscreen at 320x180 with no sound: a new
// world ("bench", seed 1234, view distance 10) through its loading gate and its ring streaming
// in around a player who looks about, a walk with a sprint, jumps and a turn, a turn and walk
// towards the nearest animal of a herd, mining and placing blocks, the performance overlay
// opened with one row (bloom) stepped and stepped back; then the showcase world "melbourne"
// rebuilt from its recipe and launched as the world menu launches it, its gate and ring, its
// minimap (on by default there) made large and zoomed, a walk into the traffic district and a
// take filmed with F9. The frame clock is driven by hand at 1/60 s a frame, so the script is
// the same minute however slow a frame is; the streaming workers run in real time, so on a slow
// machine they finish more per frame.
//
// Input goes in through the game's own event layer: keys and mouse buttons are sent as the
// events a button thrower sends ("mouse1" and "mouse1-up" mine, "mouse3" places, "v", "f9",
// "alt-n" ...) from a task that runs first in the frame, where a real window's events are
// dispatched, so their handlers count in that frame. Offscreen the engine has no button thrower
// and no mouse watcher, so held keys and the pointer cannot come from the engine: the player
// reads both through its PlayerWindow, which the script replaces with one that holds the
// scripted keys ("w", "shift", "space") and moves the pointer (mouse look through the player's
// own capture and re-centring), and passes the camera and the size on to the game's window.
// The overlay's row is stepped by calling its button's command (`PerfMenu::step`): offscreen
// there is no pointer to click it with. The animal and the district to turn to are read from
// the game's state; only the pointer and the keys move the player there.
//
// How the frame's time is split. A frame is `step()`: the clock, input, the tasks in sort order,
// the sound update and `render_frame`. Two tasks of the bench mark the first and the last place
// in the task order. The game's frame update times its steps into the app's step sink, where
// the bench puts one of its own in front of the frame-stall log (QORVALE_FRAMELOG is set with a
// threshold no frame reaches, so it prints only its summary): each step's wall time goes on to
// the log, and its main-thread CPU time (thread_cpu.h) is kept besides.
// - per step (the frame-stall log's labels; "cm.*" are the chunk manager's own steps inside
//   "chunkman"): median, p90 and worst main-thread wall time, and p90 and worst CPU time, over
//   the frames the step ran in. "input" is the scripted events' handlers; "other_tasks" the CPU
//   of the frame's other tasks (the GUI's).
// - own work: the main thread's CPU time from the first mark to the last, so every task of the
//   frame and nothing of the draw. CPU time, because wall time on two shared cores also holds
//   the time the scheduler gives the rasterizer's and the workers' threads; frames over 16 ms
//   of it are counted (`frames_over_16ms_own`) and listed on stderr with their costliest steps
//   and what changed in them, as are frames whose tasks stalled over 50 ms of wall time.
// - "gl": from the last mark to the end of `step()`: the sound update (null device) and
//   `render_frame` (the scene's cull and draw, the first upload of new geometry, the software
//   rasterizer's work inside the GL calls, the offscreen present), wall time and main-thread CPU.
//   On a software rasterizer nearly all of it is the rasterizer, which a GPU does off the main
//   thread; the engine's own cull and draw submission cannot be told apart from it without
//   timing inside `render_frame`, so it is reported whole and apart from the game's own work.
//   GL calls made by the steps themselves (a texture upload of the minimap, the recorder's frame
//   copy) stay in their step, as their copies stay on the main thread with a GPU too.
// The rendering is lean, as the app tests run it (no sun shadows, no multisampling), which only
// shortens "gl" and keeps the minute's real length sane on two cores. The world switch (the
// factory rebuild and the world start) runs between frames and is reported in seconds apart.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include "game/env/farfield.h"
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
#include "game/world/world.h"
#include "tests/game/app/app_folders.h"
#include "util/alloc.h"
#include "util/step_timer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qorvale;

const bool allocator_tuned = (util::tune_allocator(), true);

constexpr double DT = 1.0 / 60.0;
constexpr double OWN_BUDGET_MS = 16.0;
// Tasks this long in wall time are listed even within the budget of their own CPU time.
constexpr double STALL_MS = 50.0;
// Sorts of the two marking tasks: before the frame-stall log's and after the GUI's.
constexpr int FIRST_SORT = -2000, LAST_SORT = 1'000'000;
// The game's frame update task's sort ("qorvale_update").
constexpr int UPDATE_SORT = 5;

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

using Account = std::vector<std::pair<std::string, double>>;  // label → ms, in step order

struct FrameSample {
  int phase = 0;
  double own_cpu_ms = 0.0, tasks_ms = 0.0, input_ms = 0.0, input_cpu_ms = 0.0, gl_ms = 0.0, gl_cpu_ms = 0.0;
  Account account;       // wall, the frame-stall log's
  Account cpu;           // the main thread's CPU time of each step
  std::string notes;     // what changed in the frame that can explain a slow one
  double start_s = 0.0;  // the first task's start on the monotonic clock, to find it in a profile
};

class Play;

// One part of the script: `each` runs before every frame with the part's simulated seconds;
// the part ends after `seconds`, or earlier once `done` holds.
struct Phase {
  const char* name;
  double seconds;
  std::function<void(Play&, double t)> each;
  std::function<bool(const Play&)> done = nullptr;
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
      sample.input_cpu_ms = (thread_cpu_us() - cpu_first) / 1000.0;
      return engine::TaskStatus::cont;
    });
    app.task_mgr().add("bench_update_start", UPDATE_SORT - 1, [this] {
      cpu_update = thread_cpu_us();
      return engine::TaskStatus::cont;
    });
    app.task_mgr().add("bench_last", LAST_SORT, [this] {
      cpu_last = thread_cpu_us();
      wall_last = Clock::now();
      return engine::TaskStatus::cont;
    });
    adopt_player();
  }

  // Times each step of the game's own frame update by the main thread's CPU clock, in front of
  // the frame-stall log. The steps run back to back, so a step's CPU time is the clock's advance
  // since the step before it ended, or since the update began (a task of the bench just before
  // it). The chunk manager's own steps ("cm.*") lie inside "chunkman" and only go on to the log.
  class CpuSteps final : public util::StepSink {
   public:
    explicit CpuSteps(Play& play) : _play(play) {}
    void add(std::string_view label, double ms) override {
      if (_play.app.framelog) _play.app.framelog->add(label, ms);
      if (label.starts_with("cm.")) return;
      const double now = thread_cpu_us();
      _play.sample.cpu.emplace_back(std::string(label), (now - _play.cpu_update) / 1000.0);
      _play.cpu_update = now;
    }

   private:
    Play& _play;
  };

  // A world start's frame task gives way to the one above, and its player reads the scripted
  // window.
  void adopt_player() {
    app.step_sink = &cpu_steps;
    app.chunkman->step_sink = &cpu_steps;
    last_built = -1;
    quiet_frames = 0;
    window.game = app.player_window.get();
    window.held.clear();
    app.player->app.window = &window;
    edit_listener = app.world->add_edit_listener([this](int, int, int) {
      if (mining) ++edits;
    });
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
    sample.start_s = std::chrono::duration<double>(wall_first.time_since_epoch()).count();
    sample.gl_ms = ms_since(wall_last);
    sample.gl_cpu_ms = (cpu_end - cpu_last) / 1000.0;
    if (app.framelog) sample.account = app.framelog->account();
    samples.push_back(std::move(sample));
    window.dx = window.dy = 0;
    if (app.animals) most_animals = std::max(most_animals, app.animals->stats.at("active"));
    if (app.traffic) most_cars = std::max(most_cars, app.traffic->stats.at("cars"));
    if (app.videorec && app.videorec->state == "recording") ++filmed_frames;
    note_changes(samples.back().notes);
    const ChunkManager& chunks = *app.chunkman;
    if (chunks.stats.built != last_built) {
      last_built = chunks.stats.built;
      quiet_frames = 0;
    } else if (chunks.stats.inflight == 0 && chunks.mesh_results().empty()) {
      ++quiet_frames;
    }
  }

  // The frame's changes a slow frame may owe to: chunks built, an animal model loaded the first
  // time, the far field's new horizon attached, the recorder's next state.
  void note_changes(std::string& notes) {
    if (last_built >= 0 && app.chunkman->stats.built != last_built)
      notes += fmt::format(" +{} chunks built;", app.chunkman->stats.built - last_built);
    if (app.animals)
      for (const auto& a : app.animals->animals())
        if (models_seen.insert(a->model_path.filename().string()).second)
          notes += " first " + a->model_path.filename().string() + ";";
    if (app.farfield && app.farfield->meta) {
      const std::array<double, 2> centre{double(app.farfield->meta->cx), double(app.farfield->meta->cy)};
      if (centre != horizon_centre) notes += " far field horizon attached;";
      horizon_centre = centre;
    }
    const std::string rec = app.videorec ? app.videorec->state : "";
    if (rec != recorder_state) notes += " recorder " + rec + ";";
    recorder_state = rec;
  }

  bool gate_open() const { return !app.player->frozen; }
  // The ring is built: `built` has not risen for 30 frames with no job in flight or waiting.
  bool ring_settled() const { return quiet_frames >= 30; }

  void run(const std::vector<Phase>& phases, int first_index) {
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const Phase& ph = phases[i];
      const int index = first_index + int(i);
      names[index] = ph.name;
      mining = names[index] == "mine_and_place";
      const int frames = int(std::lround(ph.seconds / DT));
      for (int f = 0; f < frames; ++f) {
        if (ph.done && ph.done(*this)) break;
        if (ph.each) ph.each(*this, f * DT);
        frame(index);
      }
      window.held.clear();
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
  int filmed_frames = 0;       // frames the recorder was filming
  std::atomic<int> edits = 0;  // cells changed while mining and placing
  std::atomic<bool> mining = false;
  EditListener edit_listener;
  long long last_built = -1;
  int quiet_frames = 0;
  std::set<std::string> models_seen;
  std::array<double, 2> horizon_centre{1e300, 1e300};
  std::string recorder_state = "idle";

 private:
  double cpu_first = 0.0, cpu_last = 0.0;
  double cpu_update = 0.0;  // the main thread's CPU clock where the last timed step ended
  CpuSteps cpu_steps{*this};
  Clock::time_point wall_first, wall_last;
};

// True in the one frame of a part that crosses its simulated second `when`.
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
      {"loading_gate", 30.0, nullptr, &Play::gate_open},
      // The ring streams in around a player who stands and looks about.
      {"ring_streaming", 12.0, [](Play& p, double) { p.window.dx = 2; }, &Play::ring_settled},
      {"walk", 12.0,
       [](Play& p, double t) {
         p.hold("w", true);
         p.hold("shift", t >= 2.0 && t < 5.0);
         p.hold("space", (t >= 6.0 && t < 6.2) || (t >= 9.0 && t < 9.2));
         if (t >= 7.0 && t < 9.0) p.window.dx = 4;  // a turn to the right
       }},
      {"herd", 10.0,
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
      {"loading_gate_melbourne", 30.0, nullptr, &Play::gate_open},
      {"ring_streaming_melbourne", 6.0, [](Play& p, double) { p.window.dx = 2; }, &Play::ring_settled},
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

double total(const Account& account) {
  double sum = 0.0;
  for (const auto& [label, ms] : account) sum += ms;
  return sum;
}

// The samples' median and p90 as "<name>_median<suffix>" and "<name>_p90<suffix>", and their
// worst as "<name>_worst<suffix>".
void report_spread(benchmark::State& state, const std::string& name, const std::string& suffix,
                   const std::vector<double>& v) {
  if (v.empty()) return;
  const Spread s = spread_of(v);
  state.counters[name + "_median" + suffix] = s.median;
  state.counters[name + "_p90" + suffix] = s.p90;
  state.counters[name + "_worst" + suffix] = s.worst;
}

void report(benchmark::State& state, const Play& play) {
  std::map<std::string, std::vector<double>> wall, cpu;
  std::vector<double> own, gl, gl_cpu;
  int over = 0, over_wall = 0;
  for (const FrameSample& s : play.samples) {
    for (const auto& [label, ms] : s.account) wall[label].push_back(ms);
    for (const auto& [label, ms] : s.cpu) cpu[label].push_back(ms);
    wall["input"].push_back(s.input_ms);
    cpu["input"].push_back(s.input_cpu_ms);
    // The frame's tasks besides the update and the input: the GUI's.
    cpu["other_tasks"].push_back(std::max(0.0, s.own_cpu_ms - total(s.cpu) - s.input_cpu_ms));
    own.push_back(s.own_cpu_ms);
    gl.push_back(s.gl_ms);
    gl_cpu.push_back(s.gl_cpu_ms);
    over += s.own_cpu_ms > OWN_BUDGET_MS;
    over_wall += s.tasks_ms > OWN_BUDGET_MS;
  }
  for (const auto& [label, v] : wall) report_spread(state, label, "_ms", v);
  for (const auto& [label, v] : cpu) {
    const Spread s = spread_of(v);
    state.counters[label + "_cpu_p90_ms"] = s.p90;
    state.counters[label + "_cpu_worst_ms"] = s.worst;
  }
  report_spread(state, "own_cpu", "_ms", own);
  report_spread(state, "gl", "_ms", gl);
  report_spread(state, "gl_cpu", "_ms", gl_cpu);
  state.counters["frames"] = double(play.samples.size());
  state.counters["frames_over_16ms_own"] = over;
  // The same in wall time: what the frame's tasks took with the cores shared.
  state.counters["frames_over_16ms_tasks_wall"] = over_wall;
  state.counters["simulated_s"] = play.now;
  state.counters["most_animals_active"] = play.most_animals;
  state.counters["most_cars"] = double(play.most_cars);
  state.counters["blocks_edited"] = play.edits.load();
  state.counters["filmed_frames"] = play.filmed_frames;

  // Per part of the script, and every frame over the budget with its costliest steps by CPU
  // time (wall time beside), on stderr.
  for (const auto& [index, name] : play.names) {
    std::vector<double> o, g;
    for (const FrameSample& s : play.samples)
      if (s.phase == index) {
        o.push_back(s.own_cpu_ms);
        g.push_back(s.gl_ms);
      }
    if (o.empty()) continue;
    const Spread own_s = spread_of(o), gl_s = spread_of(g);
    std::fprintf(stderr,
                 "[play] %-24s %5zu frames  own cpu median %5.2f p90 %5.2f worst %6.2f ms  gl median %6.1f "
                 "p90 %6.1f ms\n",
                 name.c_str(), o.size(), own_s.median, own_s.p90, own_s.worst, gl_s.median, gl_s.p90);
  }
  for (std::size_t i = 0; i < play.samples.size(); ++i) {
    const FrameSample& s = play.samples[i];
    // Also the frames whose tasks stalled in wall time with little work of their own.
    if (s.own_cpu_ms <= OWN_BUDGET_MS && s.tasks_ms <= STALL_MS) continue;
    Account top = s.cpu;
    top.emplace_back("input", s.input_cpu_ms);
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 4) top.resize(4);
    std::string parts;
    for (const auto& [label, ms] : top) {
      double w = label == "input" ? s.input_ms : 0.0;
      for (const auto& [l, m] : s.account)
        if (l == label) w = m;
      parts += fmt::format("  {} {:.1f} ({:.1f} wall)", label, ms, w);
    }
    std::fprintf(
        stderr, "[play] %s: frame %zu (%s, at %.3f s)  own cpu %.1f ms, tasks wall %.1f ms |%s |%s\n",
        s.own_cpu_ms > OWN_BUDGET_MS ? "over 16 ms own" : "stalled", i, play.names.at(s.phase).c_str(),
        s.start_s, s.own_cpu_ms, s.tasks_ms, parts.c_str(), s.notes.c_str());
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
    report(state, play);
    app.reset();
    engine::config_pages().remove_page("bench");
  }
  ::unsetenv("QORVALE_FRAMELOG");
  fs::remove_all(dir);
}
BENCHMARK(BM_ScriptedMinuteOfPlay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
