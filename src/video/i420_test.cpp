#include "video/i420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace ovaro::video {
namespace {

// The conversion as defined, in single precision, for checking the integer form against it.
std::uint8_t clamp_cut(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(i420_size(w, h));
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return static_cast<float>(rgba[(y * w + x) * 4 + c]); };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out[y * w + x] = clamp_cut(0.2578125f * at(x, y, 0) + 0.50390625f * at(x, y, 1) + 0.09765625f * at(x, y, 2) + 16.0f);
  std::uint8_t* u = out.data() + w * h;
  std::uint8_t* v = u + (w / 2) * (h / 2);
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      float mean[3];
      for (int c = 0; c < 3; ++c)
        mean[c] = (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c)) / 4.0f;
      u[y * (w / 2) + x] = clamp_cut(-0.1484375f * mean[0] - 0.2890625f * mean[1] + 0.4375f * mean[2] + 128.0f);
      v[y * (w / 2) + x] = clamp_cut(0.4375f * mean[0] - 0.3671875f * mean[1] - 0.0703125f * mean[2] + 128.0f);
    }
  return out;
}

TEST(RgbaToI420, MatchesTheSinglePrecisionDefinitionOnRandomAndExtremePixels) {
  const std::uint32_t w = 64, h = 34;
  std::mt19937 random(7);
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (auto& b : rgba) b = static_cast<std::uint8_t>(random());
  // Blocks of pure extremes, where rounding and clamping would show first.
  const std::uint8_t extremes[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}};
  for (std::size_t i = 0; i < std::size(extremes); ++i)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        std::copy_n(extremes[i], 3, &rgba[((dy * w) + 2 * i + dx) * 4]);

  std::vector<std::uint8_t> yuv(i420_size(w, h));
  rgba_to_i420(rgba.data(), w, h, yuv.data());
  EXPECT_EQ(yuv, reference(rgba, w, h));
}

TEST(RgbaToI420, KnownColoursAndAlphaIgnored) {
  struct Case {
    std::uint8_t r, g, b, a;
    std::uint8_t y, u, v;
  };
  const Case cases[] = {
      {0, 0, 0, 255, 16, 128, 128},   {255, 255, 255, 0, 235, 128, 128}, {255, 0, 0, 17, 81, 90, 239},
      {0, 255, 0, 255, 144, 54, 34},  {0, 0, 255, 255, 40, 239, 110},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    std::vector<std::uint8_t> yuv(i420_size(2, 2));
    rgba_to_i420(rgba.data(), 2, 2, yuv.data());
    EXPECT_EQ(yuv, (std::vector<std::uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v})) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

}  // namespace
}  // namespace ovaro::video
