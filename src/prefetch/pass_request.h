#pragma once
// A request for a prefetch pass now, made by a sign-in: the student who has just signed in should see
// their assessments within seconds, not after the worker's whole start or between-pass pause. The worker
// tells which signal its current pause waits on, so a request made while it pauses ends that pause, and
// one made while it is busy is kept for its next pause.
#include <mutex>

#include "base/pause.h"

namespace ovaro::prefetch {

class PassRequest {
 public:
  // Marks a pass as wanted and ends the worker's pause.
  void request();
  // Whether a pass is wanted; the worker takes the request when it makes (or skips) the pass.
  bool pending();
  bool take();
  // The signal the worker pauses on from now (nullptr: none). A request already made ends its next pause.
  void attach(base::WakeSignal* pause);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  base::WakeSignal* pause_ = nullptr;
};

// Raised by the command store_session, taken by the process's prefetch worker.
extern PassRequest SIGN_IN;

}  // namespace ovaro::prefetch
