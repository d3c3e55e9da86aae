#pragma once
// Sets the test process's umask for one scope and gives the old one back, so that a test can show
// that a mode does not depend on it.
#include <sys/stat.h>

namespace ovaro::testing {

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of `path` itself (a link is not followed).
inline unsigned mode_of(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

}  // namespace ovaro::testing
