#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace ovaro::base {

Result<std::optional<FolderLock>> FolderLock::take(const std::filesystem::path& folder) {
  // Opened with close-on-exec: a program started from this one does not hold the folder, and a restart in
  // place of this process image lets the lock go for the new image to take.
  auto fd = open_regular(AT_FDCWD, (folder / kFolderLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW);
  if (!fd) return fail("lock data folder", os_error_text(fd.error(), ErrorText::Plain));
  if (auto made = make_private(*fd); !made) return fail("lock data folder", made.error());
  // A lock of the whole open file, not a record lock: nothing else this process opens or closes on the
  // file can end it, and a second open of it in this process is refused as another process is.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return fail("lock data folder", os_error_text(errno, ErrorText::Plain));
  }
  return std::optional<FolderLock>(FolderLock(std::move(*fd)));
}

}  // namespace ovaro::base
