#pragma once
// Requests of the program that could not reach their server: no connection (a TLS handshake broken off
// included), a connection closed or reset without a reply, no answer in time, or a transfer broken off.
// The HTTP client reports each one here and the network monitor listens, so that a service that went away
// is noticed at once rather than at the monitor's next scheduled probe. A request that was cancelled, or
// that got any answer at all (an error status included), is not reported.
#include <atomic>

#include "base/pause.h"

namespace ovaro::http {

class UnreachableReports {
 public:
  void report();
  // Whether a request failed since the last take(); clears it.
  bool take();
  bool pending() const { return seen_.load(); }
  // Notified on every report, for the monitor to pause on.
  base::WakeSignal& signal() { return signal_; }

 private:
  std::atomic<bool> seen_{false};
  base::WakeSignal signal_;
};

extern UnreachableReports UNREACHABLE;

}  // namespace ovaro::http
