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

// The database of `dir` holding what `sql` made, opened again with a cold page cache: its next query reads the disk.
Result<std::shared_ptr<DbState>> opened_cold(const fs::path& dir, const std::string& sql) {
  {
    auto db = DbState::init(dir, test_key(1));
    if (!db) return db;
    auto conn = (*db)->writer();
    if (!conn) return fail(conn.error());
    if (auto made = (*conn)->exec(sql); !made) return fail(made.error());
  }
  return DbState::init(dir, test_key(1));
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

std::string bytes_of(const fs::path& path) {
  auto bytes = base::read_file(path);
  return bytes ? *bytes : "<" + bytes.error() + ">";
}

unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

// A database file under key 9 with one row, its log kept beside it.
void foreign_database(const fs::path& path) {
  auto conn = sql::Connection::open(path);
  ASSERT_TRUE(conn->exec(key_statement(test_key(9))));
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES (2);"));
  auto bytes = base::read_file(path.string() + "-wal");
  ASSERT_TRUE(bytes && !bytes->empty()) << "no log to set aside";
  // The engine's own copies: its connection would check the log into the file as it closes.
  ASSERT_TRUE(base::write_file(path.parent_path() / "db.copy", *base::read_file(path)));
  ASSERT_TRUE(base::write_file(path.parent_path() / "wal.copy", *bytes));
}

// Only a database of an earlier release, its plain header proving it unencrypted, is replaced. Any other file
// that does not open under the key (another key, a damaged first page, a file too short for a header) is set aside
// whole with its log, private, and told; a later one takes its place, so that one stays.
TEST(DbStateInit, OnlyAPlainFileIsReplacedAndAnyOtherIsSetAsideWhole) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    bool plain;
  };
  const Case cases[] = {
      {"plain SQLite",
       [](const fs::path& path) {
         auto conn = sql::Connection::open(path);
         ASSERT_TRUE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
       },
       true},
      {"another key", foreign_database, false},
      {"a damaged first page",
       [](const fs::path& path) {
         foreign_database(path);
         auto bytes = *base::read_file(path.parent_path() / "db.copy");
         bytes.replace(0, 16, "SQLite format 4");  // close to the plain header, but not it
         bytes[15] = '\0';
         ASSERT_TRUE(base::write_file(path.parent_path() / "db.copy", bytes));
       },
       false},
      {"a file too short for a header",
       [](const fs::path& path) { ASSERT_TRUE(base::write_file(path, std::string("SQLite format 3", 15))); }, false},
  };
  const std::string set_aside_line = "[DB] The database does not open under its key; set aside in ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.make(dir / "ovaro.db"));
    if (fs::exists(dir / "db.copy")) {
      fs::copy_file(dir / "db.copy", dir / "ovaro.db", fs::copy_options::overwrite_existing);
      fs::copy_file(dir / "wal.copy", dir / "ovaro.db-wal", fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(dir / "ovaro.db-wal") << "stale";
    }
    const auto db_size = fs::file_size(dir / "ovaro.db");
    const fs::path aside = dir / "ovaro.db.set-aside";
    base::LogCapture log;
    auto db = DbState::init(dir.path(), test_key(1));
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE name='t'"), 0);
    if (c.plain) {
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"[DB] Detected unencrypted database — deleting for SQLCipher migration"});
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_EQ((*db)->set_aside(), std::nullopt);
      continue;
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{set_aside_line + aside.string() + ", and a new one is made"});
    EXPECT_EQ((*db)->set_aside(), aside);
    // The probe's engine may have taken the log into the file as it closed: nothing of it is cut.
    ASSERT_TRUE(fs::exists(aside / "ovaro.db"));
    EXPECT_GE(fs::file_size(aside / "ovaro.db"), db_size);
    EXPECT_EQ(mode_of(aside), 0700u);
    for (const char* file : {"ovaro.db", "ovaro.db-wal", "ovaro.db-shm"}) {
      if (fs::exists(aside / file)) {
        EXPECT_EQ(mode_of(aside / file), 0600u) << file;
      }
    }

    // The next one that does not open takes the place of the last: one set aside at most.
    db->reset();
    ASSERT_TRUE(base::write_file(dir / "ovaro.db", "not a database, and longer than a header"));
    fs::remove(dir / "ovaro.db-wal");
    auto again = DbState::init(dir.path(), test_key(1));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(bytes_of(aside / "ovaro.db"), "not a database, and longer than a header");
    EXPECT_FALSE(fs::exists(aside / "ovaro.db-wal")) << "the last one's log would be taken for this one's";
    EXPECT_FALSE(fs::exists(dir / "ovaro.db.setting-aside"));
  }
}

// A key that opens a file set aside opens it whole, the rows of its log among them.
TEST(DbStateInit, ADatabaseSetAsideOpensUnderItsOwnKey) {
  testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(foreign_database(dir / "ovaro.db"));
  fs::copy_file(dir / "db.copy", dir / "ovaro.db", fs::copy_options::overwrite_existing);
  fs::copy_file(dir / "wal.copy", dir / "ovaro.db-wal", fs::copy_options::overwrite_existing);
  auto db = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(db) << db.error();
  auto conn = sql::Connection::open(dir / "ovaro.db.set-aside" / "ovaro.db");
  ASSERT_TRUE(conn->exec(key_statement(test_key(9))));
  EXPECT_EQ(query_int64(*conn, "SELECT count(*) FROM t"), 2);
}

// A stop after the database moved, before its log followed: the next start sends the log after it before a new
// database could take it for its own, and tells the setting aside.
TEST(DbStateInit, ASettingAsideCutShortIsFinishedFirst) {
  testing::TempDir dir;
  fs::create_directory(dir / "ovaro.db.setting-aside");
  ASSERT_TRUE(base::write_file(dir / "ovaro.db.setting-aside" / "ovaro.db", "the database set aside"));
  ASSERT_TRUE(base::write_file(dir / "ovaro.db-wal", "its log"));
  auto db = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->set_aside(), dir / "ovaro.db.set-aside");
  EXPECT_EQ(bytes_of(dir / "ovaro.db.set-aside" / "ovaro.db"), "the database set aside");
  EXPECT_EQ(bytes_of(dir / "ovaro.db.set-aside" / "ovaro.db-wal"), "its log");
  EXPECT_FALSE(fs::exists(dir / "ovaro.db.setting-aside"));
  EXPECT_EQ(count(**db, "SELECT count(*) FROM attempts"), 0);

  // Stopped before the database moved: nothing did, and the database is used as it is.
  {
    auto conn = (*db)->writer();
    ASSERT_TRUE((*conn)->exec("INSERT INTO flags (attempt_id, question_id) VALUES ('a', 'q')"));
  }
  db->reset();
  fs::create_directory(dir / "ovaro.db.setting-aside");
  auto reopened = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->set_aside(), std::nullopt);
  EXPECT_EQ(count(**reopened, "SELECT count(*) FROM flags"), 1);
  EXPECT_FALSE(fs::exists(dir / "ovaro.db.setting-aside"));
}

// A handle opened beside the start's (the workers', an exam's monitor) never moves the file the others use.
TEST(DbStateInit, AHandleBesideOthersReportsAFileThatDoesNotOpen) {
  testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(foreign_database(dir / "ovaro.db"));
  auto db = DbState::init(dir.path(), test_key(1), Unopened::Report);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "probe db: file is not a database");
  EXPECT_FALSE(fs::exists(dir / "ovaro.db.set-aside"));
  EXPECT_TRUE(fs::exists(dir / "ovaro.db"));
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
    auto db = opened_cold(dir.path(), "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    ASSERT_TRUE(db) << db.error();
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

// A change asks for durable commits; one read the disk refuses breaks its connection, and the next statement opens
// it again: that connection keeps what the change asked for, each commit syncing the log, and goes back to the
// everyday setting once the change lets go.
TEST(DbStateReads, AConnectionOpenedAgainKeepsTheSettingsAskedFor) {
  testing::TempDir dir;
  testing::VfsProbe disk;
  auto db = opened_cold(dir.path(), "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  ASSERT_TRUE(db) << db.error();
  auto conn = (*db)->writer();
  ASSERT_TRUE(conn);
  // Another handle's commit makes the next read go to the disk, however much the connection has cached.
  auto other = DbState::init(dir.path(), test_key(1));
  ASSERT_TRUE(other);
  auto refuse_one_read = [&] {
    EXPECT_TRUE((*(*other)->writer())->execute("INSERT INTO t VALUES (10)"));
    bool refused = false;
    disk.fail_read = [&refused](int) { return !std::exchange(refused, true); };
    EXPECT_FALSE(query_int64(**conn, "SELECT count(*) FROM t WHERE a > 0"));
    EXPECT_TRUE(refused);
    disk.fail_read = nullptr;
  };
  {
    auto durable = sql::DurableCommits::on(**conn);
    ASSERT_TRUE(durable);
    refuse_one_read();
    const int synced = disk.wal_syncs();
    auto tx = sql::Transaction::begin(**conn);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE((*conn)->execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(disk.wal_syncs() - synced, 1) << "the commit was not written through";
    EXPECT_EQ(query_int64(**conn, "PRAGMA synchronous"), 2);
  }
  refuse_one_read();
  EXPECT_EQ(query_int64(**conn, "PRAGMA synchronous"), 1);
  EXPECT_EQ(query_int64(**conn, "SELECT count(*) FROM t"), 4);
}

}  // namespace
}  // namespace ovaro::db
