/*
 * Compares the log form of absent and present texts, with control characters and UTF-8 among them.
 */
#include "base/debug_text.h"

#include <gtest/gtest.h>

namespace ovaro::base {
namespace {

TEST(DebugText, NoneOrSomeWithEscapes) {
  // The text with a zero byte passes its length, 9, since a plain literal would end at that byte.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "None"},
      {"2026-12-13T14:10:38.000Z", R"(Some("2026-12-13T14:10:38.000Z"))"},
      {"a\"b\\c", R"(Some("a\"b\\c"))"},
      {"line\nbreak\ttab\r", R"(Some("line\nbreak\ttab\r"))"},
      {std::string("nul\0bell\x07", 9), R"(Some("nul\0bell\u{7}"))"},
      {"caf\xC3\xA9", "Some(\"caf\xC3\xA9\")"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(debug_optional(text), shown);
}

}  // namespace
}  // namespace ovaro::base
