#pragma once
// An encrypted database in a fresh folder for one test, with a few ways to look at it and to break it.
#include <gtest/gtest.h>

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
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto opened = db::DbState::init(dir_.path(), key);
    if (!opened) throw std::runtime_error("open test database: " + opened.error());
    db_ = *opened;
  }

  db::DbState& db() { return *db_; }
  std::shared_ptr<db::DbState> handle() { return db_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs `sql` on the writer; a failure fails the test.
  void exec(const std::string& sql) {
    auto conn = db_->writer();
    ASSERT_TRUE(conn);
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    auto conn = db_->writer();
    if (!conn) return values;
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return values;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      if (stmt->is_null(0)) values.push_back("NULL");
      else if (auto text = stmt->text(0)) values.push_back(*text);
      else values.push_back(std::to_string(stmt->int64(0)));
    }
    return values;
  }

  // Marks a connection's mutex poisoned, as a holder that failed inside would.
  static void poison(Result<db::ConnectionGuard> (db::DbState::*which)(), db::DbState& db) {
    try {
      auto guard = (db.*which)();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  TempDir dir_;
  std::shared_ptr<db::DbState> db_;
};

}  // namespace ovaro::testing
