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
#include <string>
#include <variant>
#include <vector>

#include "testing/vfs_shim.h"

namespace ovaro::testing {

class LossyDisk {
 public:
  LossyDisk() { registration_.vfs().xDelete = &remove; }
  LossyDisk(const LossyDisk&) = delete;
  LossyDisk& operator=(const LossyDisk&) = delete;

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
    vfs_shim::Header head;
    LossyDisk* disk;
    std::shared_ptr<Held> state;
  };

  static LossyDisk& self(sqlite3_vfs* v) { return vfs_shim::Registration::shim_of<LossyDisk>(v); }
  static File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* inner(sqlite3_file* f) { return vfs_shim::inner(f); }
  static const sqlite3_io_methods* m(sqlite3_file* f) { return vfs_shim::m(f); }

  static int remove(sqlite3_vfs* v, const char* name, int sync) {
    auto& disk = self(v);
    std::lock_guard hold(disk.mutex_);
    if (disk.dead_) return SQLITE_OK;
    disk.files_.erase(name);
    sqlite3_vfs* real = vfs_shim::Registration::real_of(v);
    return real->xDelete(real, name, sync);
  }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto& disk = self(v);
    auto* f = as_file(file);
    f->head.real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->disk = &disk;
    new (&f->state) std::shared_ptr<Held>();
    {
      std::lock_guard hold(disk.mutex_);
      auto& shared = name ? disk.files_[name] : f->state;  // a temporary file has no name to share
      if (!shared) shared = std::make_shared<Held>();
      f->state = shared;
    }
    sqlite3_vfs* real = vfs_shim::Registration::real_of(v);
    int rc = real->xOpen(real, name, f->head.real, flags, out_flags);
    f->head.base.pMethods = f->head.real->pMethods ? &kMethods : nullptr;
    if (!f->head.base.pMethods) f->state.~shared_ptr();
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
    if (!disk.dead_)
      as_file(f)->state->held.push_back(Write{offset, std::string(static_cast<const char*>(data), amount)});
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
      int rc =
          std::holds_alternative<Write>(change)
              ? m(f)->xWrite(inner(f), std::get<Write>(change).bytes.data(),
                             static_cast<int>(std::get<Write>(change).bytes.size()), std::get<Write>(change).offset)
              : m(f)->xTruncate(inner(f), std::get<Truncate>(change).size);
      if (rc != SQLITE_OK) return rc;
    }
    held.clear();
    return m(f)->xSync(inner(f), flags);
  }

  static const sqlite3_io_methods kMethods;

  bool honour_syncs_ = true;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Held>> files_;
  bool dead_ = false;
  vfs_shim::Registration registration_{"ovaro-test-lossy-disk", this, static_cast<int>(sizeof(File)), &open};
};

// The shared-memory index stays in the system's own file: it is rebuilt from the log when the database
// opens after the cut, as after a real one.
inline const sqlite3_io_methods LossyDisk::kMethods = [] {
  auto methods = vfs_shim::kForward;
  methods.xClose = &close;
  methods.xRead = &read;
  methods.xWrite = &write;
  methods.xTruncate = &truncate;
  methods.xSync = &sync;
  methods.xFileSize = &file_size;
  methods.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
  };
  methods.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
  return methods;
}();

}  // namespace ovaro::testing
