// The screen recorder's chunk path from the encoder's output on: a byte stream splits into an MP4 sample
// of length-prefixed units with the parameter sets apart; the chunk writer refuses a track without usable
// parameter sets or writes a file whose boxes give back every sample, size and parameter set.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "check.h"
#include "scratch.h"
#include "testing/mp4_boxes.h"
#include "video/annexb.h"
#include "video/mp4_writer.h"

namespace video = ovaro::video;

namespace {

// The sample is whole units, each a 4-byte big-endian length and that many bytes, none a parameter set.
void check_sample(const video::Bytes& sample) {
  std::size_t at = 0;
  while (at < sample.size()) {
    FUZZ_CHECK(sample.size() - at >= 4);
    const std::size_t length = std::size_t{sample[at]} << 24 | std::size_t{sample[at + 1]} << 16 |
                               std::size_t{sample[at + 2]} << 8 | sample[at + 3];
    FUZZ_CHECK(length > 0 && sample.size() - at - 4 >= length);
    const auto type = video::nal_type(video::ByteView(sample).subspan(at + 4, length));
    FUZZ_CHECK(type != video::kNalSps && type != video::kNalPps);
    at += 4 + length;
  }
}

std::string text(const video::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The file system may refuse a write (a full disk): the writer may fail then, and only then, with the
// system's text.
bool system_refused(const std::string& error) { return error.find("(os error ") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<video::SplitFrame> frames;
  while (input.remaining_bytes() > 0 && frames.size() < 4) {
    const std::string stream = input.ConsumeRandomLengthString(4096);
    frames.push_back(
        video::split_for_sample(video::ByteView(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size())));
    check_sample(frames.back().sample);
  }
  if (frames.empty()) return 0;

  video::Mp4Track track{.width = 1280, .height = 720, .sps = frames[0].sps, .pps = frames[0].pps};
  const auto chunk = ovaro::fuzz::scratch_dir() / "screen_0000.mp4";
  auto file = video::BufferedFile::create(chunk);
  FUZZ_CHECK(file.has_value());
  auto writer = video::Mp4Writer::start(std::move(*file), track);
  if (!writer) {
    FUZZ_CHECK(track.sps.size() < 4 || track.pps.empty() || system_refused(writer.error()));
    return 0;
  }
  std::vector<std::string> written;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (auto done = writer->write_sample(frames[i].sample, 500, i == 0); !done) {
      FUZZ_CHECK(system_refused(done.error()));
      return 0;
    }
    written.push_back(text(frames[i].sample));
  }
  if (auto done = writer->finish(); !done) {
    FUZZ_CHECK(system_refused(done.error()));
    return 0;
  }

  const ovaro::testing::Mp4File mp4(chunk);
  const auto top = mp4.top();
  FUZZ_CHECK(top.size() == 3 && top[0].type == "ftyp" && top[1].type == "mdat" && top[2].type == "moov");
  FUZZ_CHECK(mp4.samples() == written);
  FUZZ_CHECK(mp4.avcc_sps() == text(track.sps) && mp4.avcc_pps() == text(track.pps));
  return 0;
}
