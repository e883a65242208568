#include "app/start.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/crash_traces.h"
#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/signals.h"
#include "game/world/config.h"
#include "game/world/settings.h"
#include "render/shaderutils.h"
#include "util/console.h"

namespace qorvale {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The two pieces of a window size "WxH" (either case), or nothing when it does not split
// into exactly two.
std::optional<std::pair<std::string, std::string>> split_win_size(const std::string& value) {
  const std::string text = lower(value);
  const auto x = text.find('x');
  if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(0, x), text.substr(x + 1));
}

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\n\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\n\r") - a + 1);
}

std::optional<long long> read_int(const std::string& raw) {
  const std::string text = trimmed(raw);
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> read_finite(const std::string& raw) {
  const std::string text = trimmed(raw);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An hour of the day: a finite number from 0 to 24.
std::optional<double> read_hour(const std::string& raw) {
  const std::optional<double> value = read_finite(raw);
  if (!value || !is_hour_of_day(*value)) return std::nullopt;
  return value;
}

// A validator that accepts what `read` reads, for integers that must fit `int`.
template <typename Read>
CLI::Validator reading(std::string kind, Read read) {
  return CLI::Validator(
      [kind, read](std::string& value) -> std::string {
        if (!read(value)) return fmt::format("invalid {} value: '{}'", kind, value);
        return {};
      },
      kind.c_str());
}

bool fits_int(const std::string& v) {
  const auto n = read_int(v);
  return n && *n >= INT32_MIN && *n <= INT32_MAX;
}

// The log files a start may own, in the order it tries them: "qorvale.log", then one of its
// own for each further game running beside the first.
constexpr int LOG_FILES = 9;
// The size past which a log file is cut to its newest half, so that a long session (or a
// flood of failing requests) cannot fill the disk through it.
constexpr std::uintmax_t LOG_MAX_BYTES = 16u << 20;
std::string log_name(int n) { return n == 1 ? std::string("qorvale.log") : fmt::format("qorvale-{}.log", n); }

// Sends standard output and standard error, line-buffered, to the first log file in `folder`
// that no running game holds, emptying it. A game holds its log through an advisory lock for as
// long as it lives (the system drops the lock however it ends), so a second start, which the
// save lock may well refuse a moment later, never truncates the running game's record and
// never writes into it.
void redirect_console(const std::filesystem::path& folder) {
  for (int n = 1; n <= LOG_FILES; ++n) {
    const std::filesystem::path path = folder / log_name(n);
    // Appending, so that the console's descriptors write at the end the cap leaves.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "[qorvale] could not open the log file %s\n", path.c_str());
      return;
    }
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      continue;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The lock stays with the console's two descriptors once this one is closed.
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 14);
    std::setvbuf(stderr, nullptr, _IOLBF, 1 << 14);
    // Kept open for the life of the game: the descriptor the cap rewrites the file through.
    const int cap_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (cap_fd >= 0) util::set_console_sink(util::capped_file_sink(stdout, cap_fd, LOG_MAX_BYTES));
    if (n > 1)
      util::say(
          fmt::format("[qorvale] a running game holds {}; this run writes {}", log_name(1), log_name(n)));
    return;
  }
  std::fprintf(stderr, "[qorvale] every log file in %s is held by a running game\n", folder.c_str());
}

// Started from a terminal, an installed game still shows there the one line a user must see
// (the live Build API's address); everything else goes to the log.
void keep_start_terminal() {
  for (const int fd : {STDERR_FILENO, STDOUT_FILENO}) {
    if (!::isatty(fd)) continue;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    // Open for the whole process, as the console is.
    if (std::FILE* terminal = ::fdopen(copy, "w"))
      util::keep_terminal(terminal);
    else
      ::close(copy);
    return;
  }
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& argv) {
  Args a;
  CLI::App cli{"Qorvale", argv.empty() ? std::string("qorvale") : argv.front()};
  std::string seed, hour, view_distance, selftest_frames, api_port;
  cli.add_option("--world", a.world, "save-folder name (omit for the in-game world-select menu)");
  cli.add_option("--seed", seed, "world seed (wins over the seed saved in the world)")
      ->type_name("INT")
      ->check(reading("integer", read_int));
  cli.add_flag("--new", a.new_world, "ignore any saved state for this world name");
  cli.add_option("--archetype", a.archetype,
                 "world archetype; it shapes only a world being created, is ignored for a world "
                 "that already exists and is fixed at creation");
  cli.add_option("--hour", hour, "starting time of day (0-24)")
      ->type_name("HOUR")
      ->check(reading("hour from 0 to 24", read_hour));
  cli.add_option("--view-distance", view_distance, "view distance in chunks")
      ->type_name("CHUNKS")
      ->check(reading("integer", fits_int));
  cli.add_option("--win-size", a.win_size, "window size, WIDTHxHEIGHT")
      ->type_name("WxH")
      ->capture_default_str()
      ->check(reading("window size", [](const std::string& v) { return split_win_size(v).has_value(); }));
  cli.add_flag("--fullscreen", a.fullscreen, "fullscreen window");
  cli.add_flag("--no-shadows", a.no_shadows, "disable sun shadows");
  cli.add_flag("--no-music", a.no_music, "disable music");
  cli.add_flag("--no-vsync", a.no_vsync, "disable vertical sync");
  cli.add_flag("--ssao", a.ssao, "enable screen-space ambient occlusion");
  cli.add_flag("--selftest", a.selftest, "offscreen: render screenshots at several hours, then exit");
  cli.add_flag("--offscreen", a.offscreen,
               "run the normal game loop without a window (the shoot verb boots this way)");
  cli.add_option("--selftest-frames", selftest_frames, "frames stepped at each selftest hour (default 45)")
      ->type_name("N")
      ->check(reading("integer", fits_int));
  cli.add_option("--api-port", api_port, "serve the live AI Build API on 127.0.0.1:<port>")
      ->type_name("PORT")
      ->check(reading("integer", fits_int));

  std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  std::reverse(rest.begin(), rest.end());
  try {
    cli.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return {std::nullopt, 0, cli.help()};
  } catch (const CLI::ParseError& e) {
    // The error first: the usage after it is long enough to push it out of sight.
    return {std::nullopt, 2, fmt::format("qorvale: error: {}\n\n{}", e.what(), cli.help())};
  }
  if (!seed.empty()) a.seed = read_int(seed);
  if (!hour.empty()) a.hour = read_hour(hour);
  if (!view_distance.empty()) {
    const int vd = static_cast<int>(*read_int(view_distance));
    if (vd != 0) a.view_distance = vd;
  }
  if (!selftest_frames.empty()) a.selftest_frames = static_cast<int>(*read_int(selftest_frames));
  if (!api_port.empty()) a.api_port = static_cast<int>(*read_int(api_port));
  return {a, 0, {}};
}

std::vector<std::string> engine_config_lines(const Args& args, bool frozen, long long msaa, bool vsync,
                                             const std::filesystem::path& assets) {
  std::vector<std::string> lines;
  const bool headless = args.selftest || args.offscreen;
  if (frozen) {
    lines.emplace_back("load-display pandagl");
    lines.emplace_back("notify-level warning");
  }
  const auto size =
      split_win_size(args.win_size).value_or(std::make_pair(std::string("1600"), std::string("900")));
  lines.push_back(fmt::format("win-size {} {}", size.first, size.second));
  lines.emplace_back("window-title Brindlefray");
  lines.emplace_back("icon-filename");
  lines.emplace_back(vsync && !args.no_vsync ? "sync-video #t" : "sync-video 0");
  lines.emplace_back("framebuffer-hardware #t");
  lines.emplace_back("depth-bits 24");
  lines.emplace_back("color-bits 8 8 8");
  lines.emplace_back("alpha-bits 8");
  lines.emplace_back("textures-power-2 none");
  lines.emplace_back("texture-anisotropic-degree 8");
  lines.push_back(fmt::format("framebuffer-multisample {}", msaa != 0 ? 1 : 0));
  lines.push_back(fmt::format("multisamples {}", msaa));
  lines.emplace_back("gl-version 3 2");
  if (args.fullscreen) lines.emplace_back("fullscreen #t");
  if (headless) {
    lines.emplace_back("window-type offscreen");
    lines.emplace_back("sync-video 0");
    lines.emplace_back("audio-library-name null");
  } else {
    lines.emplace_back("audio-library-name p3openal_audio");
  }
  // Every text of the game is drawn with the shipped font, found under the program's own
  // assets so that the working folder does not matter.
  lines.push_back("text-default-font " + panda_path(assets / "fonts" / "DejaVuSans.ttf"));
  return lines;
}

int start(int argc, char** argv) {
  ParsedArgs parsed = parse_args(std::vector<std::string>(argv, argv + argc));
  if (!parsed.args) {
    std::fputs(parsed.message.c_str(), parsed.exit_status == 0 ? stdout : stderr);
    return parsed.exit_status;
  }
  ARGS = *parsed.args;
  if (ARGS.view_distance) VIEW_DISTANCE = *ARGS.view_distance;

  if (!load_config()) {
    std::fprintf(stderr, "[qorvale] could not create the user folder %s\n", USER_DIR.c_str());
  }
  // The render package's shaders and lookup table come from the same root as the assets.
  qorlume::set_package_folder(ROOT / "render");
  load_settings(!(ARGS.selftest || ARGS.offscreen));

  // A game that a photo tour started keeps its console and crash traces on standard error,
  // which the tour appends to its log.
  const char* child_console = std::getenv("QORVALE_CHILD_CONSOLE");
  const bool keep_console = child_console != nullptr && child_console[0] != '\0';
  if (FROZEN && !keep_console) {
    keep_start_terminal();
    redirect_console(USER_DIR);
  }
  if (FROZEN || keep_console) install_crash_traces();

  const auto lines = engine_config_lines(ARGS, FROZEN, MSAA, VSYNC, ASSETS);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    engine::config_pages().load_page(fmt::format("qorvale-{}", i + 1), lines[i]);
  }

  // Before the engine starts, so that its own handlers leave these two signals to us.
  install_stop_signals();
  try {
    Qorvale app;
    if (ARGS.selftest) return run_selftest(app);
    // A stop signal ends the game at the next frame boundary the way closing the window does:
    // the exit hook saves the world and releases its lock.
    while (!app.exit_requested()) {
      if (stop_requested()) {
        util::say("[qorvale] stop signal: saving and exiting");
        app.user_exit();
        break;
      }
      app.step();
    }
    return app.exit_save_failed ? EXIT_SAVE_FAILED : 0;
  } catch (const WorldRefused& refused) {
    return refused.status;
  } catch (const std::exception& e) {
    util::say(std::string("[qorvale] ") + e.what());
    return 1;
  }
}

}  // namespace qorvale
