/*
 * Finds programs and, off Windows, starts them with redirected standard streams, then feeds,
 * reads, waits for and kills them. A start resolves argv[0], makes the close-on-exec pipes asked
 * for, and goes through posix_spawn, or on Linux through a hand-written fork when the child must
 * die with its parent. The resulting Child owns our pipe ends and the process id until a wait
 * stores the exit code; after that the id is left alone, since the system may reuse it.
 * run_captured chains these steps under one deadline, while spawn_detached leaves the reaping to a
 * background thread.
 */
#include "util/process.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;
#endif

namespace util {

namespace {

using Clock = std::chrono::steady_clock;

// The error_code overload turns a missing or unreachable path into false instead of an exception.
// A directory fails the regular-file test even though it may carry execute permission.
bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

// Negative once the deadline has passed, so callers clamp the result or test for zero and below.
double seconds_left(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path given{std::string(name)};
#ifdef _WIN32
  const bool has_separator = name.find_first_of("/\\:") != std::string_view::npos;
  const char list_separator = ';';
  const std::vector<std::string> suffixes = {"", ".exe"};
#else
  const bool has_separator = name.find('/') != std::string_view::npos;
  const char list_separator = ':';
  const std::vector<std::string> suffixes = {""};
#endif
  // A name with a separator returns from this block either way and does not fall through to the
  // PATH search.
  if (has_separator) {
    for (const auto& suffix : suffixes) {
      std::filesystem::path p = given;
      p += suffix;
      if (is_executable_file(p)) return p;
    }
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::string_view dirs = path_env;
  while (true) {
    // For the last entry `end` is npos, and substr then takes all that is left. With ':' as
    // separator, "/a::/b" gives "/a", an empty entry and "/b".
    const size_t end = dirs.find(list_separator);
    const std::string_view dir = dirs.substr(0, end);
    // An empty entry is the working folder, as the shells read it.
    const std::filesystem::path base =
        dir.empty() ? std::filesystem::path(".") : std::filesystem::path(std::string(dir));
    for (const auto& suffix : suffixes) {
      std::filesystem::path p = base / given;
      p += suffix;
      if (is_executable_file(p)) return p;
    }
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return std::nullopt;
}

RunResult run_captured(const std::vector<std::string>& argv, double timeout_s,
                       const std::filesystem::path& cwd) {
  RunResult result;
  // Standard input keeps its default, the null device, so a child that reads it sees end of file
  // at once.
  SpawnOptions options;
  options.out = ChildStream::pipe();
  options.err = ChildStream::pipe();
  options.cwd = cwd;
  options.no_window = true;
  auto child = Child::spawn(argv, options, &result.error);
  if (!child) return result;
  result.started = true;
  // One deadline covers both the reading and the waiting: with a limit of 5 s and 4 s spent on the
  // output, about 1 s is left for the exit.
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  // The output is drained before the wait because a child facing a full pipe blocks in its write
  // and would not exit.
  const bool drained = child->read_output(result.output, timeout_s);
  std::optional<int> code;
  if (drained) code = child->wait(std::max(0.0, seconds_left(deadline)));
  // No code means that the pipe was still open or the child still running at the deadline. The
  // output read so far is kept, and exit_code stays -1.
  if (!code) {
    result.timed_out = true;
    child->kill();
    return result;
  }
  result.exit_code = *code;
  return result;
}

#ifndef _WIN32

namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

// Closes the descriptors a failed spawn leaves behind.
struct Fds {
  std::vector<int> list;
  ~Fds() {
    for (int fd : list)
      if (fd >= 0) ::close(fd);
  }
  // Hands one descriptor to a new owner: its list entry and the caller's variable both become -1,
  // so the destructor leaves it open.
  int keep(int& fd) {
    const int kept = fd;
    for (int& f : list)
      if (f == fd) f = -1;
    fd = -1;
    return kept;
  }
};

int file_flags(const ChildStream& stream) {
  return O_WRONLY | O_CREAT | (stream.append ? O_APPEND : O_TRUNC);
}

// Our environment with the given variables set on top, as NAME=value texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    // With PATH=/bin in our environment and PATH set to /opt in `extra`, the inherited text is
    // dropped here and PATH=/opt is appended below.
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// how exec finds the end of the array.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Adds the action that gives the child `target` (0, 1 or 2) from `stream`; a pipe end is given.
bool add_stream(posix_spawn_file_actions_t& fa, int target, const ChildStream& stream, int pipe_end) {
  switch (stream.kind) {
    // The child starts with our descriptor already in this place, so there is nothing to add.
    case ChildStream::Kind::inherit:
      return true;
    case ChildStream::Kind::null:
      return posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                              0) == 0;
    case ChildStream::Kind::file:
      return posix_spawn_file_actions_addopen(&fa, target, stream.file.c_str(), file_flags(stream), 0644) ==
             0;
    case ChildStream::Kind::pipe:
      return posix_spawn_file_actions_adddup2(&fa, pipe_end, target) == 0;
  }
  return false;
}

#ifdef __linux__
// posix_spawn has no hook for the parent-death signal, so this start forks by hand. Everything
// the child needs is laid out before the fork; between fork and exec it makes system calls only.
int spawn_forked(pid_t& pid, const std::string& path, const std::vector<std::string>& argv,
                 const SpawnOptions& options, int in_read, int out_write) {
  std::vector<std::string> arg_texts(argv);
  // execve does no PATH search, so the resolved path takes the place of argv[0]; it serves both as
  // the file to run and as the child's first argument.
  arg_texts[0] = path;
  std::vector<char*> args = pointers(arg_texts);
  const std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> envp = pointers(env);
  const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
  const int stream_flags[3] = {file_flags(options.in), file_flags(options.out), file_flags(options.err)};
  const std::string cwd = options.cwd.string();
  const bool own_group = options.own_group;
  // This pipe tells the two outcomes apart. A successful exec closes the child's end, so the
  // parent reads 0 bytes; a failed step sends its errno as one int.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  // The parent-death signal does not cover a parent that died before the child asked for it.
  // Comparing getppid with this id closes that gap.
  const pid_t parent = ::getpid();
  // No handler of ours may run in the child before exec resets them.
  sigset_t all, none, old;
  sigfillset(&all);
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::fork();
  if (child == 0) {
    auto fail = [&](int e) {
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);  // the parent is gone already
    if (own_group && ::setpgid(0, 0) != 0) fail(errno);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // exec keeps ignored signals ignored, so each is set to its default by hand. SIGKILL and
    // SIGSTOP refuse the call, which does no harm because they cannot be changed anyway.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    for (int target = 0; target < 3; ++target) {
      const ChildStream& st = *streams[target];
      int fd = -1;
      bool opened = false;
      switch (st.kind) {
        case ChildStream::Kind::inherit:
          continue;
        case ChildStream::Kind::null:
          fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
          opened = true;
          break;
        case ChildStream::Kind::file:
          fd = ::open(st.file.c_str(), stream_flags[target], 0644);
          opened = true;
          break;
        case ChildStream::Kind::pipe:
          // Standard output and error both take out_write, which is how one pipe holds their texts
          // in the order written.
          fd = target == 0 ? in_read : out_write;
          break;
      }
      if (fd < 0) fail(errno);
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared directly. An open can return the target itself when that descriptor was closed in
      // our process.
      if (fd == target) {
        if (::fcntl(fd, F_SETFD, 0) != 0) fail(errno);
      } else {
        if (::dup2(fd, target) < 0) fail(errno);
        // A pipe end stays open here because a later stream may still need it: out_write serves
        // targets 1 and 2.
        if (opened) ::close(fd);
      }
    }
    // The folder changes after the stream files are opened, so their relative paths start from our
    // working folder.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail(errno);
    // Whatever else is open here closes at exec; the report pipe already does.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args.data(), envp.data());
    fail(errno);
  }
  // Saved at once, before the calls below can overwrite errno.
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return fork_error;
  }
  int e = 0;
  ssize_t n;
  // Our own write end had to be closed before this read; otherwise a successful exec would not
  // produce end of file and the read would hang.
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole int means that the child failed before running the program and is exiting. It is
  // reaped here because no Child will own its id.
  if (n == ssize_t(sizeof e)) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A reported 0 would look like success to the caller, so it becomes EINVAL.
    return e ? e : EINVAL;
  }
  pid = child;
  return 0;
}
#endif

// Spawns with our standard attributes: default signal handling (a caller may ignore SIGPIPE,
// which exec would pass on), an empty signal mask, and no descriptor above 2.
int spawn_posix(pid_t& pid, const std::string& path, const std::vector<std::string>& argv,
                const SpawnOptions& options, int in_read, int out_write, bool new_session) {
#ifdef __linux__
  // new_session is not passed on here. spawn_detached, which sets it, leaves die_with_parent false
  // and so does not take this branch.
  if (options.die_with_parent) return spawn_forked(pid, path, argv, options, in_read, out_write);
#endif
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int rc = 0;
  bool ok = add_stream(fa, 0, options.in, in_read) && add_stream(fa, 1, options.out, out_write);
  // The error stream takes the output pipe's write end even when standard output itself goes
  // elsewhere.
  if (ok && options.err.kind == ChildStream::Kind::pipe)
    ok = posix_spawn_file_actions_adddup2(&fa, out_write, 2) == 0;
  else if (ok)
    ok = add_stream(fa, 2, options.err, -1);
  // The actions run in the order they were added: stream files are opened before the folder
  // changes, and the pipe ends are copied to 0, 1 and 2 before everything from 3 up is closed.
  if (ok && !options.cwd.empty()) ok = posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str()) == 0;
  if (ok) ok = posix_spawn_file_actions_addclosefrom_np(&fa, 3) == 0;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  // A new session already makes the child the leader of its own group, and a session leader may
  // not call setpgid, so the group is asked for only without a session.
  if (options.own_group && !new_session) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group numbered after the child's own id.
    ok = ok && posix_spawnattr_setpgroup(&attr, 0) == 0;
  }
  ok = ok && posix_spawnattr_setflags(&attr, flags) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
       posix_spawnattr_setsigmask(&attr, &none) == 0;
  if (!ok) rc = errno ? errno : EINVAL;
  if (ok) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    args.push_back(const_cast<char*>(path.c_str()));
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> envp = pointers(env);
    rc =
        posix_spawn(&pid, path.c_str(), &fa, &attr, args.data(), options.env.empty() ? environ : envp.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

// Both ways of starting share this step. `path` is set only on success, and `error` may be null.
bool resolve(const std::vector<std::string>& argv, std::string& path, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return false;
  }
  const auto found = find_program(argv[0]);
  if (!found) {
    if (error) *error = "program not found: " + argv[0];
    return false;
  }
  path = found->string();
  return true;
}

}  // namespace

std::optional<Child> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
                                  std::string* error) {
  std::string path;
  if (!resolve(argv, path, error)) return std::nullopt;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  Fds fds;
  const bool want_out =
      options.out.kind == ChildStream::Kind::pipe || options.err.kind == ChildStream::Kind::pipe;
  if ((options.in.kind == ChildStream::Kind::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (want_out && ::pipe2(out_pipe, O_CLOEXEC) != 0)) {
    if (error) *error = "cannot make a pipe: " + errno_text(errno);
    // `fds` holds nothing yet, so an input pipe made before the output pipe failed is closed by
    // hand.
    for (int fd : {in_pipe[0], in_pipe[1]})
      if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  fds.list = {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]};
  pid_t pid = -1;
  const int rc = spawn_posix(pid, path, argv, options, in_pipe[0], out_pipe[1], false);
  if (rc != 0) {
    if (error) *error = "cannot start " + path + ": " + errno_text(rc);
    return std::nullopt;
  }
  Child child;
  child._pid = pid;
  // Only our ends are kept; `fds` closes the child's ends on return. If our copy of out_pipe[1]
  // stayed open, read_output would not see end of file after the child exits.
  if (in_pipe[1] >= 0) child._in = fds.keep(in_pipe[1]);
  if (out_pipe[0] >= 0) child._out = fds.keep(out_pipe[0]);
  return child;
}

// The members start at -1 with no exit code, so the release inside the assignment finds nothing to
// do.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // A child already held here is killed and reaped before the other one is taken over.
    _release();
    _pid = std::exchange(other._pid, -1);
    _in = std::exchange(other._in, -1);
    _out = std::exchange(other._out, -1);
    _exit = std::exchange(other._exit, std::nullopt);
  }
  return *this;
}

Child::~Child() { _release(); }

void Child::_release() {
  close_stdin();
  if (_out >= 0) ::close(std::exchange(_out, -1));
  // kill waits without limit by default, so destroying a Child can block until the process is
  // gone. A stored exit code means the id was already given up and must not be signalled.
  if (_pid > 0 && !_exit) kill();
  _pid = -1;
}

long Child::write_some(const void* data, std::size_t size) {
  if (_in < 0) return -1;
  // A reader that has gone would raise SIGPIPE, whose default ends the whole game: hold it
  // blocked on this thread for the write and take a pending one back before unblocking.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n;
  do {
    n = ::write(_in, data, size);
  } while (n < 0 && errno == EINTR);
  // A reader that goes in the middle of a long write raises the signal too, though the write
  // returns the part it got out; so whatever the result, take back a signal that is now
  // pending, unless the caller had it blocked already and may be waiting for its own.
  const int saved = errno;
  sigset_t pending;
  if (!sigismember(&old, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    // A zero timeout makes sigtimedwait poll instead of waiting for a signal.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  errno = saved;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n < 0 ? -1 : long(n);
}

bool Child::write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  // When 4 of 10 bytes get out, the next round starts 4 bytes further on with 6 left. A size of 0
  // succeeds without touching the pipe.
  while (size > 0) {
    const long n = write_some(p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// The child sees end of file on its input once no write end is left open. Calling this again does
// nothing.
void Child::close_stdin() {
  if (_in >= 0) ::close(std::exchange(_in, -1));
}

bool Child::read_output(std::string& out, double timeout_s) {
  // A Child without an output pipe, or with one already read to its end, counts as drained.
  if (_out < 0) return true;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  char buf[65536];
  while (true) {
    const double left = seconds_left(deadline);
    if (left <= 0) return false;
    pollfd p{_out, POLLIN, 0};
    // The added millisecond keeps a remainder such as 0.4 ms from rounding down to a zero timeout
    // and a busy loop. The cap keeps the value within an int; a longer limit simply polls again.
    const int r = ::poll(&p, 1, int(std::min(left * 1000.0 + 1.0, 1e9)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    // poll also returns when the last writer has gone. Buffered data is still read first, and then
    // a read of 0 ends the loop.
    const ssize_t n = ::read(_out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR ends the reading just as end of file does, with true.
    if (n <= 0) {
      ::close(std::exchange(_out, -1));
      return true;
    }
    out.append(buf, size_t(n));
  }
}

namespace {

// A child that calls exit(3) gives 3; one ended by SIGKILL, signal 9, gives 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// Asking reaps a child that has ended and stores its code, so a later wait returns at once.
bool Child::running() { return _pid > 0 && !wait(0.0); }

std::optional<int> Child::wait(double timeout_s) {
  if (_exit || _pid <= 0) return _exit;
  int status = 0;
  if (timeout_s < 0) {
    pid_t r;
    do {
      r = ::waitpid(pid_t(_pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    // A failed waitpid, for instance when the child was reaped elsewhere, is stored as -1 so that
    // later calls do not try again.
    _exit = r == pid_t(_pid) ? exit_code_of(status) : -1;
    return _exit;
  }
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  while (true) {
    // The child is checked before the deadline, so a timeout of 0 is a single look. waitpid takes
    // no time limit, hence the polling with short sleeps.
    const pid_t r = ::waitpid(pid_t(_pid), &status, WNOHANG);
    if (r == pid_t(_pid)) return _exit = exit_code_of(status);
    if (r < 0 && errno != EINTR) return _exit = -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool Child::kill(double timeout_s) {
  if (_pid <= 0 || _exit) return true;
  ::kill(pid_t(_pid), SIGKILL);
  // On false the child still belongs to this object, and a later wait can collect it.
  return wait(timeout_s).has_value();
}

bool spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    std::string* error) {
  std::string path;
  if (!resolve(argv, path, error)) return false;
  SpawnOptions options;
  options.cwd = cwd;
  pid_t pid = -1;
  // The default options put all three streams on the null device, so no action uses the two pipe
  // ends given as -1.
  const int rc = spawn_posix(pid, path, argv, options, -1, -1, true);
  if (rc != 0) {
    if (error) *error = "cannot start " + path + ": " + errno_text(rc);
    return false;
  }
  // It stays our child: someone must reap it when it ends, or it lingers as a zombie.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

#endif  // !_WIN32

}  // namespace util
