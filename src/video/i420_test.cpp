#include "video/i420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/linux/bgra_scale.h"

namespace ovaro::video {
namespace {

// The conversion as defined, in single precision, for checking the integer form against it.
std::uint8_t clamp_cut(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(i420_size(w, h));
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return static_cast<float>(rgba[(y * w + x) * 4 + c]); };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out[y * w + x] =
          clamp_cut(0.2578125f * at(x, y, 0) + 0.50390625f * at(x, y, 1) + 0.09765625f * at(x, y, 2) + 16.0f);
  std::uint8_t* u = out.data() + w * h;
  std::uint8_t* v = u + (w / 2) * (h / 2);
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      float mean[3];
      for (int c = 0; c < 3; ++c)
        mean[c] =
            (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c)) /
            4.0f;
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
      for (int dx = 0; dx < 2; ++dx) std::copy_n(extremes[i], 3, &rgba[((dy * w) + 2 * i + dx) * 4]);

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
      {0, 0, 0, 255, 16, 128, 128},  {255, 255, 255, 0, 235, 128, 128}, {255, 0, 0, 17, 81, 90, 239},
      {0, 255, 0, 255, 144, 54, 34}, {0, 0, 255, 255, 40, 239, 110},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    std::vector<std::uint8_t> yuv(i420_size(2, 2));
    rgba_to_i420(rgba.data(), 2, 2, yuv.data());
    EXPECT_EQ(yuv, (std::vector<std::uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}))
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

// The one-pass scaler against the two passes it replaces: the screenshot's box filter to opaque
// 4-byte pixels, then the conversion of those pixels. Random pixels put a mean on a half wherever
// one can fall; rows carry padding whose bytes must not count.
struct ScaleCase {
  std::uint32_t src_w, src_h, dst_w, dst_h;
  bool exact;  // every mean's count has a reciprocal that rounds halves the same way
};

std::vector<std::uint8_t> two_pass(const std::vector<std::uint8_t>& src, const ScaleCase& c, std::size_t stride) {
  std::vector<std::uint8_t> bgra(std::size_t{c.dst_w} * c.dst_h * 4);
  platform::linux_::scale_to_bgra(src.data(), c.src_w, c.src_h, stride, bgra.data(), c.dst_w, c.dst_h);
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  std::vector<std::uint8_t> yuv(i420_size(c.dst_w, c.dst_h));
  rgba_to_i420(bgra.data(), c.dst_w, c.dst_h, yuv.data());
  return yuv;
}

TEST(BgraToI420, MatchesTheBoxFilterFollowedByTheConversionWithinOne) {
  const ScaleCase cases[] = {
      {1440, 900, 1440, 900, true},   // no scaling
      {1440, 900, 1152, 720, true},   // the recording's usual size
      {2560, 1440, 1280, 720, true},  // halving
      {1151, 719, 1000, 600, true},   // odd source sides
      {330, 99, 110, 34, true},       // three columns by two or three rows
      {400, 30, 100, 10, false},      // means of 12, where a half may round down
      {97, 61, 8, 6, true},           // spans of 13 columns add exactly
      {640, 480, 800, 600, true},     // enlarging repeats the nearest pixel
      {1440, 900, 2, 2, true},        // sums beyond 16 bits divide exactly
      {7, 5, 6, 4, true},
  };
  std::mt19937 random(11);
  BgraToI420 scaler;  // one object across sizes, as a stream whose display changed would use it
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " -> " + std::to_string(c.dst_w) + "x" +
                 std::to_string(c.dst_h));
    const std::size_t stride = std::size_t{c.src_w} * 4 + 12;
    std::vector<std::uint8_t> src(stride * c.src_h);
    for (auto& b : src) b = static_cast<std::uint8_t>(random());
    for (std::uint32_t y = 0; y < c.src_h; ++y)
      std::fill_n(&src[y * stride + std::size_t{c.src_w} * 4], 12, 0xff);  // padding would brighten the edge

    std::vector<std::uint8_t> yuv(i420_size(c.dst_w, c.dst_h), 0);
    scaler.convert(src.data(), c.src_w, c.src_h, stride, yuv.data(), c.dst_w, c.dst_h);
    const auto expected = two_pass(src, c, stride);
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < yuv.size(); ++i) {
      int d = std::abs(int{yuv[i]} - int{expected[i]});
      worst = std::max(worst, d);
      differing += d != 0;
    }
    EXPECT_LE(worst, 1);
    if (c.exact) {
      EXPECT_EQ(differing, 0u);
    }
  }
}

TEST(BgraToI420, ReadsBlueGreenRedInThatOrderAndIgnoresTheFourthByte) {
  // Pure red, green and blue screen pixels (blue first in memory), a different unused byte each.
  const std::uint8_t screen[][4] = {{0, 0, 255, 0}, {0, 255, 0, 77}, {255, 0, 0, 255}};
  const std::uint8_t expected_y[] = {81, 144, 40};
  for (std::size_t i = 0; i < std::size(screen); ++i) {
    std::vector<std::uint8_t> src;
    for (int n = 0; n < 16; ++n) src.insert(src.end(), screen[i], screen[i] + 4);
    std::vector<std::uint8_t> yuv(i420_size(2, 2));
    BgraToI420().convert(src.data(), 4, 4, 16, yuv.data(), 2, 2);
    EXPECT_EQ(yuv[0], expected_y[i]) << i;
    EXPECT_EQ(yuv[3], expected_y[i]) << i;
  }
}

}  // namespace
}  // namespace ovaro::video
