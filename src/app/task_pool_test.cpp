#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <vector>

#include "testing/eventually.h"

namespace ovaro::app {
namespace {

using namespace std::chrono_literals;

// Counts up to a goal; waiting gives up after a limit that only keeps a broken pool from hanging the test.
class Count {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++value_;
    changed_.notify_all();
  }
  bool reaches(int goal) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return value_ >= goal; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

TEST(TaskPool, EveryTaskStartsWhileEarlierOnesAreBlocked) {
  // More blocked tasks than any pool sized by the cores would have threads.
  const int blocked = 4 * static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  TaskPool pool;
  std::latch release(1);
  Count started;
  for (int i = 0; i < blocked; ++i)
    pool.spawn([&] {
      started.add();
      release.wait();
    });
  EXPECT_TRUE(started.reaches(blocked)) << "a task waited for a blocked one to end";

  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  release.count_down();
}

TEST(TaskPool, IdleThreadsEndAndLaterTasksGetNewOnes) {
  TaskPool pool(10ms);
  std::latch release(1);
  Count started;
  for (int i = 0; i < 5; ++i)
    pool.spawn([&] {
      started.add();
      release.wait();
    });
  ASSERT_TRUE(started.reaches(5));
  EXPECT_EQ(pool.threads(), 5u);
  release.count_down();
  EXPECT_TRUE(testing::eventually([&] { return pool.threads() == 0; }));

  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

TEST(TaskPool, NoTaskIsLostWhileThreadsEndAsSoonAsTheyAreIdle) {
  // With no idle time at all, threads end and start around every task: a task queued as a thread
  // decides to end must still run.
  TaskPool pool(0ms);
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  Count done;
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) pool.spawn([&] { done.add(); });
    });
  senders.clear();
  EXPECT_TRUE(done.reaches(kSenders * kEach));
}

TEST(TaskPool, TheDestructorFinishesQueuedTasksAndWhatTheySpawn) {
  std::atomic<int> done = 0;
  {
    TaskPool pool(1h);
    std::latch release(1);
    pool.spawn([&] { release.wait(); });
    for (int i = 0; i < 20; ++i)
      pool.spawn([&] {
        ++done;
        pool.spawn([&] { ++done; });
      });
    release.count_down();
  }
  EXPECT_EQ(done, 40);
}

}  // namespace
}  // namespace ovaro::app
