/*
 * Checks whole-file reads, digests and numbered error texts on files written with plain streams,
 * and then the padding of numbers with zeros.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/digest.h"
#include "base/padding.h"
#include "testing/temp_dir.h"

namespace ovaro::base {
namespace {

TEST(Files, ReadsWholeFilesAndTheirDigestInPieces) {
  testing::TempDir dir;
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_whole_file(dir / "f").value(), bytes);
  EXPECT_EQ(sha256_file_hex(dir / "f").value(), sha256_hex(bytes));
  std::ofstream(dir / "empty");
  EXPECT_EQ(read_whole_file(dir / "empty").value(), "");
}

TEST(Files, FailuresCarryTheSystemTextAndNumber) {
  testing::TempDir dir;
  EXPECT_EQ(read_whole_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(sha256_file_hex(dir / "missing").error(), "No such file or directory (os error 2)");
  // Opening a folder for reading succeeds, so this covers a failing read, where the missing file
  // covers a failing open.
  EXPECT_EQ(read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_space_on_device)), "No space left on device (os error 28)");
}

TEST(ZeroPadded, SignCountsTowardTheWidthAndLongNumbersStayWhole) {
  EXPECT_EQ(zero_padded(0, 6), "000000");
  // The sign takes one of the six places, leaving five for the digits.
  EXPECT_EQ(zero_padded(-5, 6), "-00005");
  EXPECT_EQ(zero_padded(1234567, 6), "1234567");
  EXPECT_EQ(zero_padded(-123456, 6), "-123456");
  EXPECT_EQ(zero_padded(42, 4), "0042");
}

}  // namespace
}  // namespace ovaro::base
