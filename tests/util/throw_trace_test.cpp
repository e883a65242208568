/*
 * Throws from a known recursion depth and checks the trace that util::ThrowSites yields for the
 * caught exception. A ThrowSites object has to be alive on the throwing thread for the throw to be
 * recorded.
 */
#include "util/throw_trace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Kept out of line so that its own name appears in the trace. The depth must not be negative, or
// the recursion misses its end.
[[gnu::noinline]] void fail_deep_inside(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  fail_deep_inside(depth - 1);
  asm volatile("");  // keeps the recursion from becoming a loop
}

std::vector<std::string> trace_of_a_failure(int depth) {
  try {
    fail_deep_inside(depth);
  } catch (const std::exception& e) {
    // Asked for inside the handler, while the exception object still exists.
    return util::ThrowSites::trace_of(e);
  }
  return {};
}

}  // namespace

TEST(ThrowSites, a_failure_caught_far_away_is_traced_from_where_it_was_thrown) {
  if (!util::ThrowSites::available()) GTEST_SKIP() << "the sanitizer keeps the throw";
  std::vector<std::string> lines;
  {
    const util::ThrowSites sites;
    lines = trace_of_a_failure(3);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("fail_deep_inside"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("throw_trace_test.cpp:"), std::string::npos) << lines[0];
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("at ")) << line;
}

TEST(ThrowSites, nothing_is_known_of_a_failure_never_thrown_or_thrown_outside_them) {
  const util::ThrowSites sites;
  EXPECT_TRUE(util::ThrowSites::trace_of(std::runtime_error("never thrown")).empty());
  // Starts non-empty, so an empty result proves that the thread really assigned it.
  std::vector<std::string> elsewhere{"unset"};
  std::thread([&] { elsewhere = trace_of_a_failure(1); }).join();
  EXPECT_TRUE(elsewhere.empty());
}
