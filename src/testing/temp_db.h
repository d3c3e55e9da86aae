#pragma once
// A real encrypted database in a fresh folder, for tests of the table modules.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "db/mod.h"
#include "testing/temp_dir.h"

namespace ovaro::testing {

struct TempDb {
  TempDb() {
    auto opened = db::DbState::init(dir.path(), db::Key{});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (opened) db = std::move(*opened);
  }

  // Runs a statement batch on the writer, for fixtures.
  void exec(const std::string& sql) {
    auto conn = db->writer();
    auto ok = (*conn)->exec(sql);
    EXPECT_TRUE(ok) << sql << ": " << (ok ? "" : ok.error());
  }

  // The first column of the first row of a query, as text ("NULL" for null), for assertions.
  std::string scalar(const std::string& sql) {
    auto conn = db->writer();
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return "ERROR " + stmt.error();
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    if (stmt->is_null(0)) return "NULL";
    return stmt->text(0).value_or(std::to_string(stmt->int64(0)));
  }

  // Marks a connection's lock as failed, the way a holder that unwinds inside it does.
  void poison_writer() { poison([this] { return db->writer(); }); }
  void poison_reader() { poison([this] { return db->reader(); }); }

  TempDir dir;
  std::shared_ptr<db::DbState> db;

 private:
  template <class Lock>
  static void poison(Lock lock) {
    try {
      auto guard = lock();
      throw std::runtime_error("a holder fails inside");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace ovaro::testing
