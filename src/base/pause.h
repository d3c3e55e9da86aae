#pragma once
// Waiting that tests can drive. Workers read time from a Clock and wait with pause_for, which also ends
// early when woken or stopped. With ManualClock a test moves time forward and no real time passes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace ovaro::base {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyDuration = std::chrono::steady_clock::duration;

// One pause in progress. Whatever may end it (its clock, a wake signal, a stop request) notifies
// `changed` while holding `mutex`, so the pausing thread cannot miss it between checking and waiting.
struct PauseWaiter {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> woken{false};  // set by WakeSignal, under the signal's own mutex
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() = 0;
  virtual std::int64_t system_ms() = 0;  // wall clock, Unix milliseconds

  // For pause_for: `held` locks waiter->mutex. Returns once `deadline` may have been reached on this
  // clock or the waiter was notified; returning early is allowed, the caller checks again.
  virtual void wait_until(const std::shared_ptr<PauseWaiter>& waiter, std::unique_lock<std::mutex>& held,
                          SteadyTime deadline) = 0;
};

class SystemClock final : public Clock {
 public:
  SteadyTime now() override;
  std::int64_t system_ms() override;
  void wait_until(const std::shared_ptr<PauseWaiter>& waiter, std::unique_lock<std::mutex>& held,
                  SteadyTime deadline) override;
};

// Time that moves only when a test calls advance().
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t system_ms = 1'797'171'038'000);  // 2026-12-13T14:10:38Z

  SteadyTime now() override;
  std::int64_t system_ms() override;
  void wait_until(const std::shared_ptr<PauseWaiter>& waiter, std::unique_lock<std::mutex>& held,
                  SteadyTime deadline) override;

  // Moves both clocks forward and ends every pause whose deadline is now reached.
  void advance(SteadyDuration by);
  // How often now() has been read: a test that moves time once a worker has taken its starting time
  // waits for the read instead of for something the worker did before it.
  std::uint64_t reads();
  // Pauses currently waiting for this clock to reach their deadline.
  std::size_t sleepers();
  // Lets a test advance only once its workers are asleep: blocks until at least `count` pauses wait.
  // `give_up_after` is real time and only keeps a broken test from hanging; false means it ran out.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds give_up_after = std::chrono::seconds(10));

 private:
  struct Sleeper {
    std::shared_ptr<PauseWaiter> waiter;
    SteadyTime deadline;
  };

  std::size_t waiting_sleepers() const;  // under mutex_

  std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  SteadyTime now_{};
  std::int64_t system_ms_;
  std::uint64_t reads_ = 0;
  std::vector<Sleeper> sleepers_;
};

enum class PauseEnd { Elapsed, Woken, Stopped };

class WakeSignal;

// Waits `duration` on `clock`. Ends early with Woken when `wake` is notified (or already holds a permit)
// and with Stopped when `stop` is requested; a stop already requested wins over a stored permit.
PauseEnd pause_for(Clock& clock, SteadyDuration duration, WakeSignal* wake = nullptr, std::stop_token stop = {});

// Wakes paused workers: notify() ends the longest-waiting pause on this signal or, with none waiting,
// leaves one permit that ends the next pause at once. Permits do not add up.
class WakeSignal {
 public:
  void notify();
  // Ends every pause waiting on this signal now and leaves no permit: a worker busy at this moment
  // does not see it.
  void notify_waiters();

 private:
  friend PauseEnd pause_for(Clock&, SteadyDuration, WakeSignal*, std::stop_token);

  // True when a stored permit was taken; otherwise `waiter` joins the queue.
  bool take_permit_or_queue(const std::shared_ptr<PauseWaiter>& waiter);
  // Leaves the queue; true when a notify had already chosen this waiter.
  bool withdraw(const PauseWaiter& waiter);

  std::mutex mutex_;
  bool permit_ = false;
  std::deque<std::shared_ptr<PauseWaiter>> waiting_;
};

// Wakes several workers at once, each pausing on a signal of its own: notify() gives every subscribed signal
// its wake-up, a permit where its worker is busy at that moment, so that no worker misses it between looking
// for work and pausing.
class WakeFanout {
 public:
  // Subscribes `signal` for its lifetime.
  class Subscription {
   public:
    Subscription(WakeFanout& fanout, WakeSignal& signal);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    WakeFanout& fanout_;
    WakeSignal& signal_;
  };

  void notify();

 private:
  std::mutex mutex_;
  std::vector<WakeSignal*> signals_;
};

}  // namespace ovaro::base
