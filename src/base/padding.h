#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovaro::base {

// `value` in decimal, zero-padded to at least `width` characters; the minus sign counts toward the
// width ("-00005" for -5 at width 6), and longer numbers are never cut.
inline std::string zero_padded(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(value < 0 ? 1 : 0, width - text.size(), '0');
  return text;
}

}  // namespace ovaro::base
