/*
 * Checks the schema steps against real database files. Each test writes an old or partial layout
 * with open_after, which then opens the file through DbState::init so that the migration runs, and
 * reads the result back with query as rows of text. The expected values depend on the order of the
 * steps in migrate_schema: a submission gets its assessment before submissions are counted, for
 * example. Some tests drop the handle and open the same file a second time, since the steps run at
 * every opening.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include "db/handle.h"
#include "testing/temp_dir.h"

namespace ovaro::db {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A file as an earlier release left it: answers and attachments keyed by question alone, flags without
// a question column, assessments and submissions without their later columns.
constexpr const char* kFirstRelease = R"SQL(
CREATE TABLE answers (question_id TEXT PRIMARY KEY, attempt_id TEXT, data TEXT NOT NULL, timestamp INTEGER NOT NULL,
                      synced INTEGER NOT NULL DEFAULT 0);
INSERT INTO answers VALUES ('q1', NULL, '"a"', 1, 0), ('q2', 'A', '"b"', 2, 1);
CREATE TABLE attachments (question_id TEXT PRIMARY KEY, attempt_id TEXT, file_path TEXT NOT NULL,
                          file_hash TEXT NOT NULL, metadata TEXT NOT NULL, uploaded INTEGER NOT NULL DEFAULT 0,
                          uploaded_at INTEGER);
INSERT INTO attachments VALUES ('q1', NULL, '/f', 'h', '{}', 1, 5);
CREATE TABLE flags (id INTEGER PRIMARY KEY AUTOINCREMENT, attempt_id TEXT NOT NULL, question_index INTEGER);
INSERT INTO flags (attempt_id, question_index) VALUES ('A', 3);
CREATE TABLE attempts (id TEXT PRIMARY KEY, assessment_id TEXT, data TEXT NOT NULL);
INSERT INTO attempts VALUES ('A', 'S1', '{}');
CREATE TABLE submissions (id INTEGER PRIMARY KEY AUTOINCREMENT, attempt_id TEXT NOT NULL,
                          submission_number INTEGER NOT NULL, grade_id TEXT, submitted_at INTEGER NOT NULL,
                          synced INTEGER NOT NULL DEFAULT 0);
INSERT INTO submissions (attempt_id, submission_number, submitted_at) VALUES ('A', 1, 10), ('A', 2, 20), ('gone', 1, 30);
CREATE TABLE assessments (id TEXT PRIMARY KEY, data TEXT NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0);
INSERT INTO assessments (id, data) VALUES ('S1', '{"attempts":3}'), ('S2', '{"max_attempts":4}'), ('S3', '{}');
)SQL";

// Gives each test its own directory and one key, used both to write the old file and to open it
// again.
class SchemaUpgrade : public ::testing::Test {
 protected:
  // Writes `layout` into a new file under the key, then opens it as the program does.
  std::shared_ptr<DbState> open_after(const std::string& layout) {
    {
      // The inner block closes this connection before DbState::init opens the same file.
      auto conn = sql::Connection::open(dir / "ovaro.db");
      // The key statement comes first, before any statement touches the file's contents, so the
      // layout is written under the key that init is given below.
      EXPECT_TRUE(conn->exec(key_statement(key)));
      auto made = conn->exec(layout);
      EXPECT_TRUE(made) << made.error();
    }
    auto db = DbState::init(dir.path(), key);
    EXPECT_TRUE(db) << db.error();
    // A failed opening gives a null pointer besides the failed expectation, so a test that goes on
    // to use the handle asserts it first.
    return db.value_or(nullptr);
  }

  // Runs one statement on the writer connection and returns its rows as text. A step that fails
  // ends the loop just as the last row does, so a failure half-way shows up as missing rows.
  Rows query(DbState& db, const std::string& sql) {
    auto conn = db.writer();
    auto stmt = (*conn)->prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
    Rows rows;
    if (!stmt) return rows;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      std::vector<std::string> cells;
      // SQL NULL becomes the text "NULL", so it looks the same as a stored string of that
      // spelling. A cell that gives no text is read as an integer and printed: uploaded_at 5
      // becomes "5".
      for (int i = 0; i < stmt->column_count(); ++i)
        cells.push_back(stmt->is_null(i) ? "NULL" : stmt->text(i).value_or(std::to_string(stmt->int64(i))));
      rows.push_back(cells);
    }
    return rows;
  }

  testing::TempDir dir;
  Key key{};
};

// Takes one file through all the upgrade steps and checks what each does to the rows.
TEST_F(SchemaUpgrade, FirstReleaseFileIsBroughtUpToDate) {
  auto db = open_after(kFirstRelease);
  ASSERT_TRUE(db);
  // The key was question_id alone, one column; after the rebuild it is question_id and attempt_id.
  EXPECT_EQ(migrate_schema_v1::pk_column_count(*(*db->writer()), "answers"), 2);
  // q1 had no attempt and the new column is NOT NULL, so the copy files it under 'unknown'; q2
  // keeps its attempt A and its synced mark.
  EXPECT_EQ(query(*db, "SELECT question_id, attempt_id, data, synced FROM answers ORDER BY question_id"),
            (Rows{{"q1", "unknown", "\"a\"", "0"}, {"q2", "A", "\"b\"", "1"}}));
  EXPECT_EQ(query(*db, "SELECT question_id, attempt_id, uploaded, uploaded_at FROM attachments"),
            (Rows{{"q1", "unknown", "1", "5"}}));
  // Flags of the old layout cannot be mapped to questions: the table starts empty in the new layout.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM flags"), (Rows{{"0"}}));
  // The count of 0 above would also hold for an emptied table of the old layout, so the new column
  // is checked as well.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM pragma_table_info('flags') WHERE name='question_id'"), (Rows{{"1"}}));
  // The assessment is looked up through the attempt: A belongs to S1, so both its submissions get
  // S1. No attempt 'gone' exists, so the lookup gives NULL and the row stays without an
  // assessment.
  EXPECT_EQ(query(*db, "SELECT attempt_id, assessment_id FROM submissions ORDER BY id"),
            (Rows{{"A", "S1"}, {"A", "S1"}, {"gone", "NULL"}}));
  // S1 takes 3 from "attempts" and counts its two submissions; S2 takes 4 from "max_attempts"; S3
  // names neither and falls back to 1. The submission of 'gone' counts for none of them.
  EXPECT_EQ(query(*db, "SELECT id, max_attempts, submissions_count FROM assessments ORDER BY id"),
            (Rows{{"S1", "3", "2"}, {"S2", "4", "0"}, {"S3", "1", "0"}}));
  // SQLite's own tables, such as sqlite_sequence for the AUTOINCREMENT keys, are left out. A new
  // table in the schema changes this number.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"),
            (Rows{{"27"}}));
}

// Compares the stored schema text and the answers before and after a second opening, so a step
// that rebuilt a table differently or copied rows twice would show.
TEST_F(SchemaUpgrade, OpeningAgainChangesNothing) {
  auto db = open_after(kFirstRelease);
  auto before = query(*db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  auto rows_before = query(*db, "SELECT * FROM answers ORDER BY question_id");
  // Lets the first handle go before the file is opened again.
  db.reset();
  auto again = DbState::init(dir.path(), key);
  ASSERT_TRUE(again);
  EXPECT_EQ(query(**again, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);
  EXPECT_EQ(query(**again, "SELECT * FROM answers ORDER BY question_id"), rows_before);
}

// A file whose tables were rebuilt on the new key holds them as a new file does: the same columns, types,
// constraints and defaults.
TEST_F(SchemaUpgrade, UpgradedKeyTablesAreTheTablesOfANewFile) {
  auto upgraded = open_after(kFirstRelease);
  ASSERT_TRUE(upgraded);
  testing::TempDir fresh_dir;
  auto fresh = DbState::init(fresh_dir.path(), key);
  ASSERT_TRUE(fresh) << fresh.error();
  for (std::string table : {"answers", "attachments"}) {
    // Compares the columns as SQLite reports them, not the stored CREATE text, which may write a
    // renamed table's name differently. The quotes are needed because NOTNULL is an SQL keyword.
    const std::string columns =
        "SELECT name, type, \"notnull\", ifnull(dflt_value, 'NULL'), pk FROM pragma_table_info('" + table + "')";
    EXPECT_EQ(query(*upgraded, columns), query(**fresh, columns)) << table;
    // Two empty results would compare equal above, so the number of columns is checked too.
    EXPECT_EQ(query(*upgraded, columns).size(), table == "answers" ? 5u : 7u) << table;
  }
}

// The outbox of a release before the last-try column: the column is there from the first open (the
// pages read it before any worker has started) and the items are kept as they were.
TEST_F(SchemaUpgrade, AnOutboxWithoutTheLastTryColumnGainsItAndKeepsItsItems) {
  // The creation batch leaves an existing sync_queue alone because of IF NOT EXISTS, so the column
  // can only come from the later ALTER TABLE.
  auto db = open_after(R"SQL(
CREATE TABLE sync_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, attempt_id TEXT NOT NULL, queue_type TEXT NOT NULL,
                         data TEXT NOT NULL, timestamp INTEGER NOT NULL, retries INTEGER NOT NULL DEFAULT 0,
                         status TEXT NOT NULL DEFAULT 'pending', last_error TEXT);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status, last_error)
  VALUES ('A', 'submit', '{"n":1}', 5, 2, 'failed', 'HTTP 500'), ('A', 'answer', '{}', 6, 0, 'pending', NULL);
)SQL");
  ASSERT_TRUE(db);
  // The added column has no default, so both old items read NULL there, meaning no try has been
  // recorded.
  EXPECT_EQ(query(*db,
                  "SELECT id, attempt_id, queue_type, data, timestamp, retries, status, ifnull(last_error, 'NULL'), "
                  "ifnull(last_tried_at, 'NULL') FROM sync_queue ORDER BY id"),
            (Rows{{"1", "A", "submit", "{\"n\":1}", "5", "2", "failed", "HTTP 500", "NULL"},
                  {"2", "A", "answer", "{}", "6", "0", "pending", "NULL", "NULL"}}));
  db.reset();
  auto again = DbState::init(dir.path(), key);
  ASSERT_TRUE(again);
  // On the second opening the ALTER TABLE fails because the column exists; that failure is ignored
  // and the column is there once.
  EXPECT_EQ(query(**again, "SELECT count(*) FROM pragma_table_info('sync_queue') WHERE name = 'last_tried_at'"),
            (Rows{{"1"}}));
}

// Covers the two backfills on a file that already has their columns.
TEST_F(SchemaUpgrade, CountsNeverFallAndOneBadDocumentStopsTheLimitBackfill) {
  auto db = open_after(R"SQL(
CREATE TABLE attempts (id TEXT PRIMARY KEY, assessment_id TEXT, data TEXT NOT NULL);
INSERT INTO attempts VALUES ('A', 'S1', '{}');
CREATE TABLE submissions (id INTEGER PRIMARY KEY AUTOINCREMENT, attempt_id TEXT NOT NULL,
                          submission_number INTEGER NOT NULL, grade_id TEXT, submitted_at INTEGER NOT NULL,
                          synced INTEGER NOT NULL DEFAULT 0, assessment_id TEXT);
INSERT INTO submissions (attempt_id, submission_number, submitted_at, assessment_id) VALUES ('A', 1, 1, 'S1'), ('A', 2, 2, 'S1');
CREATE TABLE assessments (id TEXT PRIMARY KEY, data TEXT NOT NULL, server_updated_at INTEGER NOT NULL DEFAULT 0,
                          updated_at INTEGER NOT NULL DEFAULT 0, max_attempts INTEGER NOT NULL DEFAULT 1,
                          submissions_count INTEGER NOT NULL DEFAULT 0);
INSERT INTO assessments (id, data, submissions_count) VALUES ('S1', '{"attempts":3}', 5), ('S2', 'not json', 0);
)SQL");
  // S1 has 2 submissions but a stored count of 5, and the larger one is kept. json_extract raises
  // an error on S2's text, which undoes the whole UPDATE, so S1 stays at 1 although its document
  // says 3. The count backfill is a separate statement and still runs.
  EXPECT_EQ(query(*db, "SELECT id, max_attempts, submissions_count FROM assessments ORDER BY id"),
            (Rows{{"S1", "1", "5"}, {"S2", "1", "0"}}));
}

TEST_F(SchemaUpgrade, AFailedKeyMigrationLeavesTheOldTableWhole) {
  // No `synced` column: the copy fails half-way, and the whole migration is undone.
  auto db = open_after(R"SQL(
CREATE TABLE answers (question_id TEXT PRIMARY KEY, attempt_id TEXT, data TEXT NOT NULL, timestamp INTEGER NOT NULL);
INSERT INTO answers VALUES ('q1', 'A', '"a"', 1);
)SQL");
  ASSERT_TRUE(db);
  // A leftover answers_v1 would match the pattern too, so the single name shows that the half-made
  // table was rolled back.
  EXPECT_EQ(query(*db, "SELECT name FROM sqlite_master WHERE name LIKE 'answers%' ORDER BY name"), (Rows{{"answers"}}));
  EXPECT_EQ(query(*db, "SELECT question_id, data FROM answers"), (Rows{{"q1", "\"a\""}}));
  // With one key column the table still counts as needing the migration, so the next opening tries
  // it again.
  EXPECT_EQ(migrate_schema_v1::pk_column_count(*(*db->writer()), "answers"), 1);
}

TEST_F(SchemaUpgrade, InspectionHelpers) {
  auto db = open_after("CREATE TABLE two_keys (a TEXT, b TEXT, c TEXT, PRIMARY KEY (a, b));");
  auto conn = db->writer();
  EXPECT_TRUE(migrate_schema_v1::table_exists(**conn, "two_keys"));
  EXPECT_FALSE(migrate_schema_v1::table_exists(**conn, "missing"));
  // The name is bound as a parameter, so the quotes in it are plain text; pasted into the
  // statement, the condition would be true for every table.
  EXPECT_FALSE(migrate_schema_v1::table_exists(**conn, "two_keys' OR '1'='1"));
  EXPECT_EQ(migrate_schema_v1::pk_column_count(**conn, "two_keys"), 2);
  // The layout above does not create attempts; it comes from the creation batch run at opening.
  EXPECT_EQ(migrate_schema_v1::pk_column_count(**conn, "attempts"), 1);
  // table_info gives no rows for an unknown table, so the count stays 0.
  EXPECT_EQ(migrate_schema_v1::pk_column_count(**conn, "missing"), 0);
}

}  // namespace
}  // namespace ovaro::db
