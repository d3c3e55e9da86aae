// A start on a disk that says no for a moment: each opening, look and read that opening the database makes fails
// in turn, once, with each error of its kind, while the database holds the first student's work, kept by their
// sign-out. The database is never deleted nor set aside: the start opens it with every row as it was, or fails and
// leaves it whole for the next start.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "db/statements.h"
#include "db/unopened_db.h"
#include "db/user_scope.h"
#include "faulty_disk.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"
#include "testing/temp_dir.h"

namespace ovaro::db {
namespace {

namespace fs = std::filesystem;
namespace disk = testing::faulty_disk;

// Every table of the database with its number of rows: a database deleted, or set aside for a new one, holds
// none of the kept work.
std::map<std::string, std::int64_t> contents(DbState& db) {
  auto conn = db.writer();
  if (!conn) return {{"ERROR " + conn.error(), 0}};
  auto tables = query_rows(**conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                           [](const sql::Statement& row) { return row.text(0); });
  if (!tables) return {{"ERROR " + tables.error(), 0}};
  std::map<std::string, std::int64_t> counts;
  for (const auto& table : *tables) {
    auto rows = query_int64(**conn, "SELECT count(*) FROM \"" + table + "\"");
    counts[table] = rows ? *rows : -1;
  }
  return counts;
}

// The data folder of one start: a copy of the one the sign-out left, each case on a database of its own.
fs::path copy_of(const fs::path& data, const testing::TempDir& into) {
  const fs::path copy = into / "data";
  fs::copy(data, copy, fs::copy_options::recursive);
  return copy;
}

TEST(AStartOnADiskThatSaysNoForAMoment, NeitherDeletesNorSetsAsideTheDatabase) {
  testing::TempDb signed_out;
  testing::kept_exam::put(signed_out, "u1");
  ASSERT_TRUE(user_scope::db_wipe_per_user(*signed_out.db, "u1"));
  const auto kept = contents(*signed_out.db);
  ASSERT_GT(kept.at("kept_work"), 0);
  signed_out.db.reset();

  disk::Counts calls;
  {
    testing::TempDir dir;
    const auto data = copy_of(signed_out.dir.path(), dir);
    disk::arm();
    auto db = DbState::init(data, Key{});
    calls = disk::disarm();
    ASSERT_TRUE(db) << db.error();
  }

  int starts = 0;
  int failed = 0;
  int lost = 0;
  for (disk::Op op : disk::kLooks) {
    for (int error : disk::errors_of(op)) {
      const int made = calls.contains(op) ? calls.at(op) : 0;
      for (int nth = 1; nth <= made; ++nth) {
        SCOPED_TRACE("its " + disk::name_of(op) + " #" + std::to_string(nth) + " failing with " + std::strerror(error));
        testing::TempDir dir;
        const auto data = copy_of(signed_out.dir.path(), dir);
        disk::arm(op, nth, error);
        auto db = DbState::init(data, Key{});
        disk::disarm();
        EXPECT_TRUE(disk::failed()) << "the call never came";
        ++starts;
        EXPECT_FALSE(fs::exists(data / unopened_db::kSetAside)) << "set aside";
        if (!db) {
          ++failed;
          db = DbState::init(data, Key{});  // the next start, the fault gone
          ASSERT_TRUE(db) << db.error();
        }
        const bool whole = contents(**db) == kept;
        EXPECT_TRUE(whole) << "the kept work is gone";
        if (!whole) ++lost;
      }
    }
  }
  std::cout << starts << " starts with a look or read failing once: " << lost << " lost the database, " << failed
            << " failed and were tried again\n";
  EXPECT_GT(starts, 0);
}

}  // namespace
}  // namespace ovaro::db
