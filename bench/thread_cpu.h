#pragma once
// The calling thread's CPU time in microseconds: what the main thread spends, without the
// time it waits for the GL driver's own threads.
#include <time.h>

inline double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}
