#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace ovaro::base {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMovedAsidePrefix = ".moved-";

std::unexpected<std::string> lock_failed(int error) {
  return fail("lock data folder", os_error_text(error, ErrorText::Plain));
}

// A lock of the whole open file, not a record lock: nothing else this process opens or closes on the file
// can end it, and a second open of it in this process is refused as another process is. False when another
// holds it.
Result<bool> lock(const UniqueFd& fd) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return lock_failed(errno);
}

// The lock file this program may take: a regular file of its own account with no other name. A link, a pipe
// or a folder cannot be locked; a file of another account cannot be opened (or, by root, would be locked and
// made private as it stands, that account's still); a file with a second name is a file elsewhere too, whose
// mode making the lock file private would change.
bool usable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid(); }

bool moved_aside_name(std::string_view name) {
  const std::string prefix = std::string(kFolderLockFile) + std::string(kMovedAsidePrefix);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

// What earlier starts moved aside: a start keeps only the last thing it moved, so that the names never pile up.
// One that cannot be removed only stays.
void remove_moved_aside(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> moved;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (moved_aside_name(it->path().filename().native())) moved.push_back(it->path());
  }
  for (const auto& path : moved) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // a link is removed, never followed
  }
}

// What stands at the lock file's name and cannot be this program's lock file goes out of the way under a name of
// its own, which a student can look at and cannot be asked to mend. Only the folder's lock holder does this.
Status move_aside_odd_lock_file(int dir, const fs::path& folder) {
  struct stat seen {};
  if (::fstatat(dir, kFolderLockFile, &seen, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status{} : Status(lock_failed(errno));
  if (usable(seen)) return {};
  remove_moved_aside(folder);
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = std::string(kFolderLockFile) + std::string(kMovedAsidePrefix) + std::to_string(n);
    if (::renameat2(dir, kFolderLockFile, dir, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return lock_failed(errno);
  }
  return fail("lock data folder", "no free name to move " + std::string(kFolderLockFile) + " aside");
}

// The lock file, opened and private. It is looked at again once open, since anything may have taken its name
// between the look and the open: what the open reached is moved aside as well, and a new file made. Tried a few
// times only, for a name that keeps changing under the program.
Result<UniqueFd> open_lock_file(int dir, const fs::path& folder) {
  for (int tries = 0; tries < 3; ++tries) {
    if (auto aside = move_aside_odd_lock_file(dir, folder); !aside) return fail(aside.error());
    auto file = open_regular(dir, kFolderLockFile, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!file) return lock_failed(file.error());
    struct stat opened {};
    if (::fstat(file->get(), &opened) != 0) return lock_failed(errno);
    if (!usable(opened)) continue;
    if (auto made = make_private(*file); !made) return fail("lock data folder", made.error());
    return std::move(*file);
  }
  return fail("lock data folder", std::string(kFolderLockFile) + " keeps changing");
}

}  // namespace

Result<std::optional<FolderLock>> FolderLock::take(const fs::path& folder) {
  // Opened with close-on-exec: a program started from this one does not hold the folder, and a restart in
  // place of this process image lets the lock go for the new image to take.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return lock_failed(errno);
  auto held = lock(dir);
  if (!held) return fail(held.error());
  if (!*held) return std::optional<FolderLock>();
  auto file = open_lock_file(dir.get(), folder);
  if (!file) return fail(file.error());
  // An earlier release holding the file alone.
  auto file_held = lock(*file);
  if (!file_held) return fail(file_held.error());
  if (!*file_held) return std::optional<FolderLock>();
  return std::optional<FolderLock>(FolderLock(std::move(dir), std::move(*file)));
}

}  // namespace ovaro::base
