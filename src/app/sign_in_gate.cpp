/*
 * Checks a call's generation and counts the call under one lock, so after advance() no call of an
 * older generation can slip in, and wait_for_calls_before() only has running ones to drain.
 */
#include "app/sign_in_gate.h"

#include <string>

namespace ovaro::app {

SignInGate::Pass::~Pass() {
  if (gate_ != nullptr && generation_) gate_->finished(*generation_);
}

std::uint64_t SignInGate::current() const {
  std::lock_guard held(mutex_);
  return current_;
}

Result<SignInGate::Pass> SignInGate::admit(std::optional<std::uint64_t> made_under) {
  if (!made_under) return Pass(this, std::nullopt);
  std::lock_guard held(mutex_);
  if (*made_under != current_) return fail(std::string(kEnded));
  ++running_[*made_under];
  return Pass(this, made_under);
}

std::uint64_t SignInGate::advance() {
  std::lock_guard held(mutex_);
  return ++current_;
}

void SignInGate::wait_for_calls_before(std::uint64_t generation) {
  std::unique_lock held(mutex_);
  // The map is ordered, so its first key is the oldest running generation: with 3 and 5 running, a
  // wait for 5 ends once 3 drains.
  finished_.wait(held, [&] { return running_.empty() || running_.begin()->first >= generation; });
}

void SignInGate::finished(std::uint64_t generation) {
  {
    std::lock_guard held(mutex_);
    auto it = running_.find(generation);
    // An entry left at zero would keep that wait blocked.
    if (it != running_.end() && --it->second == 0) running_.erase(it);
  }
  finished_.notify_all();
}

}  // namespace ovaro::app
