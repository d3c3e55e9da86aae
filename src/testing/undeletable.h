#pragma once
// A file the program cannot delete, for root as for anyone: the immutable attribute where the file system
// keeps it (it stops root too), else a folder without write permission (which stops anyone but root).
// The file may be moved with its folder; whatever was set is lifted again wherever the file went below
// `root`, when the test lifts it or at the end.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ovaro::testing {

class Undeletable {
 public:
  Undeletable(std::filesystem::path root, const std::filesystem::path& file)
      : root_(std::move(root)), name_(file.filename()) {
    if (set_immutable(file, true)) {
      held_ = true;
    } else if (::geteuid() != 0) {
      std::filesystem::permissions(file.parent_path(),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      held_ = true;
    }
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  ~Undeletable() { lift(); }

  // False where neither way stops this process (root on a file system without the attribute).
  bool held() const { return held_; }

  void lift() {
    if (!held_) return;
    held_ = false;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != name_) continue;
      set_immutable(it->path(), false);
      std::filesystem::permissions(it->path().parent_path(), std::filesystem::perms::owner_all, ec);
    }
  }

 private:
  static bool set_immutable(const std::filesystem::path& file, bool on) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
  }

  std::filesystem::path root_;
  std::filesystem::path name_;
  bool held_ = false;
};

}  // namespace ovaro::testing
