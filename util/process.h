#pragma once
// Child processes started from an argument vector, never through a shell, so no text of a
// caller's can become a command. Children inherit none of our descriptors (the API socket,
// open saves) beyond the three standard streams they are given.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

// The program `name` resolves to: a name holding a path separator is checked as it stands,
// anything else is looked up along the search path (PATH; on Windows also with ".exe").
// None when no executable file is found.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Where a child's standard stream goes.
struct ChildStream {
  enum class Kind { inherit, null, pipe, file };
  Kind kind = Kind::inherit;
  std::filesystem::path file;  // for `file`: created or truncated (or appended to), written only
  bool append = false;

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::null, {}}; }
  static ChildStream pipe() { return {Kind::pipe, {}}; }
  static ChildStream to_file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
  // Created when missing; every write lands at the file's end, so two streams can share it.
  static ChildStream append_to(std::filesystem::path path) { return {Kind::file, std::move(path), true}; }
};

struct SpawnOptions {
  ChildStream in = ChildStream::null();   // `pipe` gives a write end on the Child
  ChildStream out = ChildStream::null();  // `pipe` gives a read end on the Child
  ChildStream err = ChildStream::null();  // `pipe` here shares the standard output's pipe
  std::filesystem::path cwd;              // empty: ours
  bool no_window = false;                 // Windows: no console window; elsewhere nothing
  // Variables set (or replaced) in the child's environment on top of ours.
  std::vector<std::pair<std::string, std::string>> env;
  // The child is killed when this process dies, however it dies (Linux: the parent-death
  // signal, bound to the spawning thread; Windows: a kill-on-close job object).
  bool die_with_parent = false;
  // A process group of its own, so a terminal's Ctrl+C reaches only us and we decide what
  // the child gets (Windows: a new process group).
  bool own_group = false;
};

// A running child. Destroying one that still runs kills it and reaps it, so none outlives
// its owner by accident and no zombie stays. Move-only.
class Child {
 public:
  // Starts argv[0] (resolved by `find_program`) with argv[1..] as its arguments. None with
  // `error` set (when given) when the program cannot be found or started; a program that
  // exists but cannot be executed counts as not started.
  static std::optional<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                                    std::string* error = nullptr);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Writes to the child's standard input pipe; the count written (possibly short), or -1 on
  // failure (closed pipe, no pipe). A child that exited never raises a signal here.
  long write_some(const void* data, std::size_t size);
  // Writes everything, repeating short writes; false when a write fails or accepts nothing.
  bool write_all(const void* data, std::size_t size);
  void close_stdin();
  // Reads the standard output pipe until it closes (appending), at most until the deadline;
  // false when the time ran out first.
  bool read_output(std::string& out, double timeout_s);

  bool running();
  // The exit code once the child has ended within `timeout_s` (negative waits without limit);
  // none while it still runs. A child ended by a signal gives 128 + the signal.
  std::optional<int> wait(double timeout_s = -1.0);
  // Ends the child at once (SIGKILL; TerminateProcess) and reaps it, waiting at most
  // `timeout_s` (negative: without limit); false when it has not ended by then.
  bool kill(double timeout_s = -1.0);
  long pid() const { return _pid; }

 private:
  Child() = default;
  void _release();

  long _pid = -1;
  int _in = -1;
  int _out = -1;
  std::optional<int> _exit;
#ifdef _WIN32
  void* _process = nullptr;
  void* _in_handle = nullptr;
  void* _out_handle = nullptr;
#endif
};

struct RunResult {
  bool started = false;
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;
  std::string output;  // standard output and error, interleaved as written
  std::string error;   // why it did not start
};

// Runs a program to its end with its output captured and a time limit; a child still running
// at the limit is killed. No console window on Windows.
RunResult run_captured(const std::vector<std::string>& argv, double timeout_s,
                       const std::filesystem::path& cwd = {});

// Starts a program that outlives this call and is never waited for: its own session (a new
// process group on Windows), standard streams on the null device, `cwd` as working folder.
// False with `error` set when it cannot be started (missing, not executable).
bool spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    std::string* error = nullptr);

}  // namespace util
