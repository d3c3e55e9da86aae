#include "db/json_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/json.h"

namespace ovaro::db::json_text {
namespace {

// Deeper documents are left to the parser: stored answers nest a handful of levels.
constexpr std::size_t kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The writer spells these control characters with their short escapes and every other one below 0x20
// as \u00xx in lower case; it writes every other character, "/" and DEL included, as itself.
bool is_written_escape(const char* p, const char* end) {
  switch (*p) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    case 'u': break;
    default: return false;
  }
  if (end - p < 5 || p[1] != '0' || p[2] != '0' || (p[3] != '0' && p[3] != '1') || !is_lower_hex(p[4])) return false;
  int code = (p[3] - '0') * 16 + (is_digit(p[4]) ? p[4] - '0' : p[4] - 'a' + 10);
  return code != 0x08 && code != 0x09 && code != 0x0a && code != 0x0c && code != 0x0d;
}

// Length of the well-formed UTF-8 sequence at `p` (lead byte 0x80 or above), 0 when it is not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  unsigned char lead = p[0];
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (static_cast<std::size_t>(end - p) < need) return 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (in(lead, 0xC2, 0xDF)) {
  } else if (lead == 0xE0) {
    lo = 0xA0;
  } else if (lead == 0xED) {
    hi = 0x9F;
  } else if (in(lead, 0xE1, 0xEF)) {
  } else if (lead == 0xF0) {
    lo = 0x90;
  } else if (lead == 0xF4) {
    hi = 0x8F;
  } else if (!in(lead, 0xF1, 0xF3)) {
    return 0;
  }
  if (!in(p[1], lo, hi)) return 0;
  for (std::size_t i = 2; i < need; ++i)
    if (!in(p[i], 0x80, 0xBF)) return 0;
  return need;
}

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The first byte from `p` on that a JSON string does not carry as itself in ASCII: a quote, a backslash,
// a control character or the start of a multi-byte character. Runs of plain text are most of a document,
// so they are crossed eight bytes at a time.
const char* plain_end(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // Bytes from 0x80 up, below 0x20, and quotes or backslashes. A borrow can only mark bytes above one that
    // is marked rightly, so the lowest mark is the place of the first such byte.
    const std::uint64_t marks = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has_zero_byte(w ^ (kOnes * '"')) |
                                has_zero_byte(w ^ (kOnes * '\\'));
    if (marks != 0) {
      if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(marks) / 8;
      break;
    }
    p += 8;
  }
  while (p < end && is_plain(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// From the opening quote to just past the closing one; `escaped` tells whether an escape occurred.
bool scan_string(const char*& p, const char* end, bool& escaped) {
  ++p;
  for (;;) {
    p = plain_end(p, end);
    if (p == end) return false;
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c == '\\') {
      if (++p == end || !is_written_escape(p, end)) return false;
      p += *p == 'u' ? 5 : 1;
      escaped = true;
    } else if (c < 0x20) {
      return false;
    } else {
      auto n = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) return false;
      p += n;
    }
  }
}

// An integer is written as read when it has no sign on zero and fits the 64-bit range the reader keeps
// integers in (beyond it the reader makes a floating-point number of it); a floating-point number when
// the writer's shortest form of its value is the text itself.
bool scan_number(const char*& p, const char* end) {
  const char* start = p;
  bool negative = *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) return false;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  bool fraction_or_exponent = false;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
    fraction_or_exponent = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
    fraction_or_exponent = true;
  }
  std::string_view text(start, static_cast<std::size_t>(p - start));
  if (!fraction_or_exponent) {
    if (text == "-0") return false;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    auto read = negative ? std::from_chars(start, p, signed_value) : std::from_chars(start, p, unsigned_value);
    return read.ec == std::errc() && read.ptr == p;
  }
  double value = 0;
  auto read = std::from_chars(start, p, value);
  if (read.ec != std::errc() || read.ptr != p) return false;
  return base::json::dump(base::json::Json(value)) == text;
}

bool scan_literal(const char*& p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
  p += word.size();
  return true;
}

}  // namespace

bool is_written_form(std::string_view text) {
  struct Container {
    bool object = false;
    bool has_key = false;
    std::string_view last_key;
  };
  std::array<Container, kMaxDepth> open{};
  std::size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  enum class Expect { Value, Key, AfterValue } expect = Expect::Value;

  for (;;) {
    if (expect == Expect::AfterValue) {
      if (depth == 0) return p == end;
      if (p == end) return false;
      Container& inner = open[depth - 1];
      if (*p == ',') {
        ++p;
        expect = inner.object ? Expect::Key : Expect::Value;
      } else if (*p == (inner.object ? '}' : ']')) {
        ++p;
        --depth;
      } else {
        return false;
      }
      continue;
    }
    if (p == end) return false;

    if (expect == Expect::Key) {
      if (*p != '"') return false;
      const char* start = p + 1;
      bool escaped = false;
      if (!scan_string(p, end, escaped) || escaped) return false;
      std::string_view key(start, static_cast<std::size_t>(p - 1 - start));
      Container& inner = open[depth - 1];
      // The writer keeps object members in a map: ascending byte order, each key once.
      if (inner.has_key && !(inner.last_key < key)) return false;
      inner.has_key = true;
      inner.last_key = key;
      if (p == end || *p != ':') return false;
      ++p;
      expect = Expect::Value;
      continue;
    }

    expect = Expect::AfterValue;
    switch (*p) {
      case '{':
      case '[': {
        if (depth == kMaxDepth) return false;
        bool object = *p == '{';
        open[depth++] = Container{object, false, {}};
        ++p;
        if (p < end && *p == (object ? '}' : ']')) {
          ++p;
          --depth;
        } else {
          expect = object ? Expect::Key : Expect::Value;
        }
        break;
      }
      case '"': {
        bool escaped = false;
        if (!scan_string(p, end, escaped)) return false;
        break;
      }
      case 't':
        if (!scan_literal(p, end, "true")) return false;
        break;
      case 'f':
        if (!scan_literal(p, end, "false")) return false;
        break;
      case 'n':
        if (!scan_literal(p, end, "null")) return false;
        break;
      default:
        if (!scan_number(p, end)) return false;
    }
  }
}

bool append_escaped(std::string& out, std::string_view text) {
  const std::size_t before = out.size();
  out.reserve(before + text.size() + text.size() / 8 + 2);
  const char* p = text.data();
  const char* end = p + text.size();
  const char* plain = p;  // start of the run not yet copied
  for (;;) {
    p = plain_end(p, end);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      auto n = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        out.resize(before);
        return false;
      }
      p += n;
      continue;
    }
    out.append(plain, static_cast<std::size_t>(p - plain));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    plain = ++p;
  }
  out.append(plain, static_cast<std::size_t>(end - plain));
  return true;
}

bool append_string(std::string& out, std::string_view text) {
  const std::size_t before = out.size();
  out += '"';
  if (!append_escaped(out, text)) {
    out.resize(before);
    return false;
  }
  out += '"';
  return true;
}

namespace {
// `text` as a JSON string in any case: a broken sequence is left to the writer's own replacement.
void append_json_string(std::string& out, std::string_view text) {
  if (!append_string(out, text)) out += base::json::dump(base::json::Json(std::string(text)));
}
}  // namespace

std::string as_json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void ObjectWriter::key(std::string_view key) {
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  text_ += key;
  text_ += "\":";
}

ObjectWriter& ObjectWriter::json(std::string_view key, std::string_view value) {
  this->key(key);
  text_ += value;
  return *this;
}

ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view value) {
  this->key(key);
  append_json_string(text_, value);
  return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view key, std::int64_t value) {
  this->key(key);
  text_ += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
  this->key(key);
  text_ += value ? "true" : "false";
  return *this;
}

std::string ObjectWriter::take() {
  text_ += '}';
  return std::move(text_);
}

bool append_document(std::string& out, std::string_view text) {
  if (is_written_form(text)) {
    out.append(text);
    return true;
  }
  auto parsed = base::json::parse(text);
  if (!parsed) return false;
  out.append(base::json::dump(*parsed));
  return true;
}

}  // namespace ovaro::db::json_text
