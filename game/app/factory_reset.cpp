// The world menu's factory reset: the save is deleted and brought back as the showcase install
// ships it, as its recipe rebuilds it, or as fresh terrain. A rebuild runs on a worker of its
// own in this process, with the world torn down, while the window keeps drawing the menu and
// the step being applied.

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/gui/gui.h"
#include "engine/gui/widget.h"
#include "game/app/app.h"
#include "game/buildapi/factory.h"
#include "game/stream/bindthread.h"
#include "game/world/config.h"
#include "util/console.h"

namespace qorvale {
namespace fs = std::filesystem;

using util::say;

namespace {

// What the rebuild's worker hands the main thread: its lines as they come, and the outcome.
struct RebuildFeed {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool done = false;
  std::optional<std::string> error;
};

// The line under the menu's loading line: "<step> / <steps>  <what the step does>".
engine::Label progress_label(engine::Gui& gui, const engine::NodePath& aspect2d) {
  engine::WidgetOptions o;
  o.name = "factory_progress";
  o.pos = {0.0f, -0.13f};
  o.bin = "gui-popup";
  o.sort = 70;  // over the menu
  engine::WidgetText t;
  t.scale = 0.042f;
  t.color = {0.85f, 0.72f, 0.35f, 0.95f};
  t.align = engine::TextNode::Align::center;
  o.text = t;
  return engine::Label(gui, aspect2d, o);
}

}  // namespace

bool Qorvale::_menu_reset(const std::string& name, std::optional<long long> seed) {
  std::optional<Lock> held = take_menu_lock(name, "resetting");
  if (!held) return false;
  if (world) {
    _set_pause_reroute(false);
    _teardown_world();
  }
  credits.reset();

  // The save is moved aside under a name the world list never shows, so a deletion that
  // fails halfway never leaves a half-deleted world to be opened; a leftover goes at the
  // next reset.
  const fs::path dir = save_dir(name);
  const fs::path doomed = SAVES / ("__reset_" + name + "__");
  std::error_code ec;
  fs::remove_all(doomed, ec);
  fs::rename(dir, doomed, ec);
  if (ec) {
    say(fmt::format("[qorvale] could not reset '{}': {}", name, ec.message()));
    _start_world(name, false, std::nullopt, std::nullopt, std::move(held));
    flash(fmt::format("factory reset of '{}' failed", name));
    return true;
  }
  // Its file went with the folder. Dropped later, the handle would delete the lock that a
  // rebuild or the world start takes at the same path.
  held->release();
  held.reset();
  fs::remove_all(doomed, ec);

  // The shipped copy when the install brings the name back; else the recipe's rebuild; else
  // fresh terrain on the menu's seed (none rolls one). World start takes the lock again.
  install_bundled_worlds();
  if (fs::is_regular_file(dir / "meta.json", ec)) {
    _start_world(name);
    return true;
  }
  if (const auto recipe = recipe_for(name)) {
    if (const auto error = rebuild_showing_progress(name, recipe->steps.size()))
      say("[qorvale] factory rebuild failed: " + *error);
    _start_world(name, /*new_world=*/false, recipe->seed);
    return true;
  }
  _start_world(name, /*new_world=*/true, seed);
  return true;
}

std::optional<std::string> Qorvale::rebuild_showing_progress(const std::string& name, std::size_t steps) {
  RebuildFeed feed;
  std::thread worker([&feed, name] {
    bind_current("factory-rebuild");
    std::optional<std::string> error;
    try {
      rebuild(name, [&feed](std::string_view line) {
        const std::lock_guard<std::mutex> hold(feed.lock);
        feed.lines.emplace_back(line);
        feed.changed.notify_one();
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
    const std::lock_guard<std::mutex> hold(feed.lock);
    feed.error = std::move(error);
    feed.done = true;
    feed.changed.notify_one();
  });

  engine::Label progress = progress_label(*gui, scene.aspect2d);
  const std::string prefix = "[factory] " + name + ": ";
  std::size_t step = 0;
  for (bool done = false; !done;) {
    std::vector<std::string> lines;
    {
      std::unique_lock<std::mutex> hold(feed.lock);
      // A frame at least every 50 ms, at once when the rebuild moves on.
      feed.changed.wait_for(hold, std::chrono::milliseconds(50),
                            [&] { return feed.done || !feed.lines.empty(); });
      lines.swap(feed.lines);
      done = feed.done;
    }
    for (const std::string& line : lines) {
      say(line);
      if (!line.starts_with(prefix) || step == steps) continue;
      ++step;
      progress.set_text(fmt::format("{} / {}   {}", step, steps, line.substr(prefix.size())));
    }
    render_frame();
  }
  worker.join();
  progress.destroy();
  return feed.error;
}

}  // namespace qorvale
