#include "base/image_size.h"

#include <algorithm>
#include <string>

namespace ovaro::base {
namespace {

// Reads numbers at offsets of the bytes; a read that would pass their end gives nothing.
class ImageHeader {
 public:
  explicit ImageHeader(std::string_view bytes) : bytes_(bytes) {}

  bool holds(std::size_t at, std::string_view text) const {
    return has(at, text.size()) && bytes_.substr(at, text.size()) == text;
  }
  std::optional<std::uint32_t> byte(std::size_t at) const { return big(at, 1); }
  std::optional<std::uint32_t> big(std::size_t at, std::size_t count) const {
    if (!has(at, count)) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }
  std::optional<std::uint32_t> little(std::size_t at, std::size_t count) const {
    if (!has(at, count)) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i - 1]);
    return value;
  }

 private:
  bool has(std::size_t at, std::size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }

  std::string_view bytes_;
};

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpeg = "\xFF\xD8\xFF";

std::unexpected<std::string> broken_header(std::string_view format, std::string_view what) {
  return fail(std::string(format) + " header", what);
}

Result<ImageSize> checked_size(std::string_view format, std::uint32_t width, std::uint32_t height) {
  if (width == 0) return broken_header(format, "zero width");
  if (height == 0) return broken_header(format, "zero height");
  return ImageSize{width, height};
}

// The first chunk is IHDR, 13 bytes, opening with the width and the height (each below 2^31).
Result<ImageSize> png_size(const ImageHeader& header) {
  auto length = header.big(8, 4);
  auto width = header.big(16, 4);
  auto height = header.big(20, 4);
  if (!length || !width || !height) return broken_header("PNG", "cut short");
  if (*length != 13 || !header.holds(12, "IHDR")) return broken_header("PNG", "no IHDR chunk first");
  if (*width > 0x7FFFFFFF || *height > 0x7FFFFFFF) return broken_header("PNG", "size past 2^31 - 1");
  return checked_size("PNG", *width, *height);
}

// Start-of-frame markers: every SOFn but DHT (C4), JPG (C8) and DAC (CC), which share their range.
bool starts_a_frame(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker's code from `at`, as decoders find it, and `at` moved past it: bytes other than 0xFF
// before it are passed over (stray bytes between segments, which decoders skip and browsers show the
// picture with), so are the fill bytes 0xFF before its code and a 0xFF 0x00 pair, which is no marker.
// None when the bytes end first: the walk never reads past them, and each step moves on by one byte at least.
std::optional<std::uint32_t> next_marker(const ImageHeader& header, std::size_t& at) {
  for (;;) {
    auto introducer = header.byte(at);
    if (!introducer) return std::nullopt;
    ++at;
    if (*introducer != 0xFF) continue;
    while (header.byte(at) == 0xFF) ++at;
    auto code = header.byte(at);
    if (!code) return std::nullopt;
    ++at;
    if (*code != 0x00) return code;
  }
}

// Segments up to the first frame header, which gives the height, then the width. Each segment moves the
// walk on by its length of two bytes at least, so a walk over any bytes ends.
Result<ImageSize> jpeg_size(const ImageHeader& header) {
  std::size_t at = 2;
  for (;;) {
    auto marker = next_marker(header, at);
    if (!marker) return broken_header("JPEG", "cut short");
    if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;  // markers without a segment
    if (*marker == 0xD8) return broken_header("JPEG", "misplaced marker");
    if (*marker == 0xDA || *marker == 0xD9) return broken_header("JPEG", "no frame before the scan");
    auto length = header.big(at, 2);
    if (!length) return broken_header("JPEG", "cut short");
    if (*length < 2) return broken_header("JPEG", "segment shorter than its length field");
    if (starts_a_frame(*marker)) {
      auto height = header.big(at + 3, 2);
      auto width = header.big(at + 5, 2);
      if (*length < 8 || !height || !width) return broken_header("JPEG", "cut short");
      return checked_size("JPEG", *width, *height);
    }
    at += *length;
  }
}

// The logical screen, then blocks up to the first image descriptor: a first frame reaching past the
// screen widens the picture to it.
Result<ImageSize> gif_size(const ImageHeader& header) {
  auto screen_width = header.little(6, 2);
  auto screen_height = header.little(8, 2);
  auto flags = header.byte(10);
  if (!screen_width || !screen_height || !flags) return broken_header("GIF", "cut short");
  std::size_t at = 13;
  if (*flags & 0x80) at += std::size_t{3} << ((*flags & 7) + 1);  // the global colour table
  for (;;) {
    auto block = header.byte(at);
    if (!block) return broken_header("GIF", "cut short");
    if (*block == 0x2C) {
      auto left = header.little(at + 1, 2);
      auto top = header.little(at + 3, 2);
      auto width = header.little(at + 5, 2);
      auto height = header.little(at + 7, 2);
      if (!left || !top || !width || !height) return broken_header("GIF", "cut short");
      return checked_size("GIF", std::max(*screen_width, *left + *width), std::max(*screen_height, *top + *height));
    }
    if (*block == 0x3B) return broken_header("GIF", "no image");
    if (*block != 0x21) return broken_header("GIF", "unknown block");
    // An extension: its label, then sub-blocks of a length byte each, up to an empty one.
    at += 2;
    for (;;) {
      auto length = header.byte(at);
      if (!length) return broken_header("GIF", "cut short");
      at += 1 + *length;
      if (*length == 0) break;
    }
  }
}

// The first chunk: a lossy key frame ("VP8 "), a lossless image ("VP8L") or the extended canvas ("VP8X").
Result<ImageSize> webp_size(const ImageHeader& header) {
  if (header.holds(12, "VP8 ")) {
    auto tag = header.byte(20);
    auto width = header.little(26, 2);
    auto height = header.little(28, 2);
    if (!tag || !width || !height) return broken_header("WebP", "cut short");
    if ((*tag & 1) != 0 || !header.holds(23, "\x9D\x01\x2A")) return broken_header("WebP", "no key frame");
    return checked_size("WebP", *width & 0x3FFF, *height & 0x3FFF);
  }
  if (header.holds(12, "VP8L")) {
    auto signature = header.byte(20);
    auto bits = header.little(21, 4);
    if (!signature || !bits) return broken_header("WebP", "cut short");
    if (*signature != 0x2F) return broken_header("WebP", "no lossless signature");
    return checked_size("WebP", (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  if (header.holds(12, "VP8X")) {
    auto width = header.little(24, 3);
    auto height = header.little(27, 3);
    if (!width || !height) return broken_header("WebP", "cut short");
    return checked_size("WebP", *width + 1, *height + 1);
  }
  return header.byte(15) ? broken_header("WebP", "unknown first chunk") : broken_header("WebP", "cut short");
}

using SizeReader = Result<ImageSize> (*)(const ImageHeader&);

// The format's reader, known by the signature; none for bytes of another kind.
SizeReader size_reader_of(const ImageHeader& header) {
  if (header.holds(0, kPng)) return png_size;
  if (header.holds(0, kJpeg)) return jpeg_size;
  if (header.holds(0, "GIF87a") || header.holds(0, "GIF89a")) return gif_size;
  if (header.holds(0, "RIFF") && header.holds(8, "WEBP")) return webp_size;
  return nullptr;
}

}  // namespace

Result<std::optional<ImageSize>> image_size(std::string_view bytes) {
  const ImageHeader header(bytes);
  auto read = size_reader_of(header);
  if (!read) return std::nullopt;
  return read(header);
}

}  // namespace ovaro::base
