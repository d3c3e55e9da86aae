// The kept files sealed outside the database: the data folder never holds much more than one file twice while
// work is kept or brought back, a keeping that cannot write part-way puts every file back, and a sealed file
// opens only to the program and only as it was sealed; a return cut short is undone without losing a file.
#include "db/kept/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/log.h"
#include "db/kept/room_reserve.h"
#include "db/user_scope.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"
#include "testing/unreadable_folder.h"

namespace ovaro::db::kept::store {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::TempDb;

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;

// The bytes of every file below `root`, the database and its log included.
std::uintmax_t bytes_below(const fs::path& root) {
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

std::uintmax_t database_and_log(const fs::path& root) {
  std::uintmax_t total = 0;
  for (const char* name : {"ovaro.db", "ovaro.db-wal"}) {
    std::error_code ec;
    const auto size = fs::file_size(root / name, ec);
    if (!ec) total += size;
  }
  return total;
}

// The exam with eight more screen pieces of 8 MiB each.
void put_long_exam(TempDb& db) {
  exam::put(db);
  for (int index = 1; index <= 8; ++index) {
    char name[64];
    std::snprintf(name, sizeof name, "chunks/att-k/screen/screen-%06d.mp4", index);
    exam::put_chunk(db, name, "screen", exam::media("", 8 * kMiB, index), index);
  }
}

std::map<std::string, std::string> long_exam_files(TempDb& db) { return exam::student_files(db.dir.path()); }

// Not timed: after every step of a sign-out and of the return, the data folder holds at most one file's bytes
// more than before it began (and a little for the rows), and after the return the database and its log are
// within a tenth and 16 MiB of their size before the sign-out.
TEST(KeptStoreSpace, TheDataFolderNeverHoldsMoreThanOneFileTwice) {
  TempDb db;
  put_long_exam(db);
  const auto files = long_exam_files(db);
  const auto rows = exam::rows(db);
  const fs::path data = db.dir.path();
  const std::uintmax_t slack = 2 * kMiB;
  const std::uintmax_t database_before = database_and_log(data);
  room_reserve::keep(data);  // kept from the program's first change of student on, whatever its size

  for (const bool keeping : {true, false}) {
    SCOPED_TRACE(keeping ? "keeping" : "return");
    const std::uintmax_t start = bytes_below(data);
    std::uintmax_t peak = start;
    int steps = 0;
    auto measure = [&](std::string_view) {
      ++steps;
      peak = std::max(peak, bytes_below(data));
    };
    if (keeping)
      ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db, {}, measure));
    else
      ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, "u1", measure));
    EXPECT_GE(steps, 9 * 2);
    EXPECT_LE(peak, start + 8 * kMiB + slack) << "peak " << (peak - start) / kMiB << " MiB over the start";
  }
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(long_exam_files(db), files);
  EXPECT_LE(database_and_log(data), database_before + database_before / 10 + 16 * kMiB);
}

// A keeping that can no longer write where files are kept after its first file (a full disk): the sign-out fails
// with the cause and changes nothing, every live file back byte for byte with its rows; once the folder takes
// files again the same sign-out goes through and the return brings everything back.
TEST(KeptStoreFailure, AKeepingThatCannotWritePartWayPutsEveryFileBack) {
  TempDb db;
  put_long_exam(db);
  const auto files = long_exam_files(db);
  const auto rows = exam::rows(db);
  const fs::path kept = db.dir / std::string(kFolder);
  std::optional<testing::UnreadableFolder> unwritable;
  auto after_the_first = [&](std::string_view step) {
    if (step.starts_with("kept ") && !unwritable)
      unwritable.emplace(kept, fs::perms::owner_read | fs::perms::owner_exec);
  };
  base::LogCapture log;
  auto failed = user_scope::db_wipe_per_user(*db.db, {}, after_the_first);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "keep files: Permission denied");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(long_exam_files(db), files);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = '__signed_out__'"), "0");

  unwritable.reset();
  ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), "0");
  ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, "u1"));
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(long_exam_files(db), files);
  EXPECT_EQ(exam::kept_files(db.dir.path()), (std::map<std::string, std::string>{}));
}

// What is kept lies in a folder only the program's user may enter, each file readable by nobody else and
// sealed: a byte changed in one makes it lost (its row comes back without it, never to be tried again), while
// the rest comes back.
TEST(KeptStoreSealing, SealedFilesArePrivateAndOpenOnlyAsTheyWereSealed) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
  const fs::path kept = db.dir / std::string(kFolder);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto sealed = exam::kept_files(db.dir.path());
  ASSERT_EQ(sealed.size(), exam::file_bytes().size());
  for (const auto& [name, bytes] : sealed) {
    EXPECT_EQ(fs::status(db.dir / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
    EXPECT_EQ(exam::gives_away(bytes), "") << name;
  }
  // The camera piece's sealed file, found by its row, has one byte changed.
  const std::string name =
      db.scalar(std::string("SELECT sealed_name FROM kept_sealed_files WHERE file_path = '") + exam::kCamera + "'");
  std::string bytes = sealed.at("kept/" + name);
  bytes[bytes.size() / 2] ^= 1;
  ASSERT_TRUE(base::write_file(kept / name, bytes));

  base::LogCapture log;
  ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, "u1"));
  EXPECT_THAT(log.lines(), Contains(HasSubstr(std::string("bring back ") + exam::kCamera +
                                              ": sealed file does not match its key; it is lost")));
  auto expected = exam::file_bytes();
  expected.erase(exam::kCamera);
  EXPECT_EQ(exam::student_files(db.dir.path()), expected);
  // Every row is back, the camera piece's without its file, and nothing is kept to be tried again.
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), "0");
  EXPECT_EQ(exam::kept_files(db.dir.path()), (std::map<std::string, std::string>{}));
}

// A return cut short after a file was written back and its sealed copy removed is undone by sealing the file
// again. When the row cannot take the new copy's secret (the database refuses the write), the next try must
// still find a copy it can open: before, the file was sealed again under its old name with a new secret, the
// next try took that copy for the old one and removed the file, and the return could never open it.
TEST(KeptStoreRecovery, AReturnUndoneWhileTheDatabaseRefusesItsRowLosesNoFile) {
  TempDb db;
  exam::put(db);
  ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
  {
    auto conn = db.db->writer();
    ASSERT_TRUE(conn);
    auto files = plan_return(**conn, db.dir.path(), "u1", {});
    ASSERT_TRUE(files) << files.error();
    ASSERT_TRUE(open_files(**conn, db.dir.path(), *files, {}));
  }
  ASSERT_EQ(exam::kept_files(db.dir.path()), (std::map<std::string, std::string>{}));

  db.exec(
      "CREATE TRIGGER refuse_new_copies BEFORE UPDATE OF file_key ON kept_sealed_files "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  {
    base::LogCapture log;
    auto conn = db.db->writer();
    ASSERT_TRUE(conn);
    EXPECT_EQ(testing::error_of(roll_back(**conn, db.dir.path())), "keep files: database or disk is full");
    EXPECT_THAT(log.lines(), Contains(HasSubstr("database or disk is full; tried again later")));
  }
  db.exec("DROP TRIGGER refuse_new_copies");
  {
    auto conn = db.db->writer();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(roll_back(**conn, db.dir.path()));
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files WHERE state != 'kept'"), "0");
  EXPECT_EQ(exam::kept_files(db.dir.path()).size(), exam::file_bytes().size());

  ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, "u1"));
  EXPECT_EQ(exam::student_files(db.dir.path()), exam::file_bytes());
  EXPECT_EQ(exam::kept_files(db.dir.path()), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace ovaro::db::kept::store
