/*
 * Checks the one-shot, keyed and streaming digests against published vectors, and the hex
 * conversions against exact texts. The raw and hex forms of a digest are compared through to_hex,
 * so a fault in to_hex would show in the digest tests as well. The streaming tests feed one hasher
 * several messages in turn, because finishing must leave it ready for the next.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace ovaro::base {
namespace {

struct HashVector {
  std::string message;
  std::string sha256;
};

// FIPS 180-2 appendix B, the empty message, and a message that spans two blocks.
const HashVector kHashVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
     "rstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectorsInOneShotAndRawForms) {
  for (const auto& v : kHashVectors) {
    // Only the first 20 characters go into a failure message, since the last vector is a million
    // bytes long.
    SCOPED_TRACE(v.message.substr(0, 20));
    EXPECT_EQ(sha256_hex(v.message), v.sha256);
    const std::string raw = sha256_raw(v.message);
    EXPECT_EQ(raw.size(), 32u);
    EXPECT_EQ(to_hex(raw), v.sha256);
  }
}

TEST(Sha256, StreamingGivesTheSameDigestForAnySplit) {
  // One hasher serves all the vectors and piece sizes, so a finish that left anything behind would
  // spoil the next digest.
  Sha256 hasher;
  for (const auto& v : kHashVectors) {
    SCOPED_TRACE(v.message.substr(0, 20));
    // Pieces of odd sizes straddle the 64-byte block boundary in every position.
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 4096u}) {
      // substr cuts the last piece short: a million bytes in pieces of 4096 are 244 full ones and
      // one of 576. The empty message makes no update call, so finish is also checked on a hasher
      // that was fed nothing.
      for (std::size_t at = 0; at < v.message.size(); at += piece) {
        hasher.update(std::string_view(v.message).substr(at, piece));
      }
      ASSERT_EQ(hasher.finish_hex(), v.sha256) << "pieces of " << piece;
    }
  }
}

TEST(Sha256, FinishStartsOverAndMovedHasherKeepsItsState) {
  Sha256 first;
  first.update("ab");
  // The "ab" fed before the move must travel along, or the digest below would be that of "c"
  // alone.
  Sha256 moved = std::move(first);
  moved.update("c");
  EXPECT_EQ(moved.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was fed since the finish before, so this is the digest of the empty message.
  EXPECT_EQ(moved.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  moved.update("abc");
  EXPECT_EQ(to_hex(moved.finish_raw()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct MacVector {
  std::string name;
  std::string key;
  std::string data;
  std::string mac;  // RFC 4231 case 5 gives only the first 128 bits
};

std::string repeat(char byte, std::size_t count) { return std::string(count, byte); }

std::string counting_bytes(unsigned char first, unsigned char last) {
  std::string bytes;
  // The counter is wider than a byte: with last at 255, an unsigned char would wrap to 0 and the
  // loop would never end.
  for (unsigned value = first; value <= last; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(HmacSha256, Rfc4231Vectors) {
  const MacVector cases[] = {
      {"1", repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeat('\xaa', 20), repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting_bytes(1, 25), repeat('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6", repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and data", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + c.name);
    const std::string hex = hmac_sha256_hex(c.key, c.data);
    const std::string raw = hmac_sha256_raw(c.key, c.data);
    // Cuts the result to the length of the expected text: 32 of 64 digits in case 5, the whole
    // elsewhere.
    EXPECT_EQ(hex.substr(0, c.mac.size()), c.mac);
    EXPECT_EQ(raw.size(), 32u);
    EXPECT_EQ(to_hex(raw), hex);
  }
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
  const std::string all_bytes = counting_bytes(0, 255);
  const std::string hex = to_hex(all_bytes);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 8), "fcfdfeff");
  // Covers the 256 byte values, including 0, which must not end the text early.
  EXPECT_EQ(from_hex(hex), all_bytes);
  EXPECT_EQ(from_hex("DEADbeef"), std::string("\xde\xad\xbe\xef"));
  EXPECT_EQ(from_hex(""), std::string());
}

TEST(Hex, DecodeRejectsOddLengthAndForeignSymbols) {
  // "0g" names 'g', byte 103, at offset 1; "abc" has only valid digits, so its length is what
  // fails.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"a", "Odd number of hex digits"},
      {"abc", "Odd number of hex digits"},
      {"0g", "Invalid hex symbol 103, offset 1."},
      {"ab c", "Invalid hex symbol 32, offset 2."},
      {"0x12", "Invalid hex symbol 120, offset 1."},
      {"12-", "Invalid hex symbol 45, offset 2."},  // named even though the length is odd
      {std::string("a\0", 2), "Invalid hex symbol 0, offset 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = from_hex(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace ovaro::base
