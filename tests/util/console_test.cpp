#include "util/console.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/console_capture.h"

namespace {

TEST(Console, lines_from_many_threads_arrive_whole_and_the_old_sink_comes_back) {
  std::vector<std::string> outer;
  util::ConsoleSink before = util::set_console_sink([&](std::string_view l) { outer.emplace_back(l); });
  {
    testsupport::ConsoleCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i)
          util::say("[test] thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (std::thread& th : threads) th.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("[test] thread ", 0), 0u) << line;
    EXPECT_EQ(capture.count("line 99"), 4);
  }
  util::say("after");
  util::set_console_sink(std::move(before));
  EXPECT_EQ(outer, std::vector<std::string>{"after"});
}

}  // namespace
