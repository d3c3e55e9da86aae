#include "service/session_fence.h"

#include <string>
#include <utility>

namespace ovaro::service {

SessionFence::Lease::~Lease() {
  if (fence_ != nullptr) fence_->release();
}

SessionFence::Lease SessionFence::Lease::extend() const {
  std::lock_guard held(fence_->mutex_);
  ++fence_->leases_;
  return Lease(fence_, stop_, sign_in_);
}

SessionFence::Change::~Change() {
  if (fence_ != nullptr) fence_->end_change(std::nullopt);
}

void SessionFence::Change::finish(bool session_open) {
  if (fence_ == nullptr) return;
  fence_->end_change(session_open);
  fence_ = nullptr;
}

SessionFence::Lease SessionFence::lease_locked() {
  ++leases_;
  return Lease(this, stop_.get_token(), current_);
}

std::optional<SessionFence::Lease> SessionFence::enter() {
  std::lock_guard held(mutex_);
  if (!open_ || changing_) return std::nullopt;
  return lease_locked();
}

Result<SessionFence::Lease> SessionFence::admit(std::optional<std::uint64_t> made_under) {
  std::unique_lock held(mutex_);
  changed_.wait(held, [this] { return !changing_; });
  if (made_under && *made_under != current_) return fail(std::string(kEnded));
  return lease_locked();
}

std::optional<Result<SessionFence::Lease>> SessionFence::try_admit(std::optional<std::uint64_t> made_under) {
  std::lock_guard held(mutex_);
  if (changing_) return std::nullopt;
  if (made_under && *made_under != current_) return Result<Lease>(fail(std::string(kEnded)));
  return Result<Lease>(lease_locked());
}

void SessionFence::release() {
  std::lock_guard held(mutex_);
  if (--leases_ == 0) released_.notify_all();
}

SessionFence::Change SessionFence::close() {
  std::unique_lock held(mutex_);
  open_before_change_ = open_;
  changing_ = true;
  std::stop_source ending = stop_;
  held.unlock();
  // Outside the mutex: the stop runs the callbacks of every pause and request waiting on the sign-in.
  ending.request_stop();
  held.lock();
  released_.wait(held, [this] { return leases_ == 0; });
  return Change(this);
}

void SessionFence::expire() {
  std::unique_lock held(mutex_);
  ++current_;
  open_ = false;
  open_before_change_ = false;
  std::stop_source ending = std::exchange(stop_, std::stop_source());
  held.unlock();
  ending.request_stop();
}

void SessionFence::end_change(std::optional<bool> finished_open) {
  {
    std::lock_guard held(mutex_);
    if (finished_open) ++current_;
    open_ = finished_open.value_or(open_before_change_);
    changing_ = false;
    // The leases given from now on must not inherit the stop that ended the ones before.
    stop_ = std::stop_source();
    // Notified under the mutex, so that a signal is never notified once its worker has stopped listening.
    if (open_)
      for (auto* signal : woken_at_sign_in_) signal->notify();
  }
  changed_.notify_all();
}

void SessionFence::wake_at_sign_in(base::WakeSignal& signal) {
  std::lock_guard held(mutex_);
  woken_at_sign_in_.push_back(&signal);
}

void SessionFence::stop_waking(base::WakeSignal& signal) {
  std::lock_guard held(mutex_);
  std::erase(woken_at_sign_in_, &signal);
}

std::uint64_t SessionFence::current() const {
  std::lock_guard held(mutex_);
  return current_;
}

bool SessionFence::is_open() const {
  std::lock_guard held(mutex_);
  return open_;
}

bool SessionFence::changing() const {
  std::lock_guard held(mutex_);
  return changing_;
}

}  // namespace ovaro::service
