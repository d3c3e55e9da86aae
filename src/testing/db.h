#pragma once
// A real encrypted database handle in a fresh folder, with the direct reads and writes that table
// tests use to set up rows and check them, and ways to make the handle fail.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/mod.h"
#include "testing/temp_dir.h"

namespace ovaro::testing {

// The error text of a result, or "<ok>" when it holds a value, so that a check of the text never reads
// the error of a success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<ok>" : result.error();
}

class TestDb {
 public:
  TestDb() {
    db::Key key{};
    key.fill(0x5a);
    auto opened = db::DbState::init(dir_.path(), key);
    if (!opened) throw std::runtime_error("test database: " + opened.error());
    handle_ = std::move(*opened);
  }

  db::DbState& operator*() const { return *handle_; }
  const std::shared_ptr<db::DbState>& handle() const { return handle_; }
  const TempDir& dir() const { return dir_; }

  // Runs SQL on the writer: fixtures, and breaking a table or adding a failing trigger.
  void exec(const std::string& sql) const {
    auto conn = handle_->writer();
    ASSERT_TRUE(conn) << conn.error();
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // Drops a table so that both connections fail on it. The reader otherwise keeps the schema it read
  // last and would prepare against it, failing only at the first step, which list reads treat as the
  // end of their rows.
  void drop_table(const std::string& table) const {
    exec("DROP TABLE " + table);
    auto reader = handle_->reader();
    ASSERT_TRUE(reader);
    auto refresh = (*reader)->prepare("SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(refresh);
    ASSERT_TRUE(refresh->step());
  }

  // The first column of the first row as text (integers written out, NULL as "NULL"), none when there
  // is no row. Reads through whichever connection is not poisoned.
  std::optional<std::string> value(const std::string& sql) const {
    auto conn = any_connection();
    EXPECT_TRUE(conn);
    if (!conn) return std::nullopt;
    auto stmt = (*conn)->prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << (stmt ? "" : stmt.error());
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    if (stmt->is_null(0)) return "NULL";
    if (auto text = stmt->text(0)) return text;
    return std::to_string(stmt->int64(0));
  }

  // Every row, its first `columns` columns joined with "|", in the statement's order.
  std::vector<std::string> rows(const std::string& sql, int columns) const {
    auto conn = any_connection();
    std::vector<std::string> out;
    if (!conn) return out;
    auto stmt = (*conn)->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return out;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      std::string line;
      for (int c = 0; c < columns; ++c) {
        if (c) line += "|";
        if (stmt->is_null(c)) line += "NULL";
        else if (auto text = stmt->text(c)) line += *text;
        else line += std::to_string(stmt->int64(c));
      }
      out.push_back(line);
    }
    return out;
  }

  std::int64_t count(const std::string& sql) const {
    auto v = value(sql);
    return v ? std::stoll(*v) : -1;
  }

  // A holder that fails while holding the lock marks it for good.
  void poison_writer() const { poison([this] { return handle_->writer(); }); }
  void poison_reader() const { poison([this] { return handle_->reader(); }); }

 private:
  Result<db::ConnectionGuard> any_connection() const {
    auto writer = handle_->writer();
    return writer ? std::move(writer) : handle_->reader();
  }

  template <class Lock>
  static void poison(Lock lock) {
    try {
      auto held = lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  }

  TempDir dir_;
  std::shared_ptr<db::DbState> handle_;
};

}  // namespace ovaro::testing
