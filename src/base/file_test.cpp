/*
 * Exercises the path-based calls of base/file.h against real files in a temporary folder: what a
 * write leaves behind, the mode it gives, and the error texts in both forms. Special files are
 * planted to show that the open refuses them instead of waiting. The digest is compared with one
 * computed from the same bytes in memory.
 */
#include "base/file.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"
#include "testing/umask.h"

namespace ovaro::base {
namespace {

TEST(File, WriteReplacesAndReadGivesTheBytesBack) {
  testing::TempDir dir;
  auto path = dir / "photo.jpg";
  // The length is given because the third byte is NUL; the literal alone would make a string of
  // two bytes.
  const std::string bytes("\xFF\xD8\x00\x01", 4);
  // 27 bytes, so a write of 4 over them without truncation would leave 23 old ones behind.
  ASSERT_TRUE(write_file(path, "an older and longer content"));
  ASSERT_TRUE(write_file(path, bytes));
  EXPECT_EQ(read_file(path), bytes);
  // With no bytes to write the write loop never runs; the truncating open alone empties the file.
  ASSERT_TRUE(write_file(path, ""));
  EXPECT_EQ(read_file(path), "");
}

TEST(File, WrittenFilesArePrivateWhateverTheUmask) {
  testing::TempDir dir;
  testing::Umask open_to_all(0);
  ASSERT_TRUE(write_file(dir / "new", "x"));
  std::filesystem::permissions(dir / "new", std::filesystem::perms(0644));  // as an earlier version left it
  // The mode passed to an open counts only when it creates the file, so here 0600 has to come from
  // make_private.
  ASSERT_TRUE(write_file(dir / "new", "y"));
  EXPECT_EQ(testing::mode_of((dir / "new").c_str()), 0600u);
}

TEST(File, ErrorsAreTheSystemTexts) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(write_file(dir / "sub", "x").error(), "Is a directory");
  EXPECT_EQ(write_file(dir / "missing" / "f", "x").error(), "No such file or directory");
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory");
  // Unlike the write, a read-only open of a folder succeeds; the error comes from the look at its
  // type afterwards.
  EXPECT_EQ(read_file(dir / "sub").error(), "Is a directory");
}

// Files read or written by path (settings records, attachments, .env) are opened without waiting too.
TEST(File, APipeOrASocketIsRefusedAtOnce) {
  testing::TempDir dir;
  for (auto kind : {testing::Special::Pipe, testing::Special::Socket}) {
    SCOPED_TRACE(testing::name_of(kind));
    const auto path = dir / "p";
    // Both rounds use the same name, so the pipe has to go before the socket is planted.
    std::filesystem::remove(path);
    testing::plant(kind, path);
    auto answers = testing::answered_at_once(path, [&] {
      auto error_of = [](const auto& result) { return result ? std::string("<ok>") : result.error(); };
      return std::vector<std::string>{error_of(read_file(path)), error_of(read_file(path, ErrorText::WithNumber)),
                                      error_of(sha256_file_hex(path)), error_of(write_file(path, "x"))};
    });
    ASSERT_TRUE(answers) << "a call was still waiting on the " << testing::name_of(kind);
    // The numbered form gives no number either, as kNotRegularFile is no system error.
    EXPECT_EQ(*answers, std::vector<std::string>(4, "not a regular file"));
  }
}

}  // namespace
}  // namespace ovaro::base

namespace ovaro::base {
namespace {

TEST(File, NumberedErrorsAndDigestsReadInPieces) {
  testing::TempDir dir;
  // Longer than the 64 KiB read buffer: three full buffers make 196,608 bytes, and 3,392 remain.
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(write_file(dir / "f", bytes));
  EXPECT_EQ(read_file(dir / "f", ErrorText::WithNumber).value(), bytes);
  EXPECT_EQ(sha256_file_hex(dir / "f").value(), sha256_hex(bytes));
  EXPECT_EQ(read_file(dir / "missing", ErrorText::WithNumber).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir.path(), ErrorText::WithNumber).error(), "Is a directory (os error 21)");
  EXPECT_EQ(sha256_file_hex(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_space_on_device)),
            "No space left on device (os error 28)");
}

}  // namespace
}  // namespace ovaro::base
