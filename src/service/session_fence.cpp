#include "service/session_fence.h"

namespace ovaro::service {

SessionFence::Lease::~Lease() {
  if (fence_ != nullptr) fence_->release();
}

std::optional<SessionFence::Lease> SessionFence::enter() {
  std::lock_guard held(mutex_);
  if (!open_) return std::nullopt;
  ++leases_;
  return Lease(this, stop_.get_token());
}

void SessionFence::release() {
  std::lock_guard held(mutex_);
  if (--leases_ == 0) released_.notify_all();
}

void SessionFence::close() {
  std::unique_lock held(mutex_);
  open_ = false;
  std::stop_source ending = stop_;
  held.unlock();
  // Outside the mutex: the stop runs the callbacks of every pause and request waiting on the session.
  ending.request_stop();
  held.lock();
  released_.wait(held, [this] { return leases_ == 0; });
}

void SessionFence::open() {
  std::lock_guard held(mutex_);
  if (open_) return;
  stop_ = std::stop_source();
  open_ = true;
}

bool SessionFence::is_open() const {
  std::lock_guard held(mutex_);
  return open_;
}

}  // namespace ovaro::service
