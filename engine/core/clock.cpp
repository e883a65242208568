#include "engine/core/clock.h"

#include <chrono>
#include <utility>

namespace engine {

namespace {

Clock::TimeSource steady_source() {
  const auto start = std::chrono::steady_clock::now();
  return [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
}

}  // namespace

Clock::Clock() : Clock(steady_source()) {}

Clock::Clock(TimeSource source) : _source(std::move(source)) { _frame_time = _source(); }

void Clock::tick() {
  const double now = _source();
  _dt = now - _frame_time;
  if (_dt < 0.0) _dt = 0.0;  // a source that steps back never gives negative dt
  _frame_time = now;
  ++_frame_count;
  _recent.push_back(now);
  while (_recent.size() > 1 && now - _recent.front() > AVERAGE_WINDOW) _recent.pop_front();
}

double Clock::real_time() const { return _source(); }

double Clock::average_frame_rate() const {
  // Frames slower than the window leave one frame in it: the last frame's own rate.
  if (_recent.size() < 2) return _dt > 0.0 ? 1.0 / _dt : 0.0;
  const double span = _recent.back() - _recent.front();
  return span > 0.0 ? static_cast<double>(_recent.size() - 1) / span : 0.0;
}

}  // namespace engine
