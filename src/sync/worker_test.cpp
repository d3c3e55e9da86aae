// The worker's rhythm after failed passes.
#include "sync/worker.h"

#include <gtest/gtest.h>

namespace ovaro::sync {
namespace {

TEST(SyncRhythm, FailedPassesLengthenThePauseUpToAMinute) {
  const std::vector<std::pair<std::uint32_t, int>> cases = {{0, 5},  {1, 10}, {2, 20},         {3, 40},
                                                            {4, 60}, {5, 60}, {UINT32_MAX, 60}};
  for (auto [failures, seconds] : cases) EXPECT_EQ(pause_after(failures).count(), seconds) << failures;
}

}  // namespace
}  // namespace ovaro::sync
