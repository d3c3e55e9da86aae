#include "base/confined.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/ids.h"

namespace ovaro::base::confined {
namespace fs = std::filesystem;
namespace {

// Failures inside the walk are error numbers; this one, which no system call answers, is "outside".
constexpr int kOutsideCode = -1;

template <class T>
using Walked = std::expected<T, int>;

std::unexpected<int> failed(int code) { return std::unexpected(code); }

std::string text_of(int code, ErrorText form) {
  return code == kOutsideCode ? std::string(kOutside) : os_error_text(code, form);
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Looks at `name` itself, never at what a link names.
bool is_link(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int open_folder_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder `name` in `dir`, never through a link: Linux refuses a link there with ELOOP, or with
// ENOTDIR when the folder was asked for, so both are looked at again to tell a link from a file.
Walked<UniqueFd> open_folder(int dir, const std::string& name, Missing missing) {
  UniqueFd fd(open_folder_at(dir, name.c_str()));
  bool made = false;
  if (!fd.valid() && errno == ENOENT && missing == Missing::Make) {
    made = ::mkdirat(dir, name.c_str(), kPrivateFolderMode) == 0;
    if (!made && errno != EEXIST) return failed(errno);
    fd = UniqueFd(open_folder_at(dir, name.c_str()));
  }
  if (!fd.valid()) {
    int error = errno;
    if ((error == ELOOP || error == ENOTDIR) && is_link(dir, name.c_str())) return failed(kOutsideCode);
    return failed(error);
  }
  // The umask may have taken bits the owner needs; nobody else gets any.
  if (made && ::fchmod(fd.get(), kPrivateFolderMode) != 0) return failed(errno);
  return fd;
}

Walked<UniqueFd> walk(int from, const std::vector<std::string>& parts, Missing missing) {
  UniqueFd current(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return failed(errno);
  for (const auto& part : parts) {
    if (!plain_name(part)) return failed(kOutsideCode);
    auto next = open_folder(current.get(), part, missing);
    if (!next) return failed(next.error());
    current = std::move(*next);
  }
  return current;
}

// The file `name` in the folder `dir`, never through a link: O_NOFOLLOW makes Linux refuse a link in the
// file's place with ELOOP instead of opening what it names.
Walked<UniqueFd> open_file(int dir, const std::string& name, int flags) {
  auto fd = open_regular(dir, name.c_str(), flags | O_NOFOLLOW);
  if (!fd) return failed(fd.error() == ELOOP ? kOutsideCode : fd.error());
  return std::move(*fd);
}

// A file with a second name is refused as a link is: a hard link made inside the data directory to a
// file elsewhere needs no symbolic link on the way, and reading it would hand out that file's bytes, or
// making it private would change that file's mode. Nothing this program writes has a second name.
Walked<UniqueFd> refuse_second_name(Walked<UniqueFd> fd) {
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failed(errno);
  if (st.st_nlink > 1) return failed(kOutsideCode);
  return fd;
}

// The regular file `name` in the folder `dir`, reached without being opened: a descriptor opened with
// O_PATH reads and writes nothing, and its close leaves alone the record locks this process holds on the
// file (the database engine's, on its files), which the close of any other descriptor of the file ends.
// A link in the file's place is reached as the link, and outside as a file with a second name is.
struct Reached {
  UniqueFd fd;
  mode_t mode;
};

Walked<Reached> reach(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISLNK(st.st_mode) || st.st_nlink > 1) return failed(kOutsideCode);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return failed(kNotRegularFile);
  return Reached{std::move(fd), st.st_mode};
}

// The file `name` in the folder `dir`, opened for reading.
Walked<UniqueFd> open_to_read(int dir, const std::string& name) {
  return refuse_second_name(open_file(dir, name, O_RDONLY));
}

// What a walk or an open answers when the file, or a folder on the way, does not exist.
bool gone(int error) { return error == ENOENT || error == ENOTDIR; }

std::vector<std::string> parts_of(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  return parts;
}

Walked<UniqueFd> open_root_fd(const fs::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failed(errno);
  return fd;
}

// A path given as text, split below the data directory: the folders to walk (an allowed top folder
// first) and the file's name. None when it is spelled anywhere else.
struct Spelled {
  std::vector<std::string> folders;
  std::string name;
};

std::optional<Spelled> spell(const fs::path& root, const fs::path& path, Folders allowed) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ignored;
  auto p = path.begin();
  for (const auto& part : fs::absolute(root, ignored).lexically_normal()) {
    if (part.empty()) continue;  // the trailing separator of "/data/"
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  Spelled spelled;
  for (; p != path.end(); ++p) {
    if (!plain_name(p->native())) return std::nullopt;
    spelled.folders.push_back(p->string());
  }
  if (spelled.folders.size() < 2) return std::nullopt;
  bool top_allowed = false;
  for (auto top : allowed) top_allowed = top_allowed || spelled.folders.front() == top;
  if (!top_allowed) return std::nullopt;
  spelled.name = std::move(spelled.folders.back());
  spelled.folders.pop_back();
  return spelled;
}

// The folder that holds the file a text path names.
struct Located {
  UniqueFd folder;
  std::string name;
};

Walked<Located> locate(const fs::path& root, const fs::path& path, Folders allowed) {
  auto spelled = spell(root, path, allowed);
  if (!spelled) return failed(kOutsideCode);
  auto root_fd = open_root_fd(root);
  if (!root_fd) return failed(root_fd.error());
  auto folder = walk(root_fd->get(), spelled->folders, Missing::Fail);
  if (!folder) return failed(folder.error());
  return Located{std::move(*folder), std::move(spelled->name)};
}

}  // namespace

std::unexpected<std::string> step_failed(std::string_view step, const std::string& cause) {
  if (cause == kOutside) return fail(cause);
  return fail(step, cause);
}

Result<Folder> Folder::open_root(const fs::path& root, Missing missing, ErrorText form) {
  if (missing == Missing::Make) {
    std::error_code error;
    if (root.has_parent_path()) fs::create_directories(root.parent_path(), error);
    if (error) return fail(os_error_text(error.value(), form));
    bool made = ::mkdir(root.c_str(), kPrivateFolderMode) == 0;
    if (!made && errno != EEXIST) return fail(os_error_text(errno, form));
    if (made && ::chmod(root.c_str(), kPrivateFolderMode) != 0) return fail(os_error_text(errno, form));
  }
  auto fd = open_root_fd(root);
  if (!fd) return fail(text_of(fd.error(), form));
  return Folder(std::move(*fd), root);
}

Result<Folder> Folder::make(const fs::path& root, const fs::path& relative, ErrorText form) {
  auto folder = open_root(root, Missing::Make, form);
  if (!folder) return folder;
  return folder->descend(relative, Missing::Make, form);
}

Result<Folder> Folder::descend(const fs::path& relative, Missing missing, ErrorText form) const {
  auto fd = walk(fd_.get(), parts_of(relative), missing);
  if (!fd) return fail(text_of(fd.error(), form));
  return Folder(std::move(*fd), path_ / relative);
}

Result<UniqueFd> Folder::create(std::string_view name, ErrorText form) const {
  if (!plain_name(name)) return fail(std::string(kOutside));
  auto fd = open_file(fd_.get(), std::string(name), O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fail(text_of(fd.error(), form));
  if (auto made = make_private(*fd, form); !made) return fail(made.error());
  return std::move(*fd);
}

Status Folder::write(std::string_view name, std::string_view bytes, ErrorText form) const {
  return write_with(
      name, [&](const UniqueFd& fd) { return write_bytes(fd, bytes, form); }, form);
}

namespace {
constexpr std::size_t kCutWriteSuffixBytes = 6;
constexpr std::string_view kCutWriteEnd = ".part";
}  // namespace

bool Folder::is_cut_write(std::string_view name) {
  const std::size_t hex = 2 * kCutWriteSuffixBytes;
  if (name.size() != 1 + hex + kCutWriteEnd.size() || !name.starts_with('.') || !name.ends_with(kCutWriteEnd))
    return false;
  return std::ranges::all_of(name.substr(1, hex),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status Folder::write_with(std::string_view name, const Fill& fill, ErrorText form) const {
  if (!plain_name(name)) return fail(std::string(kOutside));
  const std::string file(name);
  struct stat st {};
  if (::fstatat(fd_.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(std::string(kOutside));
    if (S_ISDIR(st.st_mode)) return fail(text_of(EISDIR, form));
  }
  // The bytes go to a new file beside the old one, which is replaced only once they are all there: a
  // process stopped half-way leaves the old file as it was, never a cut one under its name.
  std::string part;
  UniqueFd fd;
  for (int tries = 0; !fd.valid(); ++tries) {
    auto suffix = random_bytes(kCutWriteSuffixBytes);
    if (!suffix) return fail(suffix.error());
    part = "." + to_hex(*suffix) + std::string(kCutWriteEnd);
    auto made = open_file(fd_.get(), part, O_WRONLY | O_CREAT | O_EXCL);
    if (made)
      fd = std::move(*made);
    else if (made.error() != EEXIST || tries > 8)
      return fail(text_of(made.error(), form));
  }
  auto written = make_private(fd, form);
  if (written) written = fill(fd);
  if (written) written = fd.close(form);
  if (written && ::renameat(fd_.get(), part.c_str(), fd_.get(), file.c_str()) != 0)
    written = fail(text_of(errno, form));
  if (!written) ::unlinkat(fd_.get(), part.c_str(), 0);
  return written;
}

Status Folder::keep_private(std::string_view name, Missing missing, ErrorText form) const {
  if (!plain_name(name)) return fail(std::string(kOutside));
  const std::string file(name);
  if (missing == Missing::Make) {
    // A file made here is new: nothing else in this process has it open yet.
    auto made = open_file(fd_.get(), file, O_RDONLY | O_CREAT | O_EXCL);
    if (made) return make_private(*made, form);
    if (made.error() != EEXIST) return fail(text_of(made.error(), form));
  }
  auto reached = reach(fd_.get(), file);
  if (!reached) {
    if (reached.error() == ENOENT && missing == Missing::Fail) return {};
    return fail(text_of(reached.error(), form));
  }
  if ((reached->mode & 07777) == kPrivateFileMode) return {};
  // Through the descriptor: the file changed is the very one looked at, whatever has since taken its name.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(reached->fd.get());
  if (::chmod(by_descriptor.c_str(), kPrivateFileMode) != 0) return fail(text_of(errno, form));
  return {};
}

Status Folder::sync(ErrorText form) const {
  if (::fsync(fd_.get()) != 0) return fail(os_error_text(errno, form));
  return {};
}

Status check(const fs::path& root, const fs::path& path, Folders folders) {
  auto located = locate(root, path, folders);
  if (!located) {
    // What does not exist yet cannot be a link; only a link met on the way refuses the path.
    if (located.error() == kOutsideCode) return fail(std::string(kOutside));
    return {};
  }
  if (is_link(located->folder.get(), located->name.c_str())) return fail(std::string(kOutside));
  return {};
}

Result<UniqueFd> open(const fs::path& root, const fs::path& path, Folders folders, ErrorText form) {
  auto located = locate(root, path, folders);
  if (!located) return fail(text_of(located.error(), form));
  auto fd = open_to_read(located->folder.get(), located->name);
  if (!fd) return fail(text_of(fd.error(), form));
  return std::move(*fd);
}

Result<std::optional<UniqueFd>> open_if_present(const fs::path& root, const fs::path& path, Folders folders,
                                                ErrorText form) {
  auto located = locate(root, path, folders);
  if (!located) {
    if (gone(located.error())) return std::nullopt;
    return fail(text_of(located.error(), form));
  }
  auto fd = open_to_read(located->folder.get(), located->name);
  if (!fd) {
    if (gone(fd.error())) return std::nullopt;
    return fail(text_of(fd.error(), form));
  }
  return std::optional<UniqueFd>(std::move(*fd));
}

Result<std::string> read(const fs::path& root, const fs::path& path, Folders folders, ErrorText form) {
  auto fd = open(root, path, folders, form);
  if (!fd) return fail(fd.error());
  return read_all(*fd, form);
}

Result<bool> remove(const fs::path& root, const fs::path& path, Folders folders, ErrorText form) {
  auto located = locate(root, path, folders);
  if (!located) {
    if (gone(located.error())) return false;
    return fail(text_of(located.error(), form));
  }
  const int dir = located->folder.get();
  const char* name = located->name.c_str();
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (gone(errno)) return false;
    return fail(os_error_text(errno, form));
  }
  // Unlinking a link would only remove the link, but a link here is no file of ours to delete.
  if (S_ISLNK(st.st_mode)) return fail(std::string(kOutside));
  if (::unlinkat(dir, name, 0) != 0) {
    if (gone(errno)) return false;
    return fail(os_error_text(errno, form));
  }
  return true;
}

}  // namespace ovaro::base::confined
