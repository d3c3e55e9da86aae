#pragma once
// A JPEG file as some tools leave it: bytes that are no marker between its segments, which decoders pass
// over (libjpeg warns of "extraneous bytes") while the picture still shows.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovaro::testing {

// `jpeg` with `stray` put after each of the first `segments` segments that follow its start of image.
// Throws when the file does not open with that many segments before its scan.
inline std::string jpeg_with_stray_bytes(std::string_view jpeg, std::string_view stray, int segments) {
  std::string out(jpeg.substr(0, 2));
  std::size_t at = 2;
  for (int i = 0; i < segments; ++i) {
    if (at + 4 > jpeg.size() || jpeg[at] != '\xFF' || jpeg[at + 1] == '\xDA')
      throw std::invalid_argument("no segment before the scan at " + std::to_string(at));
    const std::size_t length =
        (std::size_t{static_cast<unsigned char>(jpeg[at + 2])} << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (at + 2 + length > jpeg.size())
      throw std::invalid_argument("a segment past the file's end at " + std::to_string(at));
    out.append(jpeg.substr(at, 2 + length)).append(stray);
    at += 2 + length;
  }
  return out.append(jpeg.substr(at));
}

}  // namespace ovaro::testing
