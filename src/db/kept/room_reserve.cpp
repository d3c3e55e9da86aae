#include "db/kept/room_reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/confined.h"
#include "base/log.h"
#include "db/kept/removal.h"

namespace ovaro::db::kept::room_reserve {

namespace fs = std::filesystem;
using base::ErrorText;

namespace {

// Whether the file at `path` gives the room back when its name goes: a regular file whose blocks on the disk,
// not its length, come to the reserve's size (a hole holds none), and which has no other name (a hard link's
// blocks stay with the other name).
bool holds_the_room(const fs::path& path) {
  constexpr std::uint64_t kBlockBytes = 512;  // the unit of st_blocks, whatever the file system's own block
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && static_cast<std::uint64_t>(st.st_blocks) * kBlockBytes >= kBytes;
}

}  // namespace

void keep(const fs::path& data_dir) {
  if (holds_the_room(data_dir / kFile)) return;
  auto folder = base::confined::Folder::open_root(data_dir, base::confined::Missing::Fail, ErrorText::Plain);
  if (!folder) return;
  auto made = folder->write_with(
      kFile,
      [](const base::UniqueFd& fd) -> Status {
        // Blocks taken, not a hole: the room is there to be given back.
        if (const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(kBytes)); error != 0)
          return fail(base::os_error_text(error, ErrorText::Plain));
        if (::fsync(fd.get()) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
        return {};
      },
      ErrorText::Plain);
  if (!made) base::log_line("Auth", "no room kept for putting a change right: " + made.error());
}

void release(const fs::path& data_dir) {
  // The room is the program's own file and holds nothing: its name is the whole proof.
  removal::Pass pass("let the kept room go");
  if (auto removed = pass.remove(data_dir / kFile); !removed)
    base::log_line("Auth", "could not let the kept room go: " + removed.error());
}

}  // namespace ovaro::db::kept::room_reserve
