/*
 * Scales by averaging: for each axis it works out which source indexes a destination index covers,
 * then adds up the covered pixels channel by channel and divides by their number. Equal sizes skip
 * this and copy row by row. Source rows are stepped by the given stride, destination rows are
 * packed.
 */
#include "platform/linux/bgra_scale.h"

#include <algorithm>
#include <vector>

namespace ovaro::platform::linux_ {
namespace {

struct Span {
  std::uint32_t begin;
  std::uint32_t end;
};

// The source range each destination index covers; never empty.
std::vector<Span> spans(std::uint32_t src, std::uint32_t dst) {
  std::vector<Span> out(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    // Both ends come from the same formula, so when shrinking, each span ends where the next
    // begins and the last ends at src: 5 to 2 gives 0-2 and 2-5, ends excluded. The product is
    // 64-bit because i * src can exceed 32 bits.
    auto begin = static_cast<std::uint32_t>(std::uint64_t{i} * src / dst);
    auto end = static_cast<std::uint32_t>(std::uint64_t{i + 1} * src / dst);
    // Enlarging 2 to 4 gives index 0 the range 0-0, widened here to 0-1, so the pixel count
    // divided by later is not zero.
    out[i] = {begin, end > begin ? end : begin + 1};
  }
  return out;
}

}  // namespace

void scale_to_bgra(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height, std::size_t src_stride,
                   std::uint8_t* dst, std::uint32_t dst_width, std::uint32_t dst_height) {
  if (src_width == dst_width && src_height == dst_height) {
    for (std::uint32_t y = 0; y < dst_height; ++y) {
      const std::uint8_t* s = src + y * src_stride;
      std::uint8_t* d = dst + std::size_t{y} * dst_width * 4;
      for (std::size_t x = 0; x < std::size_t{dst_width} * 4; x += 4) {
        d[x] = s[x], d[x + 1] = s[x + 1], d[x + 2] = s[x + 2], d[x + 3] = 255;
      }
    }
    return;
  }
  const auto columns = spans(src_width, dst_width);
  const auto rows = spans(src_height, dst_height);
  std::vector<std::uint32_t> sums(std::size_t{dst_width} * 3);
  for (std::uint32_t y = 0; y < dst_height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t sy = rows[y].begin; sy < rows[y].end; ++sy) {
      const std::uint8_t* line = src + sy * src_stride;
      for (std::uint32_t x = 0; x < dst_width; ++x) {
        std::uint32_t* sum = &sums[std::size_t{x} * 3];
        for (std::uint32_t sx = columns[x].begin; sx < columns[x].end; ++sx) {
          const std::uint8_t* p = line + std::size_t{sx} * 4;
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        }
      }
    }
    const std::uint32_t row_count = rows[y].end - rows[y].begin;
    std::uint8_t* d = dst + std::size_t{y} * dst_width * 4;
    for (std::uint32_t x = 0; x < dst_width; ++x) {
      const std::uint32_t count = row_count * (columns[x].end - columns[x].begin);
      const std::uint32_t* sum = &sums[std::size_t{x} * 3];
      std::uint8_t* pixel = d + std::size_t{x} * 4;
      // Adding half the count rounds to the nearest value: 7 and 200 sum to 207, and (207 + 1) / 2
      // gives 104, not 103.
      pixel[0] = static_cast<std::uint8_t>((sum[0] + count / 2) / count);
      pixel[1] = static_cast<std::uint8_t>((sum[1] + count / 2) / count);
      pixel[2] = static_cast<std::uint8_t>((sum[2] + count / 2) / count);
      pixel[3] = 255;
    }
  }
}

}  // namespace ovaro::platform::linux_
