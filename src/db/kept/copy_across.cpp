#include "db/kept/copy_across.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/file.h"
#include "base/ids.h"
#include "db/kept/removal.h"

namespace ovaro::db::kept::copy_across {
namespace {

namespace fs = std::filesystem;
using base::ErrorText;
using base::UniqueFd;
using Copied = std::expected<void, NotCopied>;

constexpr std::size_t kPieceSize = std::size_t{1} << 20;

std::unexpected<NotCopied> not_copied(std::string cause) { return std::unexpected(NotCopied{std::move(cause)}); }

// The side of the copy a call failed on: the thing copied, or its copy.
enum class Side { From, To };

// Only the thing copied can deny the program for good: a copy that cannot be written is a fault of the disk.
std::unexpected<NotCopied> failed(Side side, int error) {
  return std::unexpected(NotCopied{base::os_error_text(error, ErrorText::Plain),
                                   side == Side::From && (error == EACCES || error == EPERM)});
}

// Opens `name` in the folder `dir` as `flags` say, never through a link.
std::expected<UniqueFd, NotCopied> open_at(Side side, int dir, const char* name, int flags, mode_t mode = 0) {
  const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failed(side, errno);
  return UniqueFd(fd);
}

// What a look at an open file shows of it: a file read whole is the same file, as long, before and after.
struct Seen {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const Seen&) const = default;
};

Seen seen(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

// Reads `fd` from its start to its end in pieces, each given to `take`; answers how many bytes came, or errno.
template <class Take>
std::expected<std::uint64_t, int> read_all(int fd, Take take) {
  std::string piece(kPieceSize, '\0');
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return total;
    take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
}

// The folders of a copy, with the modes they are to have once every file below them is in: a folder given its
// mode first might not take its files.
using Folders = std::vector<std::pair<UniqueFd, mode_t>>;

Copied copy_entry(int from_dir, const char* from_name, int to_dir, const char* to_name, Folders& folders);

Copied copy_file(int from_dir, const char* from_name, int to_dir, const char* to_name) {
  auto from = open_at(Side::From, from_dir, from_name, O_RDONLY);
  if (!from) return std::unexpected(from.error());
  struct stat before {};
  if (::fstat(from->get(), &before) != 0) return failed(Side::From, errno);
  auto to = open_at(Side::To, to_dir, to_name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!to) return std::unexpected(to.error());
  base::Sha256 read_digest;
  std::optional<std::string> write_failed;
  auto read = read_all(from->get(), [&](std::string_view piece) {
    read_digest.update(piece);
    if (write_failed) return;
    if (auto written = base::write_bytes(*to, piece, ErrorText::Plain); !written) write_failed = written.error();
  });
  if (!read) return failed(Side::From, read.error());
  if (write_failed) return not_copied(*write_failed);
  struct stat after {};
  if (::fstat(from->get(), &after) != 0) return failed(Side::From, errno);
  if (seen(after) != seen(before)) return not_copied("it changed while it was read");
  if (*read != static_cast<std::uint64_t>(before.st_size)) return not_copied("its read ended before its end");
  if (::fsync(to->get()) != 0) return failed(Side::To, errno);
  // The copy read back as the disk now holds it: every byte written, and no other.
  base::Sha256 copy_digest;
  auto back = read_all(to->get(), [&](std::string_view piece) { copy_digest.update(piece); });
  if (!back) return failed(Side::To, back.error());
  if (*back != *read || copy_digest.finish_raw() != read_digest.finish_raw())
    return not_copied("its copy does not read back as written");
  if (::fchmod(to->get(), before.st_mode & 07777) != 0 || ::fsync(to->get()) != 0) return failed(Side::To, errno);
  return {};
}

// The names in the open folder `dir`, every one of them: a listing that stops part-way is a failure.
std::expected<std::vector<std::string>, int> names_in(const UniqueFd& dir) {
  const int listed = ::dup(dir.get());
  if (listed < 0) return std::unexpected(errno);
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    const int error = errno;
    ::close(listed);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return std::unexpected(error);
  return names;
}

Copied copy_folder(int from_dir, const char* from_name, int to_dir, const char* to_name, Folders& folders) {
  auto from = open_at(Side::From, from_dir, from_name, O_RDONLY | O_DIRECTORY);
  if (!from) return std::unexpected(from.error());
  struct stat st {};
  if (::fstat(from->get(), &st) != 0) return failed(Side::From, errno);
  if (::mkdirat(to_dir, to_name, 0700) != 0) return failed(Side::To, errno);
  auto to = open_at(Side::To, to_dir, to_name, O_RDONLY | O_DIRECTORY);
  if (!to) return std::unexpected(to.error());
  auto names = names_in(*from);
  if (!names) return failed(Side::From, names.error());
  for (const auto& name : *names) {
    if (auto copied = copy_entry(from->get(), name.c_str(), to->get(), name.c_str(), folders); !copied) return copied;
  }
  folders.emplace_back(std::move(*to), st.st_mode & 07777);
  return {};
}

Copied copy_link(int from_dir, const char* from_name, int to_dir, const char* to_name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(from_dir, from_name, target.data(), target.size());
  if (n < 0) return failed(Side::From, errno);
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to_dir, to_name) != 0) return failed(Side::To, errno);
  return {};
}

Copied copy_entry(int from_dir, const char* from_name, int to_dir, const char* to_name, Folders& folders) {
  struct stat st {};
  if (::fstatat(from_dir, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(Side::From, errno);
  if (S_ISREG(st.st_mode)) return copy_file(from_dir, from_name, to_dir, to_name);
  if (S_ISDIR(st.st_mode)) return copy_folder(from_dir, from_name, to_dir, to_name, folders);
  if (S_ISLNK(st.st_mode)) return copy_link(from_dir, from_name, to_dir, to_name);
  return not_copied("not a file, a folder or a link");
}

// Each folder of the copy given its mode, the deepest first, and synced: its names and its mode hold.
Copied settle_folders(const Folders& folders) {
  for (const auto& [folder, mode] : folders) {
    if (::fchmod(folder.get(), mode) != 0 || ::fsync(folder.get()) != 0) return failed(Side::To, errno);
  }
  return {};
}

Result<std::string> new_name() {
  auto suffix = base::random_bytes(6);
  if (!suffix) return fail(suffix.error());
  return "." + base::to_hex(*suffix) + ".across";
}

}  // namespace

Copied copy(const fs::path& from, const fs::path& to) {
  auto from_folder = open_at(Side::From, AT_FDCWD, from.parent_path().c_str(), O_PATH | O_DIRECTORY);
  if (!from_folder) return std::unexpected(from_folder.error());
  auto to_folder = open_at(Side::To, AT_FDCWD, to.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (!to_folder) return std::unexpected(to_folder.error());
  auto name = new_name();
  if (!name) return not_copied(name.error());
  Folders folders;
  auto copied = copy_entry(from_folder->get(), from.filename().c_str(), to_folder->get(), name->c_str(), folders);
  if (copied) copied = settle_folders(folders);
  if (copied &&
      ::renameat2(to_folder->get(), name->c_str(), to_folder->get(), to.filename().c_str(), RENAME_NOREPLACE) != 0)
    copied = failed(Side::To, errno);
  if (!copied) {
    // A copy cut part-way is nobody's: the thing is whole where it was. What cannot go now is a name no row holds,
    // which a later change removes with its folder's other unnamed things.
    (void)removal::Pass("remove a copy cut part-way").remove_tree(to.parent_path() / *name);
    return copied;
  }
  if (::fsync(to_folder->get()) != 0) return failed(Side::To, errno);
  return {};
}

}  // namespace ovaro::db::kept::copy_across
