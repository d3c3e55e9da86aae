/*
 * Tests image_size in two ways: on whole files from an encoder, and on headers put together byte
 * by byte. The encoder's files go through expect_every_cut_reads_as, which also reads every
 * shorter prefix, so a reader that trusts bytes it does not have shows up as a wrong answer at
 * some length. The small builders (big16, segment, gif_image and the like) lay out just the fields
 * the readers look at, and the last test compares their results as text.
 */
#include "base/image_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "testing/jpeg_stray_bytes.h"

namespace ovaro::base {
namespace {

// Whole files of 5 x 3 pixels as an encoder wrote them: the GIF with its animation and frame extensions,
// the JPEG with its JFIF and comment segments, the WebP files in each of the three first chunks.
struct Fixture {
  // Shown in failure messages to tell which file was being read.
  const char* name;
  const char* base64;
};
// The stray bytes test picks the JPEG by its position, kFixtures[1], so an entry put before it
// would change which file that test works on.
const Fixture kFixtures[] = {
    {"png",
     "iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAIAAADUVFKvAAAACXBIWXMAAAABAAAAAQBPJcTWAAAAIklEQVR4nC2IgQkAAAiDvHbX9pMxSgYyAex8F"
     "73vlalCHFyVdRNUJ20EZAAAAABJRU5ErkJggg=="},
    {"jpeg",
     "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgoKC8oLzc3Nzc3N0E8QUNDQ0FBQUFDQ0NISEhVVVVISEhDQ0hIUFBV"
     "VVxfXFdXVVdfX2RkZHh4c3OMjJGsrM//xABlAAEBAAAAAAAAAAAAAAAAAAAEBQEBAQAAAAAAAAAAAAAAAAAABQYQAAEDAAsBAAAAAAAAAAAAAAIAAR"
     "Jyk2JCQTLSA7ERMWERAAEEAgMBAAAAAAAAAAAAAAEAIQIREgOxQrIi/8AAEQgAAwAFAwEiAAIRAAMRAP/aAAwDAQACEQMRAD8AlkzBHoRyD6LFh9Z0"
     "aVkKsNKbuXKA8KSqHWThF+o4TMRd2/1L0V//2Q=="},
    {"gif",
     "R0lGODlhBQADAPcfMSIAqjPYmf8Af///AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//AP//"
     "AP//AP//AP//AP//AP//AP//AP//AP//ACH/C05FVFNDQVBFMi4wAwEAAAAh+QQEAAAfACwAAAAABQADAIEiAKoz2Jn/AH///wAIEAABCBAAoGAA"
     "ggMEDAhwMCAAOw=="},
    {"webp lossy",
     "UklGRlgAAABXRUJQVlA4IEwAAACwAQCdASoFAAMAB0CWJbACdAD0bBwAAP1Q+33tg1yp/PyN63l1L5PZ/2J8+3pBpEOwY8pnae8s4KDfj1dk44OR"
     "IJJmK2PfobwEAAAA"},
    {"webp lossless",
     "UklGRkwAAABXRUJQVlA4TD8AAAAvBIAAAE9AkG2zyd7ptNMgyLYp1PwNznSCbJue9v4Em/+ASPBgAkNZ3EFRGylweJdTwBpACmIwQ0T/Y8VR3jcA"},
    {"webp extended",
     "UklGRogAAABXRUJQVlA4WAoAAAAQAAAABAAAAgAAQUxQSAoAAAABB1DAiAhERP8DVlA4IFgAAABQAgCdASoFAAMAAgA0JbACdDXAP0ABhf4hSAAA"
     "/vXc9f/8iv0VNlhMoz1V/+cvW9+RV3v/gs3/s6i+7rHtXmNor/X/exHH/RvNc9rGePNQihvYvyI1WgAA"},
};

// The sides differ so that a reader that swaps width and height is caught.
constexpr ImageSize kFixtureSize{5, 3};

// A fixture that does not decode is recorded as a failure and read as empty bytes. Those have no
// signature, so the caller's check for a size fails too, with nothing dereferenced.
std::string bytes_of(const Fixture& fixture) {
  auto bytes = base64_decode(fixture.base64);
  EXPECT_TRUE(bytes) << fixture.name;
  return bytes.value_or("");
}

// The file whole reads as `size`; cut at any length it reads as not an image (the signature cut), as an
// error of its header cut short, or, once the header is all there, as its size: never as another size.
void expect_every_cut_reads_as(const std::string& name, const std::string& file, ImageSize size) {
  // The two ASSERTs guard the dereferences after them. A failed one leaves this helper only, so a
  // caller's loop still goes on to its next fixture.
  auto whole = image_size(file);
  ASSERT_TRUE(whole) << name << ": " << whole.error();
  ASSERT_TRUE(whole->has_value()) << name;
  EXPECT_EQ(**whole, size) << name;

  // What the shorter cuts have shown so far: `known` that the previous one had a whole signature,
  // `sized` that some earlier one gave the size. Longer cuts may only move forward, from none to
  // cut short to size. A PNG, for example, gives none for 0 to 7 bytes, an error for 8 to 23 and
  // its size from 24 on, where the height field ends.
  bool known = false;
  bool sized = false;
  for (std::size_t length = 0; length < file.size(); ++length) {
    auto cut = image_size(std::string_view(file).substr(0, length));
    // The error is looked at first, because the optional inside can be read only when there is
    // none.
    const std::string seen = !cut ? cut.error() : cut->has_value() ? "size" : "none";
    if (seen == "none") {
      EXPECT_FALSE(known) << name << " cut at " << length;
    } else if (seen == "size") {
      EXPECT_EQ(**cut, size) << name << " cut at " << length;
      sized = true;
    } else {
      // No other error will do: a prefix of a good file lacks bytes but breaks no rule of its
      // format.
      EXPECT_TRUE(seen.ends_with("header: cut short")) << name << " cut at " << length << ": " << seen;
      EXPECT_FALSE(sized) << name << " cut at " << length;
    }
    // Set after the checks above, which need the state of the previous cut.
    known = seen != "none";
  }
  // The header is read, not the picture: the size is known long before the file ends.
  EXPECT_TRUE(sized) << name;
}

TEST(ImageSize, EveryFixtureAndEveryCutOfIt) {
  for (const auto& fixture : kFixtures) expect_every_cut_reads_as(fixture.name, bytes_of(fixture), kFixtureSize);
}

// Decoders pass over bytes between a JPEG's segments that are no marker (a line break an editor added, a
// tool's padding, a 0xFF 0x00 pair) and browsers show the picture: its size is read past them, from the
// encoder's file with such bytes after its JFIF segment and after its comment, before its frame header.
TEST(ImageSize, AJpegWithStrayBytesBetweenItsSegmentsIsReadAsDecodersReadIt) {
  const std::string jpeg = bytes_of(kFixtures[1]);
  // The length 9 is given because the text holds NUL bytes, at the first of which a plain literal
  // would end. The last argument asks for two insertions.
  const std::string strayed = testing::jpeg_with_stray_bytes(jpeg, std::string("\r\n\x00\xFF\x00junk", 9), 2);
  // Two insertions of 9 bytes make 18. Without this check, a helper that inserted nothing would
  // leave the test reading the plain file and passing.
  ASSERT_EQ(strayed.size(), jpeg.size() + 18);
  expect_every_cut_reads_as("jpeg with stray bytes", strayed, kFixtureSize);
}

// The casts keep the low eight bits, so a value must fit the field. 16000 is 0x3E80: big16 gives
// 3E 80, big32 gives 00 00 3E 80 and little16 gives 80 3E.
std::string big16(std::uint32_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }
std::string big32(std::uint32_t value) { return big16(value >> 16) + big16(value & 0xFFFF); }
std::string little16(std::uint32_t value) { return {static_cast<char>(value), static_cast<char>(value >> 8)}; }
// The low 16 bits come first and the top byte last: 16383, or 0x3FFF, becomes FF 3F 00.
std::string little24(std::uint32_t value) { return little16(value & 0xFFFF) + static_cast<char>(value >> 16); }

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
// The signature takes 8 bytes, the chunk length 4 and its type 4, which puts the width at offset
// 16 and the height at 20, where png_size reads them. Five zero bytes fill the chunk up to its
// stated 13. No checksum follows, as the reader does not look for one.
std::string png(std::uint32_t width, std::uint32_t height, std::string_view type = "IHDR") {
  return kPngSignature + big32(13) + std::string(type) + big32(width) + big32(height) + std::string(5, '\0');
}

// The JPEG signature has a third byte, 0xFF, which comes from the marker that each case appends
// next.
const std::string kSoi("\xFF\xD8", 2);
// A JPEG segment: its marker, its length (which counts itself) and its bytes.
std::string segment(unsigned char marker, std::string_view body) {
  // The body of 4 bytes in "JFIF" gives a length of 6, which takes the reader from the length
  // field to the next marker.
  return std::string{'\xFF', static_cast<char>(marker)} + big16(body.size() + 2) + std::string(body);
}
// The body of a frame header: sample precision, then height before width, the reverse of the
// parameters, then one component. These 9 bytes give a segment length of 11, above the 8 that
// jpeg_size asks for.
std::string frame(std::uint32_t width, std::uint32_t height) {
  return std::string(1, '\x08') + big16(height) + big16(width) + std::string("\x01\x01\x11\x00", 4);
}

// With no flags there is no colour table and the first block starts at offset 13, right after
// these bytes. Flags of 0x87 announce a table of 3 << 8, or 768, bytes.
std::string gif_screen(std::uint32_t width, std::uint32_t height, char flags = '\0') {
  return "GIF89a" + little16(width) + little16(height) + flags + std::string(2, '\0');
}
// An image descriptor with its 0x2C introducer; the zero byte at the end is its flags.
std::string gif_image(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  return "\x2C" + little16(left) + little16(top) + little16(width) + little16(height) + std::string(1, '\0');
}

// The payload starts at offset 20. The file size is filled with 0xFF and the chunk size is zero
// because webp_size reads neither of them.
std::string webp(std::string_view chunk, std::string_view payload) {
  return "RIFF" + std::string(4, '\xFF') + "WEBP" + std::string(chunk) + big32(0) + std::string(payload);
}

// What a hostile file can state in a few bytes, and headers that break their format's rules.
TEST(ImageSize, HostileHeaders) {
  struct Case {
    const char* what;
    // A string rather than a C string, as headers hold NUL bytes.
    std::string bytes;
    std::string expected;  // "W x H", "none" or the error
  };
  // Some values sit right at a limit: 0x80000000 is one past the largest PNG side, and a VP8X
  // canvas stores each side less one, so 16383 reads as 16384. The GIF frame at 100, 200 reaches
  // 100 + 16000 and 200 + 16000, past its 10 x 10 screen. The literal before "comment" is split
  // because the c would otherwise be taken as a digit of the \x40 escape; that 0x40 promises 64
  // bytes where 7 follow.
  const std::vector<Case> cases = {
      {"a PNG stating 16000 x 16000", png(16000, 16000), "16000 x 16000"},
      {"a PNG of zero width", png(0, 3), "PNG header: zero width"},
      {"a PNG past the format's range", png(0x80000000, 1), "PNG header: size past 2^31 - 1"},
      {"a PNG whose first chunk is not IHDR", png(5, 3, "tEXt"), "PNG header: no IHDR chunk first"},
      {"a progressive JPEG behind fill bytes",
       kSoi + segment(0xE0, "JFIF") + "\xFF\xFF" + segment(0xC2, frame(16000, 12000)), "16000 x 12000"},
      {"a JPEG whose frame is past a restart marker", kSoi + "\xFF\xD0" + segment(0xC0, frame(7, 9)), "7 x 9"},
      {"a JPEG with tables only (DHT and DAC are no frames)",
       kSoi + segment(0xC4, frame(7, 9)) + segment(0xCC, frame(7, 9)) + segment(0xDA, ""),
       "JPEG header: no frame before the scan"},
      {"a JPEG whose height comes later (DNL)", kSoi + segment(0xC0, frame(7, 0)), "JPEG header: zero height"},
      {"a JPEG segment shorter than its length field", kSoi + std::string("\xFF\xE1\x00\x01", 4),
       "JPEG header: segment shorter than its length field"},
      {"a JPEG segment longer than the file", kSoi + std::string("\xFF\xE1\xFF\xFF", 4) + "Exif",
       "JPEG header: cut short"},
      {"a JPEG frame behind stray bytes",
       kSoi + segment(0xE0, "JFIF") + std::string("\x00\xFF\x00stray", 8) + segment(0xC0, frame(7, 9)), "7 x 9"},
      {"a JPEG that ends in stray bytes", kSoi + segment(0xE0, "JFIF") + std::string(4096, 'x'),
       "JPEG header: cut short"},
      {"a JPEG that ends in 0xFF 0x00 pairs", kSoi + segment(0xE0, "JFIF") + std::string("\xFF\x00\xFF\x00", 4),
       "JPEG header: cut short"},
      {"a JPEG starting its image twice", kSoi + std::string("\xFF\xD8", 2), "JPEG header: misplaced marker"},
      {"a GIF whose first frame reaches past its screen", gif_screen(10, 10) + gif_image(100, 200, 16000, 16000),
       "16100 x 16200"},
      {"a GIF frame within its screen", gif_screen(640, 480) + gif_image(10, 10, 5, 3), "640 x 480"},
      {"a GIF with a colour table longer than the file", gif_screen(5, 3, '\x87') + std::string(9, '\0'),
       "GIF header: cut short"},
      {"a GIF extension whose sub-block runs past the file",
       gif_screen(5, 3) + "\x21\xFE\x40"
                          "comment",
       "GIF header: cut short"},
      {"a GIF that ends before an image", gif_screen(5, 3) + "\x3B", "GIF header: no image"},
      {"a GIF with an unknown block", gif_screen(5, 3) + std::string(1, '\0'), "GIF header: unknown block"},
      {"a GIF of zero size", gif_screen(0, 0) + gif_image(0, 0, 0, 0), "GIF header: zero width"},
      {"a WebP canvas of 16384 x 16384", webp("VP8X", std::string(4, '\0') + little24(16383) + little24(16383)),
       "16384 x 16384"},
      {"a WebP lossy frame that is no key frame",
       webp("VP8 ", std::string("\x01\x00\x00\x9D\x01\x2A", 6) + little16(5) + little16(3)),
       "WebP header: no key frame"},
      {"a WebP lossless image without its signature", webp("VP8L", std::string("\x2E\x04\x80\x00\x00", 5)),
       "WebP header: no lossless signature"},
      {"a WebP of an unknown first chunk", webp("ALPH", std::string(10, '\0')), "WebP header: unknown first chunk"},
      {"a PNG signature cut short", kPngSignature.substr(0, 7), "none"},
      {"an SVG picture", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "none"},
      {"nothing", "", "none"},
  };
  for (const auto& c : cases) {
    auto size = image_size(c.bytes);
    // Size, none and error become one text, so a single comparison covers all three and a failure
    // prints what was read.
    const std::string seen = !size ? size.error()
                             : !size->has_value()
                                 ? "none"
                                 : std::to_string((*size)->width) + " x " + std::to_string((*size)->height);
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ovaro::base
