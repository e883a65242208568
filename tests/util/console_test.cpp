#include "util/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/console_capture.h"
#include "util/fs.h"
#include "util/utf8.h"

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

TEST(Console, a_console_sent_to_a_file_stays_under_its_cap_with_its_newest_lines) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("qor_console_test_" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(log);
  std::FILE* out = std::fopen(log.c_str(), "a");
  ASSERT_NE(out, nullptr);
  const int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr std::uintmax_t cap = 4096;
  util::ConsoleSink before = util::set_console_sink(util::capped_file_sink(out, fd, cap));
  std::uintmax_t largest = 0;
  for (int i = 0; i < 2000; ++i) {  // about 60 kB said, fifteen times the cap
    util::say("[test] a long session's line " + std::to_string(i));
    largest = std::max(largest, std::filesystem::file_size(log));
  }
  // Text written past the console's sink is cut with the next line said.
  std::fputs(std::string(10000, 'x').c_str(), out);
  std::fputc('\n', out);
  util::say("[test] the last line");
  util::set_console_sink(std::move(before));
  std::fclose(out);
  ::close(fd);
  const std::string kept = util::read_text(log);
  std::filesystem::remove(log);
  EXPECT_LE(largest, cap);
  EXPECT_LE(kept.size(), cap);
  EXPECT_TRUE(kept == "[test] the last line\n") << util::echo(kept);
}

}  // namespace
