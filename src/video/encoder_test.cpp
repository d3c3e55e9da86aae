/*
 * Feeds generated RGBA pictures to the encoder and reads the resulting MP4 chunks back box by box.
 * `make` sets two frames a second, so a sample lasts 500 units of a millisecond and the default 30
 * seconds hold 60 frames. `push_frame` gives a path only when a frame completes a chunk, and
 * `finish` writes what is left over. `expect_chunk` holds the rules for a finished file and uses
 * `nal_types` to look inside each sample. The last test lets ffprobe and ffmpeg judge a file.
 */
#include "video/encoder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/screen.h"
#include "testing/mp4_boxes.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace ovaro::video::encoder {
namespace {

namespace fs = std::filesystem;
using testing::Mp4File;

// The NAL unit types of one sample in MP4 form (4-byte lengths).
std::vector<int> nal_types(const std::string& sample) {
  std::vector<int> types;
  std::size_t at = 0;
  while (at + 4 <= sample.size()) {
    // Big-endian length: the bytes 0, 0, 0, 5 mean a unit of 5 bytes, and `at` then moves on by 9.
    std::size_t size = static_cast<std::uint8_t>(sample[at]) << 24 | static_cast<std::uint8_t>(sample[at + 1]) << 16 |
                       static_cast<std::uint8_t>(sample[at + 2]) << 8 | static_cast<std::uint8_t>(sample[at + 3]);
    if (size == 0 || at + 4 + size > sample.size()) return {-1};  // broken framing
    // The low five bits hold the type: 0x65 gives 5 (IDR), 0x67 gives 7 (SPS) and 0x68 gives 8
    // (PPS).
    types.push_back(sample[at + 4] & 0x1f);
    at += 4 + size;
  }
  // One to three stray bytes at the end are too few for a length and count as broken framing too.
  if (at != sample.size()) types.push_back(-1);
  return types;
}

// The file holds `count` samples of 500 units, starts with an IDR sample listed as sync, carries its
// parameter sets in avcC and none inside the samples.
void expect_chunk(const fs::path& path, std::size_t count) {
  SCOPED_TRACE(path.string());
  Mp4File file(path);
  auto samples = file.samples();
  // Ends this helper only; the calling test carries on after it.
  ASSERT_EQ(samples.size(), count);
  // A single run of equal durations, so 15 frames read as {15, 500}.
  EXPECT_EQ(file.time_to_sample(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(count), 500}));
  ASSERT_FALSE(file.sync_samples().empty());
  // The sync table counts samples from 1.
  EXPECT_EQ(file.sync_samples()[0], 1u);
  EXPECT_EQ(file.avcc_sps().at(0) & 0x1f, 7);
  EXPECT_EQ(file.avcc_pps().at(0) & 0x1f, 8);
  // After its version byte, avcC repeats profile, compatibility flags and level, the three bytes
  // that follow the SPS header.
  EXPECT_EQ(file.bytes().substr(file.find("moov/trak/mdia/minf/stbl/stsd/avc1/avcC")->body + 1, 3),
            file.avcc_sps().substr(1, 3));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto types = nal_types(samples[i]);
    ASSERT_FALSE(types.empty());
    for (int type : types) {
      EXPECT_NE(type, -1) << "sample " << i;
      EXPECT_NE(type, 7) << "SPS inside sample " << i;
      EXPECT_NE(type, 8) << "PPS inside sample " << i;
    }
    if (i == 0) {
      EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "first sample is not IDR";
    }
  }
}

VideoEncoder make(const fs::path& dir, std::uint32_t w = 64, std::uint32_t h = 48, float chunk_secs = 30.0f) {
  return VideoEncoder::create(w, h, 500000, dir, 2.0f, chunk_secs).value();
}

TEST(VideoEncoder, ChunkNamesPadToFourDigits) {
  EXPECT_EQ(chunk_file_name(0), "screen_0000.mp4");
  EXPECT_EQ(chunk_file_name(42), "screen_0042.mp4");
  EXPECT_EQ(chunk_file_name(9999), "screen_9999.mp4");
  // Four digits are a minimum, so a larger index is not cut.
  EXPECT_EQ(chunk_file_name(10000), "screen_10000.mp4");
}

TEST(VideoEncoder, OddSizeIsRoundedUpAndFramesMustMatchIt) {
  testing::TempDir dir;
  auto encoder = make(dir.path(), 1151, 719);
  EXPECT_EQ(encoder.width(), 1152u);
  EXPECT_EQ(encoder.height(), 720u);
  EXPECT_EQ(encoder.chunk_length(), 60u);
  EXPECT_EQ(encoder.sample_duration(), 500u);
  // Sized for the odd picture: 1151 * 719 * 4 = 3310276 bytes. The encoder wants the rounded size,
  // 1152 * 720 * 4 = 3317760, so callers must pad their frames themselves.
  std::vector<std::uint8_t> frame(1151 * 719 * 4);
  auto pushed = encoder.push_frame(frame);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), "RGBA buffer size mismatch: expected 3317760 got 3310276");
  // A refused frame leaves no file behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VideoEncoder, SeventyFiveFramesMakeAFullChunkAndAShortLastOne) {
  testing::TempDir dir;
  // Neither folder exists yet; creating the encoder has to make both.
  auto encoder = make(dir / "out" / "screen");
  for (std::uint64_t i = 0; i < 75; ++i) {
    auto pushed = encoder.push_frame(platform::fake::desktop_picture(64, 48, i));
    ASSERT_TRUE(pushed) << pushed.error();
    if (i == 59) {
      // The outer value says that the push worked, the inner one that a chunk was completed. Frame
      // 59 is the sixtieth.
      ASSERT_TRUE(*pushed);
      EXPECT_EQ(**pushed, dir / "out" / "screen" / "screen_0000.mp4");
      EXPECT_EQ(encoder.chunk_index(), 1u);
    } else {
      EXPECT_FALSE(*pushed) << "frame " << i;
    }
  }
  auto last = encoder.finish();
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, dir / "out" / "screen" / "screen_0001.mp4");
  expect_chunk(dir / "out" / "screen" / "screen_0000.mp4", 60);
  // 75 frames less the 60 of the first chunk.
  expect_chunk(dir / "out" / "screen" / "screen_0001.mp4", 15);
}

TEST(VideoEncoder, FinishRightAfterACompletedChunkWritesNothing) {
  testing::TempDir dir;
  auto encoder = make(dir.path(), 64, 48, 1.0f);  // 2 samples per chunk
  ASSERT_FALSE(encoder.push_frame(platform::fake::desktop_picture(64, 48, 0)).value());
  ASSERT_TRUE(encoder.push_frame(platform::fake::desktop_picture(64, 48, 1)).value());
  // Success without a path: no frame is waiting, so no empty chunk is made.
  EXPECT_EQ(encoder.finish().value(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "screen_0001.mp4"));
  expect_chunk(dir / "screen_0000.mp4", 2);
}

TEST(VideoEncoder, FilesThatCannotBeMadeAreReportedAndTheChunkStartsAgain) {
  testing::TempDir dir;
  // A plain file where a parent folder is needed, which makes creation fail with ENOTDIR.
  std::ofstream(dir / "file") << "x";
  auto no_dir = VideoEncoder::create(64, 48, 500000, dir / "file" / "screen", 2.0f, 30.0f);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "io: Not a directory (os error 20)");

  auto encoder = make(dir / "out", 64, 48, 1.0f);
  fs::create_directories(dir / "out" / "screen_0000.mp4");  // a directory where the file goes
  auto blocked = encoder.push_frame(platform::fake::desktop_picture(64, 48, 0));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "io: Is a directory (os error 21)");
  fs::remove(dir / "out" / "screen_0000.mp4");
  // The chunk index has not moved, so the same name is used again once the way is clear. This
  // frame starts the chunk and the next one completes its two samples.
  ASSERT_FALSE(encoder.push_frame(platform::fake::desktop_picture(64, 48, 1)).value());
  ASSERT_TRUE(encoder.push_frame(platform::fake::desktop_picture(64, 48, 2)).value());
  expect_chunk(dir / "out" / "screen_0000.mp4", 2);  // the lost frame's successor is the IDR frame
}

TEST(VideoEncoder, PicturesBeyondTheLimitFailEveryFrame) {
  testing::TempDir dir;
  // Creating the encoder succeeds; the size is refused only when a frame arrives.
  auto wide = make(dir.path(), 3842, 16);
  std::vector<std::uint8_t> frame(3842 * 16 * 4);
  // The second round shows that the error stays and is not limited to the first frame.
  for (int i = 0; i < 2; ++i) {
    auto pushed = wide.push_frame(frame);
    ASSERT_FALSE(pushed);
    EXPECT_TRUE(pushed.error().starts_with("openh264: ")) << pushed.error();
  }
  // Here 3840 is the height and is accepted, so the limit follows the longer side and not the
  // width.
  auto portrait = make(dir.path(), 16, 3840);  // the long side may stand upright
  EXPECT_TRUE(portrait.push_frame(std::vector<std::uint8_t>(16 * 3840 * 4, 128)));
}

// ffprobe and ffmpeg, when installed, as independent readers of a chunk file.
using testing::shell_output;

TEST(VideoEncoder, ChunkReadsAsH264InMp4ForFfprobeAndDecodesCleanly) {
  if (shell_output("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe not installed";
  testing::TempDir dir;
  auto encoder = make(dir.path(), 320, 180, 5.0f);  // 10 samples
  for (std::uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(encoder.push_frame(platform::fake::desktop_picture(320, 180, i)));
  fs::path chunk = dir / "screen_0000.mp4";
  std::string stream = shell_output(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_name,time_base,width,height,nb_frames -of compact=p=0 '" +
      chunk.string() + "'");
  // A time base of 1/1000 is what makes 500 units half a second.
  EXPECT_EQ(stream, "codec_name=h264|width=320|height=180|time_base=1/1000|nb_frames=10\n");
  // pts, duration and the key-frame flag (the first letter of ffprobe's flags) of every packet
  std::string packets = shell_output("ffprobe -v error -show_entries packet=pts,duration,flags -of csv=p=0 '" +
                                     chunk.string() + "' | sed -E 's/(K?)_*$/\\1/'");
  // The first packet alone carries the key-frame flag; the others follow at 500, 1000 and so on up
  // to 4500.
  std::string expected = "0,500,K\n";
  for (int i = 1; i < 10; ++i) expected += std::to_string(i * 500) + ",500,\n";
  EXPECT_EQ(packets, expected);
  // Decodes every frame and throws the pictures away. Only errors are printed, so empty output
  // means that the whole file decoded.
  EXPECT_EQ(shell_output("ffmpeg -v error -i '" + chunk.string() + "' -f null - 2>&1"), "");
}

}  // namespace
}  // namespace ovaro::video::encoder
