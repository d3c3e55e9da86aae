#include "base/file.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace ovaro::base {
namespace {

TEST(File, WriteReplacesAndReadGivesTheBytesBack) {
  testing::TempDir dir;
  auto path = dir / "photo.jpg";
  const std::string bytes("\xFF\xD8\x00\x01", 4);
  ASSERT_TRUE(write_file(path, "an older and longer content"));
  ASSERT_TRUE(write_file(path, bytes));
  EXPECT_EQ(read_file(path), bytes);
  ASSERT_TRUE(write_file(path, ""));
  EXPECT_EQ(read_file(path), "");
}

TEST(File, ErrorsAreTheSystemTexts) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(write_file(dir / "sub", "x").error(), "Is a directory");
  EXPECT_EQ(write_file(dir / "missing" / "f", "x").error(), "No such file or directory");
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(read_file(dir / "sub").error(), "Is a directory");
}

}  // namespace
}  // namespace ovaro::base
