#include "util/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/fs.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qor_process_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(Process, find_program_on_the_path_and_by_path) {
  TempDir dir;
  const auto sh = util::find_program("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_FALSE(util::find_program("qorvale-no-such-program-xyz"));
  EXPECT_FALSE(util::find_program(""));
  const fs::path script = write_script(dir.path, "tool", "exit 0\n");
  EXPECT_EQ(util::find_program(script.string()), script);
  // A file that cannot be executed is no program.
  std::ofstream(dir.path / "plain") << "x";
  EXPECT_FALSE(util::find_program((dir.path / "plain").string()));
}

TEST(Process, arguments_reach_the_child_untouched_by_any_shell) {
  const auto r = util::run_captured({"printf", "%s|", "a b", "$(echo no)", "; rm -rf x", "*"}, 10.0);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "a b|$(echo no)|; rm -rf x|*|");
}

TEST(Process, run_captured_reports_exit_codes_errors_and_the_time_limit) {
  TempDir dir;
  const auto failing = util::run_captured({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10.0);
  EXPECT_EQ(failing.exit_code, 3);
  EXPECT_NE(failing.output.find("out"), std::string::npos);
  EXPECT_NE(failing.output.find("err"), std::string::npos);

  const auto missing = util::run_captured({"qorvale-no-such-program-xyz"}, 10.0);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error.find("not found"), std::string::npos);

  const auto slow = util::run_captured({"sleep", "30"}, 0.2);
  EXPECT_TRUE(slow.started);
  EXPECT_TRUE(slow.timed_out);

  const auto here = util::run_captured({"pwd"}, 10.0, dir.path);
  EXPECT_EQ(fs::path(here.output.substr(0, here.output.find('\n'))), fs::canonical(dir.path));
}

TEST(Process, a_program_that_cannot_execute_is_reported_not_started) {
  TempDir dir;
  // Executable bit, but no interpreter the kernel knows: exec itself fails.
  const fs::path bad = dir.path / "broken";
  std::ofstream(bad) << "\x7f"
                     << "ELF garbage";
  fs::permissions(bad, fs::perms::owner_all);
  std::string error;
  EXPECT_FALSE(util::Child::spawn({bad.string()}, {}, &error));
  EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
  EXPECT_FALSE(util::spawn_detached({bad.string()}, dir.path, &error));
}

TEST(Process, a_child_holds_only_its_three_streams) {
  // A descriptor of ours without close-on-exec, as a library might leave one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const auto r = util::run_captured({"sh", "-c", "ls /proc/self/fd"}, 10.0);
  ::close(leaked);
  ASSERT_EQ(r.exit_code, 0);
  // ls itself opens the listing's folder as one more descriptor.
  std::string fds = r.output;
  int count = 0;
  for (char c : fds) count += c == '\n';
  EXPECT_LE(count, 4) << fds;
}

TEST(Process, input_pipe_feeds_the_child_and_a_dead_reader_fails_the_write_quietly) {
  TempDir dir;
  util::SpawnOptions options;
  options.in = util::ChildStream::pipe();
  options.out = util::ChildStream::to_file(dir.path / "copy.txt");
  auto cat = util::Child::spawn({"cat"}, options);
  ASSERT_TRUE(cat);
  EXPECT_TRUE(cat->write_all("hello\n", 6));
  cat->close_stdin();
  EXPECT_EQ(cat->wait(10.0), 0);
  EXPECT_EQ(util::read_text(dir.path / "copy.txt"), "hello\n");

  auto quitter = util::Child::spawn({"true"}, options);
  ASSERT_TRUE(quitter);
  ASSERT_EQ(quitter->wait(10.0), 0);
  // Without the guard this write would end the test program with SIGPIPE.
  const std::string block(1 << 16, 'x');
  EXPECT_FALSE(quitter->write_all(block.data(), block.size()));

  // A reader that leaves in the middle of one long write: the write returns what it got out,
  // and the signal raised with it must not end us either.
  auto partial = util::Child::spawn({"head", "-c", "1000"}, options);
  ASSERT_TRUE(partial);
  const std::string big(8 << 20, 'y');
  EXPECT_FALSE(partial->write_all(big.data(), big.size()));
  EXPECT_EQ(partial->wait(10.0), 0);
}

TEST(Process, destroying_a_running_child_kills_and_reaps_it) {
  long pid;
  {
    auto child = util::Child::spawn({"sleep", "30"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->running());
    pid = child->pid();
  }
  // Reaped: the pid is no child of ours any more.
  int status;
  EXPECT_EQ(::waitpid(pid_t(pid), &status, WNOHANG), -1);
  auto killed = util::Child::spawn({"sleep", "30"});
  killed->kill();
  EXPECT_EQ(killed->wait(0.0), 128 + 9);
}

TEST(Process, detached_child_runs_in_its_folder_in_a_session_of_its_own) {
  TempDir dir;
  const fs::path script = write_script(
      dir.path, "marker.sh", "cut -d' ' -f6 /proc/$$/stat > sid.txt; echo $$ > pid.txt; pwd > here.txt\n");
  std::string error;
  ASSERT_TRUE(util::spawn_detached({script.string()}, dir.path, &error)) << error;
  const fs::path here = dir.path / "here.txt";
  for (int i = 0; i < 500 && !(fs::exists(here) && fs::file_size(here) > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(here));
  const std::string text = util::read_text(here);
  EXPECT_EQ(fs::path(text.substr(0, text.find('\n'))), fs::canonical(dir.path));
  // It leads a session of its own: the session id is its own pid, not ours.
  const long sid = std::stol(util::read_text(dir.path / "sid.txt"));
  EXPECT_EQ(sid, std::stol(util::read_text(dir.path / "pid.txt")));
  EXPECT_NE(sid, long(::getsid(0)));
}

}  // namespace

namespace {

// Both ways of starting: the plain one, and the one bound to our life that forks by hand; each
// gets its variables, appends to a shared log, runs in its own group when asked, holds only
// its three streams, and a program that cannot run is reported as not started.
TEST(Process, environment_appended_logs_groups_and_life_binding) {
  TempDir dir;
  const fs::path log = dir.path / "log.txt";
  std::ofstream(log) << "kept\n";
  const fs::path script = write_script(dir.path, "child.sh",
                                       "echo \"$QOR_A $QOR_B $(pwd)\"\necho err >&2\nps -o pgid= -p $$ | tr "
                                       "-d ' '\necho $(ls /proc/self/fd)\n");
  ::setenv("QOR_B", "ours", 1);
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound to our life" : "plain");
    fs::remove(log);
    std::ofstream(log) << "kept\n";
    util::SpawnOptions options;
    options.out = util::ChildStream::append_to(log);
    options.err = util::ChildStream::append_to(log);
    options.cwd = dir.path;
    options.env = {{"QOR_A", "given"}, {"QOR_B", "replaced"}};
    options.die_with_parent = bound;
    options.own_group = true;
    auto child = util::Child::spawn({script.string()}, options);
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait(10.0), 0);
    std::istringstream lines(util::read_text(log));
    std::string kept, vars, err, group, fds;
    std::getline(lines, kept);
    std::getline(lines, vars);
    std::getline(lines, err);
    std::getline(lines, group);
    std::getline(lines, fds);
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(vars, "given replaced " + fs::canonical(dir.path).string());
    EXPECT_EQ(err, "err");
    EXPECT_EQ(group, std::to_string(child->pid()));
    // A program the child starts inherits only the three streams: ls lists its own
    // descriptors, which are those and the one it reads the listing through.
    EXPECT_EQ(fds, "0 1 2 3");

    std::string why;
    std::ofstream(dir.path / "noexec.sh") << "#!/nonexistent/interpreter\n";
    fs::permissions(dir.path / "noexec.sh", fs::perms::owner_all);
    EXPECT_FALSE(util::Child::spawn({(dir.path / "noexec.sh").string()}, options, &why));
    EXPECT_NE(why.find("cannot start"), std::string::npos) << why;
  }
  ::unsetenv("QOR_B");
}

}  // namespace
