/*
 * Holds disk space in reserve as a file of kBytes in the data directory: keep takes the room and
 * release deletes the file to give it back. Both only log a failure, so a caller cannot tell from
 * them whether the room exists.
 */
#include "db/room_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/confined.h"
#include "base/log.h"

namespace ovaro::db::room_reserve {

namespace fs = std::filesystem;
using base::ErrorText;

void keep(const fs::path& data_dir) {
  std::error_code ec;
  const fs::path path = data_dir / kFile;
  // A failed file_size returns the largest value, which passes the size test, so ec must be read
  // after it. symlink_status does not follow links, so a link here never counts as the room.
  if (fs::is_regular_file(fs::symlink_status(path, ec)) && fs::file_size(path, ec) >= kBytes && !ec) return;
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
  // A file already gone counts as released.
  if (::unlink((data_dir / kFile).c_str()) != 0 && errno != ENOENT)
    base::log_line("Auth", "could not let the kept room go: " + base::os_error_text(errno, ErrorText::Plain));
}

}  // namespace ovaro::db::room_reserve
