/*
 * Exercises saving and loading against real files in a temporary directory. Most tests pass that
 * directory to load_from and save_to directly, because the process-wide one can be set only once
 * and would tie tests together. Failures are provoked by putting folders where files belong.
 */
#include "base/local_store.h"

#include <gtest/gtest.h>
#include "testing/temp_dir.h"

#include <fstream>
#include <map>

namespace ovaro::base::local_store {
namespace {

namespace fs = std::filesystem;
using Readiness = std::map<std::string, std::string>;

// `temp` must stay declared before `dir`: members are initialised in that order, and `dir` is
// bound from `temp`.
class LocalStoreTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before write returns.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The placeholder tells a file that cannot be read from an empty one.
  std::string read(const std::string& name) { return base::read_file(dir / name).value_or("<missing>"); }

  testing::TempDir temp;
  const fs::path& dir = temp.path();
};

TEST_F(LocalStoreTest, UnreadableOrMisshapenFilesLoadAsTheDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"null", "null"},
      {"array", "[\"camera\"]"},
      {"wrong value type", R"({"camera":1})"},
      {"trailing content", R"({"camera":"1.0.0"} x)"},
      {"bad syntax", R"({"camera":)"},
  };
  for (const auto& [label, bytes] : cases) {
    fs::remove(dir / "readiness.json");
    // A null pointer leaves the file absent, while "" creates an empty one.
    if (bytes) write("readiness.json", bytes);
    EXPECT_TRUE(load_from<Readiness>(dir, "readiness.json").empty()) << label;
  }
  // Shows that the reader does return content, so the empty results above come from the bad input.
  write("readiness.json", R"( {"camera":"1.0.0"} )");
  EXPECT_EQ(load_from<Readiness>(dir, "readiness.json"), (Readiness{{"camera", "1.0.0"}}));
}

TEST_F(LocalStoreTest, SaveWritesCompactJsonThroughAPartFileThenRenames) {
  write("readiness.json.part", "left over from an earlier failed save");
  save_to(dir, "readiness.json", Readiness{{"camera", "0.4.0"}, {"screen", "0.4.0"}});
  EXPECT_EQ(read("readiness.json"), R"({"camera":"0.4.0","screen":"0.4.0"})");
  EXPECT_FALSE(fs::exists(dir / "readiness.json.part"));
  EXPECT_EQ(load_from<Readiness>(dir, "readiness.json").size(), 2u);
}

TEST_F(LocalStoreTest, FailedWriteKeepsThePreviousFileAndSaysNothing) {
  write("readiness.json", R"({"camera":"0.3.0"})");
  // A folder where the temporary file belongs makes the write fail even for root.
  fs::create_directories(dir / "readiness.json.part");
  ::testing::internal::CaptureStderr();
  // The write to the part path fails, so write_file_atomically returns before its rename.
  save_to(dir, "readiness.json", Readiness{{"camera", "0.4.0"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read("readiness.json"), R"({"camera":"0.3.0"})");
}

TEST_F(LocalStoreTest, RenameFailureLeavesTheOldContent) {
  // A folder in the way of the destination makes the rename fail even for root.
  fs::create_directories(dir / "background.json" / "inside");
  // Here the part file is written and only the rename onto the folder fails.
  save_to(dir, "background.json", Readiness{{"a", "b"}});
  EXPECT_TRUE(fs::is_directory(dir / "background.json"));
  EXPECT_TRUE(load_from<Readiness>(dir, "background.json").empty());
}

TEST_F(LocalStoreTest, NoDirectoryMeansDefaultsAndNoFiles) {
  // The type is spelled out because a braced list gives the compiler nothing to deduce it from.
  save_to<Readiness>(std::nullopt, "readiness.json", {{"camera", "0.4.0"}});
  EXPECT_TRUE(load_from<Readiness>(std::nullopt, "readiness.json").empty());
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(LocalStoreTest, DataDirectoryIsSetOnce) {
  // This process may have set it already in another test; either way the second call is refused.
  set_data_dir(dir);
  // Compared with whatever was set first, not with `dir`, which may have been refused.
  auto first = data_dir();
  EXPECT_FALSE(set_data_dir(dir / "other"));
  EXPECT_EQ(data_dir(), first);
}

}  // namespace
}  // namespace ovaro::base::local_store
