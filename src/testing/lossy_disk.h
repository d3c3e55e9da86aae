#pragma once
// A file layer under the database engine for tests that behaves like a disk with a write cache: every
// write and truncation is held in memory until the file is synced, and a power cut drops everything not
// synced yet. Reads see the held writes, as the page cache would. After cut_power() the layer writes
// nothing more (the closing connections' checkpoints and deletions go nowhere) until power_back().
//
// Connections opened while the disk is the default layer use it; it must outlive them. Memory-mapped
// reads are refused so that every read goes through the held writes.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ovaro::testing {

class LossyDisk {
 public:
  LossyDisk() : real_(sqlite3_vfs_find(nullptr)) {
    if (real_ == nullptr) throw std::runtime_error("no default file layer");
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "ovaro-test-lossy-disk";
    vfs_.pAppData = this;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
      auto& disk = self(v);
      std::lock_guard hold(disk.mutex_);
      if (disk.dead_) return SQLITE_OK;
      disk.files_.erase(name);
      return disk.real_->xDelete(disk.real_, name, sync);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return self(v).real_->xAccess(self(v).real_, name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return self(v).real_->xFullPathname(self(v).real_, name, n, out);
    };
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("file layer not registered");
  }
  LossyDisk(const LossyDisk&) = delete;
  LossyDisk& operator=(const LossyDisk&) = delete;
  ~LossyDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }

  // Drops every write not synced yet; from now on nothing reaches the files.
  void cut_power() {
    std::lock_guard hold(mutex_);
    for (auto& [name, state] : files_) state->held.clear();
    dead_ = true;
  }
  // The machine starts again: the files hold what was synced before the cut.
  void power_back() {
    std::lock_guard hold(mutex_);
    dead_ = false;
  }
  // With syncs not honoured a sync succeeds without writing anything through: the disk that shows what
  // a commit without its final sync would keep.
  void honour_syncs(bool honour) {
    std::lock_guard hold(mutex_);
    honour_syncs_ = honour;
  }
  // Syncs that wrote held data through to a file.
  int syncs() const {
    std::lock_guard hold(mutex_);
    return syncs_;
  }

 private:
  struct Write {
    sqlite3_int64 offset;
    std::string bytes;
  };
  struct Truncate {
    sqlite3_int64 size;
  };
  // What the cache holds for one file, shared by every handle open on it, in the order it came.
  struct Held {
    std::vector<std::variant<Write, Truncate>> held;
  };
  // The system's file object follows this header in the same allocation.
  struct File {
    sqlite3_file base;
    LossyDisk* disk;
    std::shared_ptr<Held> state;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static LossyDisk& self(sqlite3_vfs* v) { return *static_cast<LossyDisk*>(v->pAppData); }
  static File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* inner(sqlite3_file* f) { return as_file(f)->real(); }
  static const sqlite3_io_methods* m(sqlite3_file* f) { return inner(f)->pMethods; }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto& disk = self(v);
    auto* f = as_file(file);
    f->disk = &disk;
    new (&f->state) std::shared_ptr<Held>();
    {
      std::lock_guard hold(disk.mutex_);
      auto& shared = name ? disk.files_[name] : f->state;  // a temporary file has no name to share
      if (!shared) shared = std::make_shared<Held>();
      f->state = shared;
    }
    int rc = disk.real_->xOpen(disk.real_, name, f->real(), flags, out_flags);
    f->base.pMethods = f->real()->pMethods ? &kMethods : nullptr;
    if (!f->base.pMethods) f->state.~shared_ptr();
    return rc;
  }

  static int close(sqlite3_file* f) {
    int rc = m(f)->xClose(inner(f));
    as_file(f)->state.~shared_ptr();
    return rc;
  }

  // The size the file has with the held changes applied.
  static sqlite3_int64 size_with_held(sqlite3_file* f, const Held& held) {
    sqlite3_int64 size = 0;
    m(f)->xFileSize(inner(f), &size);
    for (const auto& change : held.held) {
      if (auto* w = std::get_if<Write>(&change))
        size = std::max<sqlite3_int64>(size, w->offset + static_cast<sqlite3_int64>(w->bytes.size()));
      else
        size = std::get<Truncate>(change).size;
    }
    return size;
  }

  static int read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    auto& disk = *as_file(f)->disk;
    std::lock_guard hold(disk.mutex_);
    const Held& held = *as_file(f)->state;
    auto* bytes = static_cast<char*>(out);
    int rc = m(f)->xRead(inner(f), out, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    const sqlite3_int64 end = offset + amount;
    for (const auto& change : held.held) {
      if (auto* w = std::get_if<Write>(&change)) {
        sqlite3_int64 from = std::max(offset, w->offset);
        sqlite3_int64 to = std::min(end, w->offset + static_cast<sqlite3_int64>(w->bytes.size()));
        if (from < to) std::memcpy(bytes + (from - offset), w->bytes.data() + (from - w->offset), to - from);
      } else if (sqlite3_int64 cut = std::get<Truncate>(change).size; cut < end) {
        sqlite3_int64 from = std::max(offset, cut);
        std::memset(bytes + (from - offset), 0, end - from);
      }
    }
    sqlite3_int64 size = size_with_held(f, held);
    if (end <= size) return SQLITE_OK;
    sqlite3_int64 valid = std::max<sqlite3_int64>(size - offset, 0);
    std::memset(bytes + valid, 0, amount - valid);
    return SQLITE_IOERR_SHORT_READ;
  }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    auto& disk = *as_file(f)->disk;
    std::lock_guard hold(disk.mutex_);
    if (!disk.dead_) as_file(f)->state->held.push_back(Write{offset, std::string(static_cast<const char*>(data), amount)});
    return SQLITE_OK;
  }

  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    auto& disk = *as_file(f)->disk;
    std::lock_guard hold(disk.mutex_);
    if (!disk.dead_) as_file(f)->state->held.push_back(Truncate{size});
    return SQLITE_OK;
  }

  static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    auto& disk = *as_file(f)->disk;
    std::lock_guard hold(disk.mutex_);
    *size = size_with_held(f, *as_file(f)->state);
    return SQLITE_OK;
  }

  // The held changes go to the file in their order, then the file is synced for real.
  static int sync(sqlite3_file* f, int flags) {
    auto& disk = *as_file(f)->disk;
    std::lock_guard hold(disk.mutex_);
    if (disk.dead_ || !disk.honour_syncs_) return SQLITE_OK;
    auto& held = as_file(f)->state->held;
    if (held.empty()) return m(f)->xSync(inner(f), flags);
    for (const auto& change : held) {
      int rc = std::holds_alternative<Write>(change)
                   ? m(f)->xWrite(inner(f), std::get<Write>(change).bytes.data(),
                                  static_cast<int>(std::get<Write>(change).bytes.size()), std::get<Write>(change).offset)
                   : m(f)->xTruncate(inner(f), std::get<Truncate>(change).size);
      if (rc != SQLITE_OK) return rc;
    }
    held.clear();
    ++disk.syncs_;
    return m(f)->xSync(inner(f), flags);
  }

  static const sqlite3_io_methods kMethods;

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  bool honour_syncs_ = true;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Held>> files_;
  bool dead_ = false;
  int syncs_ = 0;
};

inline const sqlite3_io_methods LossyDisk::kMethods = {
    3,
    &close,
    &read,
    &write,
    &truncate,
    &sync,
    &file_size,
    [](sqlite3_file* f, int level) { return m(f)->xLock(inner(f), level); },
    [](sqlite3_file* f, int level) { return m(f)->xUnlock(inner(f), level); },
    [](sqlite3_file* f, int* out) { return m(f)->xCheckReservedLock(inner(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return m(f)->xFileControl(inner(f), op, arg); },
    [](sqlite3_file* f) { return m(f)->xSectorSize(inner(f)); },
    [](sqlite3_file* f) { return m(f)->xDeviceCharacteristics(inner(f)); },
    // The shared-memory index is kept in the system's own file: it is rebuilt from the log when the
    // database opens after the cut, as after a real one.
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return m(f)->xShmMap(inner(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return m(f)->xShmLock(inner(f), offset, n, flags); },
    [](sqlite3_file* f) { m(f)->xShmBarrier(inner(f)); },
    [](sqlite3_file* f, int remove) { return m(f)->xShmUnmap(inner(f), remove); },
    [](sqlite3_file*, sqlite3_int64, int, void** out) {
      *out = nullptr;
      return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

}  // namespace ovaro::testing
