#include "base/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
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

// Names in `folder` that hold what a start moved aside from the lock file's name.
int moved_aside_count(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(std::string(kFolderLockFile) + ".moved-") ? 1 : 0;
  return count;
}

// An odd lock file at every start keeps one moved-aside copy, not one more per start, and a folder where an
// earlier release left hundreds of them (at 999 it could never start again) is cleared down to the last.
TEST(FolderLock, WhatIsMovedAsideNeverPilesUp) {
  testing::TempDir dir;
  const auto start_over_an_odd_lock_file = [&] {
    fs::remove_all(dir.path() / kFolderLockFile);
    ASSERT_EQ(::mkfifo((dir.path() / kFolderLockFile).c_str(), 0600), 0);
    EXPECT_TRUE(taken(dir.path()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / kFolderLockFile)));
    EXPECT_EQ(moved_aside_count(dir.path()), 1);
  };
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    start_over_an_odd_lock_file();
  }
  for (int n = 1; n <= 999; ++n) {
    const fs::path aside = dir.path() / (std::string(kFolderLockFile) + ".moved-" + std::to_string(n));
    if (fs::exists(fs::symlink_status(aside))) continue;  // what the starts moved aside: pipes
    if (n == 5)
      fs::create_directories(aside / "inside");
    else
      std::ofstream{aside};
  }
  SCOPED_TRACE("a start over a full pile");
  start_over_an_odd_lock_file();
  // What a start moved aside stays until the next has something to move.
  EXPECT_TRUE(taken(dir.path()));
  EXPECT_EQ(moved_aside_count(dir.path()), 1);
}

// A file at the lock file's name that is not this account's own alone (a second name of a file elsewhere, a file
// of another account) is moved aside like any odd file: the start goes ahead on a lock file of its own, and the
// other file keeps its owner, mode and bytes.
TEST(FolderLock, AFileThatIsNotTheProgramsOwnAloneIsMovedAsideUntouched) {
  struct Case {
    const char* name;
    // Puts the file at `at`, `outside` being a file elsewhere; false when this machine does not allow it.
    std::function<bool(const fs::path& at, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a hard link to a file elsewhere",
       [](const fs::path& at, const fs::path& outside) { return ::link(outside.c_str(), at.c_str()) == 0; }},
      {"a file of another account",
       [](const fs::path& at, const fs::path&) {
         std::ofstream(at) << "theirs";
         ::chmod(at.c_str(), 0644);
         return ::chown(at.c_str(), 65534, 65534) == 0;  // only root may give a file away
       }},
  };
  const auto check = [](const Case& c) {
    testing::TempDir dir;
    testing::TempDir elsewhere;
    const fs::path outside = elsewhere.path() / "someone_elses";
    std::ofstream(outside) << "theirs";
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    const fs::path lock_file = dir.path() / kFolderLockFile;
    if (!c.plant(lock_file, outside)) {
      std::cout << "not tried here (" << c.name << "): " << std::strerror(errno) << "\n";
      return;
    }
    struct stat planted {};
    ASSERT_EQ(::stat(lock_file.c_str(), &planted), 0);
    {
      auto lock = FolderLock::take(dir.path());
      ASSERT_TRUE(lock) << lock.error();
      ASSERT_TRUE(*lock);
      struct stat made {};
      ASSERT_EQ(::lstat(lock_file.c_str(), &made), 0);
      EXPECT_TRUE(S_ISREG(made.st_mode));
      EXPECT_EQ(made.st_nlink, 1u);
      EXPECT_EQ(made.st_uid, ::geteuid());
      EXPECT_EQ(made.st_mode & 07777, 0600u);
      EXPECT_NE(made.st_ino, planted.st_ino);
      EXPECT_FALSE(taken(dir.path()));
    }
    EXPECT_EQ(fs::status(outside).permissions(), static_cast<fs::perms>(0644)) << "a file elsewhere was changed";
    struct stat after {};
    ASSERT_EQ(::stat(lock_file.string().append(".moved-1").c_str(), &after), 0) << "nothing was moved aside";
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_uid, planted.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(*read_file(lock_file.string().append(".moved-1")), "theirs");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace ovaro::base
