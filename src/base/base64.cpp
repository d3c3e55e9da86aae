/*
 * Turns bytes into base64 text and back for two alphabets, through one shared encoder and one
 * shared decoder; the public functions at the end only choose the alphabet and its value table.
 * Decoding checks the symbols, length and padding of the whole text before it builds a byte, so
 * its later lookups need no check of their own. The tables are compile-time constants, and no
 * state is kept between calls.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace ovaro::base {
namespace {

struct Alphabet {
  std::string_view symbols;  // 64 symbols in value order
  // Rules both directions: the encoder writes '=' only when set, and the decoder then demands it
  // and otherwise refuses it.
  bool padded;
};

constexpr Alphabet kStandard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true};
constexpr Alphabet kUrl{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false};

constexpr int kNotInAlphabet = -1;

// Inverts an alphabet, so that decoding looks a symbol up by its byte: '/' gives 63 in the
// standard table and -1 in the URL-safe one. With 256 entries, an unsigned char needs no range
// check.
constexpr std::array<int, 256> value_table(std::string_view symbols) {
  std::array<int, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t value = 0; value < symbols.size(); ++value) {
    // Plain char may be signed, and a byte above 127 would then become a negative index.
    table[static_cast<unsigned char>(symbols[value])] = static_cast<int>(value);
  }
  return table;
}

constexpr auto kStandardValues = value_table(kStandard.symbols);
constexpr auto kUrlValues = value_table(kUrl.symbols);

void encode_onto(std::string& text, std::string_view bytes, const Alphabet& alphabet) {
  // Four symbols for each group of three bytes, even a begun one: 4 bytes reserve (4 + 2) / 3 * 4
  // = 8. Without padding up to two of these stay unused.
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut from the top into four 6-bit values: "foo" is 0x666f6f, giving
    // 25, 38, 61, 47 and so "Zm9v".
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    text += alphabet.symbols[group >> 18 & 63];
    text += alphabet.symbols[group >> 12 & 63];
    text += alphabet.symbols[group >> 6 & 63];
    text += alphabet.symbols[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One or two bytes remain and the absent ones count as zero bits. "f" gives 0x660000, values 25
  // and 32, so "Zg" and then 3 - 1 = 2 '='.
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  text += alphabet.symbols[group >> 18 & 63];
  text += alphabet.symbols[group >> 12 & 63];
  if (rest == 2) text += alphabet.symbols[group >> 6 & 63];
  if (alphabet.padded) text.append(3 - rest, '=');
}

std::string encode(std::string_view bytes, const Alphabet& alphabet) {
  std::string text;
  encode_onto(text, bytes, alphabet);
  return text;
}

std::string symbol_error(std::string_view what, unsigned char symbol, std::size_t offset) {
  return std::string(what) + " " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

// The order of the checks decides which error a text with several faults gets: "Z===" fails on its
// length, before its padding is looked at.
Result<std::string> decode(std::string_view text, const Alphabet& alphabet, const std::array<int, 256>& values) {
  // A run of '=' at the very end is padding; an '=' with data after it is a stray symbol.
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;

  // Foreign bytes are reported before stray '=' so that the message names the byte that does not belong.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto symbol = static_cast<unsigned char>(text[i]);
    if (symbol != '=' && values[symbol] == kNotInAlphabet) return fail(symbol_error("Invalid symbol", symbol, i));
  }
  for (std::size_t i = 0; i < data_end; ++i) {
    if (text[i] == '=') return fail(symbol_error("Invalid symbol", '=', i));
  }
  const std::size_t leftover = data_end % 4;
  // One symbol carries only 6 bits, less than a byte, so no padding can make such a text valid.
  if (leftover == 1) return fail("Invalid input length");
  const std::size_t padding = text.size() - data_end;
  // Padding fills the last group up to four symbols: "Zm8=" has 3 data symbols and needs exactly
  // one '='.
  const std::size_t wanted_padding = alphabet.padded && leftover != 0 ? 4 - leftover : 0;
  if (padding != wanted_padding) return fail("Invalid padding");

  // Valid only below data_end, where no '=' is left: its table value of -1 would turn into all one
  // bits.
  auto value_at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(values[static_cast<unsigned char>(text[i])]);
  };
  std::string bytes;
  bytes.reserve(data_end / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= data_end; i += 4) {
    const std::uint32_t group = value_at(i) << 18 | value_at(i + 1) << 12 | value_at(i + 2) << 6 | value_at(i + 3);
    bytes += static_cast<char>(group >> 16 & 0xff);
    bytes += static_cast<char>(group >> 8 & 0xff);
    bytes += static_cast<char>(group & 0xff);
  }
  if (leftover == 0) return bytes;

  // The final symbol's low bits fall outside the decoded bytes; they must be zero or the text is not canonical.
  const std::size_t last = data_end - 1;
  // Two symbols carry 12 bits for one byte, leaving 4 over; three carry 18 for two bytes, leaving
  // 2. In "Zh==" the 'h' is 33, and 33 & 0x0f is 1, so it is refused, while 'g' (32) passes.
  const std::uint32_t unused_bits_mask = leftover == 2 ? 0x0f : 0x03;
  if ((value_at(last) & unused_bits_mask) != 0) {
    return fail(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  std::uint32_t group = value_at(i) << 18 | value_at(i + 1) << 12;
  if (leftover == 3) group |= value_at(i + 2) << 6;
  bytes += static_cast<char>(group >> 16 & 0xff);
  if (leftover == 3) bytes += static_cast<char>(group >> 8 & 0xff);
  return bytes;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl); }
// `bytes` must not view `text` itself, since growing the text can move its storage while it is
// read.
void base64_append(std::string& text, std::string_view bytes) { encode_onto(text, bytes, kStandard); }
Result<std::string> base64_decode(std::string_view text) { return decode(text, kStandard, kStandardValues); }
Result<std::string> base64url_decode(std::string_view text) { return decode(text, kUrl, kUrlValues); }

}  // namespace ovaro::base
