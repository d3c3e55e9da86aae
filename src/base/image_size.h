#pragma once
// A picture's size as its header states it, read before anything decodes it: a file of a few hundred
// kilobytes can state 16000 x 16000 pixels, which a web view decodes into a gigabyte. Only the few bytes
// of the header are read, each read checked against the bytes there are; nothing is decompressed.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace ovaro::base {

struct ImageSize {
  std::uint32_t width;
  std::uint32_t height;

  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
  bool operator==(const ImageSize&) const = default;
};

// The size of a PNG, JPEG, GIF or WebP picture, known by its signature; none when the bytes open with none
// of theirs. Past the signature the header must hold: an error names the format and what is wrong with
// it, e.g. "PNG header: cut short", "JPEG header: no frame before the scan", "GIF header: zero width".
// A GIF's size is its first frame's reach where that passes the logical screen, as web views draw it.
Result<std::optional<ImageSize>> image_size(std::string_view bytes);

}  // namespace ovaro::base
