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
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong
      {"x\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 1"},  // bad continuation
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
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

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xF0\x9F"
       "b",
       "a" + r + "b"},  // truncated 4-byte sequence: one replacement
      {"a\x80\x80"
       "b",
       "a" + r + r + "b"},                  // lone continuations: one each
      {"\xC0\xAF", r + r},                  // overlong lead is never valid
      {"\xED\xA0\x80", r + r + r},          // surrogate: the second byte already fails
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // cut at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  u1 ", "u1"},
      {"\t\n\r\v\fu1", "u1"},
      {"\xC2\xA0u 1\xE3\x80\x80", "u 1"},    // no-break space and ideographic space
      {"\xE2\x80\x8Bu1", "\xE2\x80\x8Bu1"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},
      // Ill-formed bytes at the end are no space, however they would read backwards.
      {"a \xE3\x80", "a \xE3\x80"},                        // an ideographic space cut short
      {"a\xE0\x80\x80 ", "a\xE0\x80\x80"},                 // an overlong form, then a space
      {" \x80\x80\x80\x80\x80 ", "\x80\x80\x80\x80\x80"},  // continuation bytes alone
      {"a\xC2\xA0\xC2\xA0\xE3\x80\x80", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_space(c.in), c.out) << c.in;
}

TEST(UpperFirstCharacter, UsesTheFullMappingOfTheFirstCharacterOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"copy", "Copy"},
      {"Copy", "Copy"},
      {"1st", "1st"},
      {"\xC3\xA9lan", "\xC3\x89lan"},  // one character to one
      {"\xC3\x9F"
       "eta",
       "SSeta"},                   // sharp s becomes two letters
      {"\xEF\xAC\x81le", "FIle"},  // the fi ligature too
      {"\xC5\x89", "\xCA\xBCN"},   // n preceded by apostrophe: apostrophe and capital N
      {"\xC7\x86", "\xC7\x84"},    // the dz digraph's capital, not its title case
      {"a\xC3\x9F", "A\xC3\x9F"},  // the rest is left as it is
      {"\xFF"
       "abc",
       "\xFF"
       "abc"},  // no well-formed first character: unchanged
      {"\xC3", "\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_first_character(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ovaro::base
