/*
 * Runs the assessment cache against temporary databases and compares what lands in the tables with
 * exact expected text. A typical test seeds rows by raw SQL or by a first save, calls the cache
 * through the handle, then reads the columns back with SQL, so the check does not lean on the
 * cache's own readers. Tables of cases cover how attempts and update times are derived, with a new
 * database for each case so that no stored count leaks into the next. Failures are provoked with
 * triggers, a dropped table and a poisoned writer.
 */
#include "db/assessments.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/temp_db.h"

namespace ovaro::db::assessments {
namespace {

using base::json::Json;
using testing::TempDb;
// Compared as the whole error text: a poisoned lock is reported without the operation prefix that
// database errors carry.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// The parse result is dereferenced unchecked, so each text must be valid JSON. Broken document
// text has to be put into the table by SQL instead.
std::vector<Json> docs(std::initializer_list<std::string_view> texts) {
  std::vector<Json> out;
  for (auto text : texts) out.push_back(*base::json::parse(text));
  return out;
}

// "data | max_attempts | submissions_count | server_updated_at" of the stored row, or "<no row>".
std::string row(TempDb& db, std::string_view id) {
  // In SQL, joining with a NULL gives NULL, so the four columns must all be set for a row to show.
  // The id is pasted in as it stands and must hold no single quote.
  return db.scalar(
      "SELECT data || ' | ' || max_attempts || ' | ' || submissions_count || ' | ' || "
      "server_updated_at FROM assessments WHERE id = '" +
      std::string(id) + "'");
}

// The marker is what separates the two saves here: the same call that answers nothing for "T"
// names "U" once the marker exists.
TEST(AssessmentCache, FirstSaveIsSilentAndLeavesTheMarker) {
  TempDb db;
  // Taken before the save, so the marker's time can be checked as a lower bound without knowing
  // the exact millisecond.
  auto before = now_ms();
  auto first = db_save_assessments(*db.db, docs({R"({"id":"S","title":"T"})"}));
  ASSERT_TRUE(first) << first.error();
  // A default result has all five lists empty, so this also rules out "T" being reported in some
  // other list.
  EXPECT_EQ(*first, AssessmentSaveResult{});
  auto stamp = db.scalar("SELECT updated_at FROM data_cache WHERE cache_key = '__assessment_baseline_completed_at__'");
  EXPECT_GE(std::stoll(stamp), before);
  // The marker's data is its own time as text, equal to the row's updated_at.
  EXPECT_EQ(db.scalar("SELECT data FROM data_cache WHERE cache_key = '__assessment_baseline_completed_at__'"), stamp);

  // From now on a save announces, but not what is already stored.
  auto again = db_save_assessments(*db.db, docs({R"({"id":"S","title":"T"})", R"({"id":"S2","title":"U"})"}));
  ASSERT_TRUE(again);
  // "S" is already stored unchanged, so just "S2" with its title "U" counts as new.
  EXPECT_EQ(again->new_titles, std::vector<std::string>{"U"});
}

TEST(AssessmentCache, AnEmptyFirstSaveAlsoEndsTheSilence) {
  TempDb db;
  // No document means no assessment row, yet the marker is written; the save after it already
  // announces "T".
  ASSERT_EQ(db_save_assessments(*db.db, {}).value(), AssessmentSaveResult{});
  EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache"), "1");
  EXPECT_EQ(db_save_assessments(*db.db, docs({R"({"id":"S","title":"T"})"}))->new_titles,
            std::vector<std::string>{"T"});
}

// Each case saves one document and checks the whole row. Keys come back sorted, and 1.0 keeps its
// fraction. A null "attempts" gives way to "max_attempts", while the text "3" is no limit and
// leaves 1000000.
TEST(AssessmentCache, WhatASaveStores) {
  struct Case {
    // With nullptr the save inserts a new row; otherwise it meets an existing one, whose count of
    // 2 must not fall.
    const char* stored;  // SQL values (data, server_updated_at, submissions_count) of an earlier row, or none
    const char* document;
    const char* row;
  };
  // The count is the limit less the attempts left: 3 - 2 = 1, and 3 - 5 stops at 0. Text "1" is
  // understood in attempts_left (3 - 1 = 2) but not in attemptsLeft (0). Over a stored count of 2,
  // a reply implying 1 keeps 2 and is patched to 3 - 2 = 1 left, while one implying 5 - 1 = 4 is
  // stored as it came. For the time, an unreadable text in updated_at still yields to a number in
  // updatedAt, but not to a text there; 1.5 yields to the text.
  const Case cases[] = {
      {nullptr, R"({"id":"S","b":1,"a":1.0})", R"({"a":1.0,"b":1,"id":"S"} | 1000000 | 0 | 0)"},
      {nullptr, R"({"id":"S","attempts":null,"max_attempts":3})",
       R"({"attempts":null,"id":"S","max_attempts":3} | 3 | 0 | 0)"},
      {nullptr, R"({"id":"S","attempts":"3"})", R"({"attempts":"3","id":"S"} | 1000000 | 0 | 0)"},
      {nullptr, R"({"id":"S","attempts":3,"attempts_left":2})",
       R"({"attempts":3,"attempts_left":2,"id":"S"} | 3 | 1 | 0)"},
      {nullptr, R"({"id":"S","attempts":3,"attempts_left":5})",
       R"({"attempts":3,"attempts_left":5,"id":"S"} | 3 | 0 | 0)"},
      {nullptr, R"({"id":"S","attempts":3,"attempts_left":"1"})",
       R"({"attempts":3,"attempts_left":"1","id":"S"} | 3 | 2 | 0)"},
      {nullptr, R"({"id":"S","attempts":3,"attemptsLeft":"1"})",
       R"({"attempts":3,"attemptsLeft":"1","id":"S"} | 3 | 0 | 0)"},
      {nullptr, R"({"id":"S","maxAttempts":4,"attemptsLeft":1})",
       R"({"attemptsLeft":1,"id":"S","maxAttempts":4} | 4 | 3 | 0)"},
      {"'{}', 0, 2", R"({"id":"S","attempts":3,"attempts_left":2})",
       R"({"attempts":3,"attemptsLeft":1,"attempts_left":1,"id":"S","submissionsCount":2,"submissions_count":2} | 3 | 2 | 0)"},
      {"'{}', 0, 2", R"({"id":"S","attempts":5,"attempts_left":1})",
       R"({"attempts":5,"attempts_left":1,"id":"S"} | 5 | 4 | 0)"},
      {"'{}', 9, 2", R"({"id":"S"})", R"({"id":"S"} | 1000000 | 2 | 0)"},
      // the service's update time
      {nullptr, R"({"id":"S","updated_at":5})", R"({"id":"S","updated_at":5} | 1000000 | 0 | 5)"},
      {nullptr, R"({"id":"S","updatedAt":"2024-01-01T01:00:00+01:00"})",
       R"({"id":"S","updatedAt":"2024-01-01T01:00:00+01:00"} | 1000000 | 0 | 1704067200000)"},
      {nullptr, R"({"id":"S","updated_at":"bad","updatedAt":7})",
       R"({"id":"S","updatedAt":7,"updated_at":"bad"} | 1000000 | 0 | 7)"},
      {nullptr, R"({"id":"S","updated_at":"bad","updatedAt":"2024-01-01T00:00:00Z"})",
       R"({"id":"S","updatedAt":"2024-01-01T00:00:00Z","updated_at":"bad"} | 1000000 | 0 | 0)"},
      {nullptr, R"({"id":"S","updated_at":1.5,"updatedAt":"2024-01-01T00:00:00Z"})",
       R"({"id":"S","updatedAt":"2024-01-01T00:00:00Z","updated_at":1.5} | 1000000 | 0 | 1704067200000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    TempDb db;
    if (c.stored) {
      db.exec(std::string("INSERT INTO assessments (id, data, server_updated_at, submissions_count) VALUES ('S', ") +
              c.stored + ")");
    }
    // updated_at follows the local clock while server_updated_at comes from the document, which is
    // why the first gets a lower bound and the second an exact value.
    auto before = now_ms();
    ASSERT_TRUE(db_save_assessments(*db.db, docs({c.document})));
    EXPECT_EQ(row(db, "S"), c.row);
    EXPECT_GE(std::stoll(db.scalar("SELECT updated_at FROM assessments WHERE id = 'S'")), before);
  }
}

// A reply read before the service had this computer's submission: what the submission recorded stays, while a
// reply that knows as much or more is stored as it came.
TEST(AssessmentCache, AReplyFromBeforeASubmissionHereDoesNotTakeItBack) {
  struct Case {
    const char* name;
    const char* reply;
    const char* stored;  // the document stored after the save
  };
  // The stored count is 1 when the reply arrives. A reply implying 0 is patched: with the limit
  // raised to 3, what is left becomes 3 - 1 = 2, and the submitted attempt's id turns null. A
  // reply implying 3 - 2 = 1 knows as much, so its "att_elsewhere" stays. A reply without any
  // attempt fields is not patched at all.
  const Case cases[] = {
      {"read before the submission",
       R"({"id":"S","attempts":1,"attempts_left":1,"submissions_count":0,"in_progress_attempt_id":"att_here"})",
       R"({"attempts":1,"attemptsLeft":0,"attempts_left":0,"id":"S","in_progress_attempt_id":null,)"
       R"("submissionsCount":1,"submissions_count":1})"},
      {"a count and no attempts left", R"({"id":"S","attempts":1,"submissions_count":0})",
       R"({"attempts":1,"attemptsLeft":0,"attempts_left":0,"id":"S","submissionsCount":1,"submissions_count":1})"},
      {"read after it",
       R"({"id":"S","attempts":1,"attempts_left":0,"submissions_count":1,"in_progress_attempt_id":null})",
       R"({"attempts":1,"attempts_left":0,"id":"S","in_progress_attempt_id":null,"submissions_count":1})"},
      {"another attempt started elsewhere since",
       R"({"id":"S","attempts":3,"attempts_left":2,"in_progress_attempt_id":"att_elsewhere"})",
       R"({"attempts":3,"attempts_left":2,"id":"S","in_progress_attempt_id":"att_elsewhere"})"},
      {"the limit raised since", R"({"id":"S","attempts":3,"attempts_left":3,"in_progress_attempt_id":"att_here"})",
       R"({"attempts":3,"attemptsLeft":2,"attempts_left":2,"id":"S","in_progress_attempt_id":null,)"
       R"("submissionsCount":1,"submissions_count":1})"},
      {"nothing said of attempts", R"({"id":"S"})", R"({"id":"S"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    // Starts from a limit of 1 with 1 left, which is a stored count of 0.
    ASSERT_TRUE(db_save_assessments(*db.db, docs({R"({"id":"S","attempts":1,"attempts_left":1})"})));
    // Records att_here as submitted for S, the same id that two of the replies still call in
    // progress.
    db.exec(
        "INSERT INTO submissions (attempt_id, submission_number, submitted_at, assessment_id) "
        "VALUES ('att_here', 1, 1, 'S')");
    // Must come before the reply is saved: it raises the count to 1, the value the reply is then
    // measured against.
    ASSERT_TRUE(db_update_assessment_attempt_counts(*db.db, "S", 1));
    ASSERT_TRUE(db_save_assessments(*db.db, docs({c.reply})));
    EXPECT_EQ(db.scalar("SELECT data FROM assessments WHERE id = 'S'"), c.stored);
    // Holds for every case, also where the reply says 0 or says nothing.
    EXPECT_EQ(db.scalar("SELECT submissions_count FROM assessments WHERE id = 'S'"), "1");
  }
}

// The skipped ones are an object without an id, one with a number for an id, an array and a bare
// string. None of them turns the save into an error.
TEST(AssessmentCache, DocumentsWithoutATextIdAreSkipped) {
  TempDb db;
  auto saved =
      db_save_assessments(*db.db, docs({R"({"title":"no id"})", R"({"id":5})", R"([1])", R"("S")", R"({"id":"S"})"}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM assessments"), "1");
}

TEST(AssessmentCache, AFailedRowEndsTheSaveKeepingEarlierRows) {
  TempDb db;
  // Refuses just the id 'bad'. The text given to RAISE is the cause that follows the prefix in the
  // error.
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON assessments WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The order matters: "a" is stored before the failure and stays, and "c" is never reached.
  auto saved = db_save_assessments(*db.db, docs({R"({"id":"a"})", R"({"id":"bad"})", R"({"id":"c"})"}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "db_save_assessments row: refused");
  EXPECT_EQ(row(db, "a"), R"({"id":"a"} | 1000000 | 0 | 0)");
  EXPECT_EQ(row(db, "c"), "<no row>");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache"), "0");  // the next save is silent again
}

TEST(AssessmentCache, ReadsForThePages) {
  TempDb db;
  // The times set the expected order: 'new' (3) before 'old' (1). 'bad' does not parse, and 'blob'
  // is not text, so the list leaves both out even though 'blob' is the newest.
  db.exec(R"(INSERT INTO assessments (id, data, updated_at) VALUES
             ('old', '{"id":"old"}', 1), ('new', '{ "z":1, "id":"new" }', 3), ('bad', 'not json', 2),
             ('blob', X'7B7D', 4))");
  EXPECT_EQ(get_local_assessments(*db.db).value(), R"([{"id":"new","z":1},{"id":"old"}])");
  // A single read gives back the stored text with its spaces and key order, whereas the list above
  // writes each document out again.
  EXPECT_EQ(get_local_assessment(*db.db, "new").value(), R"({ "z":1, "id":"new" })");
  EXPECT_EQ(get_local_assessment(*db.db, "bad").value(), "not json");
  EXPECT_EQ(get_local_assessment(*db.db, "missing").value(), std::nullopt);
  EXPECT_EQ(db_get_assessment_data(*db.db, "new"), *base::json::parse(R"({"id":"new","z":1})"));
  // The text is there, as the read of "bad" above shows; it is the parse that fails and gives
  // none.
  EXPECT_EQ(db_get_assessment_data(*db.db, "bad"), std::nullopt);
  EXPECT_EQ(db_get_assessment_data(*db.db, "missing"), std::nullopt);
  auto ids = db_get_known_assessment_ids(*db.db);
  ASSERT_TRUE(ids);
  // The ids are sorted first because no order is promised. Rows with unreadable data are still
  // known ids.
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{"bad", "blob", "new", "old"}));

  TempDb empty;
  EXPECT_EQ(get_local_assessments(*empty.db).value(), "[]");
}

TEST(AssessmentCache, Counts) {
  TempDb db;
  // 'three' cannot become a number, so the column keeps it as text and reading T's counts must
  // fail instead of giving 0.
  db.exec(R"(INSERT INTO assessments (id, data, max_attempts, submissions_count) VALUES
             ('S', '{}', 3, 1), ('T', '{}', 'three', 1))");
  EXPECT_EQ(db_get_assessment_counts(*db.db, "S").value(), (std::pair<std::int64_t, std::int64_t>{3, 1}));
  EXPECT_EQ(db_get_assessment_counts(*db.db, "missing").error(), "db_get_assessment_counts: Query returned no rows");
  EXPECT_EQ(db_get_assessment_counts(*db.db, "T").error(), "db_get_assessment_counts: max_attempts is not an integer");

  ASSERT_TRUE(db_reconcile_submissions_count(*db.db, "S", 2));
  EXPECT_EQ(db.scalar("SELECT submissions_count FROM assessments WHERE id = 'S'"), "2");
  // Zeroed so that the next call's touch can be seen even though it leaves the count alone.
  db.exec("UPDATE assessments SET updated_at = 0");
  ASSERT_TRUE(db_reconcile_submissions_count(*db.db, "S", 1));  // never lowered, but touched
  EXPECT_EQ(db.scalar("SELECT submissions_count FROM assessments WHERE id = 'S'"), "2");
  EXPECT_GT(std::stoll(db.scalar("SELECT updated_at FROM assessments WHERE id = 'S'")), 0);
  // A missing row is no error and is not created, so the table still holds two rows.
  ASSERT_TRUE(db_reconcile_submissions_count(*db.db, "missing", 5));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM assessments"), "2");
}

TEST(AssessmentCache, AttemptCountsArePatchedIntoTheDocument) {
  struct Case {
    const char* data;
    std::int64_t max_attempts;
    std::int64_t stored_count;
    std::int64_t count;
    std::string row;  // data | max_attempts | submissions_count, or the error
  };
  // What is left is the limit less the stored count after raising it: 1 - 2 = -1, with no floor at
  // 0, and 5 - 3 = 2 when the given 1 is below the stored 3. A null document becomes an object,
  // and an array stays as it is. The last error text is taken from the parser, so its wording is
  // not fixed here.
  const Case cases[] = {
      {R"({"id":"S","attempts_left":1})", 1, 0, 2,
       R"({"attemptsLeft":-1,"attempts_left":-1,"id":"S","submissionsCount":2,"submissions_count":2} | 1 | 2)"},
      {R"({"id":"S"})", 5, 3, 1,
       R"({"attemptsLeft":2,"attempts_left":2,"id":"S","submissionsCount":3,"submissions_count":3} | 5 | 3)"},
      {"null", 2, 0, 1, R"({"attemptsLeft":1,"attempts_left":1,"submissionsCount":1,"submissions_count":1} | 2 | 1)"},
      {"[1]", 2, 0, 1, "[1] | 2 | 1"},
      {"not json", 2, 0, 1, "error: patch parse: " + base::json::parse("not json").error() + " | not json | 2 | 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TempDb db;
    db.exec("INSERT INTO assessments (id, data, max_attempts, submissions_count) VALUES ('S', '" + std::string(c.data) +
            "', " + std::to_string(c.max_attempts) + ", " + std::to_string(c.stored_count) + ")");
    auto patched = db_update_assessment_attempt_counts(*db.db, "S", c.count);
    auto stored = db.scalar("SELECT data || ' | ' || max_attempts || ' | ' || submissions_count FROM assessments");
    // On an error the stored row is appended, which shows that the count was already raised to 1
    // when the parse failed.
    EXPECT_EQ(patched ? stored : "error: " + patched.error() + " | " + stored, c.row);
  }
  TempDb db;
  EXPECT_TRUE(db_update_assessment_attempt_counts(*db.db, "missing", 1));
}

TEST(AssessmentCache, ErrorTexts) {
  // Generic, since the calls answer different result types; a success reads as "<ok>".
  auto error_of = [](auto result) { return result ? std::string("<ok>") : result.error(); };
  struct Case {
    const char* name;
    std::function<std::string(DbState&)> call;
    const char* broken;  // with the table gone
  };
  // "get one" expects "<ok>" because it answers a database failure with none. A poisoned lock is
  // still an error for it.
  const Case cases[] = {
      {"save", [&](DbState& d) { return error_of(db_save_assessments(d, docs({R"({"id":"S"})"}))); },
       "db_save_assessments row: no such table: assessments"},
      {"get one", [&](DbState& d) { return error_of(get_local_assessment(d, "S")); }, "<ok>"},
      {"get all", [&](DbState& d) { return error_of(get_local_assessments(d)); }, "no such table: assessments"},
      {"counts", [&](DbState& d) { return error_of(db_get_assessment_counts(d, "S")); },
       "db_get_assessment_counts: no such table: assessments"},
      {"ids", [&](DbState& d) { return error_of(db_get_known_assessment_ids(d)); }, "no such table: assessments"},
      {"reconcile", [&](DbState& d) { return error_of(db_reconcile_submissions_count(d, "S", 1)); },
       "db_reconcile_submissions_count: no such table: assessments"},
      {"patch", [&](DbState& d) { return error_of(db_update_assessment_attempt_counts(d, "S", 1)); },
       "db_update_assessment_attempt_counts column: no such table: assessments"},
  };
  for (const auto& c : cases) {
    {
      TempDb db;
      db.exec("DROP TABLE assessments");
      EXPECT_EQ(c.call(*db.db), c.broken) << c.name;
    }
    {
      // A new database with its table in place, so the poisoned lock alone can cause the error.
      TempDb db;
      db.poison_writer();
      EXPECT_EQ(c.call(*db.db), kPoisoned) << c.name;
    }
  }
  TempDb db;
  db.exec("INSERT INTO assessments (id, data) VALUES ('S', '{}')");
  EXPECT_EQ(db_get_assessment_data(*db.db, "S"), Json::object());
  // Fires just for updates that name the data column: raising the count goes through and the patch
  // of the document fails.
  db.exec("CREATE TRIGGER refuse BEFORE UPDATE OF data ON assessments BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(error_of(db_update_assessment_attempt_counts(*db.db, "S", 1)),
            "db_update_assessment_attempt_counts json: refused");
  // The raised count outlives the failed patch, so the two updates are not undone together.
  EXPECT_EQ(db.scalar("SELECT submissions_count FROM assessments"), "1");
  db.poison_writer();
  // The row read fine before the lock was poisoned; this reader has no error to give and answers
  // none.
  EXPECT_EQ(db_get_assessment_data(*db.db, "S"), std::nullopt);
}

}  // namespace
}  // namespace ovaro::db::assessments
