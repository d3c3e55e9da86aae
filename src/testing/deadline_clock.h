#pragma once
// The deadlines of the pauses taken on a manual clock, for asking when a worker means to wake: a pause with
// no time set reads base::SteadyTime::max().
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/pause.h"

namespace ovaro::testing {

class DeadlineClock final : public base::Clock {
 public:
  explicit DeadlineClock(std::shared_ptr<base::ManualClock> time) : time_(std::move(time)) {}
  base::SteadyTime now() override { return time_->now(); }
  std::int64_t system_ms() override { return time_->system_ms(); }
  void wait_until(const std::shared_ptr<base::PauseWaiter>& waiter, std::unique_lock<std::mutex>& held,
                  base::SteadyTime deadline) override {
    {
      std::lock_guard lock(mutex_);
      last_ = deadline;
    }
    time_->wait_until(waiter, held, deadline);
  }
  std::optional<base::SteadyTime> last_deadline() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::shared_ptr<base::ManualClock> time_;
  std::mutex mutex_;
  std::optional<base::SteadyTime> last_;
};

}  // namespace ovaro::testing
