#include "base/utf8.h"

#include <string>

namespace ovaro::base {
namespace {

// The length of the valid sequence starting at `i`, 0 when invalid; -1 when the input ends inside it.
int sequence_length(std::string_view s, size_t i, size_t& bad_length) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad_length = 1;
    return 0;
  }
  for (int k = 1; k < need; ++k) {
    if (i + k >= s.size()) return -1;
    unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      bad_length = static_cast<size_t>(k);
      return 0;
    }
  }
  return need;
}

}  // namespace

Status check_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad_length = 0;
    int n = sequence_length(bytes, i, bad_length);
    if (n < 0) return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
    if (n == 0)
      return fail("invalid utf-8 sequence of " + std::to_string(bad_length) + " bytes from index " + std::to_string(i));
    i += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace ovaro::base
