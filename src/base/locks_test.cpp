#include "base/locks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovaro::base {
namespace {

TEST(PoisonMutex, GuardGivesTheValueAndChangesPersist) {
  PoisonMutex<std::vector<int>> numbers(std::vector<int>{1, 2});
  {
    auto guard = numbers.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(3);
  }
  auto guard = numbers.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(numbers.is_poisoned());
}

TEST(PoisonMutex, HoldersExcludeEachOther) {
  PoisonMutex<long> counter(0);
  std::vector<std::thread> threads;
  // Each yield inside the lock hands the core away; on a busy machine that costs a time slice of the
  // other programs, so a few hundred rounds are what the test can afford, and without the lock they
  // lose increments every time.
  constexpr int kThreads = 4;
  constexpr int kRounds = 250;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = counter.lock();
        const long seen = **guard;
        std::this_thread::yield();  // widens the window a missing lock would lose increments in
        **guard = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), kThreads * kRounds);
}

TEST(PoisonMutex, ThreadThrowingWhileHoldingPoisonsForGood) {
  PoisonMutex<int> shared(0);
  std::thread failing([&] {
    try {
      auto guard = shared.lock();
      **guard = 1;
      throw std::runtime_error("task failed half way");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  EXPECT_TRUE(shared.is_poisoned());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto guard = shared.lock();
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), "poisoned lock: another task failed inside");
  }
}

// Taking and releasing the lock normally from a destructor that runs while some other exception unwinds
// is not a failure inside the lock; only exceptions that start after the lock is taken count.
struct LocksWhileUnwinding {
  PoisonMutex<int>& shared;
  ~LocksWhileUnwinding() {
    auto guard = shared.lock();
    if (guard) **guard += 1;
  }
};

TEST(PoisonMutex, CleanReleaseDuringAnUnrelatedUnwindDoesNotPoison) {
  PoisonMutex<int> shared(0);
  try {
    LocksWhileUnwinding cleanup{shared};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(shared.is_poisoned());
  const auto guard = shared.lock();
  ASSERT_TRUE(guard.has_value()) << guard.error();
  EXPECT_EQ(**guard, 1);
}

TEST(PoisonMutex, ExceptionCaughtInsideTheGuardScopeDoesNotPoison) {
  PoisonMutex<int> shared(0);
  {
    auto guard = shared.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      **guard = 7;
    }
  }
  const auto guard = shared.lock();
  ASSERT_TRUE(guard.has_value()) << guard.error();
  EXPECT_EQ(**guard, 7);
}

TEST(PoisonMutex, MovedGuardKeepsTheLockAndTheOldOneReleasesNothing) {
  PoisonMutex<std::string> shared("a");
  {
    auto first = shared.lock();
    ASSERT_TRUE(first.has_value());
    auto kept = std::move(*first);
    kept->append("b");
  }  // both the moved-from guard and the kept one end here; the mutex must be free exactly once
  auto again = shared.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, "ab");
}

}  // namespace
}  // namespace ovaro::base
