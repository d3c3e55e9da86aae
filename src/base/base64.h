#pragma once
// Base64 in its two strict forms: standard alphabet with '=' padding, and the URL-safe alphabet without
// padding (tokens and signatures). Decoders accept only the one canonical text of each byte string, so
// two different texts never decode to the same bytes.
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::base {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// The standard form written at the end of `text`, which grows once: for a large text that holds more than
// the encoding, so that the encoding is never a copy of its own.
void base64_append(std::string& text, std::string_view bytes);

// Errors: "Invalid symbol <byte>, offset <i>.", "Invalid padding", "Invalid input length",
// "Invalid last symbol <byte>, offset <i>." (bits left over in the final symbol are not zero).
Result<std::string> base64_decode(std::string_view text);
Result<std::string> base64url_decode(std::string_view text);

}  // namespace ovaro::base
