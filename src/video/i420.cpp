#include "video/i420.h"

#include <algorithm>
#include <cstring>

namespace ovaro::video {
namespace {

// The conversion is defined in single precision as
//   Y = 0.2578125 R + 0.50390625 G + 0.09765625 B + 16
//   U = -0.1484375 R - 0.2890625 G + 0.4375 B + 128,  V = 0.4375 R - 0.3671875 G - 0.0703125 B + 128
// with R, G, B of U and V the unrounded means of a 2x2 block, each result clamped to 0..255 and its
// fraction cut off. Every coefficient is a multiple of 1/256 and every mean a multiple of 1/4, so
// each product and sum is exact in single precision; the integer forms below give the same bytes
// (Y = (66 R + 129 G + 25 B + 4096) >> 8, chroma over the block sums with >> 10). Their results always
// lie within 16..235 and 16..240, so no clamp is needed.
//
// Two rows of 4-byte pixels with red, green and blue at byte R, G and B of each pixel become two Y
// rows and one row each of U and V. Written as plain loops over fixed offsets so that the compiler
// vectorises them; the clones below give machines with AVX2 their wider registers.
template <int R, int G, int B>
inline __attribute__((always_inline)) void convert_pair(const std::uint8_t* top, const std::uint8_t* bottom,
                                                        std::size_t w, std::uint8_t* y_top, std::uint8_t* y_bottom,
                                                        std::uint8_t* u, std::uint8_t* v) {
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint8_t* p = top + x * 4;
    y_top[x] = static_cast<std::uint8_t>((66 * p[R] + 129 * p[G] + 25 * p[B] + 4096) >> 8);
  }
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint8_t* p = bottom + x * 4;
    y_bottom[x] = static_cast<std::uint8_t>((66 * p[R] + 129 * p[G] + 25 * p[B] + 4096) >> 8);
  }
  for (std::size_t x = 0; x < w / 2; ++x) {
    const std::uint8_t* a = top + x * 8;
    const std::uint8_t* b = bottom + x * 8;
    int r = a[R] + a[R + 4] + b[R] + b[R + 4];
    int g = a[G] + a[G + 4] + b[G] + b[G + 4];
    int bl = a[B] + a[B + 4] + b[B] + b[B + 4];
    u[x] = static_cast<std::uint8_t>((-38 * r - 74 * g + 112 * bl + 131072) >> 10);
    v[x] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * bl + 131072) >> 10);
  }
}

__attribute__((target_clones("avx2", "default"))) void convert_rgba_pair(const std::uint8_t* top,
                                                                         const std::uint8_t* bottom, std::size_t w,
                                                                         std::uint8_t* y_top, std::uint8_t* y_bottom,
                                                                         std::uint8_t* u, std::uint8_t* v) {
  convert_pair<0, 1, 2>(top, bottom, w, y_top, y_bottom, u, v);
}

__attribute__((target_clones("avx2", "default"))) void convert_bgra_pair(const std::uint8_t* top,
                                                                         const std::uint8_t* bottom, std::size_t w,
                                                                         std::uint8_t* y_top, std::uint8_t* y_bottom,
                                                                         std::uint8_t* u, std::uint8_t* v) {
  convert_pair<2, 1, 0>(top, bottom, w, y_top, y_bottom, u, v);
}

// Sums of 4-byte pixels, a pixel's four channels at once.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Adds one source row to the running column sums of the destination row (the first row sets them).
template <class Sum>
inline __attribute__((always_inline)) void add_row(const std::uint8_t* line, std::size_t bytes, Sum* sums, bool first) {
  if (first) {
    for (std::size_t i = 0; i < bytes; ++i) sums[i] = line[i];
  } else {
    for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Sum>(sums[i] + line[i]);
  }
}

__attribute__((target_clones("avx2", "default"))) void add_row_narrow(const std::uint8_t* line, std::size_t bytes,
                                                                      std::uint16_t* sums, bool first) {
  add_row(line, bytes, sums, first);
}

using TwoPixels = std::uint32_t __attribute__((vector_size(32)));
using U16x4 = std::uint16_t __attribute__((vector_size(8)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U8x32 = std::uint8_t __attribute__((vector_size(32)));

// The column sums of a destination row to its pixels: each the mean over its span of columns.
// Every pixel adds exactly `Taps` summed pixels, those past its span being the zero pixel after
// the row, so the loop has no branch. Narrow sums (at most 16 bits, counts up to 257) divide by a
// multiplication with the rounded reciprocal, which is off by less than a half only where the exact
// mean is close to a half. The fourth byte of a pixel is left as it comes out: nothing reads it.
template <int Taps>
inline __attribute__((always_inline)) void columns_to_pixels(const std::uint16_t* sums, const std::uint32_t* taps,
                                                             const std::uint8_t* lengths, std::uint32_t dst_width,
                                                             const std::uint32_t* reciprocal_of_length,
                                                             std::uint8_t* out) {
  // Two pixels at a time (the width is even): eight lanes fill one AVX2 register.
  for (std::uint32_t x = 0; x < dst_width; x += 2) {
    TwoPixels sum{};
    for (int k = 0; k < Taps; ++k) {
      U16x4 left, right;
      std::memcpy(&left, sums + std::size_t{taps[std::size_t{x} * Taps + k]} * 4, sizeof left);
      std::memcpy(&right, sums + std::size_t{taps[std::size_t{x + 1} * Taps + k]} * 4, sizeof right);
      const U16x8 pixels = __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7);
      sum += __builtin_convertvector(pixels, TwoPixels);
    }
    const std::uint32_t a = reciprocal_of_length[lengths[x]], b = reciprocal_of_length[lengths[x + 1]];
    const TwoPixels mean = (sum * TwoPixels{a, a, a, a, b, b, b, b} + 32768) >> 16;
    // Each mean is below 256: its low byte is all of it.
    const auto lanes = reinterpret_cast<U8x32>(mean);
    const U8x8 bytes = __builtin_shufflevector(lanes, lanes, 0, 4, 8, 12, 16, 20, 24, 28);
    std::memcpy(out + std::size_t{x} * 4, &bytes, sizeof bytes);
  }
}

__attribute__((target_clones("avx2", "default"))) void columns_to_pixels_narrow(
    int taps_per_pixel, const std::uint16_t* sums, const std::uint32_t* taps, const std::uint8_t* lengths,
    std::uint32_t dst_width, const std::uint32_t* reciprocal_of_length, std::uint8_t* out) {
  switch (taps_per_pixel) {
    case 1: return columns_to_pixels<1>(sums, taps, lengths, dst_width, reciprocal_of_length, out);
    case 2: return columns_to_pixels<2>(sums, taps, lengths, dst_width, reciprocal_of_length, out);
    case 3: return columns_to_pixels<3>(sums, taps, lengths, dst_width, reciprocal_of_length, out);
    case 4: return columns_to_pixels<4>(sums, taps, lengths, dst_width, reciprocal_of_length, out);
    default: return columns_to_pixels<5>(sums, taps, lengths, dst_width, reciprocal_of_length, out);
  }
}

// Large spans (a picture made many times smaller) divide exactly; they are rare and small.
void columns_to_pixels_wide(const std::uint32_t* sums, const BgraToI420::Span* columns, std::uint32_t dst_width,
                            std::uint32_t row_count, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < dst_width; ++x) {
    const auto [begin, end] = columns[x];
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint32_t sx = begin; sx < end; ++sx)
      for (int c = 0; c < 3; ++c) sum[c] += sums[std::size_t{sx} * 4 + c];
    const std::uint64_t count = std::uint64_t{row_count} * (end - begin);
    std::uint8_t* d = out + std::size_t{x} * 4;
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    d[3] = 255;
  }
}

std::vector<BgraToI420::Span> spans(std::uint32_t src, std::uint32_t dst) {
  std::vector<BgraToI420::Span> out(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    auto begin = static_cast<std::uint32_t>(std::uint64_t{i} * src / dst);
    auto end = static_cast<std::uint32_t>(std::uint64_t{i + 1} * src / dst);
    out[i] = {begin, end > begin ? end : begin + 1};
  }
  return out;
}

std::uint32_t widest(const std::vector<BgraToI420::Span>& all) {
  std::uint32_t most = 0;
  for (const auto& span : all) most = std::max(most, span.end - span.begin);
  return most;
}

}  // namespace

void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv) {
  const std::size_t w = width;
  std::uint8_t* u = yuv + w * height;
  std::uint8_t* v = u + (w / 2) * (height / 2);
  for (std::size_t row = 0; row < height; row += 2) {
    const std::uint8_t* top = rgba + row * w * 4;
    convert_rgba_pair(top, top + w * 4, w, yuv + row * w, yuv + (row + 1) * w, u + row / 2 * (w / 2),
                      v + row / 2 * (w / 2));
  }
}

void BgraToI420::plan(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
                      std::uint32_t dst_height) {
  src_width_ = src_width, src_height_ = src_height, dst_width_ = dst_width, dst_height_ = dst_height;
  columns_ = spans(src_width, dst_width);
  rows_ = spans(src_height, dst_height);
  constexpr std::uint32_t kNarrowCount = 65535 / 255;  // 257 pixels of 255 still fit 16 bits
  constexpr std::uint32_t kMostTaps = 5;               // the widest span of columns the fast path adds
  const std::uint32_t taps = widest(columns_);
  narrow_ = taps <= kMostTaps && std::uint64_t{taps} * widest(rows_) <= kNarrowCount;
  reciprocals_.assign(kNarrowCount + 1, 0);
  for (std::uint32_t n = 1; n <= kNarrowCount; ++n) reciprocals_[n] = (65536 + n / 2) / n;
  // One more pixel of sums after the row, always zero: the taps a span does not use read it.
  narrow_sums_.assign(narrow_ ? (std::size_t{src_width} + 1) * 4 : 0, 0);
  taps_per_pixel_ = std::max<std::uint32_t>(taps, 1);
  taps_.assign(narrow_ ? std::size_t{dst_width} * taps_per_pixel_ : 0, src_width);
  lengths_.assign(narrow_ ? dst_width : 0, 0);
  for (std::uint32_t x = 0; narrow_ && x < dst_width; ++x) {
    const auto [begin, end] = columns_[x];
    lengths_[x] = static_cast<std::uint8_t>(end - begin);
    for (std::uint32_t k = 0; k < end - begin; ++k) taps_[std::size_t{x} * taps_per_pixel_ + k] = begin + k;
  }
  wide_sums_.assign(narrow_ ? 0 : std::size_t{src_width} * 4, 0);
  rows_out_.assign(std::size_t{dst_width} * 4 * 2, 0);
}

const std::uint8_t* BgraToI420::scaled_row(const std::uint8_t* src, std::size_t src_stride, std::uint32_t y,
                                           std::uint8_t* out) {
  const auto [begin, end] = rows_[y];
  const std::size_t bytes = std::size_t{src_width_} * 4;
  for (std::uint32_t sy = begin; sy < end; ++sy) {
    const std::uint8_t* line = src + sy * src_stride;
    if (narrow_)
      add_row_narrow(line, bytes, narrow_sums_.data(), sy == begin);
    else
      add_row(line, bytes, wide_sums_.data(), sy == begin);
  }
  if (narrow_) {
    std::uint32_t reciprocal_of_length[8] = {};
    for (std::uint32_t n = 1; n <= taps_per_pixel_; ++n)
      reciprocal_of_length[n] = reciprocals_[std::size_t{end - begin} * n];
    columns_to_pixels_narrow(static_cast<int>(taps_per_pixel_), narrow_sums_.data(), taps_.data(), lengths_.data(),
                             dst_width_, reciprocal_of_length, out);
  } else {
    columns_to_pixels_wide(wide_sums_.data(), columns_.data(), dst_width_, end - begin, out);
  }
  return out;
}

void BgraToI420::convert(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height,
                         std::size_t src_stride, std::uint8_t* yuv, std::uint32_t dst_width, std::uint32_t dst_height) {
  const bool same_size = src_width == dst_width && src_height == dst_height;
  if (!same_size &&
      (src_width != src_width_ || src_height != src_height_ || dst_width != dst_width_ || dst_height != dst_height_)) {
    plan(src_width, src_height, dst_width, dst_height);
  }
  const std::size_t w = dst_width;
  std::uint8_t* u = yuv + w * dst_height;
  std::uint8_t* v = u + (w / 2) * (dst_height / 2);
  for (std::uint32_t row = 0; row < dst_height; row += 2) {
    const std::uint8_t* top = same_size ? src + row * src_stride : scaled_row(src, src_stride, row, rows_out_.data());
    const std::uint8_t* bottom =
        same_size ? src + (row + 1) * src_stride : scaled_row(src, src_stride, row + 1, rows_out_.data() + w * 4);
    convert_bgra_pair(top, bottom, w, yuv + row * w, yuv + (row + 1) * w, u + row / 2 * (w / 2), v + row / 2 * (w / 2));
  }
}

}  // namespace ovaro::video
