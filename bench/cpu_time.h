#pragma once
// The CPU time this process has used, for benchmarks that measure a share of one core.
#include <time.h>

namespace ovaro::bench {

inline double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace ovaro::bench
