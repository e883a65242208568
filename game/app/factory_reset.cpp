// The world menu's factory reset: the save is deleted and brought back as the showcase install
// ships it, as its recipe rebuilds it, or as fresh terrain. A rebuild runs on a worker of its
// own in this process, with the world torn down, while the window keeps drawing the menu and
// the step being applied.

#include <fmt/format.h>

#include <algorithm>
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
#include "game/world/world.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"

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

// The colour of the menu's loading line, for the reset's lines under and in place of it.
constexpr glm::vec4 FACTORY_GOLD{0.85f, 0.72f, 0.35f, 0.95f};

// Beside the save, under a name the world list never shows: a factory reset of `name` is
// under way. It is in place before the save goes and removed once the save stands again, so a
// reset that a kill cut short is found at the next start or menu visit and done again.
fs::path reset_mark(const std::string& name) { return SAVES / ("__reset_" + name + "__.json"); }

void put_reset_mark(const std::string& name, std::optional<long long> seed) {
  try {
    util::atomic_write(
        reset_mark(name),
        util::dumps(util::Json{{"world", name}, {"seed", seed ? util::Json(*seed) : util::Json()}}, 1));
  } catch (const std::exception& e) {
    say(fmt::format("[qorvale] could not mark the factory reset of '{}' (a kill now would go unnoticed): {}",
                    name, e.what()));
  }
}

void clear_reset_mark(const std::string& name) {
  std::error_code ec;
  fs::remove(reset_mark(name), ec);
  util::flush_folder(SAVES);
}

}  // namespace

bool Qorvale::_menu_reset(const std::string& name, std::optional<long long> seed) {
  std::optional<Lock> held = take_menu_lock(name, "resetting");
  if (!held) return false;
  _leave_world(name);
  put_reset_mark(name, seed);
  const ResetDone done = reset_save(name, seed, held);
  switch (done.kind) {
    case ResetDone::unchanged:
      _start_world(name, false, std::nullopt, std::nullopt, std::move(held));
      flash(fmt::format("factory reset of '{}' failed", name));
      break;
    case ResetDone::shipped:
      _start_world(name);
      break;
    case ResetDone::rebuilt:
      _start_world(name, /*new_world=*/false, done.seed);
      break;
    case ResetDone::fresh:
      _start_world(name, /*new_world=*/true, done.seed);
      clear_reset_mark(name);  // the world stands: it saves on the seed from now on
      break;
  }
  return true;
}

Qorvale::ResetDone Qorvale::reset_save(const std::string& name, std::optional<long long> seed,
                                       std::optional<Lock>& held) {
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
    clear_reset_mark(name);
    return {ResetDone::unchanged, std::nullopt};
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
    clear_reset_mark(name);
    return {ResetDone::shipped, std::nullopt};
  }
  if (const auto recipe = recipe_for(name)) {
    // A rebuild that fails is said and the world opens all the same, so it is not tried again.
    if (const auto error = rebuild_showing_progress(name, recipe->steps.size()))
      say("[qorvale] factory rebuild failed: " + *error);
    clear_reset_mark(name);
    return {ResetDone::rebuilt, recipe->seed};
  }
  return {ResetDone::fresh, seed};
}

std::vector<std::string> Qorvale::finish_cut_short_resets(const std::optional<std::string>& only) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(SAVES, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = util::path_text(it->path().filename());
    if (!file.starts_with("__reset_") || !file.ends_with("__.json") || file.size() <= 15) continue;
    const std::string name = file.substr(8, file.size() - 15);
    if ((only && name != *only) || (world && world->name == name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> finished;
  for (const std::string& name : names) {
    std::optional<long long> seed;
    try {
      const util::Json mark = util::loads(util::read_text(reset_mark(name)));
      if (mark.is_object() && mark.contains("seed") && mark["seed"].is_number_integer())
        seed = mark["seed"].get<long long>();
    } catch (const std::exception&) {
      // A mark torn by the kill still says that a reset was under way.
    }
    std::optional<Lock> held;
    try {
      held = acquire(save_dir(name), "game");
    } catch (const std::exception& e) {
      say(fmt::format("[qorvale] the factory reset of '{}' was cut short; not finishing it now: {}", name,
                      e.what()));
      continue;
    }
    if (!held->owned()) {
      // A photo tour holds the save for this game, its child: it must come out untouched.
      say(
          fmt::format("[qorvale] the factory reset of '{}' was cut short; its save is held for this game, "
                      "so it is not finished now",
                      name));
      continue;
    }
    say(fmt::format("[qorvale] the factory reset of '{}' was cut short — doing it again", name));
    engine::Label notice = centre_line("factory_notice", -0.02f, 0.06f, FACTORY_GOLD);
    notice.set_text(fmt::format("finishing the factory reset of {} ...", name));
    render_frame();
    const ResetDone done = reset_save(name, seed, held);
    if (done.kind == ResetDone::fresh) {
      // Nothing to open yet: the fresh world is made on its seed, so the menu lists it.
      try {
        Lock lock = acquire(save_dir(name), "factory-reset");
        World fresh(name, seed);
        if (fresh.save()) clear_reset_mark(name);
      } catch (const std::exception& e) {
        say(fmt::format("[qorvale] could not make the fresh world '{}': {}", name, e.what()));
      }
    }
    notice.destroy();
    finished.push_back(name);
  }
  return finished;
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

  // Under the menu's loading line: "<step> / <steps>  <what the step does>".
  engine::Label progress = centre_line("factory_progress", -0.13f, 0.042f, FACTORY_GOLD);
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
