/*
 * Pins which ids validate_path_id refuses and accepts, and that its error names the argument and
 * not the refused value.
 */
#include "db/path_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace ovaro::db {
namespace {

TEST(PathIds, RefusesNamesThatLeaveTheirFolder) {
  // The length 3 carries the NUL into the string; from the literal alone it would end after "a"
  // and be an ordinary id.
  const std::string refused[] = {"", ".", "..", "a/b", "/", "..\\x", "a\\b", std::string("a\0b", 3), "../A"};
  for (const auto& value : refused) {
    auto checked = validate_path_id("attemptId", value);
    ASSERT_FALSE(checked) << value;
    EXPECT_EQ(checked.error(), "invalid id: attemptId");
  }
  EXPECT_EQ(validate_path_id("chunkType", "..").error(), "invalid id: chunkType");
}

TEST(PathIds, AcceptsOrdinaryIds) {
  for (const char* value : {"A", "camera", "attempt-42_x", "...", "a..b", ".hidden", "ü"}) {
    EXPECT_TRUE(validate_path_id("attemptId", value)) << value;
  }
}

}  // namespace
}  // namespace ovaro::db
