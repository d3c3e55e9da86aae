#include "db/json_text.h"

#include <algorithm>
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
  if (lead == 0xE0) {
    lo = 0xA0;
  } else if (lead == 0xED) {
    hi = 0x9F;
  } else if (lead == 0xF0) {
    lo = 0x90;
  } else if (lead == 0xF4) {
    hi = 0x8F;
  } else if (!in(lead, 0xC2, 0xDF) && !in(lead, 0xE1, 0xEF) && !in(lead, 0xF1, 0xF3)) {
    return 0;
  }
  if (!in(p[1], lo, hi)) return 0;
  for (std::size_t i = 2; i < need; ++i)
    if (!in(p[i], 0x80, 0xBF)) return 0;
  return need;
}

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

constexpr std::size_t kBlock = 16;

using Block = unsigned char __attribute__((vector_size(kBlock)));

Block block_at(const char* p) {
  Block bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return bytes;
}

// The bytes of a block that a JSON string does not carry as itself in ASCII, apart from quotes and
// backslashes: control characters and the bytes of multi-byte characters. Below 0x20 or from 0x80 up is
// one unsigned compare once 0x20 is taken off.
auto controls_or_multibyte(Block bytes) { return (bytes - 0x20) >= 0x60; }
auto needs_backslash(Block bytes) { return (bytes == '"') | (bytes == '\\'); }

// The marks of a compare (whole 0xFF bytes) as a word per half of the block, the first byte lowest.
template <class Marks>
std::array<std::uint64_t, 2> halves_of(Marks marks) {
  static_assert(sizeof marks == 2 * sizeof(std::uint64_t));
  static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &marks, sizeof marks);
  return halves;
}

// One bit per byte of the block, the first byte lowest: the multiply gathers the top bit of every byte.
template <class Marks>
std::uint32_t bits_of(Marks marks) {
  auto bits = [](std::uint64_t half) { return ((half & 0x8080808080808080ULL) * 0x0002040810204081ULL) >> 56; };
  const auto halves = halves_of(marks);
  return static_cast<std::uint32_t>(bits(halves[0]) | bits(halves[1]) << 8);
}

// The place in the kBlock bytes at `p` of the first byte that a JSON string does not carry as itself in
// ASCII; kBlock when there is none. Runs of plain text are most of a document, so they are crossed a block
// at a time (the compiler makes one vector compare of each test).
std::size_t first_special(const char* p) {
  const Block bytes = block_at(p);
  const auto halves = halves_of(controls_or_multibyte(bytes) | needs_backslash(bytes));
  if (halves[0] != 0) return static_cast<std::size_t>(std::countr_zero(halves[0]) / 8);
  if (halves[1] != 0) return 8 + static_cast<std::size_t>(std::countr_zero(halves[1]) / 8);
  return kBlock;
}

// The first byte from `p` on that a JSON string does not carry as itself in ASCII.
const char* plain_end(const char* p, const char* end) {
  while (static_cast<std::size_t>(end - p) >= kBlock) {
    const std::size_t n = first_special(p);
    p += n;
    if (n < kBlock) return p;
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

namespace {

// The writer's escape of a control character: a short one where JSON has it, \u00xx in lower case otherwise.
char* write_control_escape(char* w, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      std::copy_n("\\u00", 4, w);
      w[4] = kHex[c >> 4];
      w[5] = kHex[c & 0xF];
      return w + 6;
    }
  }
  w[0] = '\\';
  w[1] = short_form;
  return w + 2;
}

// The most a byte of text can take once escaped (a control character as \u00xx).
constexpr std::size_t kMaxEscaped = 6;

// Writes `text` escaped from `w` on, where there is room for kMaxEscaped bytes for each of its bytes; the end
// of what was written, or null at a broken UTF-8 sequence. Plain blocks are stored whole before they are
// looked at, which the room allows: a block is only stored while a block of text is left.
char* write_escaped(char* w, const char* p, const char* end) {
  for (;;) {
    // A block that needs no more than backslashes before its quotes and backslashes (the keys and strings of
    // a stored document) is stored whole, then the rest of it again one place further behind each
    // backslash, without a branch for each one. Those stores read up to a block past this one, so the
    // path is taken only while two blocks of text are left.
    while (static_cast<std::size_t>(end - p) >= 2 * kBlock) {
      const Block bytes = block_at(p);
      if (bits_of(controls_or_multibyte(bytes)) != 0) break;
      std::memcpy(w, p, kBlock);
      std::size_t shift = 0;
      for (auto marks = bits_of(needs_backslash(bytes)); marks != 0; marks &= marks - 1) {
        const auto at = static_cast<std::size_t>(std::countr_zero(marks));
        std::memcpy(w + at + shift + 1, p + at, kBlock);
        w[at + shift] = '\\';
        ++shift;
      }
      p += kBlock;
      w += kBlock + shift;
    }
    std::size_t n = 0;
    if (static_cast<std::size_t>(end - p) >= kBlock) {
      std::memcpy(w, p, kBlock);
      n = first_special(p);
    } else {
      while (p + n < end && is_plain(static_cast<unsigned char>(p[n]))) {
        w[n] = p[n];
        ++n;
      }
    }
    p += n;
    w += n;
    if (p == end) return w;
    if (n == kBlock) continue;
    const auto c = static_cast<unsigned char>(*p);
    // Quotes are most of what a stored document needs escaped: the keys and string values of every member.
    if (c == '"' || c == '\\') {
      w[0] = '\\';
      w[1] = static_cast<char>(c);
      w += 2;
      ++p;
      continue;
    }
    if (c < 0x80) {
      w = write_control_escape(w, c);
      ++p;
      continue;
    }
    const auto length =
        utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (length == 0) return nullptr;
    std::memcpy(w, p, length);
    p += length;
    w += length;
  }
}

}  // namespace

bool append_escaped(std::string& out, std::string_view text) {
  const std::size_t before = out.size();
  bool whole = true;
  // The room is only reserved: the string keeps what was written, and pages never written cost nothing.
  out.resize_and_overwrite(before + text.size() * kMaxEscaped, [&](char* buffer, std::size_t) {
    char* end = write_escaped(buffer + before, text.data(), text.data() + text.size());
    whole = end != nullptr;
    return whole ? static_cast<std::size_t>(end - buffer) : before;
  });
  return whole;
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
