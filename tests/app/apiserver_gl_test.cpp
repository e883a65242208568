/*
 * Runs the installed game as a child process and drives it from outside, through its HTTP API and
 * its log file. RunningGame starts the child and ends it when it goes out of scope. A test polls
 * the log for the banner, takes the port from it and only then sends requests. One test follows a
 * build through remesh, picture and undo; the other starts the game with a sample count the driver
 * does not offer.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/app/game_copies.h"
#include "tests/support/loopback_http.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/json.h"

namespace {
namespace fs = std::filesystem;
using qorvale::testing::http_request;

// The installed game running offscreen with the live API, stopped by SIGTERM like a closed window.
struct RunningGame {
  // -1 means there is no child left to signal. The methods that reap the child put it back, so a
  // later call cannot signal an id the system has since given to another process.
  pid_t pid = -1;
  fs::path log;

  // `with_settings`: started as a player starts it, so that the settings file is read (the
  // window is still SDL's offscreen one).
  RunningGame(const fs::path& program, const fs::path& dir, const std::string& port = "0",
              const std::string& world = "api_w", bool with_settings = false)
      : log(dir / "Qorvale" / "qorvale.log") {
    fs::create_directories(dir);
    pid = ::fork();
    // Only the child runs this block, so the environment of the test process stays as it was.
    // _exit skips the exit handlers copied from the parent; 126 and 127 tell a failed chdir from a
    // failed start.
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::setenv("LOCALAPPDATA", dir.c_str(), 1);
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("ALSOFT_DRIVERS", "null", 1);
      const char* mode = with_settings ? "--no-vsync" : "--offscreen";
      ::execl(program.c_str(), program.c_str(), mode, "--api-port", port.c_str(), "--world", world.c_str(),
              "--seed", "4242", "--view-distance", "4", "--win-size", "320x180", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // True once the game has ended on its own.
  bool ended() {
    int status = 0;
    // waitpid returns 0 while the game runs. Once the game is reaped its status is gone: a later
    // stop gives -1, and ended stays true.
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return pid <= 0;
    pid = -1;
    return true;
  }
  // A failed ASSERT returns from the test early, and this still ends the child.
  ~RunningGame() { stop(); }
  int stop() {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // A game killed by the signal itself gives -1; 0 needs it to handle SIGTERM and exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits for the game to end on its own (killed after four minutes); its exit status.
  int wait() {
    if (pid <= 0) return -1;
    int status = 0;
    for (int i = 0; i < 2400; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return stop();
  }
  std::string log_text() const { return gamecopy::read_or_empty(log); }
};

// Polls until `ready` holds; the game builds its atlas and streams on a software renderer, so
// the bound is generous, and every wait ends as soon as its condition is met.
bool wait_for(const std::function<bool()>& ready, std::chrono::seconds bound = std::chrono::seconds(240)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST(LiveApi, a_client_builds_sees_the_remesh_takes_a_picture_and_undoes) {
  const fs::path dir = gamecopy::fresh_dir("liveapi");
  const fs::path program = gamecopy::install_copy(dir / "copy");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  RunningGame game(program, dir);

  const std::string banner = "[apiserver] Build API on http://127.0.0.1:";
  int port = 0;
  ASSERT_TRUE(wait_for([&] {
    const std::string log = game.log_text();
    const auto at = log.find(banner);
    if (at == std::string::npos) return false;
    // The game was started with port 0, so the real port is known only from its log. stoi stops at
    // the first character after the digits.
    port = std::stoi(log.substr(at + banner.size()));
    return true;
  })) << game.log_text();
  EXPECT_NE(game.log_text().find(" (localhost only)"), std::string::npos);

  {
    // A second game asked for the same port fails at once rather than play without its API.
    RunningGame second(program, dir / "second", std::to_string(port), "other_w");
    // The second game gets its own folder, which keeps its log apart. Status 1 tells the refusal
    // from a failed launch (126 or 127) and from a game that had to be stopped by signal (-1).
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.log_text().find("[apiserver] cannot bind 127.0.0.1:" + std::to_string(port) + ": "),
              std::string::npos)
        << second.log_text();
  }

  auto state = [&] { return util::loads(http_request(port, "GET", "/state").body); };
  // Streaming settles: nothing in flight and the built count still for a second.
  long long built = -1;
  int still = 0;
  ASSERT_TRUE(wait_for([&] {
    const util::Json s = state();
    if (!s["chunks"].contains("built")) return false;
    const long long now = s["chunks"]["built"].get<long long>();
    // Needs five unchanged polls in a row, 200 ms apart; a changed count, a chunk in flight or a
    // count of zero starts again from 0.
    still = now == built && s["chunks"]["inflight"] == 0 && now > 0 ? still + 1 : 0;
    // The last value kept here is the baseline that the remesh check further down has to exceed.
    built = now;
    return still >= 5;
  })) << game.log_text();

  const util::Json pose = state()["player"]["pos"];
  // floor instead of a plain cast, because -0.5 lies in block -1 while a cast gives 0. The offsets
  // put the anchor to the side of the player and above.
  const int x = static_cast<int>(std::floor(pose[0].get<double>())) + 3;
  const int y = static_cast<int>(std::floor(pose[1].get<double>())) + 3;
  const int z = static_cast<int>(std::floor(pose[2].get<double>())) + 4;
  const std::string survey = "/survey?x=" + std::to_string(x) + "&y=" + std::to_string(y) + "&w=1&h=1";
  // Kept as raw text: the build has to change this reply, and the undo has to bring back exactly
  // the same one.
  const std::string before = http_request(port, "GET", survey).body;

  const util::Json plan{
      {"name", "pillar"},
      {"anchor", {x, y, z}},
      {"ops", {{{"op", "fill"}, {"pos", {0, 0, 0}}, {"size", {1, 1, 3}}, {"block", "stone"}}}}};
  const auto built_answer = http_request(port, "POST", "/build", util::dumps(plan));
  ASSERT_EQ(built_answer.code, 200) << built_answer.body;
  const util::Json report = util::loads(built_answer.body);
  EXPECT_EQ(report["applied"], true);
  EXPECT_NE(http_request(port, "GET", survey).body, before);
  EXPECT_TRUE(
      wait_for([&] { return state()["chunks"]["built"].get<long long>() > built; }, std::chrono::seconds(60)))
      << "the build's chunks were never re-meshed";

  // The pillar fills z to z + 2, so the camera aims at its centre, from about six blocks away
  // along both x and y.
  const util::Json shot_request{{"pos", {x - 6.0, y - 6.0, z + 2.0}},
                                {"look_at", {x + 0.5, y + 0.5, z + 1.5}},
                                {"size", {160, 90}},
                                {"return_png", true}};
  const auto shot = http_request(port, "POST", "/screenshot", util::dumps(shot_request));
  ASSERT_EQ(shot.code, 200) << shot.body;
  const util::Json picture = util::loads(shot.body);
  const fs::path file = picture["path"].get<std::string>();
  EXPECT_EQ(file.parent_path().filename(), "screencaps");
  EXPECT_EQ(picture["png_base64"], util::base64_encode(util::read_file(file)));
  EXPECT_EQ(picture["size"], util::loads("[160, 90]"));

  const auto undone = http_request(port, "POST", "/undo", util::dumps(util::Json{{"job", report["job"]}}));
  ASSERT_EQ(undone.code, 200) << undone.body;
  EXPECT_EQ(http_request(port, "GET", survey).body, before);

  EXPECT_EQ(game.stop(), 0) << game.log_text();
  fs::remove_all(dir);
}

TEST(LiveApi, a_settings_sample_count_the_driver_lacks_starts_the_game_with_the_nearest) {
  const fs::path dir = gamecopy::fresh_dir("msaa");
  const fs::path program = gamecopy::install_copy(dir / "copy");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  fs::create_directories(dir / "Qorvale");
  util::atomic_write(dir / "Qorvale" / "settings.json", R"({"msaa": 64})");
  RunningGame game(program, dir, "0", "msaa_w", /*with_settings=*/true);

  const std::string banner = "[apiserver] Build API on http://127.0.0.1:";
  // Ending counts as ready too, so a crash at start fails on the next assertion at once instead of
  // after 240 seconds.
  ASSERT_TRUE(wait_for([&] { return game.ended() || game.log_text().find(banner) != std::string::npos; }))
      << game.log_text();
  ASSERT_FALSE(game.ended()) << game.log_text();
  const std::string log = game.log_text();
  const int port = std::stoi(log.substr(log.find(banner) + banner.size()));
  EXPECT_EQ(http_request(port, "GET", "/state").code, 200);

  const std::string said = "[perf] could not apply msaa: the driver offers ";
  const auto first = log.find(said);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from one past the first hit can only find a repeat of the message.
  EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said once";
  EXPECT_NE(log.find(", not 64; using ", first), std::string::npos) << log;
  EXPECT_EQ(log.find("multisampling off"), std::string::npos) << log;
  EXPECT_EQ(game.stop(), 0) << game.log_text();
  fs::remove_all(dir);
}

}  // namespace
