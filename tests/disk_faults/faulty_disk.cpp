#include "faulty_disk.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "disk_model.h"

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
  int times = 1;
  bool failed = false;
  std::optional<std::string> look_at;                  // the one name whose first look fails, where set
  std::optional<std::pair<std::string, int>> refused;  // a folder whose listing fails, and how
  std::optional<std::string> apart;                    // a folder on a file system of its own
  std::optional<std::pair<std::string, int>> read_of;  // a file whose first read fails, and how
  struct Mount {
    fs::path over;  // the folder mounted over
    fs::path root;  // the mount's own folder
    std::string passed;
  };
  std::optional<Mount> mount;
  bool read_of_reached = false;
  std::optional<std::pair<Id, int>> cut_listing;  // a folder whose listings end early, and how
  std::map<int, int> names_listed;                // of the cut folder, by the descriptor listing it
  std::optional<std::int64_t> room;               // what a full disk has left; none: the disk has room
  std::optional<Durable> cut;
};

// The arming thread's state; unset while the disk does its own work.
thread_local Armed* armed = nullptr;

constexpr std::int64_t kBlock = 4096;

std::optional<Id> id_of(int dir, const char* name, int flags, struct stat* out = nullptr) {
  const model::Quiet quiet;
  struct statx sx {};
  if (::statx(dir, name, flags, STATX_INO | STATX_BTIME | STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK, &sx) != 0)
    return std::nullopt;
  if (out != nullptr) {
    out->st_mode = sx.stx_mode;
    out->st_size = static_cast<off_t>(sx.stx_size);
    out->st_nlink = sx.stx_nlink;
  }
  return Id{static_cast<dev_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino,
            (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec * 1'000'000'000 + sx.stx_btime.tv_nsec : 0};
}

}  // namespace

namespace model {

Quiet::Quiet() : saved_(std::exchange(armed, nullptr)) {}
Quiet::~Quiet() { armed = static_cast<Armed*>(saved_); }

bool active() { return armed != nullptr; }

int counted(Op op) {
  Armed* a = armed;
  if (a == nullptr) return 0;
  const int n = ++a->counts[op];
  if (a->error != 0 && a->op == op && n >= a->nth && n < a->nth + a->times) {
    a->failed = true;
    return a->error;
  }
  return 0;
}

int counted(Op op, const char* path) {
  Armed* a = armed;
  if (a == nullptr || !a->look_at) return counted(op);
  ++a->counts[op];
  if (op != Op::Look || a->failed || path == nullptr || *a->look_at != path) return 0;
  a->failed = true;
  return a->error;
}

namespace {

// The path `path` (from `dir`) spells, made whole: none when the folder `dir` cannot be told.
std::optional<fs::path> full_path(int dir, const char* path) {
  fs::path full(path);
  if (full.is_relative()) {
    const Quiet quiet;
    std::error_code ec;
    const fs::path from =
        dir == AT_FDCWD ? fs::current_path(ec) : fs::read_symlink("/proc/self/fd/" + std::to_string(dir), ec);
    if (ec) return std::nullopt;
    full = from / full;
  }
  return full.lexically_normal();
}

// Whether `path` is the folder `folder` or lies below it.
bool within(const fs::path& path, const fs::path& folder) {
  const auto below = path.lexically_relative(folder);
  return !below.empty() && *below.begin() != "..";
}

}  // namespace

int refused_listing(int dir, const char* path) {
  Armed* a = armed;
  if (a == nullptr || !a->refused || path == nullptr) return 0;
  const auto full = full_path(dir, path);
  if (!full || *full != fs::path(a->refused->first).lexically_normal()) return 0;
  a->failed = true;
  return a->refused->second;
}

int read_of(int fd) {
  Armed* a = armed;
  if (a == nullptr || !a->read_of || a->read_of_reached) return 0;
  std::error_code ec;
  const fs::path path = [&] {
    const Quiet quiet;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  }();
  if (ec || path.string().find(a->read_of->first) == std::string::npos) return 0;
  a->read_of_reached = true;
  return a->read_of->second;
}

std::optional<OnMount> on_mount(int dir, const char* path) {
  Armed* a = armed;
  if (a == nullptr || !a->mount || path == nullptr) return std::nullopt;
  const auto full = full_path(dir, path);
  if (!full || !within(*full, a->mount->over)) return std::nullopt;
  const fs::path below = full->lexically_relative(a->mount->over);
  if (below == ".") return OnMount{a->mount->root.string(), true};
  if (!a->mount->passed.empty() && std::distance(below.begin(), below.end()) == 1 &&
      below.string().starts_with(a->mount->passed))
    return std::nullopt;
  return OnMount{(a->mount->root / below).string(), false};
}

void renamed(int from_dir, const char* from, int to_dir, const char* to) {
  Armed* a = armed;
  if (a == nullptr || !a->mount || from == nullptr || to == nullptr) return;
  const auto from_path = full_path(from_dir, from);
  const auto to_path = full_path(to_dir, to);
  if (!from_path || !to_path || !within(a->mount->over, *from_path)) return;
  a->mount->over = *to_path / a->mount->over.lexically_relative(*from_path);
  a->mount->over = a->mount->over.lexically_normal();
}

int cut_listing_at(int fd) {
  Armed* a = armed;
  if (a == nullptr || !a->cut_listing) return 0;
  const auto listed = id_of(fd, "", AT_EMPTY_PATH);
  if (!listed || *listed != a->cut_listing->first) return 0;
  if (a->names_listed[fd] == 0) return 0;
  a->failed = true;
  return a->cut_listing->second;
}

void name_listed(int fd) {
  if (armed != nullptr) ++armed->names_listed[fd];
}

void listing_closed(int fd) {
  if (armed != nullptr) armed->names_listed.erase(fd);
}

bool across_file_systems(int from_dir, const char* from, int to_dir, const char* to) {
  Armed* a = armed;
  if (a == nullptr || !a->apart || from == nullptr || to == nullptr) return false;
  const auto from_path = full_path(from_dir, from);
  const auto to_path = full_path(to_dir, to);
  const fs::path apart = fs::path(*a->apart).lexically_normal();
  if (!from_path || !to_path || within(*from_path, apart) == within(*to_path, apart)) return false;
  a->failed = true;
  return true;
}

std::int64_t blocks(std::int64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

int take_room(std::int64_t bytes) {
  Armed* a = armed;
  if (a == nullptr || !a->room || bytes <= 0) return 0;
  if (*a->room < bytes) return ENOSPC;
  *a->room -= bytes;
  return 0;
}

void give_room(std::int64_t bytes) {
  if (armed != nullptr && armed->room && bytes > 0) *armed->room += bytes;
}

std::int64_t freed_by_removing(int dir, const char* name) {
  struct stat st {};
  if (!id_of(dir, name, AT_SYMLINK_NOFOLLOW, &st)) return 0;
  if (S_ISDIR(st.st_mode)) return kBlock;
  return S_ISREG(st.st_mode) && st.st_nlink == 1 ? blocks(st.st_size) : 0;
}

bool on_disk(int fd) {
  // The standard streams are the test's own, wherever they lead.
  if (fd <= STDERR_FILENO) return false;
  const Quiet quiet;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

std::optional<std::int64_t> size_of(int fd) {
  const Quiet quiet;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size;
}

std::optional<struct stat> look_at(int dir, const char* path, bool follow) {
  const Quiet quiet;
  struct stat st {};
  if (::fstatat(dir, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool on_disk_path(int dir, const char* path, bool follow) {
  if (path == nullptr) return false;
  const std::string_view name(path);
  const auto below = [&](std::string_view folder) {
    return name.starts_with(folder) && (name.size() == folder.size() || name[folder.size()] == '/');
  };
  // The memory folder under /dev is a disk like any other: the tests' own data folders lie there.
  if (below("/proc") || below("/sys") || (below("/dev") && !below("/dev/shm"))) return false;
  const auto st = look_at(dir, path, follow);
  return !st || S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
}

}  // namespace model

namespace {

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

Armed& state() {
  static thread_local Armed own;
  return own;
}

}  // namespace

void model::after_sync(int fd, int result) {
  Armed* a = armed;
  if (a == nullptr || !a->cut || result != 0 || !on_disk(fd)) return;
  {
    const Quiet quiet;
    synced(*a->cut, fd);
  }
  if (a->counts[Op::Sync] == a->cut->nth) cut(*a->cut);
}

std::string name_of(Op op) {
  switch (op) {
    case Op::Write: return "write";
    case Op::Sync: return "sync";
    case Op::Rename: return "rename";
    case Op::Remove: return "removal";
    case Op::MakeFolder: return "folder creation";
    case Op::Create: return "file creation";
    case Op::Allocate: return "block allocation";
    case Op::Close: return "close";
    case Op::Open: return "opening";
    case Op::Look: return "look";
    case Op::LookOpen: return "look at an open file";
    case Op::Read: return "read";
  }
  return "?";
}

std::span<const int> errors_of(Op op) {
  static constexpr int kBroken[] = {ENOSPC, EIO};
  // A look or an opening by name may be refused, fail, or find nothing for a moment; a read of an open file
  // has no name to miss, and a look at one checks no permission either.
  static constexpr int kLookedAt[] = {EACCES, EIO, ENOENT};
  static constexpr int kRead[] = {EACCES, EIO};
  static constexpr int kLookedAtOpen[] = {EIO};
  switch (op) {
    case Op::Open:
    case Op::Look: return kLookedAt;
    case Op::LookOpen: return kLookedAtOpen;
    case Op::Read: return kRead;
    default: return kBroken;
  }
}

void arm(Op op, int nth, int error, int times) {
  state() = Armed{};
  state().op = op;
  state().nth = nth;
  state().error = error;
  state().times = times;
  armed = &state();
}

void arm_look_at(const fs::path& path, int error) {
  arm(Op::Look, 0, error);
  state().look_at = path.string();
}

void refuse_listing(const fs::path& path, int error) {
  if (armed != nullptr) armed->refused = {path.string(), error};
}

void cut_listing(const fs::path& path, int error) {
  if (armed == nullptr) return;
  if (auto id = id_of(AT_FDCWD, path.c_str(), 0)) armed->cut_listing = {*id, error};
}

void mount_apart(const fs::path& folder) {
  if (armed != nullptr) armed->apart = folder.string();
}

void fail_read_of(const std::string& part, int how) {
  if (armed != nullptr) armed->read_of = {part, how};
}

bool read_of_reached() { return state().read_of_reached; }

void mount_empty(const fs::path& folder, const std::string& passed) {
  if (armed == nullptr) return;
  const model::Quiet quiet;
  unmount();
  char root[] = "/dev/shm/ovaro-mount-XXXXXX";
  if (::mkdtemp(root) == nullptr) return;
  state().mount = Armed::Mount{folder.lexically_normal(), root, passed};
}

void unmount() {
  const model::Quiet quiet;
  if (!state().mount) return;
  std::error_code ignored;
  fs::remove_all(state().mount->root, ignored);
  state().mount.reset();
}

void fill_up() {
  if (armed != nullptr) armed->room = 0;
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

void cut_power_now() {
  if (!state().cut) ::_exit(1);  // no cut armed: nothing says what the disk keeps
  cut(*state().cut);
}

Counts disarm() {
  armed = nullptr;
  unmount();
  return state().counts;
}

bool failed() { return state().failed; }

}  // namespace ovaro::testing::faulty_disk
