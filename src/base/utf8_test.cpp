#include "base/utf8.h"

#include <gtest/gtest.h>

namespace ovaro::base {
namespace {

TEST(Utf8, AcceptsWellFormedTextAndNamesTheFirstFault) {
  const std::pair<std::string, const char*> cases[] = {
      {"", nullptr},
      {"plain ascii", nullptr},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong
      {"x\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 1"},    // bad continuation
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const auto& [bytes, error] : cases) {
    auto checked = check_utf8(bytes);
    if (error) {
      ASSERT_FALSE(checked) << bytes;
      EXPECT_EQ(checked.error(), error);
    } else {
      EXPECT_TRUE(checked) << bytes;
    }
  }
}

}  // namespace
}  // namespace ovaro::base
