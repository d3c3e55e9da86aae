#pragma once
// A real encrypted database in a fresh folder, for tests of the table modules: direct reads and writes
// to set up rows and check them, and ways to make the handle fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/handle.h"
#include "testing/temp_dir.h"

namespace ovaro::testing {

// The error text of a result, or "<ok>" when it holds a value, so that a check of the text never reads
// the error of a success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<ok>" : result.error();
}

struct TempDb {
  TempDb() {
    auto opened = db::DbState::init(dir.path(), db::Key{});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (opened) db = std::move(*opened);
  }

  db::DbState& operator*() const { return *db; }

  // Runs a statement batch on the writer, for fixtures.
  void exec(const std::string& sql) {
    auto conn = db->writer();
    auto ok = (*conn)->exec(sql);
    EXPECT_TRUE(ok) << sql << ": " << (ok ? "" : ok.error());
  }

  // The first column of the first row of a query, as text ("NULL" for null), for assertions.
  std::string scalar(const std::string& sql) {
    auto table = query(sql);
    if (table.empty()) return "<no row>";
    return table.front().front();
  }

  // The first column of the first row as an integer, -1 when it is not one.
  std::int64_t integer(const std::string& sql) {
    auto text = scalar(sql);
    char* end = nullptr;
    auto value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' ? value : -1;
  }

  // Every row of a query, its columns as text ("NULL" for null) joined with "|", in the query's order.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : query(sql)) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) line += (c ? "|" : "") + row[c];
      out.push_back(std::move(line));
    }
    return out;
  }

  // Drops a table so that both connections fail on it. The reader otherwise keeps the schema it read
  // last and prepares against it, failing only at the first step, which list reads take as the end of
  // their rows.
  void drop_table(const std::string& table) {
    exec("DROP TABLE " + table);
    auto reader = db->reader();
    auto refresh = (*reader)->prepare("SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(refresh && refresh->step());
  }

  // A holder that fails while holding a lock marks it for good.
  void poison_writer() {
    poison([this] { return db->writer(); });
  }
  void poison_reader() {
    poison([this] { return db->reader(); });
  }

  TempDir dir;
  std::shared_ptr<db::DbState> db;

 private:
  // Reads through whichever connection is not poisoned; a failure is one row holding "ERROR <text>".
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    auto writer = db->writer();
    auto conn = writer ? std::move(writer) : db->reader();
    if (!conn) return {{"ERROR " + conn.error()}};
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return {{"ERROR " + stmt.error()}};
    std::vector<std::vector<std::string>> out;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      auto& columns = out.emplace_back();
      for (int c = 0; c < stmt->column_count(); ++c)
        columns.push_back(stmt->is_null(c) ? "NULL" : stmt->text(c).value_or(std::to_string(stmt->int64(c))));
    }
    return out;
  }

  template <class Lock>
  static void poison(Lock lock) {
    try {
      auto held = lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace ovaro::testing
