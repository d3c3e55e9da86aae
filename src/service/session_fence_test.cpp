#include "service/session_fence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/either_stop.h"
#include "testing/eventually.h"

namespace ovaro::service {
namespace {

using testing::eventually;

TEST(SessionFence, AClosePutsAnEndToTheSessionsLeasesAndWaitsUntilTheyAreReleased) {
  SessionFence fence;
  auto lease = fence.enter();
  ASSERT_TRUE(lease);
  EXPECT_FALSE(lease->ended());

  std::atomic<bool> closed{false};
  std::jthread closer([&] {
    fence.close();
    closed = true;
  });
  // The worker sees its session end, and the sign-out is not through while it still holds the lease.
  ASSERT_TRUE(eventually([&] { return lease->ended(); }));
  EXPECT_FALSE(fence.enter()) << "a lease given while the session ends";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed) << "the close returned while a lease was held";
  lease.reset();
  ASSERT_TRUE(eventually([&] { return closed.load(); }));
}

TEST(SessionFence, NoLeaseWhileClosedAndTheNextSessionStartsAfresh) {
  SessionFence fence;
  auto before = fence.enter();
  ASSERT_TRUE(before);
  auto moved = std::move(*before);
  before.reset();  // a moved-from lease releases nothing
  std::stop_token old_stop = moved.stop_token();
  { auto gone = std::move(moved); }
  fence.close();
  EXPECT_FALSE(fence.is_open());
  EXPECT_FALSE(fence.enter());
  fence.close();  // a second sign-out returns at once

  fence.open();
  auto next = fence.enter();
  ASSERT_TRUE(next);
  EXPECT_TRUE(old_stop.stop_requested());
  EXPECT_FALSE(next->ended()) << "the new student's session inherited the old one's end";
  fence.open();  // a sign-in of the same student keeps the session as it is
  EXPECT_FALSE(next->ended());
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
