#pragma once
// The handle to the encrypted database: a writer and a reader connection on "ovaro.db" in the data
// directory, each behind its own mutex. Several handles may be open on the same file at once.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/locks.h"
#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db {

using Key = std::array<std::uint8_t, 32>;
using ConnectionGuard = base::PoisonMutex<sql::Connection>::Guard;

inline constexpr const char* kDatabaseFile = "ovaro.db";

// What `DbState::init` does with an existing file that does not open under the key, tried a few times (a read
// the disk refused or answered short for a moment makes the engine answer as for a wrong key).
enum class Unopened {
  // The start's first handle: a database of an earlier release (plain, unencrypted) is replaced; any other
  // file is set aside (db/unopened_db.h), told in the log and by the handle, and a new database made.
  SetAside,
  // A handle opened beside others of this process, which opened that very file under the key: a probe that
  // fails is a fault to report, and nothing is moved from under them.
  Report,
};

class DbState {
 public:
  // Opens (creating when missing) the database in `data_dir` under `key`, as `unopened` says for a file that
  // does not open under it, and brings its schema up to date.
  static Result<std::shared_ptr<DbState>> init(const std::filesystem::path& data_dir, const Key& key,
                                               Unopened unopened = Unopened::SetAside);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Where the database that did not open under the key was set aside as this handle opened, if it was.
  const std::optional<std::filesystem::path>& set_aside() const { return set_aside_; }

  // Every write and most reads use the writer; the read-only queries that may run beside a write use
  // the reader. Never hold both at once. A connection that broke in an earlier use (a read the disk
  // refused, damaged pages) is opened again first.
  Result<ConnectionGuard> writer();
  Result<ConnectionGuard> reader();

  // The length of the last answer list read for the pages: a hint for the room the next one reserves.
  std::atomic<std::size_t>& answer_list_length() { return answer_list_length_; }

 private:
  DbState(std::filesystem::path data_dir, sql::Connection writer, sql::Connection reader);
  static Result<ConnectionGuard> usable(base::PoisonMutex<sql::Connection>& slot);

  std::filesystem::path data_dir_;
  std::optional<std::filesystem::path> set_aside_;
  base::PoisonMutex<sql::Connection> conn_;
  base::PoisonMutex<sql::Connection> read_conn_;
  std::atomic<std::size_t> answer_list_length_{0};
};

// Unix milliseconds of the system clock; 0 before 1970.
std::int64_t now_ms();

// The statement that hands SQLCipher the raw key: PRAGMA key = "x'<64 lowercase hex digits>'";
std::string key_statement(const Key& key);

}  // namespace ovaro::db
