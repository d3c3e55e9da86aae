/*
 * Escapes a text byte by byte for a log line and wraps it in Some("..."), or gives None when there
 * is no text.
 */
#include "base/debug_text.h"

#include <cstdio>

namespace ovaro::base {

std::string quoted_some(std::string_view text) {
  std::string out = "Some(\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The cast matters where char is signed: byte 0xC3 would be -61, below 0x20, and UTF-8
        // text would be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\")";
}

std::string debug_optional(const std::optional<std::string>& text) { return text ? quoted_some(*text) : "None"; }

}  // namespace ovaro::base
