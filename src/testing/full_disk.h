#pragma once
// A file layer under the database engine for tests whose disk fills up: once filled, the database's files may grow
// by a given number of bytes in all, after which every write past a file's end fails as the system's does on a full
// disk (the engine answers SQLITE_FULL, "database or disk is full"). Writes within a file pass, as on a real disk.
//
// Connections opened while the disk is the default layer use it; it must outlive them.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "testing/vfs_shim.h"

namespace ovaro::testing {

class FullDisk {
 public:
  FullDisk() = default;
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // From now on the files may grow by `room` bytes in all.
  void fill_up(std::int64_t room) {
    room_ = room;
    full_ = true;
  }
  // Room again, as much as the files need.
  void free_up() { full_ = false; }

 private:
  // The system's file object follows this header in the same allocation.
  struct File {
    vfs_shim::Header head;
    FullDisk* disk;
  };

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = reinterpret_cast<File*>(file);
    f->head.real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->disk = &vfs_shim::Registration::shim_of<FullDisk>(v);
    sqlite3_vfs* real = vfs_shim::Registration::real_of(v);
    const int rc = real->xOpen(real, name, f->head.real, flags, out_flags);
    f->head.base.pMethods = f->head.real->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    FullDisk& disk = *reinterpret_cast<File*>(f)->disk;
    if (disk.full_) {
      sqlite3_int64 size = 0;
      vfs_shim::m(f)->xFileSize(vfs_shim::inner(f), &size);
      const sqlite3_int64 growth = offset + amount - size;
      if (growth > 0 && disk.room_.fetch_sub(growth) < growth) return SQLITE_FULL;
    }
    return vfs_shim::m(f)->xWrite(vfs_shim::inner(f), data, amount, offset);
  }

  static const sqlite3_io_methods kMethods;

  std::atomic<bool> full_{false};
  std::atomic<std::int64_t> room_{0};
  vfs_shim::Registration registration_{"ovaro-test-full-disk", this, static_cast<int>(sizeof(File)), &open};
};

inline const sqlite3_io_methods FullDisk::kMethods = [] {
  auto methods = vfs_shim::kForward;
  methods.xWrite = &write;
  return methods;
}();

}  // namespace ovaro::testing
