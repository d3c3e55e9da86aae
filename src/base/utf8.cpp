#include "base/utf8.h"

#include <cstdint>
#include <string>

namespace ovaro::base {
namespace {

struct Decoded {
  char32_t code_point;  // meaningful only when valid
  size_t length;        // bytes consumed: the sequence, or the maximal ill-formed subpart
  bool valid;
  bool truncated = false;  // the text ends inside the sequence
};

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

Decoded decode_at(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }
  char32_t cp = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {0, i, false, true};
    unsigned char b = byte(i);
    bool ok = i == 1 ? in(b, second_low, second_high) : in(b, 0x80, 0xBF);
    if (!ok) return {0, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

Status check_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    auto d = decode_at(bytes, pos);
    if (d.truncated) return fail("incomplete utf-8 byte sequence from index " + std::to_string(pos));
    if (!d.valid)
      return fail("invalid utf-8 sequence of " + std::to_string(d.length) + " bytes from index " + std::to_string(pos));
    pos += d.length;
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    auto d = decode_at(bytes, pos);
    if (d.valid) out.append(bytes.substr(pos, d.length));
    else out.append("\xEF\xBF\xBD");
    pos += d.length;
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    auto d = decode_at(text, start);
    if (!d.valid || !is_space(d.code_point)) break;
    start += d.length;
  }
  // Walk forward remembering where the last non-space sequence ended; UTF-8 cannot be decoded backwards
  // reliably when it may be ill-formed.
  size_t end = start;
  for (size_t pos = start; pos < text.size();) {
    auto d = decode_at(text, pos);
    pos += d.length;
    if (!d.valid || !is_space(d.code_point)) end = pos;
  }
  return text.substr(start, end - start);
}

}  // namespace ovaro::base
