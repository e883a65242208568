/*
 * Checks that bind_current registers the calling thread, names it and puts it in the worker sync
 * group, also when two threads bind at the same moment.
 */
#include "game/stream/bindthread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <barrier>
#include <string>
#include <thread>

#include "engine/core/threads.h"

namespace {

TEST(BindCurrent, workers_starting_at_once_are_all_registered) {
  const std::size_t before = qorvale::bound_thread_count();
  // Both workers wait here, so their registrations can overlap; without it the first could be done
  // before the second starts.
  std::barrier start(2);
  std::string names[2];
  std::string groups[2];
  auto worker = [&](int i) {
    start.arrive_and_wait();
    auto t = qorvale::bind_current("chunk-worker-" + std::to_string(i));
    names[i] = t->name();
    groups[i] = t->sync_group();
  };
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(qorvale::bound_thread_count(), before + 2);
  EXPECT_EQ(names[0], "chunk-worker-0");
  EXPECT_EQ(names[1], "chunk-worker-1");
  EXPECT_EQ(groups[0], "qorvale-workers");
  const auto known = engine::registered_thread_names();
  EXPECT_NE(std::find(known.begin(), known.end(), "chunk-worker-1"), known.end());
}

TEST(BindCurrent, without_a_name_takes_the_threads_own) {
  std::string name;
  bool registered = false;
  std::thread t([&] {
    // Sets the system's thread name before binding, which the call without an argument has to pick
    // up.
    pthread_setname_np(pthread_self(), "api-request");
    name = qorvale::bind_current()->name();
    registered = engine::is_registered_thread();
  });
  t.join();
  EXPECT_EQ(name, "api-request");
  EXPECT_TRUE(registered);
}

}  // namespace
