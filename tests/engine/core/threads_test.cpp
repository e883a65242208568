/*
 * Checks that work released on another thread is held until the main thread drains it, and that
 * binding a thread twice keeps its first registration. Each worker is joined before its results
 * are read, so the plain locals it writes need no lock.
 */
#include "engine/core/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

TEST(Threads, release_from_a_worker_waits_for_the_main_thread) {
  // Comes before any release, because the main thread's identity decides whether release_on_main
  // queues the work or runs it at once.
  engine::set_main_thread();
  int freed_on_main = 0;
  int freed_elsewhere = 0;
  const auto main_id = std::this_thread::get_id();
  std::thread worker([&] {
    engine::bind_thread("release-worker", "test");
    engine::release_on_main(
        [&] { (std::this_thread::get_id() == main_id ? freed_on_main : freed_elsewhere)++; });
  });
  worker.join();
  EXPECT_EQ(freed_on_main, 0);
  EXPECT_EQ(engine::drain_releases(), 1);
  EXPECT_EQ(freed_on_main, 1);
  EXPECT_EQ(freed_elsewhere, 0);
  EXPECT_EQ(engine::drain_releases(), 0);

  // On the main thread a release happens at once.
  engine::release_on_main([&] { ++freed_on_main; });
  EXPECT_EQ(freed_on_main, 2);
}

TEST(Threads, registration_names_the_thread_and_is_idempotent) {
  std::string os_name;
  bool registered = false;
  bool same_record = false;
  std::thread worker([&] {
    auto a = engine::bind_thread("a-long-worker-name", "test");
    auto b = engine::bind_thread("other", "test");
    // The second bind returns the first record and leaves the thread's name alone, as os_name
    // shows.
    same_record = a == b;
    os_name = engine::current_thread_name();
    registered = engine::is_registered_thread();
  });
  worker.join();
  EXPECT_TRUE(same_record);
  EXPECT_TRUE(registered);
  EXPECT_EQ(os_name, "a-long-worker-n");  // the OS keeps 15 characters
  const auto names = engine::registered_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "a-long-worker-name"), names.end());
}

}  // namespace
