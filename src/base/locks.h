#pragma once
// A mutex that remembers a holder failing inside it. When a guard is destroyed by an exception unwinding
// through its scope, the protected value may be half-updated, so every later lock() reports the failure
// instead of handing out that value. Poisoning is permanent.
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace ovaro::base {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
 public:
  // Access to the value while the lock is held; unlocks when destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      // More exceptions in flight than when the lock was taken: this scope is being left by a throw.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is free; fails with kPoisonedLock once any holder has unwound.
  Result<Guard> lock() {
    std::unique_lock lock(mutex_);
    // Checked under the lock, so the poisoning by the previous holder is always seen.
    if (poisoned_.load()) return fail(std::string(kPoisonedLock));
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace ovaro::base
