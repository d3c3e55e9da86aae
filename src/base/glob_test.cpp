/*
 * Runs glob_match over a table of patterns and texts; a failed row prints both.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovaro::base {
namespace {

TEST(Glob, Match) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // "a*b*c" fails on "acb": the b is found only after the c, which leaves no text for the final c.
  std::vector<Case> cases{
      {"main", "main", true},      {"main", "mains", false}, {"*", "", true},          {"*", "anything", true},
      {"a*c", "abbbc", true},      {"a*c", "abbbd", false},  {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false},
      {"*.js", "x.js.map", false}, {"**", "x", true},        {"", "", true},           {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace ovaro::base
