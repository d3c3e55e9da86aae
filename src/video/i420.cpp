#include "video/i420.h"

namespace ovaro::video {

// The conversion is defined in single precision as
//   Y = 0.2578125 R + 0.50390625 G + 0.09765625 B + 16
//   U = -0.1484375 R - 0.2890625 G + 0.4375 B + 128,  V = 0.4375 R - 0.3671875 G - 0.0703125 B + 128
// with R, G, B of U and V the unrounded means of a 2x2 block, each result clamped to 0..255 and its
// fraction cut off. Every coefficient is a multiple of 1/256 and every mean a multiple of 1/4, so
// each product and sum is exact in single precision; the integer forms below give the same bytes
// (Y = (66 R + 129 G + 25 B + 4096) >> 8, chroma over the block sums with >> 10). Their results always
// lie within 16..235 and 16..240, so no clamp is needed.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv) {
  const std::size_t w = width;
  std::uint8_t* y_plane = yuv;
  std::uint8_t* u_plane = yuv + w * height;
  std::uint8_t* v_plane = u_plane + (w / 2) * (height / 2);

  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* src = rgba + row * w * 4;
    std::uint8_t* dst = y_plane + row * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = src + x * 4;
      dst[x] = static_cast<std::uint8_t>((66 * p[0] + 129 * p[1] + 25 * p[2] + 4096) >> 8);
    }
  }

  for (std::size_t row = 0; row < height / 2; ++row) {
    const std::uint8_t* top = rgba + (2 * row) * w * 4;
    const std::uint8_t* bottom = top + w * 4;
    std::uint8_t* u = u_plane + row * (w / 2);
    std::uint8_t* v = v_plane + row * (w / 2);
    for (std::size_t x = 0; x < w / 2; ++x) {
      const std::uint8_t* a = top + x * 8;
      const std::uint8_t* b = bottom + x * 8;
      int r = a[0] + a[4] + b[0] + b[4];
      int g = a[1] + a[5] + b[1] + b[5];
      int bl = a[2] + a[6] + b[2] + b[6];
      u[x] = static_cast<std::uint8_t>((-38 * r - 74 * g + 112 * bl + 131072) >> 10);
      v[x] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * bl + 131072) >> 10);
    }
  }
}

}  // namespace ovaro::video
