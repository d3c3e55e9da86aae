/*
 * Runs the path check over refused and accepted ids, expecting the error to carry the name passed
 * in.
 */
#include "db/ids.h"

#include <gtest/gtest.h>

namespace ovaro::db {
namespace {

TEST(ValidatePathId, RefusesWhatCouldLeaveTheFolder) {
  // Without its length 3 the last id would end at the NUL, as "a", and pass.
  const std::string refused[] = {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "..\\x", std::string("a\0b", 3)};
  for (const auto& id : refused) {
    auto checked = validate_path_id("attemptId", id);
    ASSERT_FALSE(checked) << id;
    EXPECT_EQ(checked.error(), "invalid id: attemptId");
  }
  EXPECT_EQ(validate_path_id("questionId", "..").error(), "invalid id: questionId");
  // Dots are refused only as the whole id "." or "..", so "..." and "a..b" pass.
  for (const char* id : {"A", "...", ".hidden", "a..b", "att-1_2.x", "\xC3\xA9"}) {
    EXPECT_TRUE(validate_path_id("attemptId", id)) << id;
  }
}

}  // namespace
}  // namespace ovaro::db
