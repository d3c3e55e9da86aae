#include "faulty_disk.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ovaro::testing::faulty_disk {
namespace {

namespace fs = std::filesystem;

// A file or folder as the disk knows it: its inode and birth time, so that a number the file system gives
// again to a new file is a new file.
struct Id {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t born = 0;
  auto operator<=>(const Id&) const = default;
};

struct Entry {
  Id id;
  bool folder = false;
};

// What the disk holds for good: the bytes of each file at its last sync, the names in each folder at its
// last sync.
struct Durable {
  fs::path root;
  std::string database_file;
  Id root_id;
  std::map<Id, std::pair<std::string, mode_t>> bytes;
  std::map<Id, std::pair<std::map<std::string, Entry>, mode_t>> names;
  int nth = 0;
};

struct Armed {
  Counts counts;
  Op op = Op::Write;
  int nth = 0;
  int error = 0;
  bool failed = false;
  bool full = false;
  std::optional<Durable> cut;
};

// The arming thread's state; the disk's own work during a cut runs with it unset.
thread_local Armed* armed = nullptr;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::optional<Id> id_of(int dir, const char* name, int flags, struct stat* out = nullptr) {
  struct statx sx {};
  if (::statx(dir, name, flags, STATX_INO | STATX_BTIME | STATX_TYPE | STATX_MODE | STATX_SIZE, &sx) != 0)
    return std::nullopt;
  if (out != nullptr) {
    out->st_mode = sx.stx_mode;
    out->st_size = static_cast<off_t>(sx.stx_size);
  }
  return Id{static_cast<dev_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino,
            (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec * 1'000'000'000 + sx.stx_btime.tv_nsec : 0};
}

// Whether `fd` is a file or folder on a disk (a pipe, a socket or a terminal is not the disk's).
bool on_disk(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Counts a call of kind `op`; answers the error it is to fail with, or 0. On a full disk, a call that needs
// new room (`grows`) fails.
int counted(Op op, bool grows = false) {
  Armed* a = armed;
  if (a == nullptr) return 0;
  const int n = ++a->counts[op];
  if (a->error != 0 && a->op == op && n == a->nth) {
    a->failed = true;
    return a->error;
  }
  if (a->full && grows) return ENOSPC;
  return 0;
}

int counted_fd(Op op, int fd) { return armed != nullptr && on_disk(fd) ? counted(op) : 0; }

// A write of `n` bytes at `at` (-1: where the file's offset is) needs new room when it ends past the file's end:
// bytes written over bytes the file has take none.
int counted_write(int fd, std::size_t n, off_t at) {
  if (armed == nullptr || !on_disk(fd)) return 0;
  struct stat st {};
  if (at < 0) at = ::lseek(fd, 0, SEEK_CUR);
  const bool appends = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
  const bool grows = ::fstat(fd, &st) != 0 || appends || at < 0 || at + static_cast<off_t>(n) > st.st_size;
  return counted(Op::Write, grows);
}

// A removal of a file with bytes, or a truncation that shortens one, gives room back to a full disk.
void room_from(int dir, const char* name) {
  struct stat st {};
  if (armed != nullptr && armed->full && id_of(dir, name, AT_SYMLINK_NOFOLLOW, &st) && S_ISREG(st.st_mode) &&
      st.st_size > 0)
    armed->full = false;
}

// ---- the power cut ----

bool is_database(const Durable& d, const Id& folder, const std::string& name) {
  return folder == d.root_id && name.starts_with(d.database_file);
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

void take_names(Durable& d, int dir_fd, const Id& id, mode_t mode) {
  std::map<std::string, Entry> names;
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || is_database(d, id, name)) continue;
    struct stat st {};
    auto child = id_of(::dirfd(dir), name.c_str(), AT_SYMLINK_NOFOLLOW, &st);
    if (!child || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    names[name] = Entry{*child, S_ISDIR(st.st_mode)};
  }
  ::closedir(dir);
  d.names[id] = {std::move(names), mode};
}

// What a sync of `fd` makes durable.
void synced(Durable& d, int fd) {
  struct stat st {};
  auto id = id_of(fd, "", AT_EMPTY_PATH, &st);
  if (!id) return;
  if (S_ISDIR(st.st_mode)) return take_names(d, fd, *id, st.st_mode);
  if (!S_ISREG(st.st_mode)) return;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  const fs::path path = fs::read_symlink(link, ec);
  if (ec || (path.parent_path() == d.root && path.filename().string().starts_with(d.database_file))) return;
  // Opened again for reading: the descriptor synced may be open for writing only.
  const int reader = ::open(link, O_RDONLY | O_CLOEXEC);
  if (reader < 0) return;
  d.bytes[*id] = {read_all(reader), st.st_mode};
  ::close(reader);
}

// Everything below `root` as synced, folder by folder.
void take_all(Durable& d, const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  synced(d, fd);
  ::close(fd);
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_symlink()) continue;
    if (it->is_directory()) {
      take_all(d, it->path());
    } else if (it->is_regular_file() &&
               !(folder == d.root && it->path().filename().string().starts_with(d.database_file))) {
      const int file = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (file < 0) continue;
      synced(d, file);
      ::close(file);
    }
  }
}

void write_back(const Durable& d, const Id& folder, const fs::path& at, std::set<Id>& seen) {
  if (!seen.insert(folder).second) return;  // a folder the disk names twice is written once
  auto names = d.names.find(folder);
  if (names == d.names.end()) return;
  for (const auto& [name, entry] : names->second.first) {
    const fs::path path = at / name;
    if (entry.folder) {
      auto own = d.names.find(entry.id);
      ::mkdir(path.c_str(), own == d.names.end() ? 0700 : own->second.second & 07777);
      write_back(d, entry.id, path, seen);
      continue;
    }
    auto bytes = d.bytes.find(entry.id);
    std::ofstream(path, std::ios::binary) << (bytes == d.bytes.end() ? std::string() : bytes->second.first);
    ::chmod(path.c_str(), bytes == d.bytes.end() ? 0600 : bytes->second.second & 07777);
  }
}

[[noreturn]] void cut(Durable& d) {
  armed = nullptr;  // the disk's own work below is no call of the program's
  std::error_code ec;
  for (auto it = fs::directory_iterator(d.root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(d.database_file) && !it->is_directory()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  std::set<Id> seen;
  write_back(d, d.root_id, d.root, seen);
  ::_exit(0);
}

void after_sync(int fd, int result) {
  Armed* a = armed;
  if (a == nullptr || !a->cut || result != 0 || !on_disk(fd)) return;
  synced(*a->cut, fd);
  if (a->counts[Op::Sync] == a->cut->nth) cut(*a->cut);
}

Armed& state() {
  static thread_local Armed own;
  return own;
}

}  // namespace

std::string name_of(Op op) {
  switch (op) {
    case Op::Write: return "write";
    case Op::Sync: return "sync";
    case Op::Rename: return "rename";
    case Op::Remove: return "removal";
    case Op::MakeFolder: return "folder creation";
  }
  return "?";
}

void arm(Op op, int nth, int error) {
  state() = Armed{};
  state().op = op;
  state().nth = nth;
  state().error = error;
  armed = &state();
}

void fill_up() {
  if (armed != nullptr) armed->full = true;
}

void arm_power_cut(const fs::path& root, const std::string& database_file, int nth) {
  arm();
  armed = nullptr;  // the snapshot is no call of the program's
  Durable d;
  d.root = root;
  d.database_file = database_file;
  d.nth = nth;
  d.root_id = id_of(AT_FDCWD, root.c_str(), 0).value_or(Id{});
  take_all(d, root);
  state().cut = std::move(d);
  armed = &state();
}

Counts disarm() {
  armed = nullptr;
  return state().counts;
}

bool failed() { return state().failed; }

}  // namespace ovaro::testing::faulty_disk

// ---- the C library's calls, taken over in this program ----

using ovaro::testing::faulty_disk::Op;
namespace disk = ovaro::testing::faulty_disk;

namespace {

// Fails with `error` (errno set, -1 answered) or runs the real call.
template <class Call>
auto or_fail(int error, Call call) -> decltype(call()) {
  if (error != 0) {
    errno = error;
    return -1;
  }
  return call();
}

int synced_call(int fd, int result) {
  disk::after_sync(fd, result);
  return result;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto call = disk::real<ssize_t (*)(int, const void*, size_t)>("write");
  return or_fail(disk::counted_write(fd, n, -1), [&] { return call(fd, buf, n); });
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static auto call = disk::real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return or_fail(disk::counted_write(fd, n, at), [&] { return call(fd, buf, n, at); });
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  static auto call = disk::real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return or_fail(disk::counted_write(fd, n, at), [&] { return call(fd, buf, n, at); });
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto call = disk::real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  std::size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return or_fail(disk::counted_write(fd, n, -1), [&] { return call(fd, iov, count); });
}

int ftruncate(int fd, off_t size) {
  static auto call = disk::real<int (*)(int, off_t)>("ftruncate");
  struct stat st {};
  if (disk::armed != nullptr && disk::armed->full && ::fstat(fd, &st) == 0 && size < st.st_size)
    disk::armed->full = false;
  return or_fail(disk::counted_fd(Op::Write, fd), [&] { return call(fd, size); });
}

int ftruncate64(int fd, off64_t size) { return ftruncate(fd, static_cast<off_t>(size)); }

int fsync(int fd) {
  static auto call = disk::real<int (*)(int)>("fsync");
  return synced_call(fd, or_fail(disk::counted_fd(Op::Sync, fd), [&] { return call(fd); }));
}

int fdatasync(int fd) {
  static auto call = disk::real<int (*)(int)>("fdatasync");
  return synced_call(fd, or_fail(disk::counted_fd(Op::Sync, fd), [&] { return call(fd); }));
}

int rename(const char* from, const char* to) {
  static auto call = disk::real<int (*)(const char*, const char*)>("rename");
  return or_fail(disk::counted(Op::Rename), [&] { return call(from, to); });
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto call = disk::real<int (*)(int, const char*, int, const char*)>("renameat");
  return or_fail(disk::counted(Op::Rename), [&] { return call(from_dir, from, to_dir, to); });
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static auto call = disk::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return or_fail(disk::counted(Op::Rename), [&] { return call(from_dir, from, to_dir, to, flags); });
}

int unlink(const char* path) {
  static auto call = disk::real<int (*)(const char*)>("unlink");
  const int error = disk::counted(Op::Remove);
  if (error == 0) disk::room_from(AT_FDCWD, path);
  return or_fail(error, [&] { return call(path); });
}

int unlinkat(int dir, const char* path, int flags) {
  static auto call = disk::real<int (*)(int, const char*, int)>("unlinkat");
  const int error = disk::counted(Op::Remove);
  if (error == 0) disk::room_from(dir, path);
  return or_fail(error, [&] { return call(dir, path, flags); });
}

int rmdir(const char* path) {
  static auto call = disk::real<int (*)(const char*)>("rmdir");
  return or_fail(disk::counted(Op::Remove), [&] { return call(path); });
}

int remove(const char* path) {
  static auto call = disk::real<int (*)(const char*)>("remove");
  const int error = disk::counted(Op::Remove);
  if (error == 0) disk::room_from(AT_FDCWD, path);
  return or_fail(error, [&] { return call(path); });
}

int mkdir(const char* path, mode_t mode) {
  static auto call = disk::real<int (*)(const char*, mode_t)>("mkdir");
  return or_fail(disk::counted(Op::MakeFolder, true), [&] { return call(path, mode); });
}

int mkdirat(int dir, const char* path, mode_t mode) {
  static auto call = disk::real<int (*)(int, const char*, mode_t)>("mkdirat");
  return or_fail(disk::counted(Op::MakeFolder, true), [&] { return call(dir, path, mode); });
}

}  // extern "C"
