/*
 * Writes small movies through Mp4Writer into a temporary folder and reads them back from disk with
 * Mp4File, so the checks see the finished bytes and not the writer's own state. A movie is made by
 * start, then write_sample for each frame, then finish, and is parsed only after finish has
 * succeeded. The remaining cases cover a start that is refused and a disk that takes no bytes.
 */
#include "video/mp4_writer.h"

#include <gtest/gtest.h>

#include "testing/mp4_boxes.h"
#include "testing/temp_dir.h"

namespace ovaro::video {
namespace {

using testing::Mp4File;

// Bytes 1 to 3 of this set (42 c0 1f) must reappear in the avcC header checked below.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};

// The 1000 is the timescale, so a sample duration of 500 lasts half a second.
Mp4Writer started(const std::filesystem::path& path, std::uint32_t width = 1152, std::uint32_t height = 720) {
  return Mp4Writer::start(BufferedFile::create(path).value(), {width, height, 1000, kSps, kPps}).value();
}

TEST(Mp4Writer, FileTypeMediaDataThenMovieWithTheTrackDescription) {
  testing::TempDir dir;
  auto writer = started(dir / "a.mp4");
  // Sizes and fill bytes all differ, so a swapped or shifted sample cannot compare equal.
  const Bytes samples[] = {Bytes(9000, 0xab), Bytes(17, 0x01), Bytes(300, 0x02)};
  ASSERT_TRUE(writer.write_sample(samples[0], 500, true));
  ASSERT_TRUE(writer.write_sample(samples[1], 500, false));
  ASSERT_TRUE(writer.write_sample(samples[2], 500, true));
  EXPECT_EQ(writer.sample_count(), 3u);
  ASSERT_TRUE(writer.finish());

  Mp4File file(dir / "a.mp4");
  auto top = file.top();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].type, "ftyp");
  // The literal is split after \x20 because the f of ftyp would otherwise be read as another hex
  // digit; the explicit 32 keeps the embedded zero bytes.
  EXPECT_EQ(file.bytes().substr(0, 32), std::string("\0\0\0\x20"
                                                    "ftypisom\0\0\x02\0"
                                                    "isomiso2avc1mp41",
                                                    32));
  EXPECT_EQ(top[1].type, "mdat");
  EXPECT_EQ(top[1].end - top[1].body, 9000u + 17 + 300);
  EXPECT_EQ(top[2].type, "moov");
  EXPECT_EQ(top[2].end, file.bytes().size());

  EXPECT_EQ(file.u32(file.find("moov/mvhd")->body + 12), 1000u);  // movie timescale
  // Three samples of 500 each.
  EXPECT_EQ(file.u32(file.find("moov/mvhd")->body + 16), 1500u);  // duration
  auto tkhd = file.find("moov/trak/tkhd")->body;
  EXPECT_EQ(file.u32(tkhd + 12), 1u);  // track id
  // Track width and height are 16.16 fixed point, hence the shift.
  EXPECT_EQ(file.u32(tkhd + 76), 1152u << 16);
  EXPECT_EQ(file.u32(tkhd + 80), 720u << 16);
  auto mdhd = file.find("moov/trak/mdia/mdhd")->body;
  EXPECT_EQ(file.u32(mdhd + 12), 1000u);    // media timescale
  // Three 5-bit letters, each less 0x60: 21, 14 and 4 pack to 0x55c4.
  EXPECT_EQ(file.u16(mdhd + 20), 0x55c4u);  // "und"
  EXPECT_EQ(file.bytes().substr(file.find("moov/trak/mdia/hdlr")->body + 8, 4), "vide");

  auto avcc = file.find("moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
  ASSERT_TRUE(avcc);
  EXPECT_EQ(file.bytes().substr(avcc->body, 5), std::string("\x01\x42\xc0\x1f\xff", 5));
  EXPECT_EQ(file.avcc_sps(), std::string(kSps.begin(), kSps.end()));
  EXPECT_EQ(file.avcc_pps(), std::string(kPps.begin(), kPps.end()));
  auto avc1 = file.find("moov/trak/mdia/minf/stbl/stsd/avc1")->body;
  EXPECT_EQ(file.u16(avc1 + 24), 1152u);
  EXPECT_EQ(file.u16(avc1 + 26), 720u);

  EXPECT_EQ(file.time_to_sample(), (std::vector<std::uint32_t>{3, 500}));
  // Sample numbers count from 1.
  EXPECT_EQ(file.sync_samples(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(file.sample_sizes(), (std::vector<std::uint32_t>{9000, 17, 300}));
  auto read = file.samples();
  ASSERT_EQ(read.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], std::string(samples[i].begin(), samples[i].end()));
}

TEST(Mp4Writer, SingleSyncSampleStillHasItsSyncTable) {
  testing::TempDir dir;
  auto writer = started(dir / "one.mp4");
  ASSERT_TRUE(writer.write_sample(Bytes(10, 1), 500, true));
  ASSERT_TRUE(writer.finish());
  Mp4File file(dir / "one.mp4");
  // Without this table, readers take every sample as a sync sample.
  EXPECT_EQ(file.sync_samples(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(file.time_to_sample(), (std::vector<std::uint32_t>{1, 500}));
}

TEST(Mp4Writer, RefusesMissingParameterSets) {
  testing::TempDir dir;
  auto no_pps = Mp4Writer::start(BufferedFile::create(dir / "x.mp4").value(), {2, 2, 1000, kSps, {}});
  ASSERT_FALSE(no_pps);
  EXPECT_EQ(no_pps.error(), "parameter sets missing or too short");
}

TEST(Mp4Writer, AFailedWriteFailsTheRestInsteadOfWritingAWrongFile) {
  testing::TempDir dir;
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto file = BufferedFile::create("/dev/full");
  ASSERT_TRUE(file);
  auto writer = Mp4Writer::start(std::move(*file), {2, 2, 1000, kSps, kPps});
  ASSERT_TRUE(writer);  // still in the buffer
  // Twice the buffer's size, so bytes must reach the device.
  auto big = writer->write_sample(Bytes(BufferedFile::kBufferSize * 2, 7), 500, true);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "No space left on device (os error 28)");
  // Four bytes alone would fit the buffer, so this refusal comes from the earlier failure.
  EXPECT_FALSE(writer->write_sample(Bytes(4, 1), 500, false));
  EXPECT_EQ(writer->sample_count(), 0u);
  EXPECT_FALSE(writer->finish());
}

}  // namespace
}  // namespace ovaro::video
