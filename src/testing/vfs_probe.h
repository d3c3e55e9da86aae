#pragma once
// A file layer under the database engine for tests. It hands every call on to the system's own layer,
// counts how often a write-ahead log was synced to the disk, and calls a hook before every write of any
// file, which lets a test stop the process at an exact write, and one before every read, which lets it
// fail that read as a disk that could not read it does. Connections opened while the probe is the
// default layer use it; the probe must outlive them.
#include <sqlite3.h>

#include <atomic>
#include <functional>

#include "testing/vfs_shim.h"

namespace ovaro::testing {

class VfsProbe {
 public:
  VfsProbe() = default;
  VfsProbe(const VfsProbe&) = delete;
  VfsProbe& operator=(const VfsProbe&) = delete;

  // Syncs of write-ahead log files since the probe was made.
  int wal_syncs() const { return wal_syncs_.load(); }
  // Called before each write of any file, with the write's number counted from 1.
  std::function<void(int)> before_write;
  // Called before each read of any file, with the read's number counted from 1; true fails that read.
  std::function<bool(int)> fail_read;

 private:
  // The system's file object follows this header in the same allocation.
  struct File {
    vfs_shim::Header head;
    VfsProbe* probe;
    bool wal;
  };

  static File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto& probe = vfs_shim::Registration::shim_of<VfsProbe>(v);
    auto* f = as_file(file);
    f->head.real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->probe = &probe;
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    sqlite3_vfs* real = vfs_shim::Registration::real_of(v);
    int rc = real->xOpen(real, name, f->head.real, flags, out_flags);
    f->head.base.pMethods = f->head.real->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    VfsProbe& probe = *as_file(f)->probe;
    int n = ++probe.writes_;
    if (probe.before_write) probe.before_write(n);
    return vfs_shim::kForward.xWrite(f, data, amount, offset);
  }

  static int read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    VfsProbe& probe = *as_file(f)->probe;
    int n = ++probe.reads_;
    if (probe.fail_read && probe.fail_read(n)) return SQLITE_IOERR_READ;
    return vfs_shim::kForward.xRead(f, out, amount, offset);
  }

  static int sync(sqlite3_file* f, int flags) {
    if (as_file(f)->wal) ++as_file(f)->probe->wal_syncs_;
    return vfs_shim::kForward.xSync(f, flags);
  }

  static const sqlite3_io_methods kMethods;

  std::atomic<int> wal_syncs_{0};
  std::atomic<int> writes_{0};
  std::atomic<int> reads_{0};
  vfs_shim::Registration registration_{"ovaro-test-probe", this, static_cast<int>(sizeof(File)), &open};
};

inline const sqlite3_io_methods VfsProbe::kMethods = [] {
  auto methods = vfs_shim::kForward;
  methods.xWrite = &write;
  methods.xRead = &read;
  methods.xSync = &sync;
  return methods;
}();

}  // namespace ovaro::testing
