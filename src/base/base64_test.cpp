/*
 * Tests both base64 forms with fixed pairs of bytes and text, with round trips over strings of
 * growing length, and with malformed texts whose exact error message is compared. The tables of
 * cases drive loops, and each pass adds a trace that tells which case failed.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ovaro::base {
namespace {

struct Vector {
  // Zero bytes count here, so an entry holding them is built with an explicit length; a bare
  // literal would end at the first one.
  std::string bytes;
  std::string standard;
  std::string url;
};

// RFC 4648 section 10, plus bytes whose symbols differ between the two alphabets.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string("\x00\x00", 2), "AAA=", "AAA"},
    {"\xff\xff\xff\xff", "/////w==", "_____w"},
};

TEST(Base64, KnownVectorsEncodeAndDecodeBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.standard);
    EXPECT_EQ(base64_encode(v.bytes), v.standard);
    EXPECT_EQ(base64url_encode(v.bytes), v.url);
    EXPECT_EQ(base64_decode(v.standard), v.bytes);
    EXPECT_EQ(base64url_decode(v.url), v.bytes);
    // Starts with 13 characters, a multiple of neither 3 nor 4, so an append that grouped or
    // padded by the length of the whole text would fail.
    std::string after_text = "data:;base64,";
    base64_append(after_text, v.bytes);
    EXPECT_EQ(after_text, "data:;base64," + v.standard);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    // The step 7 is odd, so the first 256 steps reach each byte value once; the lengths 1 to 300
    // cover all three remainders of a division by 3.
    bytes += static_cast<char>((i * 7 + 3) & 0xff);
    SCOPED_TRACE(bytes.size());
    ASSERT_EQ(base64_decode(base64_encode(bytes)), bytes);
    ASSERT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
}

struct Rejection {
  std::string text;
  // Compared whole, so the wording, the byte in decimal and the offset counted from 0 are all
  // fixed by these tests.
  std::string error;
};

// Several texts break more than one rule, and the expected message pins which is reported:
// "Zm9v-_8=" names the '-' at 4, not the '_' after it.
TEST(Base64, StandardDecodeRejectsNonCanonicalText) {
  const Rejection cases[] = {
      {"Zg", "Invalid padding"},   // padding missing
      {"Zg=", "Invalid padding"},  // padding short
      {"Zm8", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},  // padding where none belongs
      {"Zm8==", "Invalid padding"},  // one '=' too many
      {"Zm9v====", "Invalid padding"},
      {"Z", "Invalid input length"},
      {"Z===", "Invalid input length"},
      {"Zm9vY", "Invalid input length"},
      {"Zm9*", "Invalid symbol 42, offset 3."},
      {"Zm9v Yg==", "Invalid symbol 32, offset 4."},  // white space
      {"Zm9vYg==\n", "Invalid symbol 10, offset 8."},
      {"Zg=a", "Invalid symbol 61, offset 2."},  // '=' inside the data
      {"==Zg", "Invalid symbol 61, offset 0."},
      {"Zm9v-_8=", "Invalid symbol 45, offset 4."},  // URL-safe symbols
      {"Zm\x80v", "Invalid symbol 128, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // 'h' leaves bits set after one byte
      {"Zm9=", "Invalid last symbol 57, offset 2."},   // '9' leaves bits set after two bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64_decode(c.text);
    // Must stop the test here, as a decoded text has no error to read below. The streamed message
    // is evaluated only on failure, when there is a value.
    ASSERT_FALSE(decoded.has_value()) << "decoded to " << decoded.value().size() << " bytes";
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// Here '=' is refused even where the standard form demands it, as in "Zg==". "Zh" passes the
// padding check without it and so fails on its last symbol.
TEST(Base64, UrlDecodeRejectsNonCanonicalText) {
  const Rejection cases[] = {
      {"Zg==", "Invalid padding"},
      {"Zm8=", "Invalid padding"},
      {"Z", "Invalid input length"},
      {"Zm9vY", "Invalid input length"},
      {"+_8", "Invalid symbol 43, offset 0."},
      {"-/8", "Invalid symbol 47, offset 1."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zm9v Yg", "Invalid symbol 32, offset 4."},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64url_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << "decoded to " << decoded.value().size() << " bytes";
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace ovaro::base
