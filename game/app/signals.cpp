#include "game/app/signals.h"

#include <atomic>
#include <csignal>

namespace qorvale {
namespace {

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void on_stop_signal(int sig) {
  if (stop_flag.exchange(true)) {
    // Asked twice: the clean path is not getting through, so take the default action.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

}  // namespace

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool stop_requested() { return stop_flag.load(); }

void request_stop() { stop_flag.store(true); }

}  // namespace qorvale
