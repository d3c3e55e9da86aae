/*
 * Writes an MP4 file front to back with a single patch at the end. start puts down the file type
 * box and a media data header with an empty size, write_sample appends sample bytes and records
 * each size, duration and sync number in memory, and finish turns those records into the movie
 * box, then goes back to fill in the media data size. Boxes are built in memory by BoxBytes, which
 * nests them through open and close pairs. A failed sample write sets broken_, after which
 * write_sample and finish only report failure.
 */
#include "video/mp4_writer.h"

#include <array>
#include <limits>
#include <numeric>
#include <string_view>

namespace ovaro::video {
namespace {

constexpr std::uint32_t kMdatHeaderSize = 16;  // size 1, "mdat", 64-bit size

// Big-endian box writing into memory; open() returns where the size goes, close() fills it in.
class BoxBytes {
 public:
  void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  // Each width is built from the smaller one, high part first; bits above the width are dropped
  // silently, so callers keep values in range.
  void u16(std::uint32_t v) { u8(v >> 8), u8(v); }
  void u32(std::uint32_t v) { u16(v >> 16), u16(v); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v >> 32)), u32(static_cast<std::uint32_t>(v)); }
  void fourcc(std::string_view code) { out_.insert(out_.end(), code.begin(), code.end()); }
  void bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

  // Returns an offset rather than a pointer, because the buffer may reallocate while the box is
  // being filled.
  std::size_t open(std::string_view type) {
    std::size_t at = out_.size();
    u32(0);
    fourcc(type);
    return at;
  }
  // A full box: version 0 and flags.
  std::size_t open_full(std::string_view type, std::uint32_t flags = 0) {
    std::size_t at = open(type);
    u32(flags);
    return at;
  }
  // The size runs from `at` to the current end of the buffer, header included, so a box must be
  // closed before its next sibling is opened. A 32-byte box gets 0, 0, 0, 32.
  void close(std::size_t at) {
    auto size = static_cast<std::uint32_t>(out_.size() - at);
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }

  // The unity transformation of movie and track headers.
  void unity_matrix() {
    // 1.0 is 0x00010000 in 16.16 fixed point, but the last entry is 2.30, where 1.0 is 0x40000000.
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
  }

  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

Bytes file_type_box() {
  BoxBytes box;
  auto ftyp = box.open("ftyp");
  box.fourcc("isom");
  box.u32(512);
  for (std::string_view brand : {"isom", "iso2", "avc1", "mp41"}) box.fourcc(brand);
  box.close(ftyp);
  return box.take();
}

}  // namespace

Result<Mp4Writer> Mp4Writer::start(BufferedFile file, Mp4Track track) {
  // movie_box reads sps[1] to sps[3], hence at least four bytes.
  if (track.sps.size() < 4 || track.pps.empty()) return fail("parameter sets missing or too short");
  // avcC stores both lengths in 16 bits.
  if (track.sps.size() > 0xffff || track.pps.size() > 0xffff) return fail("parameter set too long");
  if (auto written = file.write(file_type_box()); !written) return fail(written.error());
  std::uint64_t mdat_start = file.position();
  // The eight bytes not listed are zero and hold the place of the 64-bit size.
  const std::array<std::uint8_t, kMdatHeaderSize> mdat_header = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  if (auto written = file.write(mdat_header); !written) return fail(written.error());
  return Mp4Writer(std::move(file), std::move(track), mdat_start);
}

Status Mp4Writer::write_sample(ByteView sample, std::uint32_t duration, bool sync) {
  if (broken_) return fail("an earlier write failed");
  // Sample sizes are stored in 32 bits. This refusal comes before any byte is written, so the
  // writer stays usable.
  if (sample.size() > std::numeric_limits<std::uint32_t>::max()) return fail("sample too large");
  if (auto written = file_.write(sample); !written) {
    broken_ = true;
    return fail(written.error());
  }
  // Recorded only after the write succeeded, so the tables describe just the samples that are in
  // the file.
  sizes_.push_back(static_cast<std::uint32_t>(sample.size()));
  durations_.push_back(duration);
  // The size was pushed already, so the count is this sample's 1-based number.
  if (sync) sync_samples_.push_back(static_cast<std::uint32_t>(sizes_.size()));
  return {};
}

Status Mp4Writer::finish() {
  if (broken_) {
    (void)file_.close();
    return fail("an earlier write failed");
  }
  // Taken before the movie box is written, or the media data box would swallow it; the 16 header
  // bytes count too.
  std::uint64_t mdat_size = file_.position() - mdat_start_;
  Bytes size_bytes;
  for (int shift = 56; shift >= 0; shift -= 8) size_bytes.push_back(static_cast<std::uint8_t>(mdat_size >> shift));
  Status done = file_.write(movie_box());
  // Offset 8 skips the 32-bit size and the type.
  if (done) done = file_.write_at(mdat_start_ + 8, size_bytes);
  // Closes even after a failed write; the earlier error is then the one reported.
  Status closed = file_.close();
  if (!done) return done;
  return closed;
}

Bytes Mp4Writer::movie_box() const {
  // The 64-bit initial value makes accumulate add in 64 bits.
  const std::uint64_t duration = std::accumulate(durations_.begin(), durations_.end(), std::uint64_t{0});
  // Version 0 headers hold 32-bit durations; chunk files stay far below that.
  const auto duration32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(duration, 0xffffffffu));
  BoxBytes b;
  auto moov = b.open("moov");

  auto mvhd = b.open_full("mvhd");
  b.u32(0), b.u32(0);  // creation and modification time
  b.u32(track_.timescale), b.u32(duration32);
  b.u32(0x00010000), b.u16(0x0100), b.zeros(10);  // rate 1.0, volume 1.0, reserved
  b.unity_matrix();
  b.zeros(24);  // pre_defined
  b.u32(2);     // next track id
  b.close(mvhd);

  auto trak = b.open("trak");
  auto tkhd = b.open_full("tkhd", 0x000003);  // enabled, in movie
  b.u32(0), b.u32(0), b.u32(1), b.u32(0), b.u32(duration32);
  b.zeros(8);
  b.u16(0), b.u16(0), b.u16(0), b.u16(0);  // layer, alternate group, volume, reserved
  b.unity_matrix();
  // 16.16 fixed point: a width of 1280 becomes 0x05000000.
  b.u32(track_.width << 16), b.u32(track_.height << 16);
  b.close(tkhd);

  auto mdia = b.open("mdia");
  auto mdhd = b.open_full("mdhd");
  // Movie and media share one timescale, so the same duration serves all three headers.
  b.u32(0), b.u32(0), b.u32(track_.timescale), b.u32(duration32);
  // Three 5-bit letters, 21, 14 and 4, pack to 0x55c4.
  b.u16(((('u' - 0x60) << 10) | (('n' - 0x60) << 5) | ('d' - 0x60)));  // "und"
  b.u16(0);
  b.close(mdhd);
  auto hdlr = b.open_full("hdlr");
  b.u32(0), b.fourcc("vide"), b.zeros(12);
  for (char c : std::string_view("VideoHandler")) b.u8(static_cast<std::uint8_t>(c));
  b.u8(0);
  b.close(hdlr);

  auto minf = b.open("minf");
  auto vmhd = b.open_full("vmhd", 1);
  b.zeros(8);  // graphics mode and colour
  b.close(vmhd);
  auto dinf = b.open("dinf");
  auto dref = b.open_full("dref");
  b.u32(1);
  auto url = b.open_full("url ", 1);  // the media is in this file
  b.close(url);
  b.close(dref);
  b.close(dinf);

  auto stbl = b.open("stbl");
  auto stsd = b.open_full("stsd");
  b.u32(1);
  auto avc1 = b.open("avc1");
  b.zeros(6), b.u16(1);  // reserved, data reference index
  b.zeros(16);           // pre_defined, reserved
  b.u16(track_.width), b.u16(track_.height);
  b.u32(0x00480000), b.u32(0x00480000);  // 72 dpi
  b.u32(0), b.u16(1);                    // reserved, frame count
  b.zeros(32);                           // compressor name
  b.u16(0x0018), b.u16(0xffff);          // depth, pre_defined -1
  auto avcc = b.open("avcC");
  b.u8(1), b.u8(track_.sps[1]), b.u8(track_.sps[2]), b.u8(track_.sps[3]);
  // Six reserved one bits, then the length size minus one, 3.
  b.u8(0xff);      // NAL length size 4
  b.u8(0xe0 | 1);  // one SPS
  b.u16(static_cast<std::uint32_t>(track_.sps.size())), b.bytes(track_.sps);
  b.u8(1);  // one PPS
  b.u16(static_cast<std::uint32_t>(track_.pps.size())), b.bytes(track_.pps);
  b.close(avcc);
  b.close(avc1);
  b.close(stsd);

  // Decode times: runs of equal durations.
  auto stts = b.open_full("stts");
  // Pairs of count and duration: 33, 33, 34 becomes (2, 33), (1, 34).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (auto d : durations_) {
    if (!runs.empty() && runs.back().second == d)
      ++runs.back().first;
    else
      runs.emplace_back(1, d);
  }
  b.u32(static_cast<std::uint32_t>(runs.size()));
  for (auto [count, delta] : runs) b.u32(count), b.u32(delta);
  b.close(stts);

  // Written even when empty, since a missing table would declare every sample a sync sample.
  auto stss = b.open_full("stss");
  b.u32(static_cast<std::uint32_t>(sync_samples_.size()));
  for (auto n : sync_samples_) b.u32(n);
  b.close(stss);

  const bool any = !sizes_.empty();
  auto stsc = b.open_full("stsc");
  b.u32(any ? 1 : 0);
  // One entry: from chunk 1 on, all samples in the chunk, sample description 1.
  if (any) b.u32(1), b.u32(static_cast<std::uint32_t>(sizes_.size())), b.u32(1);
  b.close(stsc);

  auto stsz = b.open_full("stsz");
  // The leading zero says that sizes vary and are listed one by one.
  b.u32(0), b.u32(static_cast<std::uint32_t>(sizes_.size()));
  for (auto size : sizes_) b.u32(size);
  b.close(stsz);

  // The first sample follows the media data header, well within 32-bit offsets.
  auto stco = b.open_full("stco");
  b.u32(any ? 1 : 0);
  if (any) b.u32(static_cast<std::uint32_t>(mdat_start_ + kMdatHeaderSize));
  b.close(stco);

  b.close(stbl);
  b.close(minf);
  b.close(mdia);
  b.close(trak);
  b.close(moov);
  return b.take();
}

}  // namespace ovaro::video
