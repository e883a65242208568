// The real game in an X window, played the way a person plays it: keys and mouse buttons sent
// through the X server by xdotool, the window closed with the close message a window manager
// sends. tools/test.sh runs it on Xvfb; without a display or xdotool it is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "tests/app/game_copies.h"
#include "tests/support/shell.h"
#include "util/fs.h"
#include "util/image.h"

// Xlib defines macros (None, Bool, Status, True, False) that break the test framework's
// headers, so it comes after them.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace {
namespace fs = std::filesystem;
using gamecopy::quoted;
using Clock = std::chrono::steady_clock;

constexpr int W = 480, H = 270;

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void xdotool(const std::string& args) { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

// Turns the view right by `px` pixels of mouse motion, in steps a slow frame rate still sees.
void turn(int px) {
  for (; px > 0; px -= 35) {
    xdotool("mousemove_relative -- " + std::to_string(std::min(px, 35)) + " 0");
    sleep_s(0.2);
  }
}

// What a window manager's close button does: WM_DELETE_WINDOW through WM_PROTOCOLS.
bool send_close(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return sent != 0;
}

// One run of the game in a window, with its user folder under `appdata`.
class Game {
 public:
  Game(const fs::path& program, const fs::path& cwd, const fs::path& appdata, const std::string& args) {
    const std::string command = "cd " + quoted(cwd) + " && LOCALAPPDATA=" + quoted(appdata) + " exec " +
                                quoted(program) + " " + args + " >/dev/null 2>&1";
    _pid = ::fork();
    if (_pid == 0) {
      ::unsetenv("SDL_VIDEODRIVER");
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Game() {
    if (_pid > 0 && !_exited) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }
  // The window's id once it is mapped, focused and holding the pointer; nothing after `seconds`.
  std::optional<unsigned long> window(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && running()) {
      const std::string ids =
          testsupport::run_command("xdotool search --onlyvisible --name '^Brindlefray$' 2>/dev/null");
      if (!ids.empty()) {
        const unsigned long id = std::stoul(ids);
        // No window manager gives the focus: take it, and put the pointer in the middle.
        xdotool("windowfocus --sync " + std::to_string(id));
        xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(W / 2) + " " +
                std::to_string(H / 2));
        return id;
      }
      sleep_s(0.2);
    }
    return std::nullopt;
  }
  bool running() {
    if (_exited) return false;
    int status = 0;
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
      _exited = true;
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    return !_exited;
  }
  // The exit status, or -1 when it did not end within `seconds`.
  int wait_exit(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (running() && Clock::now() < end) sleep_s(0.1);
    return _exited ? _status : -1;
  }

 private:
  pid_t _pid = -1;
  bool _exited = false;
  int _status = -1;
};

// Presses F2 and reads the picture the game writes; nothing when none came.
std::optional<util::Image> f2_picture(const fs::path& folder, double seconds = 8.0) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  xdotool("key F2");
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (fs::exists(folder, ec))
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        try {
          sleep_s(0.1);  // written in one go, but give it the time to finish
          return util::png_load(e.path());
        } catch (const std::exception&) {
        }
      }
    sleep_s(0.1);
  }
  return std::nullopt;
}

// The loading screen is an opaque card of one dark colour over most of the window.
bool is_loading_screen(const util::Image& img) {
  long long card = 0, n = 0;
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3, ++n) {
      const int r = img.at(x, y, 0), g = img.at(x, y, 1), b = img.at(x, y, 2);
      if (r < 40 && g < 40 && b < 50 && std::abs(r - g) < 12) ++card;
    }
  return card * 10 > n * 6;
}

// Takes F2 pictures until the loading screen is gone; the first picture of the game itself.
std::optional<util::Image> wait_for_play(Game& game, const fs::path& shots, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end && game.running()) {
    auto picture = f2_picture(shots);
    if (picture && !is_loading_screen(*picture)) return picture;
    sleep_s(0.5);
  }
  return std::nullopt;
}

struct Pose {
  double x = 0, y = 0, z = 0, heading = 0;
};
std::optional<Pose> saved_pose(const fs::path& meta) {
  try {
    const auto j = nlohmann::json::parse(util::read_text(meta));
    const auto& p = j.at("player");
    return Pose{p.at("pos")[0], p.at("pos")[1], p.at("pos")[2], p.at("heading")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Cells of the saved chunks that differ from the generated ground: mined (a solid block to
// air) and placed (a block where there was none or a plant).
struct Edits {
  int mined = 0, placed = 0;
};
Edits saved_edits(const fs::path& saves, const std::string& name) {
  qorvale::Folders f = qorvale::compute_folders(false, QORVALE_SOURCE_ROOT, std::nullopt, saves);
  f.saves = saves;
  qorvale::install_folders(f);
  Edits e;
  if (!fs::exists(saves / name / "chunks")) return e;
  qorvale::World world(name);
  for (const auto& file : fs::directory_iterator(saves / name / "chunks")) {
    int cx = 0, cy = 0;
    if (std::sscanf(file.path().filename().c_str(), "%d_%d.npz", &cx, &cy) != 2) continue;
    const auto now = world.obtain_blocks(cx, cy);
    const auto ground = world.gen().generate_chunk(cx, cy);
    for (std::size_t i = 0; i < now->ids.size(); ++i) {
      if (now->ids[i] == ground->ids[i]) continue;
      const qorvale::Block* was = qorvale::block(ground->ids[i]);
      if (now->ids[i] == 0 && was != nullptr && was->solid) ++e.mined;
      // A placed block takes an empty cell or the plant that stood in it.
      if (now->ids[i] != 0) ++e.placed;
    }
  }
  return e;
}

// Holds a mouse button until the saved world shows its effect (F6 saves it every second), so
// that a slow software-drawn frame rate cannot cut it short; whether the effect came. With
// `turn_px`, the view turns that far after every few checks that found nothing, adding the
// pixels to `turned`: a frame's time step is capped, so how far the walk before it went depends
// on the frame rate, and from some of those places the first target is out of reach.
template <class Done>
bool hold_until(int button, Done done, double seconds, int turn_px = 0, int* turned = nullptr) {
  xdotool("mousedown " + std::to_string(button));
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  bool ok = false;
  for (int check = 1; !ok && Clock::now() < end; ++check) {
    sleep_s(1.0);
    xdotool("key F6");
    sleep_s(0.5);
    ok = done();
    if (!ok && turn_px != 0 && check % 3 == 0) {
      turn(turn_px);
      if (turned != nullptr) *turned += turn_px;
    }
  }
  xdotool("mouseup " + std::to_string(button));
  return ok;
}

TEST(GameWindow, walk_mine_place_screenshot_close_and_reopen_where_it_was) {
  if (std::getenv("DISPLAY") == nullptr || !have("xdotool")) GTEST_SKIP() << "needs an X display and xdotool";
  const fs::path dir = gamecopy::fresh_dir("game_window");
  const fs::path program = gamecopy::install_copy(dir / "program");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  const fs::path user = dir / "appdata" / "Qorvale", shots = user / "screenshots";
  const fs::path save = user / "saves" / "win";
  // No sun shadows: the software renderer of a virtual display draws a few frames a second. The
  // saved settings decide over the command line at every world start, so they say it.
  fs::create_directories(user);
  util::atomic_write(user / "settings.json", std::string_view(R"({"shadows": false})"));
  const std::string args = "--world win --seed 1234 --view-distance 4 --no-music --no-vsync --win-size " +
                           std::to_string(W) + "x" + std::to_string(H);
  const auto log = [&] { return gamecopy::read_or_empty(user / "qorvale.log"); };

  {
    Game game(program, dir, dir / "appdata", args + " --new");
    const auto window = game.window(60);
    ASSERT_TRUE(window) << log();
    ASSERT_TRUE(wait_for_play(game, shots, 60)) << log();
    // No click: started with --world, the game takes the pointer as soon as its window has the
    // focus, so the motion below turns the view and the first press mines. A picture means a
    // frame has run since the focus came.
    ASSERT_TRUE(f2_picture(shots, 60)) << "no frame after the focus\n" << log();
    // Walk forward, then look down at the ground in reach.
    xdotool("keydown w");
    sleep_s(std::getenv("WALK_S") ? std::atof(std::getenv("WALK_S")) : 1.2);
    xdotool("keyup w");
    for (int i = 0; i < 10; ++i) {
      xdotool("mousemove_relative -- 0 25");
      sleep_s(0.2);
    }
    ASSERT_TRUE(f2_picture(shots, 60)) << "no frame after looking down\n" << log();
    // Mine with the button held, turn away from the hole, place with the right button.
    const fs::path saves = user / "saves";
    const auto where = [&] {
      const auto pose = saved_pose(save / "meta.json");
      if (!pose) return std::string("; no saved pose");
      return "; player at (" + std::to_string(pose->x) + ", " + std::to_string(pose->y) + ", " +
             std::to_string(pose->z) + "), heading " + std::to_string(pose->heading);
    };
    EXPECT_TRUE(hold_until(
        1, [&] { return saved_edits(saves, "win").mined >= 1; }, 40))
        << "nothing mined" << where();
    turn(14 * 35);
    constexpr int FURTHER_PX = 35 * 3;
    int turned = 0;
    EXPECT_TRUE(hold_until(
        3, [&] { return saved_edits(saves, "win").placed >= 1; }, 90, FURTHER_PX, &turned))
        << "nothing placed" << where();
    // Two quick right clicks, 40 ms apart, at fresh ground: on the software-drawn display they
    // fall into one frame, and each still places a block of its own. (The second block goes on
    // the face of the first, toward the player; a third would land in the player's own cell
    // from this close, so the count is two.) The held button above may have built a row of
    // blocks up to the player, so the clicks aim back the way the player walked, at ground it
    // has just crossed: 180 degrees from where it mined.
    turn(43 * 35 - turned);
    int placed_by_clicks = 0;
    for (int attempt = 0; attempt < 3 && placed_by_clicks == 0; ++attempt) {
      if (attempt > 0) turn(FURTHER_PX);  // nothing in reach there: fresh ground a little further round
      xdotool("key F6");
      sleep_s(1.5);
      const int before = saved_edits(saves, "win").placed;
      xdotool("click --repeat 2 --delay 40 3");
      for (int i = 0; i < 30 && placed_by_clicks < 2; ++i) {
        sleep_s(1.0);
        xdotool("key F6");
        sleep_s(0.5);
        placed_by_clicks = saved_edits(saves, "win").placed - before;
      }
    }
    EXPECT_GE(placed_by_clicks, 2) << "quick clicks placed " << placed_by_clicks << " of 2" << where();
    const auto picture = f2_picture(shots);
    ASSERT_TRUE(picture) << "F2 wrote no picture\n" << log();
    EXPECT_EQ(picture->width(), W);
    EXPECT_FALSE(is_loading_screen(*picture));
    ASSERT_TRUE(send_close(*window));
    ASSERT_EQ(game.wait_exit(60), 0) << log();
  }
  EXPECT_FALSE(fs::exists(save / "LOCK.json"));
  const auto first = saved_pose(save / "meta.json");
  ASSERT_TRUE(first) << "no saved pose";
  const Edits edits = saved_edits(user / "saves", "win");
  EXPECT_GE(edits.mined, 1) << "no hole";
  EXPECT_GE(edits.placed, 1) << "no placed block";
  std::fprintf(stderr, "POSE %f %f %f %f mined %d placed %d\n", first->x, first->y, first->z, first->heading,
               edits.mined, edits.placed);

  // Reopened, the player stands where the first run left it, and the edits are still there.
  {
    Game game(program, dir, dir / "appdata", args);
    const auto window = game.window(60);
    ASSERT_TRUE(window) << log();
    ASSERT_TRUE(wait_for_play(game, shots, 60)) << log();
    ASSERT_TRUE(send_close(*window));
    ASSERT_EQ(game.wait_exit(60), 0) << log();
  }
  const auto second = saved_pose(save / "meta.json");
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->x, first->x, 0.05);
  EXPECT_NEAR(second->y, first->y, 0.05);
  EXPECT_NEAR(second->z, first->z, 0.25);
  EXPECT_NEAR(second->heading, first->heading, 1.0);
  const Edits again = saved_edits(user / "saves", "win");
  EXPECT_EQ(again.mined, edits.mined);
  EXPECT_EQ(again.placed, edits.placed);
  fs::remove_all(dir);
}

}  // namespace
