#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace engine {

// The frame clock: time is sampled once per frame so that every task of a frame sees
// the same frame time. The time source is injectable so tests can drive time by hand.
class Clock {
 public:
  using TimeSource = std::function<double()>;

  // Real time from a monotonic clock, counted from construction.
  Clock();
  explicit Clock(TimeSource source);

  // Starts a new frame: samples the time source once.
  void tick();

  double frame_time() const { return _frame_time; }  // seconds at the start of this frame
  double dt() const { return _dt; }                  // seconds since the previous frame
  std::int64_t frame_count() const { return _frame_count; }
  double real_time() const;  // the time source read now, not the frame time
  // Frames per second over the frames of the last `AVERAGE_WINDOW` seconds.
  double average_frame_rate() const;

  static constexpr double AVERAGE_WINDOW = 1.0;

 private:
  TimeSource _source;
  double _frame_time = 0.0;
  double _dt = 0.0;
  std::int64_t _frame_count = 0;
  std::deque<double> _recent;  // frame start times within the averaging window
};

}  // namespace engine
