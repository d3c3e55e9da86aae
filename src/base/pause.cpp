#include "base/pause.h"

#include <algorithm>

#include "base/time.h"

namespace ovaro::base {

SteadyTime SystemClock::now() { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::system_ms() { return now_unix_ms(); }

void SystemClock::wait_until(const std::shared_ptr<PauseWaiter>& waiter, std::unique_lock<std::mutex>& held,
                             SteadyTime deadline) {
  waiter->changed.wait_until(held, deadline);
}

ManualClock::ManualClock(std::int64_t system_ms) : system_ms_(system_ms) {}

SteadyTime ManualClock::now() {
  std::lock_guard lock(mutex_);
  ++reads_;
  return now_;
}

std::int64_t ManualClock::system_ms() {
  std::lock_guard lock(mutex_);
  return system_ms_;
}

void ManualClock::wait_until(const std::shared_ptr<PauseWaiter>& waiter, std::unique_lock<std::mutex>& held,
                             SteadyTime deadline) {
  {
    std::lock_guard lock(mutex_);
    // Checked under the clock's mutex: an advance either happened before (seen here) or will find
    // this sleeper registered and notify it.
    if (now_ >= deadline) return;
    sleepers_.push_back({waiter, deadline});
  }
  sleepers_changed_.notify_all();
  waiter->changed.wait(held);
  std::lock_guard lock(mutex_);
  std::erase_if(sleepers_, [&](const Sleeper& sleeper) { return sleeper.waiter == waiter; });
}

void ManualClock::advance(SteadyDuration by) {
  std::vector<std::shared_ptr<PauseWaiter>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    system_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
    // Due sleepers leave the list now, so that sleepers() right after an advance counts only pauses
    // still waiting, not ones that are about to return.
    std::erase_if(sleepers_, [&](const Sleeper& sleeper) {
      if (sleeper.deadline > now_) return false;
      due.push_back(sleeper.waiter);
      return true;
    });
  }
  sleepers_changed_.notify_all();
  // The clock's mutex is released first: a sleeper takes its own mutex before the clock's.
  for (const auto& waiter : due) {
    std::lock_guard lock(waiter->mutex);
    waiter->changed.notify_all();
  }
}

std::uint64_t ManualClock::reads() {
  std::lock_guard lock(mutex_);
  return reads_;
}

// A pause that a wake signal has ended stays listed until its thread runs; it no longer waits for time.
std::size_t ManualClock::waiting_sleepers() const {
  return std::count_if(sleepers_.begin(), sleepers_.end(),
                       [](const Sleeper& sleeper) { return !sleeper.waiter->woken; });
}

std::size_t ManualClock::sleepers() {
  std::lock_guard lock(mutex_);
  return waiting_sleepers();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds give_up_after) {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, give_up_after, [&] { return waiting_sleepers() >= count; });
}

void WakeSignal::notify() {
  std::shared_ptr<PauseWaiter> chosen;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      permit_ = true;
      return;
    }
    chosen = std::move(waiting_.front());
    waiting_.pop_front();
    // Set together with the removal from the queue, so withdraw() always knows whether it was chosen.
    chosen->woken = true;
  }
  // Taking the waiter's mutex waits out a pause that is between its check and its wait.
  std::lock_guard lock(chosen->mutex);
  chosen->changed.notify_all();
}

WakeFanout::Subscription::Subscription(WakeFanout& fanout, WakeSignal& signal) : fanout_(fanout), signal_(signal) {
  std::lock_guard lock(fanout_.mutex_);
  fanout_.signals_.push_back(&signal_);
}

WakeFanout::Subscription::~Subscription() {
  std::lock_guard lock(fanout_.mutex_);
  std::erase(fanout_.signals_, &signal_);
}

void WakeFanout::notify() {
  // Under the lock, so that a subscription cannot end (and its signal go) while it is being woken.
  std::lock_guard lock(mutex_);
  for (auto* signal : signals_) signal->notify();
}

void WakeSignal::notify_waiters() {
  std::deque<std::shared_ptr<PauseWaiter>> chosen;
  {
    std::lock_guard lock(mutex_);
    chosen.swap(waiting_);
    for (auto& waiter : chosen) waiter->woken = true;
  }
  for (auto& waiter : chosen) {
    std::lock_guard lock(waiter->mutex);
    waiter->changed.notify_all();
  }
}

bool WakeSignal::take_permit_or_queue(const std::shared_ptr<PauseWaiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (std::exchange(permit_, false)) return true;
  waiting_.push_back(waiter);
  return false;
}

bool WakeSignal::withdraw(const PauseWaiter& waiter) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiting_, [&](const std::shared_ptr<PauseWaiter>& queued) { return queued.get() == &waiter; });
  return waiter.woken;
}

PauseEnd pause_for(Clock& clock, SteadyDuration duration, WakeSignal* wake, std::stop_token stop) {
  if (stop.stop_requested()) return PauseEnd::Stopped;
  auto waiter = std::make_shared<PauseWaiter>();
  const SteadyTime start = clock.now();
  const SteadyTime deadline =
      duration >= SteadyTime::max() - start ? SteadyTime::max() : start + std::max(duration, SteadyDuration::zero());
  if (wake != nullptr && wake->take_permit_or_queue(waiter)) return PauseEnd::Woken;

  PauseEnd end = PauseEnd::Elapsed;
  {
    // Declared before `held`: destroyed after it, so a stop request running the callback can still lock.
    std::stop_callback on_stop(stop, [&waiter] {
      std::lock_guard lock(waiter->mutex);
      waiter->changed.notify_all();
    });
    std::unique_lock held(waiter->mutex);
    while (true) {
      if (stop.stop_requested()) {
        end = PauseEnd::Stopped;
        break;
      }
      if (waiter->woken) {
        end = PauseEnd::Woken;
        break;
      }
      if (clock.now() >= deadline) break;
      clock.wait_until(waiter, held, deadline);
    }
  }
  if (wake == nullptr || !wake->withdraw(*waiter)) return end;

  // A notify chose this pause while it was ending for another reason. The wake must not be lost:
  // report it, or when stopping hand it on to whoever pauses on the signal next.
  if (end == PauseEnd::Stopped) {
    wake->notify();
    return end;
  }
  return PauseEnd::Woken;
}

}  // namespace ovaro::base
