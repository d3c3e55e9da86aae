#include "assessment/timer.h"

#include <gtest/gtest.h>

#include <limits>

namespace ovaro::assessment::timer {
namespace {

using std::chrono::milliseconds;

class TimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  TimerState timers{clock};

  std::string status(std::string_view attempt) {
    auto s = timers.get_timer_remaining_ms(attempt);
    return s ? base::json::dump(to_json(*s)) : s.error();
  }
};

TEST_F(TimerTest, CountsDownFromTheInitialElapsedTime) {
  ASSERT_TRUE(timers.start_timer("A", 1000, 5000));
  EXPECT_EQ(status("A"), R"({"elapsed_ms":1000,"remaining_ms":4000,"is_expired":false})");
  clock->advance(milliseconds(3999));
  EXPECT_EQ(status("A"), R"({"elapsed_ms":4999,"remaining_ms":1,"is_expired":false})");
  clock->advance(milliseconds(1));
  EXPECT_EQ(status("A"), R"({"elapsed_ms":5000,"remaining_ms":0,"is_expired":true})");
  clock->advance(milliseconds(60000));
  EXPECT_EQ(status("A"), R"({"elapsed_ms":65000,"remaining_ms":0,"is_expired":true})");
}

TEST_F(TimerTest, EdgeStarts) {
  const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
      {0, 0, R"({"elapsed_ms":0,"remaining_ms":0,"is_expired":true})"},
      {7000, 5000, R"({"elapsed_ms":7000,"remaining_ms":0,"is_expired":true})"},
      {5000, 5000, R"({"elapsed_ms":5000,"remaining_ms":0,"is_expired":true})"},
  };
  for (const auto& [initial, duration, expected] : cases) {
    ASSERT_TRUE(timers.start_timer("A", initial, duration));
    EXPECT_EQ(status("A"), expected);
  }
  auto max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(timers.start_timer("A", max - 5, max));
  clock->advance(milliseconds(10));
  EXPECT_EQ(timers.get_timer_remaining_ms("A")->elapsed_ms, max);  // saturates, never wraps
}

TEST_F(TimerTest, RestartStopAndIndependentAttempts) {
  ASSERT_TRUE(timers.start_timer("A", 0, 10000));
  clock->advance(milliseconds(2000));
  ASSERT_TRUE(timers.start_timer("B", 0, 10000));
  clock->advance(milliseconds(500));
  EXPECT_EQ(timers.get_timer_remaining_ms("A")->elapsed_ms, 2500u);
  EXPECT_EQ(timers.get_timer_remaining_ms("B")->elapsed_ms, 500u);

  ASSERT_TRUE(timers.start_timer("A", 100, 10000));  // restarts from the new initial time
  clock->advance(milliseconds(50));
  EXPECT_EQ(timers.get_timer_remaining_ms("A")->elapsed_ms, 150u);

  EXPECT_EQ(timers.stop_timer("A").value_or(0), 150u);
  EXPECT_EQ(timers.stop_timer("A").error(), "Timer not running");
  EXPECT_EQ(status("A"), "Timer not started");
  EXPECT_EQ(status("never"), "Timer not started");
  EXPECT_EQ(timers.stop_timer("never").error(), "Timer not running");
  EXPECT_EQ(timers.get_timer_remaining_ms("B")->elapsed_ms, 550u);
}

}  // namespace
}  // namespace ovaro::assessment::timer
