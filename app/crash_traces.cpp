#include "app/crash_traces.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <backward.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "engine/core/threads.h"

namespace qorvale {
namespace {

// Frames shown of each stack, as many as the faulting thread's trace has always had.
constexpr std::size_t DEPTH = 32;
// Room for the frames of the signal handler itself, which come before the interrupted code.
constexpr std::size_t HANDLER_FRAMES = 8;
constexpr std::size_t MAX_THREADS = 256;
// How long the other threads get, all together, to hand their stacks over. A thread that
// cannot finish its handler (its unwinder waits for a lock the faulting thread holds, say)
// never answers; the report goes on without its stack.
constexpr int ANSWER_MS = 3000;
// A thread that blocked signals when it was asked may only be between two calls that do so
// (creating a thread does): it gets this long after the others have answered.
constexpr int BLOCKED_GRACE_MS = 250;

// One other thread's stack, written by that thread in its own signal handler. Nothing there
// may allocate or lock: the thread may have been stopped inside the allocator.
struct Slot {
  std::atomic<int> tid{0};
  std::atomic<bool> answered{false};
  bool gone = false;     // it ended before it was asked
  bool blocked = false;  // it blocked the request when asked (the software rasteriser's threads do for good)
  void* waits_at = nullptr;  // then, the system call it was blocked in, if any
  void* frames[DEPTH + HANDLER_FRAMES] = {};
  std::size_t count = 0;
  std::size_t first = 0;  // the interrupted frame, past the handler's own
};

Slot g_slots[MAX_THREADS];
std::atomic<std::size_t> g_slot_count{0};
int g_answers[2] = {-1, -1};     // a pipe: one byte per answer
std::atomic<int> g_reporter{0};  // the thread writing the report; 0 until a crash
int g_request_signal = 0;

void* interrupted_pc(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

int own_tid() { return static_cast<int>(::syscall(SYS_gettid)); }

struct Walk {
  void** frames;
  std::size_t capacity;
  std::size_t count = 0;
  bool skipped_self = false;
};

// Return addresses step back one byte, so that each frame names the line of its call; the
// interrupted frame of a signal is exact already.
_Unwind_Reason_Code record_frame(_Unwind_Context* ctx, void* arg) {
  auto& walk = *static_cast<Walk*>(arg);
  if (!walk.skipped_self) {
    walk.skipped_self = true;
    return _URC_NO_REASON;
  }
  if (walk.count >= walk.capacity) return _URC_END_OF_STACK;
  int exact = 0;
  std::uintptr_t ip = _Unwind_GetIPInfo(ctx, &exact);
  if (!exact && ip != 0) ip -= 1;
  walk.frames[walk.count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

std::size_t walk_stack(void** frames, std::size_t capacity) {
  Walk walk{frames, capacity};
  _Unwind_Backtrace(&record_frame, &walk);
  return walk.count;
}

// A request of the report: the asked thread walks its own stack into its slot.
void on_request(int, siginfo_t* info, void* context) {
  // Only this process's own requests; the number is not for anyone else to use.
  if (info->si_code != SI_TKILL || info->si_pid != ::getpid()) return;
  const int saved_errno = errno;
  const int self = own_tid();
  const std::size_t n = g_slot_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    Slot& s = g_slots[i];
    if (s.tid.load(std::memory_order_acquire) != self || s.answered.load(std::memory_order_acquire)) continue;
    s.count = walk_stack(s.frames, DEPTH + HANDLER_FRAMES);
    s.first = 0;
    const void* pc = interrupted_pc(context);
    for (std::size_t f = 0; f < s.count; ++f) {
      if (s.frames[f] == pc) {
        s.first = f;
        break;
      }
    }
    s.answered.store(true, std::memory_order_release);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_answers[1], &byte, 1);
    break;
  }
  errno = saved_errno;
}

// "thread "qor_chunk-0" (tid 4242)": the name it registered under, else its system name.
std::string thread_label(int tid) {
  if (const auto name = engine::registered_thread_name(tid))
    return fmt::format("thread \"{}\" (tid {})", *name, tid);
  std::string comm;
  if (std::FILE* f = std::fopen(fmt::format("/proc/self/task/{}/comm", tid).c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) comm = buf;
    std::fclose(f);
  }
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return fmt::format("thread \"{}\" (tid {}, unregistered)", comm.empty() ? "?" : comm, tid);
}

// A small file of /proc, read without the C library's buffers.
std::string read_proc(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

bool blocks_signal(int tid, int signo) {
  const std::string status = read_proc(fmt::format("/proc/self/task/{}/status", tid));
  const auto at = status.find("\nSigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status.c_str() + at + 8, nullptr, 16);
  return signo >= 1 && signo <= 64 && ((mask >> (signo - 1)) & 1ULL) != 0;
}

// Where a thread that cannot be asked waits: the user-space address of the system call it is
// blocked in (the last field of its syscall file), or null while it runs.
void* waiting_pc(int tid) {
  const std::string text = read_proc(fmt::format("/proc/self/task/{}/syscall", tid));
  const auto at = text.find_last_of(' ');
  if (text.empty() || at == std::string::npos || text.starts_with("running")) return nullptr;
  return reinterpret_cast<void*>(std::strtoull(text.c_str() + at + 1, nullptr, 16));
}

// Lists the process's other threads into the slots and asks each for its stack.
std::size_t request_stacks(int self) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      const int tid = std::atoi(e->d_name);
      if (tid <= 0 || tid == self) continue;
      if (n == MAX_THREADS) break;
      g_slots[n].answered.store(false);
      g_slots[n].gone = false;
      g_slots[n].tid.store(tid, std::memory_order_release);
      ++n;
    }
    ::closedir(dir);
  }
  g_slot_count.store(n, std::memory_order_release);
  for (std::size_t i = 0; i < n; ++i) {
    Slot& s = g_slots[i];
    const int tid = s.tid.load();
    s.blocked = blocks_signal(tid, g_request_signal);
    // Should it never answer, the point where it waits is all that can be shown of it.
    if (s.blocked) s.waits_at = waiting_pc(tid);
    // A request a thread blocks waits for it, and is answered when it unblocks.
    if (::syscall(SYS_tgkill, ::getpid(), tid, g_request_signal) != 0) s.gone = true;
  }
  return n;
}

long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void await_answers(std::size_t n) {
  const long long deadline = now_ms() + ANSWER_MS;
  long long grace_end = -1;
  while (true) {
    const auto done = [](bool blocked_too) {
      return
          [blocked_too](const Slot& s) { return s.gone || s.answered.load() || (blocked_too && s.blocked); };
    };
    const long long now = now_ms();
    if (std::all_of(g_slots, g_slots + n, done(false)) || now >= deadline) return;
    if (std::all_of(g_slots, g_slots + n, done(true))) {
      if (grace_end < 0) grace_end = now + BLOCKED_GRACE_MS;
      if (now >= grace_end) return;
    }
    const long long until = grace_end < 0 ? deadline : std::min(deadline, grace_end);
    pollfd p{g_answers[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(until - now)) > 0) {
      char sink[64];
      while (::read(g_answers[0], sink, sizeof sink) > 0) {
      }
    }
  }
}

// Captured frames in the form backward's printer reads.
struct Captured {
  void* const* frames;
  std::size_t count;
  std::size_t tid;
  std::size_t thread_id() const { return tid; }
  std::size_t size() const { return count; }
  void* const* begin() const { return frames; }
  backward::Trace operator[](std::size_t i) const { return backward::Trace(frames[i], i); }
};

[[noreturn]] void end_with(int signo) {
  std::fflush(stderr);
  ::signal(signo, SIG_DFL);
  ::raise(signo);
  ::_exit(EXIT_FAILURE);
}

void on_fault(int signo, siginfo_t* info, void* context) {
  const int self = own_tid();
  int none = 0;
  if (!g_reporter.compare_exchange_strong(none, self)) {
    // The report itself faulted: the signal takes its course.
    if (none == self) end_with(signo);
    // Another thread's crash is being reported; the process ends with it.
    for (;;) ::pause();
  }
  // The others are asked first, so that their stacks show where they stood at the fault.
  const std::size_t others = request_stacks(self);
  std::fprintf(
      stderr, "[qorvale] crash: signal %d (%s) on %s; the stacks of the process's %zu other threads follow\n",
      signo, ::strsignal(signo), thread_label(self).c_str(), others);

  backward::StackTrace st;
  if (void* pc = interrupted_pc(context)) {
    st.load_from(pc, DEPTH, context, info->si_addr);
  } else {
    st.load_here(DEPTH, context, info->si_addr);
  }
  backward::Printer printer;
  printer.address = true;
  printer.print(st, stderr);
  ::psiginfo(info, nullptr);

  await_answers(others);
  backward::Printer brief;
  brief.address = true;
  brief.snippet = false;
  for (std::size_t i = 0; i < others; ++i) {
    const Slot& s = g_slots[i];
    if (s.gone) continue;
    const std::string label = thread_label(s.tid.load());
    const auto tid = static_cast<std::size_t>(s.tid.load());
    if (s.answered.load(std::memory_order_acquire)) {
      std::fprintf(stderr, "\n[qorvale] stack of %s:\n", label.c_str());
      Captured captured{s.frames + s.first, std::min(s.count - s.first, DEPTH), tid};
      brief.print(captured, stderr);
    } else if (s.blocked) {
      std::fprintf(stderr, "\n[qorvale] %s blocks signals, so its stack is out of reach; %s\n", label.c_str(),
                   s.waits_at != nullptr ? "it waits in the system call at:" : "it was running");
      if (s.waits_at != nullptr) {
        Captured captured{&s.waits_at, 1, tid};
        brief.print(captured, stderr);
      }
    } else {
      std::fprintf(stderr, "\n[qorvale] %s gave no stack: it did not answer\n", label.c_str());
    }
  }
  end_with(signo);
}

}  // namespace

void install_crash_traces() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  // The faulting thread's report runs on a stack of its own, so that an overflow of the main
  // thread's stack is reported too; the pages are only touched when it is used.
  constexpr std::size_t ALT_STACK = std::size_t(8) << 20;
  static const std::unique_ptr<char[]> alt = std::make_unique_for_overwrite<char[]>(ALT_STACK);
  stack_t ss{};
  ss.ss_sp = alt.get();
  ss.ss_size = ALT_STACK;
  ::sigaltstack(&ss, nullptr);

  if (::pipe2(g_answers, O_CLOEXEC | O_NONBLOCK) != 0) g_answers[0] = g_answers[1] = -1;
  // The unwinder sets itself up on its first walk; that is done here, not in a handler.
  void* warm[4];
  walk_stack(warm, 4);

  g_request_signal = SIGRTMIN + 3;
  struct sigaction request {};
  request.sa_sigaction = &on_request;
  request.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  ::sigfillset(&request.sa_mask);
  ::sigaction(g_request_signal, &request, nullptr);

  for (const int signo : backward::SignalHandling::make_default_signals()) {
    struct sigaction fault {};
    fault.sa_sigaction = &on_fault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    ::sigfillset(&fault.sa_mask);
    ::sigdelset(&fault.sa_mask, signo);
    ::sigaction(signo, &fault, nullptr);
  }
}

}  // namespace qorvale
