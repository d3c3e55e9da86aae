#pragma once
// A real encrypted database handle in a fresh temp folder, and the few moves tests make on it directly:
// raw SQL, counting rows, and poisoning a connection's lock the way a failing holder would.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/mod.h"
#include "testing/temp_dir.h"

namespace ovaro::testing {

class TestDb {
 public:
  TestDb() {
    db::Key key{};
    key.fill(7);
    auto opened = db::DbState::init(dir_.path(), key);
    if (!opened) throw std::runtime_error("test database: " + opened.error());
    db_ = std::move(*opened);
  }

  db::DbState& operator*() const { return *db_; }
  db::DbState* operator->() const { return db_.get(); }
  const std::shared_ptr<db::DbState>& handle() const { return db_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs a batch on the writer; a failure fails the test.
  void exec(const std::string& sql) const {
    auto conn = db_->writer();
    ASSERT_TRUE(conn) << conn.error();
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // The integer in the first column of the first row (for counts), or -1 when there is none.
  std::int64_t scalar(const std::string& sql) const {
    auto conn = db_->writer();
    if (!conn) return -1;
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return -1;
    auto row = stmt->step();
    return row && *row ? stmt->int64(0) : -1;
  }

  std::optional<std::string> text(const std::string& sql) const {
    auto conn = db_->writer();
    if (!conn) return std::nullopt;
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    return row && *row ? stmt->text(0) : std::nullopt;
  }

  void poison_writer() const { poison([this] { return db_->writer(); }); }
  void poison_reader() const { poison([this] { return db_->reader(); }); }

 private:
  template <class Lock>
  static void poison(Lock lock) {
    try {
      auto guard = lock();
      throw std::runtime_error("a holder fails inside");
    } catch (const std::runtime_error&) {
    }
  }

  TempDir dir_;
  std::shared_ptr<db::DbState> db_;
};

}  // namespace ovaro::testing
