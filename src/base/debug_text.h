#pragma once
// Optional texts in log lines, written the way the lines have always shown them: None, or Some("...")
// with quotes, backslashes and control characters escaped, so that an odd value cannot forge or break
// the line.
#include <optional>
#include <string>
#include <string_view>

namespace ovaro::base {

std::string quoted_some(std::string_view text);
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace ovaro::base
