#include "service/session_fence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "base/either_stop.h"
#include "testing/eventually.h"

namespace ovaro::service {
namespace {

using testing::eventually;

TEST(SessionFence, AChangeEndsEveryLeaseInHandAndWaitsUntilTheyAreReleased) {
  SessionFence fence;
  auto worker = fence.enter();
  auto command = fence.admit(std::nullopt);
  ASSERT_TRUE(worker && command);
  auto monitor = command->extend();
  EXPECT_FALSE(worker->ended());

  std::atomic<bool> closed{false};
  std::optional<SessionFence::Change> change;
  std::jthread closer([&] {
    change.emplace(fence.close());
    closed = true;
  });
  // Each holder sees its sign-in end, and the change is not through while any still holds its lease.
  ASSERT_TRUE(eventually([&] { return worker->ended() && command->ended() && monitor.ended(); }));
  EXPECT_FALSE(fence.enter()) << "a worker's lease given while the student changes";
  EXPECT_FALSE(fence.try_admit(std::nullopt)) << "a command let in halfway into the change";
  worker.reset();
  { auto done = std::move(*command); }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed) << "the change went on while a monitor still held its lease";
  { auto gone = std::move(monitor); }
  ASSERT_TRUE(eventually([&] { return closed.load(); }));
  closer.join();
  change->finish(false);
}

// A command arriving while a change runs waits for its end, then is let in or refused by the number it names.
TEST(SessionFence, ACallDuringAChangeWaitsAndIsJudgedByHowTheChangeEnded) {
  for (bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "the change finished" : "the change failed");
    SessionFence fence;
    const auto before = fence.current();
    auto change = std::make_optional(fence.close());
    auto named = std::async(std::launch::async, [&] { return fence.admit(before).has_value(); });
    auto unnamed = std::async(std::launch::async, [&] { return fence.admit(std::nullopt).has_value(); });
    EXPECT_EQ(named.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "not held by the change";
    if (finished) change->finish(true);
    change.reset();
    EXPECT_EQ(named.get(), !finished) << "a call of the sign-in before";
    EXPECT_TRUE(unnamed.get()) << "a call that names no sign-in acts for the one that holds now";
    EXPECT_EQ(fence.current(), finished ? before + 1 : before);
    EXPECT_TRUE(fence.is_open());
    auto next = fence.enter();
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->ended()) << "a lease after the change inherited the stop that ended the ones before";
  }
}

TEST(SessionFence, ASignOutClosesTheFenceToWorkersUntilTheNextSignInButNotToCommands) {
  SessionFence fence;
  fence.close().finish(false);
  EXPECT_FALSE(fence.is_open());
  EXPECT_FALSE(fence.enter());
  auto after = fence.try_admit(fence.current());
  ASSERT_TRUE(after && *after) << "a command of the signed-out page";
  after.reset();
  // A change that fails while nobody is signed in leaves the fence closed, as it was.
  { auto failed = fence.close(); }
  EXPECT_FALSE(fence.enter());
  fence.close().finish(true);
  EXPECT_TRUE(fence.enter());
}

// The service ends a session while its holders work: the sign-in ends at once, without waiting for them.
TEST(SessionFence, AnExpiredSessionEndsItsSignInAtOnce) {
  SessionFence fence;
  const auto before = fence.current();
  auto worker = fence.enter();
  ASSERT_TRUE(worker);
  fence.expire();
  EXPECT_TRUE(worker->ended());
  EXPECT_GT(fence.current(), before);
  EXPECT_FALSE(fence.enter()) << "a worker acting for the expired session";
  auto late = fence.try_admit(before);
  ASSERT_TRUE(late);
  ASSERT_FALSE(*late);
  EXPECT_EQ(late->error(), SessionFence::kEnded);
  auto fresh = fence.admit(std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->ended());
  { auto done = std::move(*fresh); }
  // The next student's sign-in still waits for what the expired session's holders are writing.
  auto next = std::async(std::launch::async, [&] { fence.close().finish(true); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  worker.reset();
  next.get();
  EXPECT_TRUE(fence.enter());
  // A session that expires while a sign-out runs is not reopened by the sign-out's failure.
  auto change = std::make_optional(fence.close());
  fence.expire();
  change.reset();
  EXPECT_FALSE(fence.enter());
}

TEST(EitherStop, EitherTokenStopsTheJoinedOne) {
  for (bool first : {true, false}) {
    std::stop_source a;
    std::stop_source b;
    base::EitherStop either(a.get_token(), b.get_token());
    EXPECT_FALSE(either.token().stop_requested());
    (first ? a : b).request_stop();
    EXPECT_TRUE(either.token().stop_requested()) << (first ? "first" : "second");
  }
  std::stop_source already;
  already.request_stop();
  base::EitherStop late(std::stop_token{}, already.get_token());
  EXPECT_TRUE(late.token().stop_requested());
}

}  // namespace
}  // namespace ovaro::service
