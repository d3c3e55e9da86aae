/*
 * Checks the parser on short texts, then the search and loading on a temporary folder tree. The
 * loading tests change the real process environment, so they use variable names of their own and
 * set or clear them first.
 */
#include "app/dotenv.h"

#include <gtest/gtest.h>
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>

namespace ovaro::app::dotenv {
namespace {

namespace fs = std::filesystem;

TEST(DotenvParse, EntriesUpToTheFirstMalformedLine) {
  struct Case {
    const char* text;
    std::vector<Entry> entries;
  };
  // A malformed line costs itself and everything after it: with "not an entry" in third place, A
  // and B are kept and the valid C=3 is lost.
  const Case cases[] = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\nexport A=1\r\n", {{"A", "1"}}},
      {"A='single $quoted # kept'\nB=\"line\\nbreak \\\"q\\\"\"\n",
       {{"A", "single $quoted # kept"}, {"B", "line\nbreak \"q\""}}},
      {"A=bare # trailing comment\nB=\n", {{"A", "bare"}, {"B", ""}}},
      {"A=1\nB=2\nnot an entry\nC=3\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\nB=\"unclosed\nC=3\n", {{"A", "1"}}},
      {"A=1\n9B=2\n", {{"A", "1"}}},
      {"A=1\n=2\n", {{"A", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.entries) << c.text;
}

class DotenvLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root / "child" / "grandchild"); }
  testing::TempDir temp;
  // Refers into temp, so temp must be declared first.
  const fs::path& root = temp.path();
};

TEST_F(DotenvLoadTest, NearestAncestorFileIsLoadedWithoutOverwriting) {
  // The stream is a temporary, closed and flushed at the end of the statement, so the file is
  // complete before find() and load_from() use it.
  std::ofstream(root / ".env") << "OVARO_DOTENV_PARENT=from-parent\nOVARO_DOTENV_SET=from-file\nbroken line\n"
                                  "OVARO_DOTENV_AFTER=never\n";
  ::setenv("OVARO_DOTENV_SET", "already", 1);
  ::unsetenv("OVARO_DOTENV_PARENT");
  ::unsetenv("OVARO_DOTENV_AFTER");

  // Neither folder below root has a file yet, so the search climbs two levels.
  EXPECT_EQ(find(root / "child" / "grandchild"), root / ".env");
  load_from(root / "child" / "grandchild");

  EXPECT_STREQ(std::getenv("OVARO_DOTENV_PARENT"), "from-parent");
  EXPECT_STREQ(std::getenv("OVARO_DOTENV_SET"), "already");
  EXPECT_EQ(std::getenv("OVARO_DOTENV_AFTER"), nullptr);

  // A nearer file now hides the one in root.
  std::ofstream(root / "child" / ".env") << "OVARO_DOTENV_PARENT=from-child\n";
  EXPECT_EQ(find(root / "child" / "grandchild"), root / "child" / ".env");
}

TEST_F(DotenvLoadTest, MissingFileIsSilent) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  load_from(root / "child");  // an ancestor above root may hold one; nothing is printed either way
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ovaro::app::dotenv
