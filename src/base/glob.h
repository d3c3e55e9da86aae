#pragma once
// Glob patterns with "*" for any run of characters (none included); every other character stands for
// itself.
#include <string_view>

namespace ovaro::base {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace ovaro::base
