#pragma once

// The frame-stall log: with QORVALE_FRAMELOG set, every frame that took at least the
// threshold prints one line naming its largest contributors, and the world's teardown prints
// a percentile summary. Frames are measured start to start, so presenting and the driver are
// inside; what the game's own systems do not account for is reported as "(unaccounted)".

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/step_timer.h"

namespace qorvale {

// What a slow frame's line reports besides the times.
struct FrameContext {
  long long chunk_x = 0, chunk_y = 0;
  long long resident = 0, inflight = 0, attachq = 0;
};

class FrameLog final : public util::StepSink {
 public:
  using Clock = util::StepTimer::Clock;
  // `print` receives each line (without its line break); by default it goes to standard output.
  explicit FrameLog(double threshold_ms, std::function<void(const std::string&)> print = {});

  // Adds `ms` to this frame's account under `label`; labels beginning "cm." are steps inside
  // the chunk manager and never count towards the accounted sum.
  void add(std::string_view label, double ms) override;

  // The per-frame task body, run first thing in every frame.
  void frame_start(Clock::time_point now, const FrameContext& context);
  // Prints the summary line; nothing when no frame was measured.
  void summary();
  std::optional<std::string> summary_line() const;

  double threshold_ms() const { return _threshold_ms; }
  const std::vector<double>& frame_times() const { return _frame_times; }
  // This frame's account so far: label → milliseconds, in first-added order.
  const std::vector<std::pair<std::string, double>>& account() const { return _account; }
  int slow_count() const { return _slow; }
  std::string on_line() const;

 private:
  std::string report_line(double frame_ms, const FrameContext& context) const;

  double _threshold_ms;
  std::function<void(const std::string&)> _print;
  std::vector<std::pair<std::string, double>> _account;  // label → ms, in first-added order
  std::vector<double> _frame_times;
  int _slow = 0;
  std::optional<Clock::time_point> _previous_start;
};

// The threshold that QORVALE_FRAMELOG asks for: absent when unset or empty, 60 when its value
// is not a number.
std::optional<double> framelog_threshold(const char* value);

}  // namespace qorvale
