#pragma once
// RGBA frames to the I420 pictures that the H.264 encoder takes: ITU-R BT.601 limited range, a full
// Y plane, then U and V planes of half width and half height, each chroma sample from a 2x2 block.
#include <cstddef>
#include <cstdint>

namespace ovaro::video {

// Bytes of an I420 picture of an even `width` x `height`.
inline std::size_t i420_size(std::uint32_t width, std::uint32_t height) {
  return std::size_t{width} * height * 3 / 2;
}

// `rgba` holds width x height x 4 bytes (alpha ignored); `yuv` receives i420_size bytes. Width and
// height must be even.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv);

}  // namespace ovaro::video
