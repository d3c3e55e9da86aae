#include "assessment/timer.h"

#include <chrono>
#include <limits>

namespace ovaro::assessment::timer {

base::json::Ordered to_json(const TimerStatus& status) {
  return base::json::Ordered{
      {"elapsed_ms", status.elapsed_ms}, {"remaining_ms", status.remaining_ms}, {"is_expired", status.is_expired}};
}

std::uint64_t TimerState::elapsed(const Entry& entry) {
  auto running = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - entry.started).count();
  auto running_ms = static_cast<std::uint64_t>(running < 0 ? 0 : running);
  // An initial elapsed time near the top of the range saturates rather than wrapping to a small number.
  if (running_ms > std::numeric_limits<std::uint64_t>::max() - entry.initial_elapsed_ms)
    return std::numeric_limits<std::uint64_t>::max();
  return entry.initial_elapsed_ms + running_ms;
}

Status TimerState::start_timer(std::string_view attempt_id, std::uint64_t initial_elapsed_ms,
                               std::uint64_t duration_ms) {
  auto timers = timers_.lock();
  if (!timers) return fail(timers.error());
  (**timers).insert_or_assign(std::string(attempt_id), Entry{initial_elapsed_ms, duration_ms, clock_->now()});
  return {};
}

Result<TimerStatus> TimerState::get_timer_remaining_ms(std::string_view attempt_id) {
  auto timers = timers_.lock();
  if (!timers) return fail(timers.error());
  auto it = (**timers).find(attempt_id);
  if (it == (**timers).end()) return fail("Timer not started");
  auto used = elapsed(it->second);
  auto duration = it->second.duration_ms;
  return TimerStatus{used, used > duration ? 0 : duration - used, used >= duration};
}

Result<std::uint64_t> TimerState::stop_timer(std::string_view attempt_id) {
  auto timers = timers_.lock();
  if (!timers) return fail(timers.error());
  auto it = (**timers).find(attempt_id);
  if (it == (**timers).end()) return fail("Timer not running");
  auto used = elapsed(it->second);
  (**timers).erase(it);
  return used;
}

}  // namespace ovaro::assessment::timer
