#include "base/pause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <stop_token>
#include <thread>
#include <vector>

namespace ovaro::base {

void PrintTo(PauseEnd end, std::ostream* out) {
  *out << (end == PauseEnd::Elapsed ? "Elapsed" : end == PauseEnd::Woken ? "Woken" : "Stopped");
}

namespace {

using namespace std::chrono_literals;

// Real time only bounds how long a broken test hangs; no test expects to need it.
constexpr auto kHangGuard = 10s;

// A pause running on its own thread, as a worker's would. A stop request from the test's own source is
// passed on; when the object goes away the pause is stopped, so a failed assertion never leaves it hanging.
class PauseThread {
 public:
  PauseThread(Clock& clock, SteadyDuration duration, WakeSignal* wake = nullptr, std::stop_token stop = {})
      : pass_on_(std::move(stop), PassOn{own_stop_}),
        result_(std::async(std::launch::async, [&clock, duration, wake, token = own_stop_.get_token()] {
          return pause_for(clock, duration, wake, token);
        })) {}

  ~PauseThread() { own_stop_.request_stop(); }

  bool ended() { return result_.wait_for(0s) == std::future_status::ready; }

  // The end of the pause, or nothing if it is still running after the hang guard.
  std::optional<PauseEnd> end() {
    if (result_.wait_for(kHangGuard) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  struct PassOn {
    std::stop_source& to;
    void operator()() const { to.request_stop(); }
  };

  std::stop_source own_stop_;
  std::stop_callback<PassOn> pass_on_;
  std::future<PauseEnd> result_;
};

TEST(ManualClock, AdvanceMovesSteadyAndWallTimeTogether) {
  ManualClock clock(1'000);
  const SteadyTime start = clock.now();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - start, 1500ms);
  EXPECT_EQ(clock.system_ms(), 2'500);
  EXPECT_EQ(clock.reads(), 2u);  // the steady reads only: advancing and the wall clock read none
}

TEST(PauseOnManualClock, EndsWhenAdvancedToTheDeadlineAndNotBefore) {
  const struct {
    const char* name;
    std::vector<SteadyDuration> steps;  // the last one reaches the 10 s deadline
  } cases[] = {
      {"one step exactly to the deadline", {10s}},
      {"one step past the deadline", {1h}},
      {"several steps", {3s, 3s, 3s, 999ms, 1ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    PauseThread pause(clock, 10s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
      clock.advance(c.steps[i]);
      EXPECT_EQ(clock.sleepers(), 1u) << "a pause ended before its deadline";
      EXPECT_FALSE(pause.ended());
    }
    clock.advance(c.steps.back());
    EXPECT_EQ(pause.end(), PauseEnd::Elapsed);
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

TEST(PauseOnManualClock, ZeroOrNegativeDurationEndsAtOnce) {
  ManualClock clock;
  EXPECT_EQ(pause_for(clock, 0s), PauseEnd::Elapsed);
  EXPECT_EQ(pause_for(clock, -5s), PauseEnd::Elapsed);
}

TEST(PauseOnManualClock, AdvanceEndsOnlyThePausesThatAreDue) {
  ManualClock clock;
  PauseThread short_pause(clock, 5s);
  PauseThread long_pause(clock, 20s);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(5s);
  EXPECT_EQ(short_pause.end(), PauseEnd::Elapsed);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(long_pause.ended());
  clock.advance(15s);
  EXPECT_EQ(long_pause.end(), PauseEnd::Elapsed);
}

TEST(PauseOnManualClock, NotifyEndsThePauseEarly) {
  ManualClock clock;
  WakeSignal wake;
  PauseThread pause(clock, 1h, &wake);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  wake.notify();
  EXPECT_EQ(pause.end(), PauseEnd::Woken);
}

TEST(PauseOnManualClock, NotifyWaitersEndsEveryWaitingPauseAndLeavesNoPermit) {
  ManualClock clock;
  WakeSignal wake;
  wake.notify_waiters();  // nobody waits: lost
  PauseThread first(clock, 1h, &wake);
  PauseThread second(clock, 1h, &wake);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  wake.notify_waiters();
  EXPECT_EQ(first.end(), PauseEnd::Woken);
  EXPECT_EQ(second.end(), PauseEnd::Woken);
  PauseThread later(clock, 10s, &wake);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(10s);
  EXPECT_EQ(later.end(), PauseEnd::Elapsed);
}

TEST(PauseOnManualClock, StopEndsThePauseEarly) {
  ManualClock clock;
  WakeSignal wake;
  std::stop_source stop;
  PauseThread pause(clock, 1h, &wake, stop.get_token());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.request_stop();
  EXPECT_EQ(pause.end(), PauseEnd::Stopped);
}

TEST(PauseOnManualClock, PermitStoredBeforehandEndsTheNextPauseOnlyOnce) {
  ManualClock clock;
  WakeSignal wake;
  wake.notify();
  wake.notify();  // permits do not add up
  EXPECT_EQ(pause_for(clock, 1h, &wake), PauseEnd::Woken);

  PauseThread second(clock, 10s, &wake);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(10s);
  EXPECT_EQ(second.end(), PauseEnd::Elapsed);
}

TEST(PauseOnManualClock, StopAlreadyRequestedWinsAndLeavesThePermit) {
  ManualClock clock;
  WakeSignal wake;
  std::stop_source stop;
  stop.request_stop();
  wake.notify();
  EXPECT_EQ(pause_for(clock, 1h, &wake, stop.get_token()), PauseEnd::Stopped);
  EXPECT_EQ(pause_for(clock, 1h, &wake), PauseEnd::Woken);
}

TEST(PauseOnManualClock, NotifyWakesOnePauseOldestFirst) {
  ManualClock clock;
  WakeSignal wake;
  PauseThread first(clock, 1h, &wake);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  PauseThread second(clock, 1h, &wake);
  ASSERT_TRUE(clock.wait_for_sleepers(2));

  wake.notify();
  EXPECT_EQ(first.end(), PauseEnd::Woken);
  EXPECT_FALSE(second.ended());
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(1h);
  EXPECT_EQ(second.end(), PauseEnd::Elapsed);
}

// Busy-waits a different short while each round, so that across rounds the racing call lands at every
// point of a pause's start: before it, while it checks, and once it sleeps.
void spin(int round) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// A notify racing with the start of a pause must end that pause, whichever side runs first.
TEST(PauseRaces, NotifyAtAnyMomentIsNeverLost) {
  for (int round = 0; round < 2000; ++round) {
    ManualClock clock;
    WakeSignal wake;
    PauseThread pause(clock, 1h, &wake);
    spin(round);
    wake.notify();
    ASSERT_EQ(pause.end(), PauseEnd::Woken) << "round " << round;
  }
}

TEST(PauseRaces, StopAtAnyMomentIsNeverLost) {
  for (int round = 0; round < 2000; ++round) {
    ManualClock clock;
    std::stop_source stop;
    PauseThread pause(clock, 1h, nullptr, stop.get_token());
    spin(round);
    stop.request_stop();
    ASSERT_EQ(pause.end(), PauseEnd::Stopped) << "round " << round;
  }
}

// A notify that lands while the pause is ending for another reason is either reported by that pause or
// kept for the next one: exactly one of the two pauses sees it.
TEST(PauseRaces, WakeArrivingAsThePauseEndsIsSeenExactlyOnce) {
  for (int round = 0; round < 1000; ++round) {
    const bool by_stop = round % 2 == 1;
    ManualClock clock;
    WakeSignal wake;
    std::stop_source stop;
    PauseThread pause(clock, 10s, &wake, stop.get_token());
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    std::thread notifier([&] { wake.notify(); });
    if (by_stop) {
      stop.request_stop();
    } else {
      clock.advance(10s);
    }
    notifier.join();
    const auto first = pause.end();
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(*first, by_stop ? PauseEnd::Elapsed : PauseEnd::Stopped);
    const PauseEnd next = pause_for(clock, 0s, &wake);
    ASSERT_NE(*first == PauseEnd::Woken, next == PauseEnd::Woken) << "round " << round;
  }
}

TEST(PauseOnSystemClock, WaitsAtLeastTheDurationWhenNothingHappens) {
  SystemClock clock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pause_for(clock, 30ms), PauseEnd::Elapsed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(PauseOnSystemClock, NotifyAndStopEndALongPause) {
  SystemClock clock;
  WakeSignal wake;
  PauseThread woken(clock, 1h, &wake);
  wake.notify();
  EXPECT_EQ(woken.end(), PauseEnd::Woken);

  std::stop_source stop;
  PauseThread stopped(clock, 1h, &wake, stop.get_token());
  stop.request_stop();
  EXPECT_EQ(stopped.end(), PauseEnd::Stopped);
}

TEST(SystemClock, WallTimeIsUnixMilliseconds) {
  SystemClock clock;
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto now = clock.system_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);
}

}  // namespace
}  // namespace ovaro::base
