#pragma once
// Frames to the I420 pictures that the H.264 encoder takes: ITU-R BT.601 limited range, a full Y
// plane, then U and V planes of half width and half height, each chroma sample from a 2x2 block.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovaro::video {

// Bytes of an I420 picture of an even `width` x `height`.
inline std::size_t i420_size(std::uint32_t width, std::uint32_t height) { return std::size_t{width} * height * 3 / 2; }

// `rgba` holds width x height x 4 bytes (alpha ignored); `yuv` receives i420_size bytes. Width and
// height must be even.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv);

// A screen image (4 bytes a pixel: blue, green, red, unused; rows `src_stride` bytes apart) scaled to
// dst_width x dst_height and converted to I420 in one pass, without a scaled copy of the picture.
// Each scaled pixel is the mean of the source pixels it covers (the nearest one when enlarging) as
// the screenshot scaler computes it, except that a mean lying close to a half may round the other
// way. The destination size must be even. One object serves a stream of pictures: it keeps its
// working rows and the layout of the last sizes.
class BgraToI420 {
 public:
  void convert(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height, std::size_t src_stride,
               std::uint8_t* yuv, std::uint32_t dst_width, std::uint32_t dst_height);

  // The source range each destination index covers; never empty.
  struct Span {
    std::uint32_t begin;
    std::uint32_t end;
  };

 private:
  void plan(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width, std::uint32_t dst_height);
  const std::uint8_t* scaled_row(const std::uint8_t* src, std::size_t src_stride, std::uint32_t y, std::uint8_t* out);

  std::uint32_t src_width_ = 0, src_height_ = 0, dst_width_ = 0, dst_height_ = 0;
  bool narrow_ = false;  // every pixel's sums fit 16 bits
  std::vector<Span> columns_, rows_;
  std::vector<std::uint32_t> reciprocals_;  // 2^16 / count, rounded, for the counts of narrow sums
  std::vector<std::uint16_t> narrow_sums_;
  std::uint32_t taps_per_pixel_ = 1;   // the widest span of columns
  std::vector<std::uint32_t> taps_;    // per destination pixel, the source columns it adds
  std::vector<std::uint8_t> lengths_;  // per destination pixel, how many of its taps count
  std::vector<std::uint32_t> wide_sums_;
  std::vector<std::uint8_t> rows_out_;  // two scaled rows
};

}  // namespace ovaro::video
