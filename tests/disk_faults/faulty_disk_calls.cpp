// The C library's file calls, taken over in the test program for the faulty disk (faulty_disk.h): each is
// counted, may fail as armed, and on a full disk takes or gives back room, before the real call runs.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "disk_model.h"

namespace {

using ovaro::testing::faulty_disk::Op;
namespace faulty_disk = ovaro::testing::faulty_disk;
namespace model = ovaro::testing::faulty_disk::model;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Fails with `error` (errno set, -1 answered) or runs the real call.
template <class Call>
auto or_fail(int error, Call call) -> decltype(call()) {
  if (error != 0) {
    errno = error;
    return -1;
  }
  return call();
}

// The error a call of kind `op` on the descriptor `fd` fails with, or 0.
int on_fd(Op op, int fd) { return model::active() && model::on_disk(fd) ? model::counted(op) : 0; }

// The error a call of kind `op` on `path` (from `dir`) fails with, or 0.
int on_path(Op op, int dir, const char* path, bool follow) {
  return model::active() && model::on_disk_path(dir, path, follow) ? model::counted(op, path) : 0;
}

// A look at `path` from `dir` as the fstatat family takes it: an empty path with AT_EMPTY_PATH looks at `dir`.
int look(int dir, const char* path, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && path != nullptr && *path == '\0') return on_fd(Op::LookOpen, dir);
  return on_path(Op::Look, dir, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
}

// The blocks a write of `n` bytes at `at` (-1: where the file's offset is) adds past the file's end: bytes
// written over bytes the file has take none.
std::int64_t added_by_write(int fd, std::int64_t at, std::size_t n) {
  const auto size = model::size_of(fd);
  if (!size) return 0;
  if (at < 0) at = (::fcntl(fd, F_GETFL) & O_APPEND) != 0 ? *size : ::lseek(fd, 0, SEEK_CUR);
  return model::blocks(at + static_cast<std::int64_t>(n)) - model::blocks(*size);
}

int write_error(int fd, std::size_t n, std::int64_t at) {
  if (!model::active() || !model::on_disk(fd)) return 0;
  if (const int error = model::counted(Op::Write); error != 0) return error;
  return model::take_room(added_by_write(fd, at, n));
}

// A call that takes a name away (a removal, or a rename over it): on a full disk the room of the file it
// names comes back once the call succeeds.
template <class Call>
int freeing(Op op, int dir, const char* name, Call call) {
  if (!model::active()) return call();
  if (const int error = model::counted(op); error != 0) {
    errno = error;
    return -1;
  }
  const std::int64_t freed = model::freed_by_removing(dir, name);
  const int result = call();
  if (result == 0) model::give_room(freed);
  return result;
}

// What an opening does: makes a file (a creation, which a full or broken disk may refuse), or opens one that
// is there (which may be refused, fail, or find nothing for a moment); O_PATH only looks. A truncation gives
// the file's blocks back to a full disk.
template <class Call>
int opening(int dir, const char* path, int flags, Call call) {
  if (!model::active()) return call();
  const bool follow = (flags & O_NOFOLLOW) == 0;
  if (!model::on_disk_path(dir, path, follow)) return call();
  if (const int refused = (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0 ? model::refused_listing(dir, path) : 0;
      refused != 0) {
    errno = refused;
    return -1;
  }
  const auto there = model::look_at(dir, path, follow);
  const bool creates = (flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) != 0 && !there);
  const Op op = creates ? Op::Create : (flags & O_PATH) != 0 ? Op::Look : Op::Open;
  if (const int error = model::counted(op); error != 0) {
    errno = error;
    return -1;
  }
  const int fd = call();
  if (fd >= 0 && (flags & O_TRUNC) != 0 && there && S_ISREG(there->st_mode))
    model::give_room(model::blocks(there->st_size));
  return fd;
}

// The mode an opening that may create passes after its flags.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// Set by a read that ended short: the file seems to end there, and the next read on the thread answers no bytes.
thread_local bool ends_now = false;

// A read of up to `n` bytes into `buf` that may fail as armed, end early, end short or answer a changed byte; `call`
// reads that many.
template <class Call>
ssize_t reading(int fd, void* buf, std::size_t n, Call call) {
  int error = on_fd(Op::Read, fd);
  if (error == 0 && model::active() && model::on_disk(fd)) error = model::read_of(fd);
  if (error == faulty_disk::kEndsEarly) return 0;
  if (error == faulty_disk::kEndsShort) {
    ends_now = true;
    const ssize_t got = call(n);
    return got > 1 ? got / 2 : got;
  }
  if (error == faulty_disk::kChangesBytes) {
    const ssize_t got = call(n);
    if (got > 0) static_cast<unsigned char*>(buf)[got / 2] ^= 0x5a;
    return got;
  }
  if (error == 0 && model::active() && std::exchange(ends_now, false)) return 0;
  return or_fail(error, [&] { return call(n); });
}

int synced_call(int fd, int result) {
  model::after_sync(fd, result);
  return result;
}

// A call by name as it reaches the disk: on the mount where an empty folder is mounted over its folder (mount_empty),
// else as it was made.
class Mounted {
 public:
  Mounted(int dir, const char* path) : dir(dir), path(path) {
    if (!model::active()) return;
    on_ = model::on_mount(dir, path);
    if (!on_) return;
    this->dir = AT_FDCWD;
    this->path = on_->path.c_str();
  }
  // Whether the call names the folder mounted over itself, which cannot be removed or renamed while mounted.
  bool busy() const {
    if (on_ && on_->mount_point) errno = EBUSY;
    return on_ && on_->mount_point;
  }
  int dir;
  const char* path;

 private:
  std::optional<model::OnMount> on_;
};

// A rename's result, a mount below the folder renamed gone with it (as the system's mounts follow their folder).
int followed(int result, const Mounted& from, const Mounted& to) {
  if (result == 0 && model::active()) model::renamed(from.dir, from.path, to.dir, to.path);
  return result;
}

// A name read from a listing, or none and its error where cut_listing cuts it.
template <class Entry>
Entry* read_name(DIR* dir, Entry* (*call)(DIR*)) {
  if (!model::active()) return call(dir);
  if (const int error = model::cut_listing_at(::dirfd(dir)); error != 0) {
    errno = error;
    return nullptr;
  }
  Entry* entry = call(dir);
  const std::string_view name = entry != nullptr ? entry->d_name : ".";
  if (name != "." && name != "..") model::name_listed(::dirfd(dir));
  return entry;
}

}  // namespace

extern "C" {

// ---- changes ----

ssize_t write(int fd, const void* buf, size_t n) {
  static auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  return or_fail(write_error(fd, n, -1), [&] { return call(fd, buf, n); });
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static auto call = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return or_fail(write_error(fd, n, at), [&] { return call(fd, buf, n, at); });
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  static auto call = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return or_fail(write_error(fd, n, at), [&] { return call(fd, buf, n, at); });
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto call = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  std::size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return or_fail(write_error(fd, n, -1), [&] { return call(fd, iov, count); });
}

int ftruncate(int fd, off_t size) {
  static auto call = real<int (*)(int, off_t)>("ftruncate");
  const auto before = model::active() ? model::size_of(fd) : std::nullopt;
  const int result = or_fail(on_fd(Op::Write, fd), [&] { return call(fd, size); });
  if (result == 0 && before && size < *before) model::give_room(model::blocks(*before) - model::blocks(size));
  return result;
}

int ftruncate64(int fd, off64_t size) { return ftruncate(fd, static_cast<off_t>(size)); }

// Answers the error itself, as posix_fallocate does, and takes the blocks it adds past the file's end.
int posix_fallocate(int fd, off_t at, off_t n) {
  static auto call = real<int (*)(int, off_t, off_t)>("posix_fallocate");
  if (model::active() && model::on_disk(fd)) {
    if (const int error = model::counted(Op::Allocate); error != 0) return error;
    if (const int error = model::take_room(added_by_write(fd, at, static_cast<std::size_t>(n))); error != 0)
      return error;
  }
  return call(fd, at, n);
}

int posix_fallocate64(int fd, off64_t at, off64_t n) {
  return posix_fallocate(fd, static_cast<off_t>(at), static_cast<off_t>(n));
}

int fsync(int fd) {
  static auto call = real<int (*)(int)>("fsync");
  return synced_call(fd, or_fail(on_fd(Op::Sync, fd), [&] { return call(fd); }));
}

int fdatasync(int fd) {
  static auto call = real<int (*)(int)>("fdatasync");
  return synced_call(fd, or_fail(on_fd(Op::Sync, fd), [&] { return call(fd); }));
}

// A rename from one file system to another, as mount_apart set them, fails as the system fails it.
bool refused_across(int from_dir, const char* from, int to_dir, const char* to) {
  if (!model::active() || !model::across_file_systems(from_dir, from, to_dir, to)) return false;
  errno = EXDEV;
  return true;
}

int rename(const char* from, const char* to) {
  static auto call = real<int (*)(const char*, const char*)>("rename");
  const Mounted f(AT_FDCWD, from);
  const Mounted t(AT_FDCWD, to);
  if (f.busy()) return -1;
  if (refused_across(AT_FDCWD, f.path, AT_FDCWD, t.path)) return -1;
  return freeing(Op::Rename, AT_FDCWD, t.path, [&] { return followed(call(f.path, t.path), f, t); });
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
  const Mounted f(from_dir, from);
  const Mounted t(to_dir, to);
  if (f.busy()) return -1;
  if (refused_across(f.dir, f.path, t.dir, t.path)) return -1;
  return freeing(Op::Rename, t.dir, t.path, [&] { return followed(call(f.dir, f.path, t.dir, t.path), f, t); });
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static auto call = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const Mounted f(from_dir, from);
  const Mounted t(to_dir, to);
  if (f.busy()) return -1;
  if (refused_across(f.dir, f.path, t.dir, t.path)) return -1;
  // An exchange keeps both files.
  if ((flags & RENAME_EXCHANGE) != 0)
    return or_fail(model::counted(Op::Rename), [&] { return call(f.dir, f.path, t.dir, t.path, flags); });
  return freeing(Op::Rename, t.dir, t.path, [&] { return followed(call(f.dir, f.path, t.dir, t.path, flags), f, t); });
}

int unlink(const char* path) {
  static auto call = real<int (*)(const char*)>("unlink");
  const Mounted at(AT_FDCWD, path);
  return freeing(Op::Remove, AT_FDCWD, at.path, [&] { return call(at.path); });
}

int unlinkat(int dir, const char* path, int flags) {
  static auto call = real<int (*)(int, const char*, int)>("unlinkat");
  const Mounted at(dir, path);
  if (at.busy()) return -1;
  return freeing(Op::Remove, at.dir, at.path, [&] { return call(at.dir, at.path, flags); });
}

int rmdir(const char* path) {
  static auto call = real<int (*)(const char*)>("rmdir");
  const Mounted at(AT_FDCWD, path);
  if (at.busy()) return -1;
  return freeing(Op::Remove, AT_FDCWD, at.path, [&] { return call(at.path); });
}

int remove(const char* path) {
  static auto call = real<int (*)(const char*)>("remove");
  const Mounted at(AT_FDCWD, path);
  if (at.busy()) return -1;
  return freeing(Op::Remove, AT_FDCWD, at.path, [&] { return call(at.path); });
}

int mkdir(const char* path, mode_t mode) {
  static auto call = real<int (*)(const char*, mode_t)>("mkdir");
  const Mounted at(AT_FDCWD, path);
  const int error = model::counted(Op::MakeFolder);
  return or_fail(error != 0 ? error : model::take_room(model::blocks(1)), [&] { return call(at.path, mode); });
}

int mkdirat(int dir, const char* path, mode_t mode) {
  static auto call = real<int (*)(int, const char*, mode_t)>("mkdirat");
  const Mounted at(dir, path);
  const int error = model::counted(Op::MakeFolder);
  return or_fail(error != 0 ? error : model::take_room(model::blocks(1)), [&] { return call(at.dir, at.path, mode); });
}

// ---- openings and creations ----

int open(const char* path, int flags, ...) {  // NOLINT(cert-dcl50-cpp): the C library's own signature
  static auto call = real<int (*)(const char*, int, ...)>("open");
  const Mounted at(AT_FDCWD, path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opening(AT_FDCWD, at.path, flags, [&] { return call(at.path, flags, mode); });
}

int open64(const char* path, int flags, ...) {  // NOLINT(cert-dcl50-cpp): the C library's own signature
  static auto call = real<int (*)(const char*, int, ...)>("open64");
  const Mounted at(AT_FDCWD, path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opening(AT_FDCWD, at.path, flags, [&] { return call(at.path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...) {  // NOLINT(cert-dcl50-cpp): the C library's own signature
  static auto call = real<int (*)(int, const char*, int, ...)>("openat");
  const Mounted at(dir, path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opening(at.dir, at.path, flags, [&] { return call(at.dir, at.path, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...) {  // NOLINT(cert-dcl50-cpp): the C library's own signature
  static auto call = real<int (*)(int, const char*, int, ...)>("openat64");
  const Mounted at(dir, path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opening(at.dir, at.path, flags, [&] { return call(at.dir, at.path, flags, mode); });
}

int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

int creat64(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

int mkstemp(char* name) {
  static auto call = real<int (*)(char*)>("mkstemp");
  return or_fail(on_path(Op::Create, AT_FDCWD, name, false), [&] { return call(name); });
}

int mkostemp(char* name, int flags) {
  static auto call = real<int (*)(char*, int)>("mkostemp");
  return or_fail(on_path(Op::Create, AT_FDCWD, name, false), [&] { return call(name, flags); });
}

// A folder opened for listing: the C library opens it inside, where no call of its own is taken over.
DIR* opendir(const char* path) {
  static auto call = real<DIR* (*)(const char*)>("opendir");
  const Mounted at(AT_FDCWD, path);
  const int refused = model::active() ? model::refused_listing(AT_FDCWD, at.path) : 0;
  if (const int error = refused != 0 ? refused : on_path(Op::Open, AT_FDCWD, at.path, true); error != 0) {
    errno = error;
    return nullptr;
  }
  return call(at.path);
}

// A name read from a listing: a listing that cut_listing cuts answers no more names, with its error.
dirent* readdir(DIR* dir) {
  static auto call = real<dirent* (*)(DIR*)>("readdir");
  return read_name(dir, call);
}

dirent64* readdir64(DIR* dir) {
  static auto call = real<dirent64* (*)(DIR*)>("readdir64");
  return read_name(dir, call);
}

int closedir(DIR* dir) {
  static auto call = real<int (*)(DIR*)>("closedir");
  if (model::active()) model::listing_closed(::dirfd(dir));
  return call(dir);
}

// The descriptor is gone whether or not the close fails, as on Linux: a failing close only answers an error
// the file system held back.
int close(int fd) {
  static auto call = real<int (*)(int)>("close");
  const int error = on_fd(Op::Close, fd);
  const int result = call(fd);
  return or_fail(error, [&] { return result; });
}

// ---- reads ----

ssize_t read(int fd, void* buf, size_t n) {
  static auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  return reading(fd, buf, n, [&](std::size_t k) { return call(fd, buf, k); });
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  static auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return reading(fd, buf, n, [&](std::size_t k) { return call(fd, buf, k, at); });
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  static auto call = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return reading(fd, buf, n, [&](std::size_t k) { return call(fd, buf, k, at); });
}

ssize_t readv(int fd, const struct iovec* iov, int count) {
  static auto call = real<ssize_t (*)(int, const struct iovec*, int)>("readv");
  return or_fail(on_fd(Op::Read, fd), [&] { return call(fd, iov, count); });
}

// ---- looks ----

int stat(const char* path, struct stat* out) {
  static auto call = real<int (*)(const char*, struct stat*)>("stat");
  const Mounted at(AT_FDCWD, path);
  return or_fail(on_path(Op::Look, AT_FDCWD, at.path, true), [&] { return call(at.path, out); });
}

int stat64(const char* path, struct stat64* out) {
  static auto call = real<int (*)(const char*, struct stat64*)>("stat64");
  const Mounted at(AT_FDCWD, path);
  return or_fail(on_path(Op::Look, AT_FDCWD, at.path, true), [&] { return call(at.path, out); });
}

int lstat(const char* path, struct stat* out) {
  static auto call = real<int (*)(const char*, struct stat*)>("lstat");
  const Mounted at(AT_FDCWD, path);
  return or_fail(on_path(Op::Look, AT_FDCWD, at.path, false), [&] { return call(at.path, out); });
}

int lstat64(const char* path, struct stat64* out) {
  static auto call = real<int (*)(const char*, struct stat64*)>("lstat64");
  const Mounted at(AT_FDCWD, path);
  return or_fail(on_path(Op::Look, AT_FDCWD, at.path, false), [&] { return call(at.path, out); });
}

int fstat(int fd, struct stat* out) {
  static auto call = real<int (*)(int, struct stat*)>("fstat");
  return or_fail(on_fd(Op::LookOpen, fd), [&] { return call(fd, out); });
}

int fstat64(int fd, struct stat64* out) {
  static auto call = real<int (*)(int, struct stat64*)>("fstat64");
  return or_fail(on_fd(Op::LookOpen, fd), [&] { return call(fd, out); });
}

int fstatat(int dir, const char* path, struct stat* out, int flags) {
  static auto call = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  const Mounted at(dir, path);
  return or_fail(look(at.dir, at.path, flags), [&] { return call(at.dir, at.path, out, flags); });
}

int fstatat64(int dir, const char* path, struct stat64* out, int flags) {
  static auto call = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  const Mounted at(dir, path);
  return or_fail(look(at.dir, at.path, flags), [&] { return call(at.dir, at.path, out, flags); });
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  static auto call = real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  const Mounted at(dir, path);
  return or_fail(look(at.dir, at.path, flags), [&] { return call(at.dir, at.path, flags, mask, out); });
}

int access(const char* path, int mode) {
  static auto call = real<int (*)(const char*, int)>("access");
  const Mounted at(AT_FDCWD, path);
  return or_fail(on_path(Op::Look, AT_FDCWD, at.path, true), [&] { return call(at.path, mode); });
}

int faccessat(int dir, const char* path, int mode, int flags) {
  static auto call = real<int (*)(int, const char*, int, int)>("faccessat");
  const Mounted at(dir, path);
  return or_fail(on_path(Op::Look, at.dir, at.path, (flags & AT_SYMLINK_NOFOLLOW) == 0),
                 [&] { return call(at.dir, at.path, mode, flags); });
}

}  // extern "C"
