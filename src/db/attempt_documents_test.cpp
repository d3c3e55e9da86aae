/*
 * Exercises the parsed-document side of the attempts, answers and queue stores on a temporary
 * database that the fixture renews for each test. Rows are written through the store calls, or
 * with plain SQL where a case needs a state those calls would not produce, and are read back
 * through the calls and by direct queries. The cases pin down which attempt counts as current, how
 * reads treat unreadable rows, when a queue item is reused and how errors are worded.
 */
#include "db/answers.h"
#include "db/attempts.h"
#include "db/outbox.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db {
namespace {

using base::json::Json;

class AttemptDocumentsTest : public ::testing::Test {
 protected:
  // The text must be valid JSON, as the parse result is used unchecked. A failed assertion leaves
  // this helper but not the test that called it.
  void save(const char* json) { ASSERT_TRUE(attempts::save_document(*t.db, *base::json::parse(json))); }
  std::string current(const char* assessment) {
    auto found = attempts::current_of_assessment(*t.db, assessment);
    if (!found) return "ERROR " + found.error();
    return *found ? (**found)["id"].get<std::string>() : "<none>";
  }
  testing::TempDb t;
};

TEST_F(AttemptDocumentsTest, CurrentAttemptIsTheFirstOpenOneElseTheLast) {
  save(R"({"id":"A","assessment_id":"S1","status":"completed"})");
  save(R"({"id":"B","assessment_id":"S1","status":"in_progress"})");
  save(R"({"id":"C","assessment_id":"S1","status":"prefetched"})");
  save(R"({"id":"D","assessment_id":"S2","status":"completed"})");
  save(R"({"id":"E","assessment_id":"S2","status":"submitted"})");
  // A status that is not text, or is missing as in H, counts as not active. G is therefore chosen
  // although H was stored after it.
  save(R"({"id":"F","assessment_id":"S3","status":1})");
  save(R"({"id":"G","assessment_id":"S3","status":"prefetched"})");
  save(R"({"id":"H","assessment_id":"S3"})");
  // Stored last in S2, but unreadable, so E remains the last attempt there.
  t.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('X', 'S2', 'not json');");
  // B and C are both active, and the earlier one wins.
  EXPECT_EQ(current("S1"), "B");
  EXPECT_EQ(current("S2"), "E");
  EXPECT_EQ(current("S3"), "G");
  EXPECT_EQ(current("nothing"), "<none>");
}

TEST_F(AttemptDocumentsTest, SaveAndGet) {
  EXPECT_EQ(attempts::save_document(*t.db, *base::json::parse(R"({"assessment_id":"S"})")).error(),
            "attempt missing id");
  // A number is no id: it is refused just like a missing one, and neither document leaves a row.
  EXPECT_EQ(attempts::save_document(*t.db, *base::json::parse(R"({"id":5})")).error(), "attempt missing id");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0");

  save(R"({"id":"A","status":"prefetched"})");
  EXPECT_EQ(t.scalar("SELECT assessment_id FROM attempts WHERE id = 'A'"), "NULL");
  // The same id replaces the row and fills the assessment column that was NULL before. The member
  // "z", unknown to the store, is kept.
  save(R"({"id":"A","assessment_id":"S","status":"in_progress","z":1})");
  EXPECT_EQ(t.scalar("SELECT count(*) || ' ' || assessment_id || ' ' || data FROM attempts"),
            R"(1 S {"assessment_id":"S","id":"A","status":"in_progress","z":1})");

  EXPECT_EQ(base::json::dump(attempts::document(*t.db, "A")->value()),
            R"({"assessment_id":"S","id":"A","status":"in_progress","z":1})");
  // An unknown id is a success that holds nothing, whereas data that does not parse, below, is an
  // error.
  EXPECT_FALSE(attempts::document(*t.db, "missing")->has_value());
  t.exec("INSERT INTO attempts (id, data) VALUES ('bad', 'not json');");
  EXPECT_FALSE(attempts::document(*t.db, "bad"));

  ASSERT_TRUE(attempts::delete_attempt(*t.db, "A"));
  // The second delete finds no row and still succeeds.
  ASSERT_TRUE(attempts::delete_attempt(*t.db, "A"));
  EXPECT_FALSE(attempts::document(*t.db, "A")->has_value());
}

TEST_F(AttemptDocumentsTest, AnswersSkipUnreadableRows) {
  t.exec(R"(INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES
            ('q1', 'A', '{"a":1}', 1), ('q2', 'A', 'broken', 2), ('q3', 'A', '{"a":3}', 3), ('q4', 'B', '{}', 4);)");
  auto answers = answers::documents(*t.db, "A");
  ASSERT_TRUE(answers);
  EXPECT_EQ(base::json::dump(Json(*answers)), R"([{"a":1},{"a":3}])");
  EXPECT_TRUE(answers::documents(*t.db, "none")->empty());
}

TEST_F(AttemptDocumentsTest, OneOpenItemPerAttemptAndKind) {
  struct Case {
    const char* existing_status;  // of the first item, before the second write
    bool same_item;
  };
  // An item in one of the first three states is taken over by the next write; in the others it is
  // left alone and a second one is added.
  const Case cases[] = {{"pending", true},     {"deferred", true}, {"failed", true},
                        {"processing", false}, {"refused", false}, {"needs_signin", false}};
  for (const auto& c : cases) {
    t.exec("DELETE FROM sync_queue;");
    auto first = outbox::upsert_unique(*t.db, "A", "start_attempt", R"({"v":1})");
    ASSERT_TRUE(first);
    // Each column gets a value the second write has to reset, otherwise a reused item could not be
    // told from an untouched one.
    t.exec(std::string("UPDATE sync_queue SET status = '") + c.existing_status +
           "', retries = 3, last_error = 'HTTP 500: x', timestamp = 1;");
    auto second = outbox::upsert_unique(*t.db, "A", "start_attempt", R"({"v":2})");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second == *first, c.same_item) << c.existing_status;
    EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), c.same_item ? "1" : "2") << c.existing_status;
    // Reused or new, the item must look the same: pending, no retries, no error, the newer data
    // and a fresh time.
    EXPECT_EQ(
        t.scalar("SELECT status || ' ' || retries || ' ' || COALESCE(last_error, 'none') || ' ' || data || ' ' || "
                 "(timestamp > 1) FROM sync_queue WHERE id = " +
                 std::to_string(*second)),
        R"(pending 0 none {"v":2} 1)")
        << c.existing_status;
  }
  ASSERT_TRUE(outbox::upsert_unique(*t.db, "B", "start_attempt", "{}"));
  ASSERT_TRUE(outbox::upsert_unique(*t.db, "A", "create_attempt", "{}"));
  // Two rows remain from the loop's last case, and another attempt and another kind add one each.
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), "4");
}

TEST_F(AttemptDocumentsTest, ErrorTexts) {
  // Without the tables each call reaches the engine's error, which shows who adds a prefix: the
  // two writes do, the read and the delete do not.
  t.exec("DROP TABLE sync_queue; DROP TABLE attempts;");
  EXPECT_EQ(outbox::upsert_unique(*t.db, "A", "k", "{}").error(),
            "db_upsert_unique_sync_queue insert: no such table: sync_queue");
  EXPECT_EQ(attempts::save_document(*t.db, Json{{"id", "A"}}).error(), "db_save_attempt: no such table: attempts");
  EXPECT_EQ(attempts::document(*t.db, "A").error(), "no such table: attempts");
  EXPECT_EQ(attempts::delete_attempt(*t.db, "A").error(), "no such table: attempts");
}

}  // namespace
}  // namespace ovaro::db
