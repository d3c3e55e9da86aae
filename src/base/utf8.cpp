#include "base/utf8.h"

#include <glib.h>

#include <memory>
#include <string>

namespace ovaro::base {
namespace {

enum class Form { Valid, Invalid, Incomplete };

struct Decoded {
  Form form;
  size_t length;        // the sequence, or the maximal ill-formed subpart (the rest of the input if cut)
  char32_t code_point;  // meaningful only when valid
};

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

Decoded decode_at(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {Form::Valid, 1, b0};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(b0, 0xC2, 0xDF)) {
    need = 2;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {Form::Invalid, 1, 0};
  }
  char32_t cp = b0 & (0xFF >> (need + 1));
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return {Form::Incomplete, k, 0};
    unsigned char b = byte(k);
    if (!in(b, k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF)) return {Form::Invalid, k, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Form::Valid, need, cp};
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_space_at(const Decoded& d) { return d.form == Form::Valid && is_space(d.code_point); }

}  // namespace

Status check_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.form == Form::Incomplete) return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
    if (d.form == Form::Invalid)
      return fail("invalid utf-8 sequence of " + std::to_string(d.length) + " bytes from index " + std::to_string(i));
    i += d.length;
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t valid_from = 0;  // valid bytes are copied a whole run at a time
  for (size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.form != Form::Valid) {
      out.append(bytes.substr(valid_from, i - valid_from));
      out.append("\xEF\xBF\xBD");
      valid_from = i + d.length;
    }
    i += d.length;
  }
  out.append(bytes.substr(valid_from));
  return out;
}

std::string_view trim_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    auto d = decode_at(text, start);
    if (!is_space_at(d)) break;
    start += d.length;
  }
  // From the end, one character at a time, looking only at the last few bytes: a long text costs no
  // more than a short one. A byte that begins a sequence never belongs to the sequence before it, so the
  // last such byte begins the last character as a forward reading would find it; when that character is
  // not a whole, valid space (ill-formed bytes included) the trimming stops there.
  size_t end = text.size();
  while (end > start) {
    size_t last = end - 1;
    while (last > start && end - last < 4 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    auto d = decode_at(text.substr(0, end), last);
    if (d.length != end - last || !is_space_at(d)) break;
    end = last;
  }
  return text.substr(start, end - start);
}

std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) return text.substr(0, i);
  }
  return text;
}

std::string upper_first_character(std::string_view text) {
  if (text.empty()) return std::string(text);
  auto first = decode_at(text, 0);
  if (first.form != Form::Valid) return std::string(text);
  std::string out;
  if (first.code_point < 0x80) {
    // Done here rather than by GLib, which follows the process's locale and would give a Turkish
    // dotted capital for "i".
    char c = text[0];
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  } else {
    std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(text.data(), static_cast<gssize>(first.length)),
                                                    &g_free);
    out = upper.get();
  }
  out.append(text.substr(first.length));
  return out;
}

}  // namespace ovaro::base
