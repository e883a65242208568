// The fault handler in a child process that crashes on a worker thread: its log holds the
// faulting thread's stack and the stack of every other thread, each under its registered name.

#include "app/crash_traces.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/threads.h"
#include "game/stream/bindthread.h"
#include "util/fs.h"

namespace {

namespace fs = std::filesystem;

// Read through a volatile, so the compiler cannot see that the write below goes to address 0
// and turn it into a trap of another signal.
volatile std::uintptr_t g_nowhere = 0;

[[gnu::noinline]] void fault_here() { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }

std::mutex g_park_mutex;
std::condition_variable g_park_never;

[[gnu::noinline]] void park_here(std::latch& ready) {
  std::unique_lock lock(g_park_mutex);
  ready.count_down();
  g_park_never.wait(lock, [] { return false; });
}

// The child: its standard error goes to `log`, three registered threads run beside the main
// thread, two of them parked for good, and the third faults once the others are in place.
[[noreturn]] void crash_on_a_worker(const fs::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDERR_FILENO);
  engine::set_main_thread();
  qorvale::install_crash_traces();
  std::latch parked(2);
  // Names longer than the system keeps for a thread: the report must use the registered ones.
  std::thread a([&] {
    qorvale::bind_current("parked-on-a-condition");
    park_here(parked);
  });
  std::thread b([&] {
    qorvale::bind_current("second-parked-worker");
    park_here(parked);
  });
  // The main thread blocks every signal while it creates a thread: the fault waits until it
  // is past that.
  std::latch created(1);
  std::thread faulting([&] {
    qorvale::bind_current("worker-that-faults");
    parked.wait();
    created.wait();
    // The parked threads hold the mutex only until their wait releases it.
    std::lock_guard settled(g_park_mutex);
    fault_here();
  });
  created.count_down();
  faulting.join();
  std::_Exit(0);  // never reached: the fault ends the process
}

// The text from the line that starts the named thread's section to the next section.
std::string thread_section(const std::string& log, const std::string& header) {
  const auto at = log.find(header);
  if (at == std::string::npos) return {};
  const auto next = log.find("\n[qorvale] ", at + header.size());
  return log.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST(CrashTraces, a_fault_on_a_worker_writes_every_threads_stack_under_its_name) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again in a process of its own: it takes the parent's folder.
  const char* parents = std::getenv("QORVALE_TEST_CRASH_DIR");
  const fs::path dir =
      parents ? fs::path(parents)
              : fs::temp_directory_path() / ("qorvale_crash_traces_" + std::to_string(::getpid()));
  ::setenv("QORVALE_TEST_CRASH_DIR", dir.c_str(), 1);
  fs::create_directories(dir);
  const fs::path log = dir / "qorvale.log";
  EXPECT_EXIT(crash_on_a_worker(log), testing::KilledBySignal(SIGSEGV), "");

  const std::string text = util::read_text(log);
  const std::string fault = thread_section(text, "[qorvale] crash: signal 11");
  ASSERT_FALSE(fault.empty()) << text;
  EXPECT_NE(fault.find("on thread \"worker-that-faults\""), std::string::npos) << fault;
  EXPECT_NE(fault.find("fault_here"), std::string::npos) << "the faulting thread's own stack\n" << fault;
  EXPECT_NE(fault.find("Segmentation fault"), std::string::npos) << fault;
  for (const char* name : {"parked-on-a-condition", "second-parked-worker"}) {
    const std::string stack = thread_section(text, std::string("[qorvale] stack of thread \"") + name + "\"");
    ASSERT_FALSE(stack.empty()) << name << "\n" << text;
    EXPECT_NE(stack.find("park_here"), std::string::npos) << stack;
  }
  const std::string main_stack = thread_section(text, "[qorvale] stack of thread \"main\"");
  ASSERT_FALSE(main_stack.empty()) << text;
  EXPECT_NE(main_stack.find("crash_on_a_worker"), std::string::npos) << main_stack;
  EXPECT_EQ(text.find("did not answer"), std::string::npos) << text;
  ::unsetenv("QORVALE_TEST_CRASH_DIR");
  fs::remove_all(dir);
}

}  // namespace
