#pragma once
// Reads an MP4 file's boxes back for tests: the top-level order, and the fields of the sample tables
// and parameter sets that the chunk files promise.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovaro::testing {

class Mp4File {
 public:
  struct Box {
    std::string type;
    std::size_t start = 0;  // of the header
    std::size_t body = 0;   // first byte after the header
    std::size_t end = 0;
  };

  explicit Mp4File(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }

  const std::string& bytes() const { return bytes_; }

  // The boxes directly inside [from, to), each with its header resolved (32- or 64-bit size).
  std::vector<Box> children(std::size_t from, std::size_t to) const {
    std::vector<Box> boxes;
    std::size_t at = from;
    while (at + 8 <= to) {
      std::uint64_t size = u32(at);
      Box box{bytes_.substr(at + 4, 4), at, at + 8, 0};
      if (size == 1) {
        size = u64(at + 8);
        box.body = at + 16;
      } else if (size == 0) {
        size = to - at;
      }
      if (size < 8 || at + size > to) break;
      box.end = at + size;
      boxes.push_back(box);
      at = box.end;
    }
    return boxes;
  }
  std::vector<Box> top() const { return children(0, bytes_.size()); }

  // A box by its path of types, "moov/trak/mdia/mdhd"; the first match at each level.
  std::optional<Box> find(std::string_view path) const {
    std::size_t from = 0, to = bytes_.size();
    std::optional<Box> found;
    while (!path.empty()) {
      auto slash = path.find('/');
      std::string_view type = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      found.reset();
      for (const auto& box : children(from, to)) {
        if (box.type == type) {
          found = box;
          break;
        }
      }
      if (!found) return std::nullopt;
      from = found->body;
      to = found->end;
      if (type == "stsd") from += 8;   // version, flags, entry count
      if (type == "avc1") from += 78;  // visual sample entry fields
      if (type == "dref") from += 8;
    }
    return found;
  }

  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3));
  }
  std::uint64_t u64(std::size_t at) const { return std::uint64_t{u32(at)} << 32 | u32(at + 4); }
  std::uint32_t u16(std::size_t at) const { return byte(at) << 8 | byte(at + 1); }
  std::uint32_t byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_.at(at)); }

  // Full-box tables: the entries after version/flags and the entry count.
  std::vector<std::uint32_t> sample_sizes() const {
    auto stsz = find("moov/trak/mdia/minf/stbl/stsz");
    std::vector<std::uint32_t> sizes;
    if (!stsz) return sizes;
    std::uint32_t count = u32(stsz->body + 8);
    for (std::uint32_t i = 0; i < count; ++i) sizes.push_back(u32(stsz->body + 12 + 4 * i));
    return sizes;
  }
  std::vector<std::uint32_t> sync_samples() const { return table("moov/trak/mdia/minf/stbl/stss", 1); }
  // (count, delta) pairs, flattened.
  std::vector<std::uint32_t> time_to_sample() const { return table("moov/trak/mdia/minf/stbl/stts", 2); }
  std::vector<std::uint32_t> chunk_offsets() const { return table("moov/trak/mdia/minf/stbl/stco", 1); }

  // The parameter sets of the avcC record.
  std::string avcc_sps() const { return avcc_set(0); }
  std::string avcc_pps() const { return avcc_set(1); }

  // Every sample's bytes, located through the one-chunk tables the writer makes.
  std::vector<std::string> samples() const {
    std::vector<std::string> out;
    auto offsets = chunk_offsets();
    if (offsets.empty()) return out;
    std::size_t at = offsets[0];
    for (auto size : sample_sizes()) {
      out.push_back(bytes_.substr(at, size));
      at += size;
    }
    return out;
  }

 private:
  std::vector<std::uint32_t> table(std::string_view path, int per_entry) const {
    std::vector<std::uint32_t> values;
    auto box = find(path);
    if (!box) return values;
    std::uint32_t count = u32(box->body + 4);
    for (std::uint32_t i = 0; i < count * per_entry; ++i) values.push_back(u32(box->body + 8 + 4 * i));
    return values;
  }

  std::string avcc_set(int which) const {
    auto avcc = find("moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
    if (!avcc) return {};
    std::size_t at = avcc->body + 5;
    if ((byte(at) & 0x1f) != 1) return {};
    std::size_t sps_size = u16(at + 1);
    if (which == 0) return bytes_.substr(at + 3, sps_size);
    at += 3 + sps_size;
    if (byte(at) != 1) return {};
    return bytes_.substr(at + 3, u16(at + 1));
  }

  std::string bytes_;
};

}  // namespace ovaro::testing
