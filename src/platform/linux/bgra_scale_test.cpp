#include "platform/linux/bgra_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovaro::platform::linux_ {
namespace {

// A source of `w` x `h` pixels with `pad` extra bytes per row; pixel(x, y) gives blue, green, red.
std::vector<std::uint8_t> source(std::uint32_t w, std::uint32_t h, std::size_t pad,
                                 std::array<std::uint8_t, 3> (*pixel)(std::uint32_t, std::uint32_t)) {
  std::vector<std::uint8_t> bytes((w * 4 + pad) * h, 0x5a);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = pixel(x, y);
      std::copy(p.begin(), p.end(), &bytes[y * (w * 4 + pad) + x * 4]);
      bytes[y * (w * 4 + pad) + x * 4 + 3] = 0;  // the unused byte of an X image
    }
  return bytes;
}

TEST(ScaleToBgra, SameSizeCopiesRowsAndMakesPixelsOpaque) {
  auto src = source(3, 2, 8, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9};
  });
  std::vector<std::uint8_t> dst(3 * 2 * 4);
  scale_to_bgra(src.data(), 3, 2, 3 * 4 + 8, dst.data(), 3, 2);
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{0, 0, 9, 255, 1, 0, 9, 255, 2, 0, 9, 255,
                                            0, 1, 9, 255, 1, 1, 9, 255, 2, 1, 9, 255}));
}

TEST(ScaleToBgra, HalvingAveragesEachTwoByTwoBlock) {
  // Columns alternate 0 and 100 in blue; rows alternate 0 and 50 in green.
  auto src = source(4, 4, 4, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x % 2 * 100), static_cast<std::uint8_t>(y % 2 * 50),
                                       static_cast<std::uint8_t>(x < 2 ? 10 : 200)};
  });
  std::vector<std::uint8_t> dst(2 * 2 * 4);
  scale_to_bgra(src.data(), 4, 4, 4 * 4 + 4, dst.data(), 2, 2);
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{50, 25, 10, 255, 50, 25, 200, 255, 50, 25, 10, 255, 50, 25, 200, 255}));
}

TEST(ScaleToBgra, UnevenRatiosCoverEverySourcePixelOnce) {
  // 1600 -> 1280 columns: every destination pixel averages one or two source pixels; a uniform
  // picture stays uniform and the right edge comes from the source's right edge.
  auto src = source(1600, 3, 0, [](std::uint32_t x, std::uint32_t) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x >= 1598 ? 200 : 7), 7, 7};
  });
  std::vector<std::uint8_t> dst(1280 * 2 * 4);
  scale_to_bgra(src.data(), 1600, 3, 1600 * 4, dst.data(), 1280, 2);
  EXPECT_EQ(dst[0], 7);
  EXPECT_EQ(dst[(1280 - 1) * 4], 200);
  EXPECT_EQ(dst[(1280 - 3) * 4], 7);
  EXPECT_EQ(dst[(1280 + 5) * 4 + 3], 255);
}

}  // namespace
}  // namespace ovaro::platform::linux_
