#pragma once
// Scaling an X screen image (32-bit pixels, blue green red and an unused byte) to the capture size.
#include <cstddef>
#include <cstdint>

namespace ovaro::platform::linux_ {

// Each destination pixel is the mean of the source pixels it covers (the nearest one when enlarging),
// so that text stays readable when a screen is made smaller. The fourth byte becomes 255 (opaque).
// `dst` holds dst_width x dst_height x 4 bytes without row padding.
void scale_to_bgra(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height, std::size_t src_stride,
                   std::uint8_t* dst, std::uint32_t dst_width, std::uint32_t dst_height);

}  // namespace ovaro::platform::linux_
