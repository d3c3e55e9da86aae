#pragma once
// Synthetic RGBA frames for tests and benchmarks: a desktop-like picture (bars of "text" on a light
// background, a window) in which a box moves and a counter area changes from frame to frame, so that
// the encoder sees the kind of change a screen shows.
#include <cstdint>
#include <vector>

namespace ovaro::testing {

inline std::vector<std::uint8_t> desktop_frame(std::uint32_t width, std::uint32_t height, std::uint64_t index) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  const std::uint32_t box = std::max<std::uint32_t>(4, height / 8);
  const std::uint32_t box_x = static_cast<std::uint32_t>((index * 13) % std::max<std::uint32_t>(1, width - box));
  const std::uint32_t box_y = height / 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      std::uint8_t r = 236, g = 238, b = 242;
      bool text_row = (y / 6) % 4 == 1 && x > width / 10 && x < width * 9 / 10 && ((x * 7 + y / 24 * 13) % 11) < 7;
      if (text_row) r = g = b = 40;
      if (x >= box_x && x < box_x + box && y >= box_y && y < box_y + box) r = 30, g = 90, b = 200;
      if (y < height / 16 && x < width / 4) r = g = b = static_cast<std::uint8_t>((index * 37 + x / 8) & 0xff);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return rgba;
}

}  // namespace ovaro::testing
