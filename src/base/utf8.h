#pragma once
// UTF-8 text that comes from outside (page arguments, file-system paths).
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::base {

// Fails with "invalid utf-8 sequence of N bytes from index I" (or "incomplete utf-8 byte sequence from
// index I") at the first fault.
Status check_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart (so
// "a\xF0\x9Fb" becomes "a\uFFFDb").
std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing Unicode white space (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_space(std::string_view text);
// The first `count` characters (not bytes) of well-formed UTF-8; the whole text when it is shorter.
std::string first_characters(const std::string& text, std::size_t count);

// The text with its first character replaced by that character's full Unicode upper-case mapping,
// which can be longer than one character ("\u00DF" becomes "SS"); the rest is unchanged. Text that
// does not begin with a well-formed character comes back as it is.
std::string upper_first_character(std::string_view text);

}  // namespace ovaro::base
