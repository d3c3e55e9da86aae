#include "base/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>

namespace ovaro::base {
namespace {

TEST(Ids, UuidHasLayoutVersionAndVariant) {
  const std::regex layout("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_TRUE(std::regex_match(id, layout)) << id;
  }
}

TEST(Ids, UuidsDoNotRepeatAndUseTheirRandomBits) {
  std::set<std::string> seen;
  // Every random hex position (not the fixed version digit) should take many values over 500 ids;
  // a stuck or truncated generator shows up as a column with few distinct digits.
  std::array<std::set<char>, 36> digits_at;
  for (int i = 0; i < 500; ++i) {
    const std::string id = uuid_v4();
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    for (std::size_t p = 0; p < id.size(); ++p) digits_at[p].insert(id[p]);
  }
  for (std::size_t p = 0; p < 36; ++p) {
    if (p == 8 || p == 13 || p == 14 || p == 18 || p == 23) continue;  // hyphens and the version digit
    const std::size_t expected = p == 19 ? 4 : 16;                      // the variant digit is one of 8, 9, a, b
    EXPECT_EQ(digits_at[p].size(), expected) << "position " << p;
  }
}

TEST(Ids, RandomBytesHaveTheAskedLengthAndDiffer) {
  for (const std::size_t count : {0u, 1u, 16u, 32u, 1000u}) {
    SCOPED_TRACE(count);
    const auto first = random_bytes(count);
    const auto second = random_bytes(count);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->size(), count);
    EXPECT_EQ(second->size(), count);
    if (count >= 16) {
      EXPECT_NE(*first, *second);
    }
  }
}

}  // namespace
}  // namespace ovaro::base
