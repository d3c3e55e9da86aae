#include "db/kept/moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/file.h"
#include "base/log.h"
#include "db/kept/files.h"

namespace ovaro::db::kept::moves {

namespace fs = std::filesystem;
namespace confined = base::confined;
using base::ErrorText;

namespace {

// Each folder from `relative`'s parent up to the data directory synced into its parent: a folder made for a file
// is a name there, which a power cut loses until that is synced. A run of writes passes `placed` so that each
// folder is synced into its parent once.
Status sync_folders_above(const fs::path& data_dir, const fs::path& relative, PlacedFolders* placed) {
  if (auto synced = sync_folder(data_dir / relative.parent_path()); !synced) return synced;
  for (fs::path below = relative.parent_path(); !below.empty(); below = below.parent_path()) {
    if (placed != nullptr && placed->contains(below)) break;
    if (auto synced = sync_folder(data_dir / below.parent_path()); !synced) return synced;
    if (placed != nullptr) placed->insert(below);
  }
  return {};
}

std::unexpected<copy_across::NotCopied> not_moved(std::string cause) {
  return std::unexpected(copy_across::NotCopied{std::move(cause)});
}

// `from` moved to `to` on another file system: copied whole and checked (db/kept/copy_across.h), then `from` removed as
// the per-user folders are. A thing that cannot be removed once its copy is whole stays for its folder's removal (a
// live one goes aside with it, a kept one is swept).
Moved move_across(const fs::path& data_dir, const fs::path& from, const fs::path& to) {
  if (auto copied = copy_across::copy(data_dir / from, data_dir / to); !copied) return copied;
  if (auto removed = files::remove_sparing(data_dir, from, {}); !removed)
    base::log_line("Auth", "remove " + from.generic_string() + " once copied: " + removed.error());
  return {};
}

// `from` renamed to `to` as it is (a rename reads nothing), both below the data directory, never over something at
// `to` nor through a link on the way; `to`'s folders are made 0700 where missing, and both folders synced. Where
// the two lie on different file systems, the thing is copied instead (move_across).
Moved move_whole(const fs::path& data_dir, const fs::path& from, const fs::path& to, PlacedFolders* placed) {
  // The folders on both ways, reached without following a link; a rename never follows its own names.
  for (const auto& way : {from.parent_path(), to.parent_path()}) {
    if (auto folder = confined::Folder::make(data_dir, way, ErrorText::Plain); !folder)
      return not_moved(folder.error());
  }
  if (::renameat2(AT_FDCWD, (data_dir / from).c_str(), AT_FDCWD, (data_dir / to).c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EXDEV) return not_moved(base::os_error_text(errno, ErrorText::Plain));
    if (auto moved = move_across(data_dir, from, to); !moved) return moved;
  }
  if (auto synced = sync_folders_above(data_dir, to, placed); !synced) return not_moved(synced.error());
  if (auto synced = sync_folder(data_dir / from.parent_path()); !synced) return not_moved(synced.error());
  return {};
}

}  // namespace

std::optional<fs::perms> mend_mode(const fs::path& path, fs::perms wanted) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  const auto found = static_cast<fs::perms>(st.st_mode & 07777);
  if ((found & wanted) == wanted) return std::nullopt;
  std::error_code ec;
  fs::permissions(path, found | wanted, ec);
  if (ec) return std::nullopt;
  return found;
}

void give_mode_back(const fs::path& path, const std::optional<fs::perms>& found) {
  if (!found) return;
  std::error_code ec;
  fs::permissions(path, *found, ec);
  if (ec) base::log_line("Auth", "give back the mode of " + path.filename().string() + ": " + ec.message());
}

Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  const base::UniqueFd owned(fd);
  if (::fsync(fd) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  return {};
}

Status write_whole(const fs::path& data_dir, const fs::path& relative, const confined::Folder::Fill& fill,
                   PlacedFolders* placed) {
  auto folder = confined::Folder::make(data_dir, relative.parent_path(), ErrorText::Plain);
  if (!folder) return fail(folder.error());
  if (auto written = folder->write_with(relative.filename().native(), fill, ErrorText::Plain); !written) return written;
  return sync_folders_above(data_dir, relative, placed);
}

Moved move_as_it_is(const fs::path& data_dir, const fs::path& from, const fs::path& to, PlacedFolders* placed) {
  std::optional<fs::perms> found;
  if (fs::is_directory(fs::symlink_status(data_dir / from))) found = mend_mode(data_dir / from, fs::perms::owner_write);
  auto moved = move_whole(data_dir, from, to, placed);
  give_mode_back(data_dir / (moved ? to : from), found);
  return moved;
}

}  // namespace ovaro::db::kept::moves
