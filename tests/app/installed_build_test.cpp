#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "game/world/config_api.h"
#include "tests/app/game_copies.h"
#include "util/fs.h"

namespace {
namespace fs = std::filesystem;
using gamecopy::quoted;

class InstalledBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = gamecopy::fresh_dir("installed");
    program_ = gamecopy::install_copy(dir_ / "program");
    ASSERT_FALSE(program_.empty()) << "the install step failed";
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The program started from the unrelated folder "elsewhere" with LOCALAPPDATA in the test
  // folder; `exec` so that the process started is the game itself.
  std::string command(const std::string& args) const {
    return "cd " + quoted(dir_ / "elsewhere") + " && LOCALAPPDATA=" + quoted(dir_ / "appdata") +
           " SDL_VIDEODRIVER=offscreen exec " + quoted(program_) + " " + args + " >/dev/null 2>&1";
  }
  fs::path user() const { return dir_ / "appdata" / "Qorvale"; }
  fs::path dir_, program_;
};

TEST_F(InstalledBuild, the_install_step_lays_out_programs_assets_shaders_and_the_mark) {
  const fs::path p = dir_ / "program";
  for (const fs::path& f :
       {p / "qorvale", p / "qorvale-buildapi", p / "qorvale-installed.txt", p / "THIRD_PARTY_LICENSES.md",
        p / "assets" / "fonts" / "DejaVuSans.ttf", p / "assets" / "flora" / "manifest.json",
        p / "render" / "shaders" / "qor_pbr.vert", p / "render" / "textures" / "brdf_lut.png"})
    EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(p / "assets" / "generated")) << "generated images belong to the user folder";
}

// The README's sequence on a tree of the repository's files, as a clone holds them:
// tools/run.sh as written, then `cmake --install build/release --prefix FOLDER`. Two steps of
// run.sh are stood in for: the packages step (the machine's business), and the compiler, whose
// place a stand-in cmake takes for --build alone, copying in this build's program for each
// target that run.sh asks for. So the install finds exactly what run.sh built.
TEST_F(InstalledBuild, the_readme_install_sequence_works_on_a_clean_tree) {
  const fs::path tree = dir_ / "clone", bin = dir_ / "bin";
  fs::create_directories(tree);
  fs::create_directories(bin);
  ASSERT_EQ(gamecopy::run("cd " + quoted(QORVALE_SOURCE_ROOT) +
                          " && git ls-files -z | tar --null --ignore-failed-read -T - -cf - | tar -xf - -C " +
                          quoted(tree)),
            0);
  ASSERT_TRUE(fs::exists(tree / "tools" / "run.sh"));
  std::ofstream(tree / "tools" / "bootstrap.sh") << "#!/bin/sh\nexit 0\n";
  std::ofstream(bin / "cmake") << "#!/bin/sh\n"
                                  "if [ \"$1\" = --build ]; then\n"
                                  "  build=\"$2\"; shift 2\n"
                                  "  while [ $# -gt 0 ]; do\n"
                                  "    if [ \"$1\" = --target ]; then\n"
                                  "      shift\n"
                                  "      while [ $# -gt 0 ] && [ \"${1#-}\" = \"$1\" ]; do\n"
                                  "        cp \"$BUILT/$1\" \"$build/$1\" || exit 1; shift\n"
                                  "      done\n"
                                  "    else shift; fi\n"
                                  "  done\n"
                                  "  exit 0\n"
                                  "fi\n"
                                  "exec "
                               << quoted(QORVALE_CMAKE_COMMAND) << " \"$@\"\n";
  fs::permissions(bin / "cmake", fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(tree / "tools" / "bootstrap.sh", fs::perms::owner_all, fs::perm_options::add);

  // The game run.sh starts at the end is asked for its usage, so that it ends at once.
  const std::string run = "cd " + quoted(tree) + " && PATH=" + quoted(bin) +
                          ":\"$PATH\" BUILT=" + quoted(QORVALE_BUILD_DIR) + " tools/run.sh --help >" +
                          quoted(dir_ / "run.log") + " 2>&1";
  ASSERT_EQ(gamecopy::run(run), 0) << gamecopy::read_or_empty(dir_ / "run.log");
  const std::string install = "cd " + quoted(tree) + " && " + quoted(QORVALE_CMAKE_COMMAND) +
                              " --install build/release --prefix " + quoted(dir_ / "copy") + " >" +
                              quoted(dir_ / "install.log") + " 2>&1";
  ASSERT_EQ(gamecopy::run(install), 0) << gamecopy::read_or_empty(dir_ / "install.log");
  for (const char* f : {"qorvale", "qorvale-buildapi", "qorvale-installed.txt", "docs/BUILDERS_GUIDE.md",
                        "docs/examples/starter_plan.json", "assets/fonts/DejaVuSans.ttf"})
    EXPECT_TRUE(fs::exists(dir_ / "copy" / f)) << f;
}

// Every document that the live Build API's /state names is in the copy, where it says.
TEST_F(InstalledBuild, the_install_step_ships_every_document_that_state_names) {
  const std::string guide = qorvale::API_GUIDE;
  const std::regex path_in_text("docs/[A-Za-z0-9_./-]*[A-Za-z0-9_]");
  std::set<std::string> named;
  for (std::sregex_iterator it(guide.begin(), guide.end(), path_in_text), end; it != end; ++it)
    named.insert(it->str());
  for (const char* doc : {"docs/BUILDERS_GUIDE.md", "docs/BLOCKS.md", "docs/blocks.json"})
    EXPECT_TRUE(named.contains(doc)) << doc << " is not named in: " << guide;
  for (const std::string& doc : named) {
    ASSERT_TRUE(fs::is_regular_file(dir_ / "program" / doc)) << doc;
    EXPECT_EQ(util::read_text(dir_ / "program" / doc), util::read_text(fs::path(QORVALE_SOURCE_ROOT) / doc))
        << doc;
  }
}

// A save held by another live process (this test) makes the game stop right after start-up
// with status 1, so the run ends on its own and its lines show what reached the log.
TEST_F(InstalledBuild, creates_user_folder_and_empties_the_previous_log) {
  fs::create_directories(user() / "saves" / "held");
  std::ofstream(user() / "saves" / "held" / "LOCK.json")
      << "{\"pid\": " << ::getpid() << ", \"source\": \"test\", \"started\": \"now\"}";
  std::ofstream(user() / "qorvale.log") << "a previous run's lines\n";

  ASSERT_EQ(gamecopy::run(command("--offscreen --world held")), 1);
  ASSERT_TRUE(fs::exists(user() / "qorvale.log"));
  const std::string log = util::read_text(user() / "qorvale.log");
  EXPECT_EQ(log.find("a previous run"), std::string::npos) << log;
  EXPECT_NE(log.find("[qorvale] refusing to open a locked world"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(user() / "saves" / "held" / "LOCK.json")) << "another process's lock is left alone";
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// A refused start says who holds the world, as the lock file names it, and what to do.
TEST_F(InstalledBuild, a_refused_start_names_the_holder_of_the_world) {
  struct Case {
    const char* source;
    const char* says;
  };
  const Case cases[] = {
      {"game", "[qorvale] refusing to open a locked world — another game holds it; close that game first"},
      {"buildapi",
       "[qorvale] refusing to open a locked world — an offline build or photo tour holds it; let that "
       "finish (or delete the LOCK.json if it is dead)."},
      {"factory-reset",
       "[qorvale] refusing to open a locked world — a rebuild of this showcase world (a factory "
       "reset) holds it; let that finish"},
      {"test", "[qorvale] refusing to open a locked world — another process (source 'test') holds it"},
  };
  fs::create_directories(user() / "saves" / "held");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::ofstream(user() / "saves" / "held" / "LOCK.json")
        << "{\"pid\": " << ::getpid() << ", \"source\": \"" << c.source << "\", \"started\": \"now\"}";
    EXPECT_EQ(gamecopy::run(command("--offscreen --world held")), 1);
    const std::string log = gamecopy::read_or_empty(user() / "qorvale.log");
    EXPECT_NE(log.find(std::string("is locked by ") + c.source + " pid"), std::string::npos) << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    if (std::string(c.source) != "buildapi") {
      EXPECT_EQ(log.find("offline build or photo tour"), std::string::npos) << log;
    }
  }
}

// The shipped showcase worlds beside the program reach the player's saves at start, a save
// the player already has under one of their names excepted; the recipes do not ship.
TEST_F(InstalledBuild, shipped_worlds_are_installed_at_start_and_recipes_stay_behind) {
  const fs::path shipped = dir_ / "program" / "saves";
  fs::create_directories(shipped / "citadel_demo" / "claims");
  std::ofstream(shipped / "citadel_demo" / "meta.json") << "{\"seed\": 1234}";
  std::ofstream(shipped / "citadel_demo" / "claims" / "x.npz") << "npz";
  fs::create_directories(shipped / "melbourne");
  std::ofstream(shipped / "melbourne" / "meta.json") << "{\"seed\": 1234}";
  fs::create_directories(user() / "saves" / "melbourne");
  std::ofstream(user() / "saves" / "melbourne" / "meta.json") << "{\"seed\": 99}";
  fs::create_directories(user() / "saves" / "held");
  std::ofstream(user() / "saves" / "held" / "LOCK.json")
      << "{\"pid\": " << ::getpid() << ", \"source\": \"test\", \"started\": \"now\"}";

  ASSERT_EQ(gamecopy::run(command("--offscreen --world held")), 1);
  EXPECT_EQ(util::read_text(user() / "saves" / "citadel_demo" / "meta.json"), "{\"seed\": 1234}");
  EXPECT_TRUE(fs::exists(user() / "saves" / "citadel_demo" / "claims" / "x.npz"));
  EXPECT_EQ(util::read_text(user() / "saves" / "melbourne" / "meta.json"), "{\"seed\": 99}");
  const std::string log = util::read_text(user() / "qorvale.log");
  EXPECT_NE(log.find("[factory] installed bundled world(s): citadel_demo\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir_ / "program" / "docs" / "examples" / "melbourne_west_traffic.json"));
  EXPECT_FALSE(fs::exists(dir_ / "program" / "docs" / "examples" / "citadel.json"));
  EXPECT_FALSE(fs::exists(dir_ / "program" / "docs" / "examples" / "metro_shell"));
}

// The package script, run on this build: the copy it stages ships the five showcase worlds
// rebuilt from their recipes without their undo jobs, and the copy's first start installs all
// five into the player's saves.
TEST_F(InstalledBuild, the_package_script_stages_the_rebuilt_worlds_and_a_first_start_installs_them) {
  const fs::path staged = dir_ / "staged";
  const std::string package = "QORVALE_PACKAGE_BUILD=" + quoted(QORVALE_BUILD_DIR) +
                              " QORVALE_PACKAGE_PREBUILT=1 bash " +
                              quoted(fs::path(QORVALE_SOURCE_ROOT) / "tools" / "package.sh") + " " +
                              quoted(staged) + " >" + quoted(dir_ / "package.log") + " 2>&1";
  ASSERT_EQ(gamecopy::run(package), 0) << gamecopy::read_or_empty(dir_ / "package.log");
  const char* worlds[] = {"citadel_demo", "grand_sanctuary", "grand_sanctuary_2", "melbourne", "monastery"};
  std::size_t count = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(staged / "saves")) count += e.is_directory();
  EXPECT_EQ(count, 5u);
  for (const char* w : worlds) {
    EXPECT_TRUE(fs::exists(staged / "saves" / w / "meta.json")) << w;
    EXPECT_FALSE(fs::exists(staged / "saves" / w / "undo")) << w << " ships its undo jobs";
  }
  EXPECT_TRUE(fs::exists(staged / "saves" / "melbourne" / "claims"));
  EXPECT_TRUE(fs::exists(staged / "saves" / "monastery" / "interiors" / "index.json"));

  fs::create_directories(user() / "saves" / "held");
  std::ofstream(user() / "saves" / "held" / "LOCK.json")
      << "{\"pid\": " << ::getpid() << ", \"source\": \"test\", \"started\": \"now\"}";
  const std::string start = "cd " + quoted(dir_ / "elsewhere") +
                            " && LOCALAPPDATA=" + quoted(dir_ / "appdata") +
                            " SDL_VIDEODRIVER=offscreen exec " + quoted(staged / "qorvale") +
                            " --offscreen --world held >/dev/null 2>&1";
  ASSERT_EQ(gamecopy::run(start), 1);
  const std::string log = util::read_text(user() / "qorvale.log");
  EXPECT_NE(
      log.find("[factory] installed bundled world(s): citadel_demo, grand_sanctuary, grand_sanctuary_2, "
               "melbourne, monastery\n"),
      std::string::npos)
      << log;
  for (const char* w : worlds)
    EXPECT_EQ(util::read_text(user() / "saves" / w / "meta.json"),
              util::read_text(staged / "saves" / w / "meta.json"))
        << w;
}

TEST_F(InstalledBuild, option_errors_stop_before_anything_else) {
  EXPECT_EQ(gamecopy::run(command("--win-size 1280")), 2);
  EXPECT_FALSE(fs::exists(dir_ / "appdata"));
}

// The offline Build API of the copy finds its own root too: its saves go to the user folder.
TEST_F(InstalledBuild, buildapi_of_the_copy_uses_the_user_folder) {
  const std::string cmd = "cd " + quoted(dir_ / "elsewhere") +
                          " && LOCALAPPDATA=" + quoted(dir_ / "appdata") + " " +
                          quoted(dir_ / "program" / "qorvale-buildapi") +
                          " --world api --seed 7 claim --rect 0,0,8,8 --name pad >/dev/null 2>&1";
  EXPECT_EQ(gamecopy::run(cmd), 0);
  EXPECT_TRUE(fs::exists(user() / "saves" / "api" / "claims" / "pad.npz"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir_ / "program" / "saves"));
}

// The copy's command line installs the shipped worlds as the game's start does, so that the
// first thing it is asked about such a world describes the shipped save, not fresh terrain.
TEST_F(InstalledBuild, buildapi_of_the_copy_sees_the_shipped_worlds_before_the_game_has_run) {
  const fs::path cli = dir_ / "program" / "qorvale-buildapi";
  auto run_cli = [&](const fs::path& appdata, const std::string& args, const std::string& out) {
    return gamecopy::run("cd " + quoted(dir_ / "elsewhere") + " && LOCALAPPDATA=" + quoted(appdata) + " " +
                         quoted(cli) + " " + args + " >" + quoted(dir_ / (out + ".json")) + " 2>" +
                         quoted(dir_ / (out + ".err")));
  };
  // A shipped world made the way the package script makes them, by the copy itself.
  ASSERT_EQ(
      run_cli(dir_ / "maker", "--world citadel_demo --seed 1234 claim --rect 0,0,8,8 --name pad", "made"), 0)
      << gamecopy::read_or_empty(dir_ / "made.err");
  fs::create_directories(dir_ / "program" / "saves");
  fs::copy(dir_ / "maker" / "Qorvale" / "saves" / "citadel_demo", dir_ / "program" / "saves" / "citadel_demo",
           fs::copy_options::recursive);

  ASSERT_EQ(run_cli(dir_ / "appdata", "--world citadel_demo jobs", "jobs"), 0);
  const std::string answer = util::read_text(dir_ / "jobs.json");
  EXPECT_EQ(answer.find("warnings"), std::string::npos) << answer;
  EXPECT_NE(
      gamecopy::read_or_empty(dir_ / "jobs.err").find("[factory] installed bundled world(s): citadel_demo"),
      std::string::npos);
  EXPECT_TRUE(fs::exists(user() / "saves" / "citadel_demo" / "claims" / "pad.npz"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// Starts the game as a child; its process id.
pid_t spawn(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits up to `seconds` for `ready` to hold.
template <class F>
bool wait_for(F ready, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

// The exit status of the child, -1 when it did not end by itself within `seconds` (it is
// then killed), -2 when a signal ended it.
int wait_exit(pid_t pid, double seconds) {
  int status = 0;
  if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Started from a terminal, the copy still shows there the one line its user must see, the
// address of the live Build API; it also goes to the log with everything else.
TEST_F(InstalledBuild, the_api_address_reaches_the_terminal_the_game_was_started_from) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  const std::string cmd = "cd " + quoted(dir_ / "elsewhere") +
                          " && LOCALAPPDATA=" + quoted(dir_ / "appdata") +
                          " SDL_VIDEODRIVER=offscreen exec " + quoted(program_) +
                          " --offscreen --world api --seed 5 --api-port 0 --view-distance 4 --win-size 96x54";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) ::_exit(126);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
    ::close(master);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // What the terminal shows, read until its line is complete (or the game's end closes it).
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (shown.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGTERM);
  const int status = wait_exit(pid, 120);
  ::close(master);
  const std::string log = gamecopy::read_or_empty(user() / "qorvale.log");

  const std::string prefix = "[apiserver] Build API on http://127.0.0.1:";
  ASSERT_TRUE(shown.starts_with(prefix)) << "the terminal showed: " << shown << "\nthe log:\n" << log;
  const std::string line = shown.substr(0, shown.find_first_of("\r\n"));
  EXPECT_TRUE(line.ends_with(" (localhost only)")) << line;
  EXPECT_NE(std::stoi(line.substr(prefix.size())), 0) << "the port the system chose";
  EXPECT_EQ(shown, line + "\r\n") << "only that line reaches the terminal";
  EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
  EXPECT_EQ(status, 0) << log;
}

// SIGTERM or SIGINT ends the game cleanly whenever it comes: while the world is still being
// built, in the middle of the loading screen, or during the selftest. It saves (not the
// selftest), releases the save lock and exits 0.
TEST_F(InstalledBuild, stop_signals_save_release_the_lock_and_exit_zero) {
  struct Case {
    const char* name;
    int sig;
    const char* args;
    const char* after;  // the log line the signal waits for
    bool saves;
  } cases[] = {
      {"term while the world starts", SIGTERM, "--offscreen --world s1 --seed 5",
       "[qorvale] building texture atlas", true},
      {"int while loading", SIGINT, "--offscreen --world s2 --seed 5", "[qorvale] world \"s2\"", true},
      {"term during the selftest", SIGTERM, "--selftest --world s3 --seed 5", "[qorvale] world \"s3\"",
       false},
  };
  for (const Case& c : cases) {
    const std::string world = std::string(c.args).substr(std::string(c.args).find("--world ") + 8, 2);
    const fs::path save = user() / "saves" / world;
    const pid_t pid = spawn(command(std::string(c.args) + " --view-distance 4 --win-size 96x54"));
    ASSERT_GT(pid, 0);
    const bool reached = wait_for(
        [&] { return gamecopy::read_or_empty(user() / "qorvale.log").find(c.after) != std::string::npos; },
        120);
    ::kill(pid, c.sig);
    const int status = wait_exit(pid, 120);
    const std::string log = gamecopy::read_or_empty(user() / "qorvale.log");
    ASSERT_TRUE(reached) << c.name << "\n" << log;
    EXPECT_EQ(status, 0) << c.name << "\n" << log;
    EXPECT_FALSE(fs::exists(save / "LOCK.json")) << c.name << ": the lock outlived the run";
    EXPECT_EQ(fs::exists(save / "meta.json"), c.saves) << c.name << "\n" << log;
  }
}

// A stop whose save cannot be written (a folder stands where meta.json goes): the game still
// ends and lets its lock go, its log says what was lost, and its exit status says it too.
TEST_F(InstalledBuild, a_stop_whose_save_fails_says_so_and_exits_with_its_own_status) {
  const fs::path save = user() / "saves" / "s4";
  const pid_t pid = spawn(command("--offscreen --world s4 --seed 5 --view-distance 4 --win-size 96x54"));
  ASSERT_GT(pid, 0);
  const bool reached = wait_for(
      [&] {
        return gamecopy::read_or_empty(user() / "qorvale.log").find("[qorvale] world \"s4\"") !=
               std::string::npos;
      },
      120);
  std::error_code ec;
  const bool blocked = fs::create_directories(save / "meta.json", ec);
  ::kill(pid, SIGTERM);
  const int status = wait_exit(pid, 120);
  const std::string log = gamecopy::read_or_empty(user() / "qorvale.log");
  ASSERT_TRUE(reached) << log;
  ASSERT_TRUE(blocked) << ec.message();
  EXPECT_EQ(status, 3) << log;
  EXPECT_NE(log.find("[qorvale] 's4' was NOT saved at exit (meta.json: cannot replace '" +
                     util::path_text(save / "meta.json") +
                     "': Is a directory): the changes since its last save are lost"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(save / "LOCK.json")) << "the lock outlived the run";
}

// A second start while a game runs: the save lock refuses it, but it got as far as its log
// first. The running game's log keeps every line it wrote and goes on taking the next ones
// whole; the second start's lines, the refusal among them, are in a log of its own.
TEST_F(InstalledBuild, a_second_start_leaves_the_running_games_log_alone) {
  const fs::path log_path = user() / "qorvale.log", second = user() / "qorvale-2.log";
  const pid_t pid = spawn(command("--offscreen --world s1 --seed 5 --view-distance 4 --win-size 96x54"));
  ASSERT_GT(pid, 0);
  const bool started = wait_for(
      [&] { return gamecopy::read_or_empty(log_path).find("[qorvale] world \"s1\"") != std::string::npos; },
      120);
  const std::string before = gamecopy::read_or_empty(log_path);

  const int refused = gamecopy::run(command("--offscreen --world s1"));
  const std::string during = gamecopy::read_or_empty(log_path);
  ::kill(pid, SIGTERM);
  const int status = wait_exit(pid, 120);
  const std::string after = gamecopy::read_or_empty(log_path);
  const std::string theirs = gamecopy::read_or_empty(second);

  ASSERT_TRUE(started) << before;
  EXPECT_EQ(refused, 1) << theirs;
  EXPECT_EQ(status, 0) << after;
  EXPECT_TRUE(during.starts_with(before)) << during;
  EXPECT_TRUE(after.starts_with(during)) << after;
  EXPECT_EQ(after.find("refusing to open a locked world"), std::string::npos) << after;
  EXPECT_EQ(after.find('\0'), std::string::npos) << "the running game's lines landed past a truncation";
  EXPECT_NE(after.find("[qorvale] stop signal: saving and exiting"), std::string::npos) << after;
  EXPECT_NE(theirs.find("[qorvale] a running game holds qorvale.log; this run writes qorvale-2.log"),
            std::string::npos)
      << theirs;
  EXPECT_NE(theirs.find("[qorvale] refusing to open a locked world"), std::string::npos) << theirs;

  // Once that game has ended, the next start owns the first log again and empties it (a save
  // this test holds ends it right after start-up).
  fs::create_directories(user() / "saves" / "held");
  std::ofstream(user() / "saves" / "held" / "LOCK.json")
      << "{\"pid\": " << ::getpid() << ", \"source\": \"test\", \"started\": \"now\"}";
  EXPECT_EQ(gamecopy::run(command("--offscreen --world held")), 1);
  const std::string next = gamecopy::read_or_empty(log_path);
  EXPECT_EQ(next.find("stop signal"), std::string::npos) << next;
  EXPECT_NE(next.find("[qorvale] refusing to open a locked world"), std::string::npos) << next;
}

}  // namespace
