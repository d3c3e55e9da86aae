#pragma once
// The handle to the encrypted database: a writer and a reader connection on "ovaro.db" in the data
// directory, each behind its own mutex. Several handles may be open on the same file at once.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/locks.h"
#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db {

using Key = std::array<std::uint8_t, 32>;
using ConnectionGuard = base::PoisonMutex<sql::Connection>::Guard;

inline constexpr const char* kDatabaseFile = "ovaro.db";

class DbState {
 public:
  // Opens (creating when missing) the database in `data_dir` under `key`, replacing a file that is not
  // a database under this key, and brings its schema up to date.
  static Result<std::shared_ptr<DbState>> init(const std::filesystem::path& data_dir, const Key& key);

  const std::filesystem::path& data_dir() const { return data_dir_; }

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
  base::PoisonMutex<sql::Connection> conn_;
  base::PoisonMutex<sql::Connection> read_conn_;
  std::atomic<std::size_t> answer_list_length_{0};
};

// Unix milliseconds of the system clock; 0 before 1970.
std::int64_t now_ms();

// The statement that hands SQLCipher the raw key: PRAGMA key = "x'<64 lowercase hex digits>'";
std::string key_statement(const Key& key);

}  // namespace ovaro::db
