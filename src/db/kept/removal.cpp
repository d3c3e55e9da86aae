#include "db/kept/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/file.h"
#include "base/log.h"

namespace ovaro::db::kept::removal {
namespace {

namespace fs = std::filesystem;
using base::ErrorText;

std::string system_text(int error) { return base::os_error_text(error, ErrorText::Plain); }

// Whether the thing at `path` is gone (nothing there, which nothing needs to prove), or else removed; a folder only
// when it is empty.
Status remove_one(const fs::path& path, bool folder) {
  if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 || errno == ENOENT) return {};
  return fail(system_text(errno));
}

// What is at `path` (never through a link), where the pass may remove: nothing there answers none.
Result<std::optional<struct stat>> look_before_removing(const std::optional<std::string>& unproved,
                                                        const fs::path& path) {
  if (unproved) return fail("nothing removed", *unproved);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return fail(system_text(errno));
}

Status walk_into(const fs::path& root, const fs::path& below, const Skip& skip, std::vector<Entry>& found) {
  auto entries = list_whole(root / below);
  if (!entries) return fail((below.empty() ? root : below).generic_string(), entries.error());
  for (const auto& entry : *entries) {
    const fs::path path = below / entry.name;
    if (skip && skip(path)) continue;
    if (entry.folder()) {
      if (auto walked = walk_into(root, path, skip, found); !walked) return walked;
    }
    found.push_back({path.string(), entry.kind});
  }
  return {};
}

}  // namespace

Result<std::vector<Entry>> list_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  DIR* opened = ::fdopendir(fd);
  if (opened == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(system_text(error));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
  std::vector<Entry> entries;
  for (;;) {
    // The end of a listing and a listing that failed part-way both answer no entry: only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(system_text(errno));
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(system_text(errno));
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    entries.push_back({std::string(name), type == DT_DIR ? Kind::Folder : type == DT_REG ? Kind::File : Kind::Other});
  }
}

Result<std::vector<Entry>> walk_whole(const fs::path& path, const Skip& skip) {
  std::vector<Entry> found;
  if (auto walked = walk_into(path, {}, skip, found); !walked) return fail(walked.error());
  return found;
}

Pass::~Pass() {
  if (cause_) base::log_line(category_, what_ + ": nothing removed: " + *cause_);
}

void Pass::unproved(std::string_view cause) {
  if (!cause_) cause_ = std::string(cause);
}

std::optional<std::vector<Entry>> Pass::list(const fs::path& path) {
  return read("list " + path.filename().string(), list_whole(path));
}

Status Pass::remove(const fs::path& path) {
  auto there = look_before_removing(cause_, path);
  if (!there) return fail(there.error());
  if (!*there) return {};
  return remove_one(path, S_ISDIR((*there)->st_mode));
}

Status Pass::remove_tree(const fs::path& path) {
  auto there = look_before_removing(cause_, path);
  if (!there) return fail(there.error());
  if (!*there) return {};
  if (!S_ISDIR((*there)->st_mode)) return remove_one(path, false);
  auto below = read("list " + path.filename().string(), walk_whole(path));
  if (!below) return fail("nothing removed", *cause_);
  Status removed;
  // Each folder comes after what it holds; one that keeps a name that could not go fails in its turn.
  for (const auto& entry : *below) {
    if (auto gone = remove_one(path / entry.name, entry.folder()); !gone && removed) removed = gone;
  }
  if (auto gone = remove_one(path, true); !gone && removed) removed = gone;
  return removed;
}

}  // namespace ovaro::db::kept::removal
