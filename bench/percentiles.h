#pragma once

// What every benchmark reports: the median and the 90th percentile of its samples, as the
// counters "<prefix>median<suffix>" and "<prefix>p90<suffix>". Nothing for no samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

struct Spread {
  double median = 0.0, p90 = 0.0, worst = 0.0;
};

// The samples' median, 90th percentile and largest; zeros for no samples.
inline Spread spread_of(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 9 / 10)],
          samples.back()};
}

inline void report_percentiles(benchmark::State& state, std::vector<double> samples,
                               const std::string& prefix, const std::string& suffix) {
  if (samples.empty()) return;
  const Spread s = spread_of(std::move(samples));
  state.counters[prefix + "median" + suffix] = s.median;
  state.counters[prefix + "p90" + suffix] = s.p90;
}
