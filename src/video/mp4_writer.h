#pragma once
// A minimal ISO base media (MP4) writer for one H.264 track, as the chunk files need it:
//   ftyp  isom, minor 512, compatible isom iso2 avc1 mp41
//   mdat  the samples, written as they come (a 64-bit size, filled in when the file is finished)
//   moov  written at the end: timescales 1000, track 1 ("und"), avc1 with avcC (length size 4, one
//         SPS, one PPS), sample durations, sizes and the sync-sample table (always present).
// All samples sit in one chunk of the sample tables, as they follow each other in mdat.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "video/annexb.h"
#include "video/buffered_file.h"

namespace ovaro::video {

struct Mp4Track {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t timescale = 1000;
  Bytes sps;  // without start code; bytes 1..3 give the profile, its compatibility and the level
  Bytes pps;
};

// Errors are descriptions; the caller names the writer ("mp4: ...").
class Mp4Writer {
 public:
  // Writes the file type box and opens the media data box.
  static Result<Mp4Writer> start(BufferedFile file, Mp4Track track);

  // A sample in MP4 form (length-prefixed NAL units). After a failed write the file's layout is no
  // longer known, so every later write and the finish fail too.
  Status write_sample(ByteView sample, std::uint32_t duration, bool sync);

  // Writes the movie box, completes the media data box and closes the file.
  Status finish();

  std::uint64_t sample_count() const { return sizes_.size(); }

 private:
  Mp4Writer(BufferedFile file, Mp4Track track, std::uint64_t mdat_start)
      : file_(std::move(file)), track_(std::move(track)), mdat_start_(mdat_start) {}

  Bytes movie_box() const;

  BufferedFile file_;
  Mp4Track track_;
  std::uint64_t mdat_start_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint32_t> durations_;
  std::vector<std::uint32_t> sync_samples_;  // 1-based sample numbers
  bool broken_ = false;
};

}  // namespace ovaro::video
