#pragma once
// The median of single-call timings, for the benchmarks that print a row beside its floor.
#include <algorithm>
#include <vector>

namespace ovaro::bench {

inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

}  // namespace ovaro::bench
