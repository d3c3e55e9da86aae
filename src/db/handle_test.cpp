#include "db/handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "db/schema.h"
#include "db/statements.h"
#include "testing/temp_db.h"
#include "testing/temp_dir.h"
#include "testing/vfs_probe.h"

namespace ovaro::db {
namespace {

namespace fs = std::filesystem;

Key test_key(std::uint8_t first) {
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::string file_head(const fs::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

std::int64_t count(DbState& db, const std::string& sql) {
  auto conn = db.writer();
  auto stmt = (*conn)->prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  auto row = stmt->step();
  return row && *row ? stmt->int64(0) : -1;
}

std::vector<std::string> names(DbState& db, const std::string& type) {
  auto conn = db.writer();
  auto stmt =
      (*conn)->prepare("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  (void)stmt->bind(1, type);
  std::vector<std::string> out;
  for (auto row = stmt->step(); row && *row; row = stmt->step()) out.push_back(*stmt->text(0));
  return out;
}

TEST(KeyStatement, RawKeyAsSixtyFourLowercaseDigits) {
  Key key{};
  key[0] = 0x0a;
  key[31] = 0xff;
  EXPECT_EQ(key_statement(key),
            "PRAGMA key = \"x'0a000000000000000000000000000000000000000000000000000000000000ff'\";");
}

TEST(NowMs, IsUnixMilliseconds) {
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1000);
}

TEST(DbStateInit, NewFileIsEncryptedWithTheWholeSchema) {
  testing::TempDir dir;
  auto db = DbState::init(dir / "nested" / "data", test_key(1));
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->data_dir(), dir / "nested" / "data");
  EXPECT_NE(file_head(dir / "nested" / "data" / "ovaro.db", 16), std::string("SQLite format 3\0", 16));

  EXPECT_EQ(names(**db, "table"), (std::vector<std::string>{"activity_events",
                                                            "answers",
                                                            "assessments",
                                                            "attachments",
                                                            "attempts",
                                                            "audio_chunks",
                                                            "baseline_photos",
                                                            "data_cache",
                                                            "device_profile",
                                                            "environment_snapshots",
                                                            "flags",
                                                            "kept_assets",
                                                            "kept_changes",
                                                            "kept_file_pieces",
                                                            "kept_files",
                                                            "kept_folders",
                                                            "kept_lost",
                                                            "kept_sealed_files",
                                                            "kept_work",
                                                            "manifest_tokens",
                                                            "notification_log",
                                                            "permission_states",
                                                            "recording_sessions",
                                                            "screen_share_grant",
                                                            "submissions",
                                                            "sync_queue",
                                                            "video_chunks"}));
  EXPECT_EQ(names(**db, "index"),
            (std::vector<std::string>{"idx_activity_attempt", "idx_answers_attempt", "idx_envsnap_attempt",
                                      "idx_kept_sealed_files_owner", "idx_kept_work_owner", "idx_sq_attempt",
                                      "idx_sq_status", "idx_submissions_assessment", "idx_submissions_attempt"}));
  // Columns added by later steps stand last, as on an upgraded file.
  EXPECT_EQ(count(**db, "SELECT cid FROM pragma_table_info('submissions') WHERE name='assessment_id'"), 6);
  EXPECT_EQ(count(**db, "SELECT cid FROM pragma_table_info('assessments') WHERE name='submissions_count'"), 5);
  auto conn = (*db)->reader();
  auto mode = (*conn)->prepare("PRAGMA journal_mode");
  ASSERT_EQ(mode->step(), true);
  EXPECT_EQ(mode->text(0), "wal");
}

TEST(DbStateInit, ReopeningKeepsRowsAndStructure) {
  testing::TempDir dir;
  {
    auto first = DbState::init(dir.path(), test_key(1));
    ASSERT_TRUE(first);
    auto conn = (*first)->writer();
    ASSERT_TRUE((*conn)->execute("INSERT INTO attempts (id, assessment_id, data) VALUES ('A', 'S', '{}')"));
    // A second handle beside the first sees the row and changes nothing.
    auto second = DbState::init(dir.path(), test_key(1));
    ASSERT_TRUE(second) << second.error();
  }
  auto again = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(count(**again, "SELECT count(*) FROM attempts"), 1);
  EXPECT_EQ(names(**again, "table").size(), 27u);
}

TEST(DbStateInit, PlainOrForeignFilesAreReplacedOnce) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"plain SQLite",
       [](const fs::path& path) {
         auto conn = sql::Connection::open(path);
         ASSERT_TRUE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
       }},
      {"another key",
       [](const fs::path& path) {
         auto conn = sql::Connection::open(path);
         ASSERT_TRUE(conn->exec(key_statement(test_key(9))));
         ASSERT_TRUE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
       }},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    c.make(dir / "ovaro.db");
    std::ofstream(dir / "ovaro.db-wal") << "stale";
    base::LogCapture log;
    auto db = DbState::init(dir.path(), test_key(1));
    ASSERT_TRUE(db) << c.label << ": " << db.error();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[DB] Detected unencrypted database — deleting for SQLCipher migration"})
        << c.label;
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE name='t'"), 0) << c.label;
  }
}

TEST(DbStateInit, ALockedFileIsReportedNotDeleted) {
  testing::TempDir dir;
  auto path = dir / "ovaro.db";
  auto holder = sql::Connection::open(path);
  ASSERT_TRUE(holder->exec(key_statement(test_key(1))));
  ASSERT_TRUE(holder->exec("CREATE TABLE keep(x); INSERT INTO keep VALUES (1);"));
  // An exclusive lock in rollback-journal mode makes every other reader busy until it ends.
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE; INSERT INTO keep VALUES (2);"));

  base::LogCapture log;
  auto db = DbState::init(dir.path(), test_key(1));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "probe db: database is locked");
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(holder->exec("COMMIT"));
  auto reopened = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(count(**reopened, "SELECT count(*) FROM keep"), 2);
}

// Whether a lock that this process holds on `file` keeps writers out. An open file description lock
// conflicts with this process's own record locks, so a probe from here finds them as another process
// would. The probe stays open until the caller is done: its close would end those very locks.
struct LockProbe {
  explicit LockProbe(const fs::path& file) : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  bool writers_kept_out() const {
    struct flock asked {};
    asked.l_type = F_WRLCK;
    asked.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd.get(), F_OFD_GETLK, &asked), 0) << std::strerror(errno);
    return asked.l_type != F_UNLCK;
  }
  base::UniqueFd fd;
};

// The engine's locks on the database file and on the shared memory file are what keeps another program's
// connection from writing beside this one, or from taking the files for its own and cutting them short.
// Opening another handle (as the set-up and an exam's monitor do while the first is in use) leaves them.
TEST(DbStateInit, AnotherHandleLeavesTheEnginesLocksInPlace) {
  testing::TempDir dir;
  auto first = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(first) << first.error();
  // A read that lasts: the engine holds its locks on both files until it ends.
  auto reading = (*first)->reader();
  ASSERT_TRUE((*reading)->exec("BEGIN; SELECT count(*) FROM attempts;"));
  const LockProbe probes[] = {LockProbe(dir / "ovaro.db"), LockProbe(dir / "ovaro.db-shm")};
  for (const auto& probe : probes) ASSERT_TRUE(probe.writers_kept_out()) << "no lock to begin with";

  auto second = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(probes[0].writers_kept_out()) << "the database file's lock went";
  EXPECT_TRUE(probes[1].writers_kept_out()) << "the shared memory file's locks went";
  ASSERT_TRUE((*reading)->exec("COMMIT"));
}

TEST(DbStateInit, UncreatableDirectoryAnswersTheSystemText) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto db = DbState::init(dir / "file" / "data", test_key(1));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Not a directory");
}

TEST(DbStateLocks, PoisonedWriterIsReported) {
  testing::TempDir dir;
  auto db = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(db);
  std::thread([&] {
    try {
      auto conn = (*db)->writer();
      throw std::runtime_error("failed inside");
    } catch (...) {
    }
  }).join();
  auto conn = (*db)->writer();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE((*db)->reader());
}

// One read the disk refuses: the encrypted engine decodes the buffer it did not fill, and its decoder stays
// failed for as long as the connection lives. Within the transaction that met it everything fails with what
// the disk said (never "out of memory", never done, never written outside it); the connection is opened
// again for what comes after, in the same use or the next, which reads the file as it is.
TEST(DbStateReads, AReadTheDiskRefusedOnceBreaksOnlyTheTransactionThatMetIt) {
  for (bool writer : {true, false}) {
    SCOPED_TRACE(writer ? "writer" : "reader");
    testing::TempDir dir;
    testing::VfsProbe disk;
    {
      auto db = DbState::init(dir.path(), test_key(1));
      ASSERT_TRUE(db);
      auto conn = (*db)->writer();
      ASSERT_TRUE((*conn)->exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    }
    auto db = DbState::init(dir.path(), test_key(1));  // a cold page cache: the next query reads the disk
    ASSERT_TRUE(db);
    auto use = [&] { return writer ? (*db)->writer() : (*db)->reader(); };
    bool refused = false;
    disk.fail_read = [&](int) { return !std::exchange(refused, true); };
    auto listed = [](sql::Connection& conn) {
      auto rows = query_rows(conn, "SELECT a FROM t ORDER BY a",
                             [](const sql::Statement& row) { return std::optional(row.int64(0)); });
      return rows ? *rows : std::vector<std::int64_t>{-1};
    };
    {
      auto conn = use();
      ASSERT_TRUE(conn);
      {
        auto tx = sql::Transaction::begin(**conn);
        ASSERT_TRUE(tx);
        EXPECT_EQ(testing::error_of(query_int64(**conn, "SELECT count(*) FROM t")), "disk I/O error");
        ASSERT_TRUE(refused);
        EXPECT_EQ(listed(**conn), std::vector<std::int64_t>{-1});
        EXPECT_EQ(testing::error_of((*conn)->execute("INSERT INTO t VALUES (4)")), "disk I/O error");
        auto committed = tx->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), "disk I/O error");
      }
      // What the same use runs once the transaction is over (an undo) reads the file again.
      EXPECT_EQ(listed(**conn), (std::vector<std::int64_t>{1, 2, 3}));
    }
    for (int again = 0; again < 2; ++again) {
      auto conn = use();
      ASSERT_TRUE(conn);
      EXPECT_EQ(listed(**conn), (std::vector<std::int64_t>{1, 2, 3}));
    }
  }
}

}  // namespace
}  // namespace ovaro::db
