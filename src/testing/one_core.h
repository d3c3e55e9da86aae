#pragma once
// Runs the calling thread, and every thread it starts from now on, on one processor while the object
// lives, as on a one-core computer: a start and stop that races with its own threads meets the
// interleavings such a computer makes. The processors allowed before come back at the end.
#include <sched.h>

namespace ovaro::testing {

class OneCore {
 public:
  OneCore() {
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    // The core the scheduler runs this thread on now, not the first one allowed: on a busy machine the
    // first core is often the busiest, and a thread pinned there cannot move away from it.
    int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &before_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCore() {
    if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

  bool pinned() const { return pinned_; }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

}  // namespace ovaro::testing
