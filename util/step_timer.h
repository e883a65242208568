#pragma once

// Named steps timed into a sink: the frame-stall log is one, and systems with steps of their
// own (the chunk manager's attach and detach) report to the same sink when one is set.

#include <chrono>
#include <string_view>

namespace util {

// Receives the duration of named steps, in milliseconds; a step run twice adds up.
class StepSink {
 public:
  virtual void add(std::string_view label, double ms) = 0;

 protected:
  ~StepSink() = default;
};

// Times a scope into a sink, also when it ends by an exception. Without a sink it reads no
// clock, so an instrument that is off costs nothing.
class StepTimer {
 public:
  using Clock = std::chrono::steady_clock;
  StepTimer(StepSink* sink, std::string_view label) : _sink(sink), _label(label) {
    if (_sink) _start = Clock::now();
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  ~StepTimer() {
    if (_sink) _sink->add(_label, std::chrono::duration<double, std::milli>(Clock::now() - _start).count());
  }

 private:
  StepSink* _sink;
  std::string_view _label;
  Clock::time_point _start{};
};

}  // namespace util
