/*
 * Adds up the milliseconds spent under each label during a frame and, when the frame reaches the
 * threshold, prints its largest contributors and the time no label explains. Labels are added
 * while a frame runs; the next frame start measures that frame, reports it if slow and empties the
 * account, so it must come before the new frame's own labels. Every measured duration is also
 * kept, and the closing summary draws its percentiles from them.
 */
#include "game/app/framelog.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/console.h"

namespace qorvale {
namespace {

// These labels may be listed as contributors but are left out of the accounted sum.
bool is_step(std::string_view label) { return label.substr(0, 3) == "cm."; }

// Python's float(): surrounding blanks allowed, the whole text must be a number.
std::optional<double> read_number(std::string_view text) {
  std::string s(text);
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  s = s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Text left over after the number rejects the whole: "60ms" stops at the m and yields nothing.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

FrameLog::FrameLog(double threshold_ms, std::function<void(const std::string&)> print)
    : _threshold_ms(threshold_ms), _print(std::move(print)) {
  if (!_print) {
    _print = [](const std::string& line) { util::say(line); };
  }
  _print(on_line());
}

std::string FrameLog::on_line() const {
  return fmt::format("[framelog] on: frames over {:.0f} ms will be attributed (QORVALE_FRAMELOG)",
                     _threshold_ms);
}

// Repeated labels accumulate within a frame: 2 ms and then 3 ms give one entry of 5.
void FrameLog::add(std::string_view label, double ms) {
  for (auto& [name, total] : _account) {
    if (name == label) {
      total += ms;
      return;
    }
  }
  _account.emplace_back(std::string(label), ms);
}

// The first call only sets the starting point, as there is no earlier frame to measure. The report
// must precede the clear, since it reads the finished frame's account.
void FrameLog::frame_start(Clock::time_point now, const FrameContext& context) {
  if (_previous_start) {
    const double frame_ms = std::chrono::duration<double, std::milli>(now - *_previous_start).count();
    _frame_times.push_back(frame_ms);
    if (frame_ms >= _threshold_ms) {
      ++_slow;
      _print(report_line(frame_ms, context));
    }
  }
  _previous_start = now;
  _account.clear();
}

std::string FrameLog::report_line(double frame_ms, const FrameContext& c) const {
  double accounted = 0.0;
  std::vector<std::pair<std::string, double>> top;
  for (const auto& [label, ms] : _account) {
    if (!is_step(label)) accounted += ms;
    // Hides small entries from the list only; they still count as accounted.
    if (ms > 0.5) top.emplace_back(label, ms);
  }
  // Ties fall back to the label, so equal times print in a stable order.
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  if (top.size() > 5) top.resize(5);
  std::vector<std::string> parts;
  for (const auto& [label, ms] : top) parts.push_back(fmt::format("{} {:.1f}", label, ms));
  const std::string contributors =
      parts.empty() ? std::string("-") : fmt::format("{}", fmt::join(parts, "  "));
  return fmt::format(
      "[framelog] {:8.1f} ms  chunk ({},{})  resident {} inflight {} attachq {}  |  {}  |  (unaccounted) "
      "{:.1f}",
      frame_ms, c.chunk_x, c.chunk_y, c.resident, c.inflight, c.attachq, contributors, frame_ms - accounted);
}

std::optional<std::string> FrameLog::summary_line() const {
  if (_frame_times.empty()) return std::nullopt;
  std::vector<double> sorted = _frame_times;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // Takes the element at floor(n * f): with 10 frames p50 is index 5 and p99 is index 9, the worst
  // one.
  const auto q = [&](double f) {
    return sorted[std::min(static_cast<std::size_t>(std::floor(static_cast<double>(n) * f)), n - 1)];
  };
  return fmt::format(
      "[framelog] {} frames: floor {:.1f}  p50 {:.1f}  p90 {:.1f}  p99 {:.1f}  worst {:.1f} ms; {} over "
      "{:.0f} ms ({:.2f}%)",
      n, sorted.front(), q(0.5), q(0.9), q(0.99), sorted.back(), _slow, _threshold_ms,
      100.0 * _slow / static_cast<double>(n));
}

void FrameLog::summary() {
  if (const auto line = summary_line()) _print(*line);
}

// Unset or empty means no threshold at all, while text that is not a number, such as "on", gives
// 60 ms.
std::optional<double> framelog_threshold(const char* value) {
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return read_number(value).value_or(60.0);
}

}  // namespace qorvale
