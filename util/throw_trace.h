#pragma once
// Where a failure was thrown: a thread that keeps a ThrowSites alive has the stack of every
// exception thrown on it recorded at the throw, so that a failure caught far from its cause
// can still be logged with its trace. Threads without one pay a thread-local test per throw.
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace util {

class ThrowSites {
 public:
  ThrowSites();
  ~ThrowSites();
  ThrowSites(const ThrowSites&) = delete;
  ThrowSites& operator=(const ThrowSites&) = delete;

  // The trace of `failure` when it is the exception last thrown on this thread while a
  // ThrowSites was alive on it: one line a frame, "at <function> (<file>:<line>)", innermost
  // first, at most `max_lines` of them; empty when its throw was not recorded (a build whose
  // sanitizer owns the throw, or an exception thrown elsewhere).
  static std::vector<std::string> trace_of(const std::exception& failure, std::size_t max_lines = 24);
  // False in a build whose sanitizer keeps the throw to itself: no trace is recorded there.
  static bool available();
};

}  // namespace util
