#pragma once
// The database's disk, which can be made to refuse its writes: the next one only, or every one until told.
// The default file layer while it lives, so every connection opened meanwhile writes through it.
#include <sqlite3.h>

#include <atomic>

#include "testing/vfs_shim.h"

namespace ovaro::testing {

class RefusingDisk {
 public:
  enum class Refusal { None, Once, Always };
  void refuse(Refusal refusal) { refusal_ = refusal; }

 private:
  struct File {
    vfs_shim::Header head;
    RefusingDisk* disk;
  };

  bool refuses() {
    auto once = Refusal::Once;
    if (refusal_.compare_exchange_strong(once, Refusal::None)) return true;
    return refusal_ == Refusal::Always;
  }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = reinterpret_cast<File*>(file);
    f->head.real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->disk = &vfs_shim::Registration::shim_of<RefusingDisk>(v);
    sqlite3_vfs* real = vfs_shim::Registration::real_of(v);
    const int rc = real->xOpen(real, name, f->head.real, flags, out_flags);
    f->head.base.pMethods = f->head.real->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
  }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (reinterpret_cast<File*>(f)->disk->refuses()) return SQLITE_IOERR_WRITE;
    return vfs_shim::kForward.xWrite(f, data, amount, offset);
  }

  static const sqlite3_io_methods kMethods;
  std::atomic<Refusal> refusal_{Refusal::None};
  vfs_shim::Registration registration_{"ovaro-test-refusing", this, static_cast<int>(sizeof(File)), &open};
};

inline const sqlite3_io_methods RefusingDisk::kMethods = [] {
  auto methods = vfs_shim::kForward;
  methods.xWrite = &write;
  return methods;
}();

}  // namespace ovaro::testing
