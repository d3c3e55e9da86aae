#include "base/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace ovaro::base {
namespace {

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx" with lowercase hex digits.
bool has_uuid_v4_layout(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t p = 0; p < id.size(); ++p) {
    const char c = id[p];
    const bool hyphen_here = p == 8 || p == 13 || p == 18 || p == 23;
    if (hyphen_here != (c == '-')) return false;
    if (!hyphen_here && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(Ids, UuidHasLayoutVersionAndVariant) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_TRUE(has_uuid_v4_layout(id)) << id;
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
    const std::size_t expected = p == 19 ? 4 : 16;                     // the variant digit is one of 8, 9, a, b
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
