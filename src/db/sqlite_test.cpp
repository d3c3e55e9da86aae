// Statements kept prepared on a connection must behave like statements prepared afresh for each use.
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/statements.h"
#include "testing/temp_db.h"

namespace ovaro::db::sql {
namespace {

using testing::TempDb;

constexpr const char* kCount = "SELECT count(*) FROM t";

struct KeptStatements : ::testing::Test {
  void SetUp() override { db.exec("CREATE TABLE t (a INTEGER, b INTEGER);"); }
  TempDb db;
};

// A kept statement left running would pin its connection to the snapshot of its first use, and the
// reader would never see a later write.
TEST_F(KeptStatements, HoldNoSnapshotBetweenUses) {
  for (std::int64_t expected : {0, 1, 2}) {
    {
      auto reader = db.db->reader();
      EXPECT_EQ(query_int64(**reader, kCount), expected);
    }
    auto writer = db.db->writer();
    ASSERT_TRUE((*writer)->execute("INSERT INTO t VALUES (?1, ?2)", expected, expected));
  }
}

TEST_F(KeptStatements, CarryNoValuesFromAnEarlierUse) {
  auto writer = db.db->writer();
  ASSERT_TRUE((*writer)->execute("INSERT INTO t VALUES (?1, ?2)", 1, 2));
  ASSERT_TRUE((*writer)->execute("INSERT INTO t VALUES (?1, ?2)", 3));
  auto rows = query_rows(**writer, "SELECT a, b FROM t ORDER BY a", [](const Statement& row) {
    return std::optional(std::to_string(row.int64(0)) + "|" + (row.is_null(1) ? "NULL" : std::to_string(row.int64(1))));
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"1|2", "3|NULL"}));
}

// A use that begins while another use of the same text is still stepping must not reset that one.
TEST_F(KeptStatements, ASecondUseWhileTheFirstRunsGetsItsOwn) {
  db.exec("INSERT INTO t VALUES (1, 0), (2, 0), (3, 0);");
  auto writer = db.db->writer();
  std::vector<std::size_t> inner_sizes;
  auto read = [](const Statement& row) { return std::optional(row.int64(0)); };
  auto outer = query_rows(**writer, "SELECT a FROM t ORDER BY a", [&](const Statement& row) {
    inner_sizes.push_back(query_rows(**writer, "SELECT a FROM t ORDER BY a", read)->size());
    return std::optional(row.int64(0));
  });
  EXPECT_EQ(outer, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(inner_sizes, (std::vector<std::size_t>{3, 3, 3}));
}

// More distinct texts than the cache keeps, while one of its statements is lent out: the cache starts
// over around it, and every text still runs.
TEST_F(KeptStatements, ManyTextsWhileOneIsLent) {
  db.exec("INSERT INTO t VALUES (1, 0), (2, 0);");
  auto writer = db.db->writer();
  auto lent = (*writer)->cached("SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(lent);
  ASSERT_EQ(lent->step(), true);
  for (int n = 0; n < 200; ++n)
    ASSERT_EQ(query_int64(**writer, "SELECT count(*) + " + std::to_string(n) + " FROM t"), 2 + n);
  ASSERT_EQ(lent->step(), true);
  EXPECT_EQ(lent->int64(0), 2);
  EXPECT_EQ(lent->step(), false);
}

// A step that fails halfway through a list (here the third row's value overflows) fails the whole read: the
// rows before it are not the list, and a caller that took them for it would act on what is missing.
TEST_F(KeptStatements, AStepThatFailsFailsTheListRead) {
  db.exec("INSERT INTO t VALUES (1, 0), (2, 0), (3, 0), (4, 0);");
  constexpr const char* kThirdFails = "CASE WHEN a = 3 THEN abs(-9223372036854775807 - 1) ELSE a END";
  auto writer = db.db->writer();
  auto as_rows = [&] {
    auto rows = query_rows(**writer, std::string("SELECT ") + kThirdFails + " FROM t ORDER BY a",
                           [](const Statement& row) { return std::optional(row.int64(0)); });
    return rows ? "<" + std::to_string(rows->size()) + " rows>" : rows.error();
  };
  auto as_documents = [&] {
    auto list =
        query_documents(**writer, std::string("SELECT json_object('a', ") + kThirdFails + ") FROM t ORDER BY a");
    return list ? *list : list.error();
  };
  for (const auto& read : {std::function<std::string()>(as_rows), std::function<std::string()>(as_documents)})
    EXPECT_EQ(read(), "integer overflow");
  // The statements were handed back and run again from the start.
  EXPECT_EQ(query_int64(**writer, "SELECT count(*) FROM t WHERE a < 3"), 2);
}

}  // namespace
}  // namespace ovaro::db::sql
