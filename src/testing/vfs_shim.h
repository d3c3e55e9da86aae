#pragma once
// What the test file layers under the database engine share: registration as the default layer (the
// earlier default comes back when the shim ends), and a table of file calls that hand each call on to
// the system's own file object. A shim copies the table and replaces the calls it changes.
#include <sqlite3.h>

#include <stdexcept>

namespace ovaro::testing::vfs_shim {

// Every file of a shim starts with this header; `real` points at the system's own file object, which
// the shim places after its own members in the same allocation.
struct Header {
  sqlite3_file base;
  sqlite3_file* real;
};

inline Header* header(sqlite3_file* f) { return reinterpret_cast<Header*>(f); }
inline sqlite3_file* inner(sqlite3_file* f) { return header(f)->real; }
inline const sqlite3_io_methods* m(sqlite3_file* f) { return inner(f)->pMethods; }

inline const sqlite3_io_methods kForward = {
    3,
    [](sqlite3_file* f) { return m(f)->xClose(inner(f)); },
    [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
      return m(f)->xRead(inner(f), out, amount, offset);
    },
    [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
      return m(f)->xWrite(inner(f), data, amount, offset);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return m(f)->xTruncate(inner(f), size); },
    [](sqlite3_file* f, int flags) { return m(f)->xSync(inner(f), flags); },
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

// The shim as the default layer while this lives. `file_size` is the size of the shim's own file
// object, which the system's follows; `open` is the shim's; every other layer call is handed on, and
// the shim may replace more through vfs(). The shim finds itself again with shim_of().
class Registration {
 public:
  Registration(const char* name, void* shim, int file_size,
               int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*))
      : real_(sqlite3_vfs_find(nullptr)), shim_(shim) {
    if (real_ == nullptr) throw std::runtime_error("no default file layer");
    vfs_ = *real_;
    vfs_.szOsFile = file_size + real_->szOsFile;
    vfs_.zName = name;
    vfs_.pAppData = this;
    vfs_.pNext = nullptr;
    vfs_.xOpen = open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
      return real_of(v)->xDelete(real_of(v), name, sync);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return real_of(v)->xAccess(real_of(v), name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return real_of(v)->xFullPathname(real_of(v), name, n, out);
    };
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("file layer not registered");
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }

  sqlite3_vfs* real() const { return real_; }
  sqlite3_vfs& vfs() { return vfs_; }

  static sqlite3_vfs* real_of(sqlite3_vfs* v) { return static_cast<Registration*>(v->pAppData)->real_; }
  template <class Shim>
  static Shim& shim_of(sqlite3_vfs* v) {
    return *static_cast<Shim*>(static_cast<Registration*>(v->pAppData)->shim_);
  }

 private:
  sqlite3_vfs* real_;
  void* shim_;
  sqlite3_vfs vfs_{};
};

}  // namespace ovaro::testing::vfs_shim
