#pragma once

// What every benchmark reports: the median and the 90th percentile of its samples, as the
// counters "<prefix>median<suffix>" and "<prefix>p90<suffix>". Nothing for no samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

inline void report_percentiles(benchmark::State& state, std::vector<double> samples,
                               const std::string& prefix, const std::string& suffix) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters[prefix + "median" + suffix] = samples[samples.size() / 2];
  state.counters[prefix + "p90" + suffix] = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
}
