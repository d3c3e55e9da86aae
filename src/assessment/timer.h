#pragma once
// Exam countdowns in memory, one per attempt, on the monotonic clock (which stands still while the
// computer sleeps). Expiry is only reported; the pages decide what follows.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/locks.h"
#include "base/pause.h"
#include "base/result.h"

namespace ovaro::assessment::timer {

struct TimerStatus {
  std::uint64_t elapsed_ms;
  std::uint64_t remaining_ms;
  bool is_expired;
};

base::json::Ordered to_json(const TimerStatus& status);

class TimerState {
 public:
  explicit TimerState(std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>())
      : clock_(std::move(clock)) {}

  Status start_timer(std::string_view attempt_id, std::uint64_t initial_elapsed_ms, std::uint64_t duration_ms);
  Result<TimerStatus> get_timer_remaining_ms(std::string_view attempt_id);
  // The elapsed milliseconds at the moment the countdown is removed.
  Result<std::uint64_t> stop_timer(std::string_view attempt_id);

 private:
  struct Entry {
    std::uint64_t initial_elapsed_ms;
    std::uint64_t duration_ms;
    base::SteadyTime started;
  };
  std::uint64_t elapsed(const Entry& entry);

  std::shared_ptr<base::Clock> clock_;
  base::PoisonMutex<std::map<std::string, Entry, std::less<>>> timers_;
};

}  // namespace ovaro::assessment::timer
