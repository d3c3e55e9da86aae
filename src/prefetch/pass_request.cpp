/*
 * Flag and signal share one mutex, so a request racing with attach still notifies the pause.
 */
#include "prefetch/pass_request.h"

#include <utility>

namespace ovaro::prefetch {

PassRequest SIGN_IN;

void PassRequest::request() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  // Notified under the lock, so once attach(nullptr) returns the old signal is no longer touched.
  if (pause_ != nullptr) pause_->notify();
}

bool PassRequest::pending() {
  std::lock_guard lock(mutex_);
  return pending_;
}

bool PassRequest::take() {
  std::lock_guard lock(mutex_);
  // Two requests before one take yield true once, then false.
  return std::exchange(pending_, false);
}

void PassRequest::attach(base::WakeSignal* pause) {
  std::lock_guard lock(mutex_);
  pause_ = pause;
  if (pause_ != nullptr && pending_) pause_->notify();
}

}  // namespace ovaro::prefetch
