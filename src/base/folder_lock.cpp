#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace ovaro::base {
namespace {

// A lock of the whole open file, not a record lock: nothing else this process opens or closes on the file
// can end it, and a second open of it in this process is refused as another process is. False when another
// holds it.
Result<bool> lock(const UniqueFd& fd) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return fail("lock data folder", os_error_text(errno, ErrorText::Plain));
}

// What stands at the lock file's name and is no regular file cannot be locked, and a student cannot mend it:
// it goes out of the way under a name of its own. Only the folder's lock holder does this.
Status move_aside_odd_lock_file(int folder) {
  struct stat seen {};
  if (::fstatat(folder, kFolderLockFile, &seen, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status{} : fail("lock data folder", os_error_text(errno, ErrorText::Plain));
  if (S_ISREG(seen.st_mode)) return {};
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = std::string(kFolderLockFile) + ".moved-" + std::to_string(n);
    if (::renameat2(folder, kFolderLockFile, folder, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return fail("lock data folder", os_error_text(errno, ErrorText::Plain));
  }
  return fail("lock data folder", "no free name to move " + std::string(kFolderLockFile) + " aside");
}

}  // namespace

Result<std::optional<FolderLock>> FolderLock::take(const std::filesystem::path& folder) {
  // Opened with close-on-exec: a program started from this one does not hold the folder, and a restart in
  // place of this process image lets the lock go for the new image to take.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail("lock data folder", os_error_text(errno, ErrorText::Plain));
  auto held = lock(dir);
  if (!held) return fail(held.error());
  if (!*held) return std::optional<FolderLock>();
  if (auto aside = move_aside_odd_lock_file(dir.get()); !aside) return fail(aside.error());
  auto file = open_regular(dir.get(), kFolderLockFile, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (!file) return fail("lock data folder", os_error_text(file.error(), ErrorText::Plain));
  if (auto made = make_private(*file); !made) return fail("lock data folder", made.error());
  // An earlier release holding the file alone.
  auto file_held = lock(*file);
  if (!file_held) return fail(file_held.error());
  if (!*file_held) return std::optional<FolderLock>();
  return std::optional<FolderLock>(FolderLock(std::move(dir), std::move(*file)));
}

}  // namespace ovaro::base
