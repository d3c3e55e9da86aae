#include "base/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace ovaro::base {
namespace {

namespace fs = std::filesystem;

bool taken(const fs::path& folder) {
  auto lock = FolderLock::take(folder);
  EXPECT_TRUE(lock) << (lock ? "" : lock.error());
  return lock && *lock;
}

// Whatever happens to the lock file's name while the first program runs, a second one is kept out.
TEST(FolderLock, NoChangeToTheLockFileLetsASecondProgramIn) {
  const std::function<void(const fs::path&)> changes[] = {
      [](const fs::path& file) { fs::remove(file); },
      [](const fs::path& file) {
        std::ofstream(file.string() + ".new") << "";
        fs::rename(file.string() + ".new", file);
      },
      [](const fs::path& file) {
        fs::remove(file);
        fs::create_symlink("/dev/null", file);
      },
  };
  for (const auto& change : changes) {
    testing::TempDir dir;
    auto first = FolderLock::take(dir.path());
    ASSERT_TRUE(first && *first);
    change(dir.path() / kFolderLockFile);
    EXPECT_FALSE(taken(dir.path())) << "a second program took the folder";
    first->reset();
    EXPECT_TRUE(taken(dir.path())) << "the folder stayed locked after its program ended";
  }
}

// Something that is no file at the lock file's name never stops a start: it is moved aside, and a link's
// target is left as it was.
TEST(FolderLock, AnOddLockFileIsMovedAsideAndTheFolderTaken) {
  testing::TempDir outside;
  const fs::path target = outside.path() / "someone_elses";
  std::ofstream(target) << "theirs";
  const std::function<void(const fs::path&)> odd[] = {
      [&](const fs::path& at) { fs::create_symlink(target, at); },
      [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
      [](const fs::path& at) { fs::create_directories(at / "inside"); },
  };
  for (const auto& plant : odd) {
    testing::TempDir dir;
    plant(dir.path() / kFolderLockFile);
    {
      auto lock = FolderLock::take(dir.path());
      ASSERT_TRUE(lock) << lock.error();
      ASSERT_TRUE(*lock);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / kFolderLockFile)));
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / (std::string(kFolderLockFile) + ".moved-1"))));
      EXPECT_FALSE(taken(dir.path()));
    }
    EXPECT_EQ(*read_file(target), "theirs");
  }
}

}  // namespace
}  // namespace ovaro::base
