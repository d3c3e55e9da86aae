// An open whose look at the file it opened fails must leave no file behind that it made itself, and must
// never remove one it did not make.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace {

// The error the next look through a descriptor answers on this thread (0: none); the look after it goes
// through. Other threads of the test program are never touched.
thread_local int next_look_fails_with = 0;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool take_failure() {
  if (next_look_fails_with == 0) return false;
  errno = next_look_fails_with;
  next_look_fails_with = 0;
  return true;
}

}  // namespace

// This program's own looks through a descriptor, which the test can make fail once.
extern "C" {
int fstat(int fd, struct stat* out) {
  static auto call = real<int (*)(int, struct stat*)>("fstat");
  return take_failure() ? -1 : call(fd, out);
}
int fstat64(int fd, struct stat64* out) {
  static auto call = real<int (*)(int, struct stat64*)>("fstat64");
  return take_failure() ? -1 : call(fd, out);
}
}

namespace ovaro::base {
namespace {

TEST(FileLookFails, AFileTheOpenMadeIsRemovedOneItFoundIsKept) {
  struct Case {
    const char* name;
    int flags;
    bool there_before;
    bool there_after;
  };
  const Case cases[] = {
      {"made by this open", O_WRONLY | O_CREAT | O_EXCL, false, false},
      {"found by an open that may create", O_WRONLY | O_CREAT, true, true},
      {"found by an open that only opens", O_RDONLY, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / ".0123456789ab.part";
    if (c.there_before) {
      ASSERT_TRUE(write_file(path, "kept bytes"));
    }
    next_look_fails_with = EIO;
    auto opened = open_regular(AT_FDCWD, path.c_str(), c.flags, kPrivateFileMode);
    next_look_fails_with = 0;
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), EIO);
    EXPECT_EQ(std::filesystem::exists(path), c.there_after);
    if (c.there_before) {
      EXPECT_EQ(read_file(path), "kept bytes");
    }
  }
}

}  // namespace
}  // namespace ovaro::base
