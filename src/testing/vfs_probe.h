#pragma once
// A file layer under the database engine for tests. It hands every call on to the system's own layer,
// counts how often a write-ahead log was synced to the disk, and calls a hook before every write of any
// file, which lets a test stop the process at an exact write. Connections opened while the probe is the
// default layer use it; the probe must outlive them.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace ovaro::testing {

class VfsProbe {
 public:
  VfsProbe() : real_(sqlite3_vfs_find(nullptr)) {
    if (real_ == nullptr) throw std::runtime_error("no default file layer");
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "ovaro-test-probe";
    vfs_.pAppData = this;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) { return real(v)->xDelete(real(v), name, sync); };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return real(v)->xAccess(real(v), name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return real(v)->xFullPathname(real(v), name, n, out);
    };
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("file layer not registered");
  }
  VfsProbe(const VfsProbe&) = delete;
  VfsProbe& operator=(const VfsProbe&) = delete;
  ~VfsProbe() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }

  // Syncs of write-ahead log files since the probe was made.
  int wal_syncs() const { return wal_syncs_.load(); }
  // Called before each write of any file, with the write's number counted from 1.
  std::function<void(int)> before_write;

 private:
  // The system's file object follows this header in the same allocation.
  struct File {
    sqlite3_file base;
    VfsProbe* probe;
    bool wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static sqlite3_vfs* real(sqlite3_vfs* v) { return static_cast<VfsProbe*>(v->pAppData)->real_; }
  static File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* inner(sqlite3_file* f) { return as_file(f)->real(); }
  static const sqlite3_io_methods* m(sqlite3_file* f) { return inner(f)->pMethods; }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* probe = static_cast<VfsProbe*>(v->pAppData);
    auto* f = as_file(file);
    f->probe = probe;
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    int rc = probe->real_->xOpen(probe->real_, name, f->real(), flags, out_flags);
    f->base.pMethods = f->real()->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    VfsProbe& probe = *as_file(f)->probe;
    int n = ++probe.writes_;
    if (probe.before_write) probe.before_write(n);
    return m(f)->xWrite(inner(f), data, amount, offset);
  }

  static int sync(sqlite3_file* f, int flags) {
    if (as_file(f)->wal) ++as_file(f)->probe->wal_syncs_;
    return m(f)->xSync(inner(f), flags);
  }

  static const sqlite3_io_methods kMethods;

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  std::atomic<int> wal_syncs_{0};
  std::atomic<int> writes_{0};
};

inline const sqlite3_io_methods VfsProbe::kMethods = {
    3,
    [](sqlite3_file* f) { return m(f)->xClose(inner(f)); },
    [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) { return m(f)->xRead(inner(f), out, amount, offset); },
    &write,
    [](sqlite3_file* f, sqlite3_int64 size) { return m(f)->xTruncate(inner(f), size); },
    &sync,
    [](sqlite3_file* f, sqlite3_int64* size) { return m(f)->xFileSize(inner(f), size); },
    [](sqlite3_file* f, int level) { return m(f)->xLock(inner(f), level); },
    [](sqlite3_file* f, int level) { return m(f)->xUnlock(inner(f), level); },
    [](sqlite3_file* f, int* out) { return m(f)->xCheckReservedLock(inner(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return m(f)->xFileControl(inner(f), op, arg); },
    [](sqlite3_file* f) { return m(f)->xSectorSize(inner(f)); },
    [](sqlite3_file* f) { return m(f)->xDeviceCharacteristics(inner(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return m(f)->xShmMap(inner(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return m(f)->xShmLock(inner(f), offset, n, flags); },
    [](sqlite3_file* f) { m(f)->xShmBarrier(inner(f)); },
    [](sqlite3_file* f, int remove) { return m(f)->xShmUnmap(inner(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
      return m(f)->xFetch(inner(f), offset, amount, out);
    },
    [](sqlite3_file* f, sqlite3_int64 offset, void* page) { return m(f)->xUnfetch(inner(f), offset, page); },
};

}  // namespace ovaro::testing
