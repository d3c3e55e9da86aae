/*
 * Exercises saving, listing, choosing and deleting attempt documents against temporary databases,
 * a new one for each scenario. Tests write through the save functions, or with raw SQL and
 * triggers where a row must be damaged or refused, and then compare the lookups' answers with what
 * the table holds. A single save is expected to keep its text byte for byte, while the list and
 * the lookup by assessment parse and rewrite it with sorted keys, so the expected strings differ
 * between them. Failures are compared by their exact text, prefix included.
 */
#include "db/attempts.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/temp_db.h"

namespace ovaro::db::attempts {
namespace {

using testing::error_of;
using testing::TempDb;

// What a lookup answered, so that a mismatch shows which: the text, "<none>" or "error: <text>".
std::string shown(const Result<std::optional<std::string>>& answer) {
  // The two layers are unwrapped in order: a failed lookup holds no optional, so the error must be
  // handled before value_or is reached.
  if (!answer) return "error: " + answer.error();
  return answer->value_or("<none>");
}

TEST(Attempts, SaveKeepsThePagesTextListsRewriteIt) {
  TempDb db;
  // The line break, the uneven spacing, the unsorted keys and the 1.0 are there to make a rewrite
  // visible.
  const std::string sent = "{ \"status\": \"in_progress\",\n  \"id\": \"A1\", \"assessment_id\": \"S\", \"n\": 1.0 }";
  ASSERT_TRUE(save_attempt(*db, sent));
  EXPECT_EQ(shown(get_attempt(*db, "A1")), std::string(sent));
  EXPECT_EQ(db.scalar("SELECT assessment_id FROM attempts WHERE id = 'A1'"), "S");

  // The same document rewritten: keys sorted, spacing gone, and 1.0 still written with its
  // fraction rather than as 1.
  const std::string compact = R"({"assessment_id":"S","id":"A1","n":1.0,"status":"in_progress"})";
  EXPECT_EQ(get_all_attempts(*db), "[" + compact + "]");
  EXPECT_EQ(shown(get_attempt_by_assessment_id(*db, "S")), std::string(compact));

  // The batch save stores each element rewritten.
  ASSERT_TRUE(save_attempts(*db, R"([ {"id":"A2", "b":{"y":1,"x":2}} ])"));
  // Sorting reaches nested objects as well: y, x inside "b" comes back as x, y. Since the
  // rewritten text is what was stored, get_attempt returns it too, unlike after a single save.
  EXPECT_EQ(shown(get_attempt(*db, "A2")), std::string(R"({"b":{"x":2,"y":1},"id":"A2"})"));
  EXPECT_EQ(db.scalar("SELECT assessment_id FROM attempts WHERE id = 'A2'"), "NULL");
}

TEST(Attempts, UpsertReplacesTheDocumentAndItsAssessmentTogether) {
  TempDb db;
  ASSERT_TRUE(save_attempt(*db, R"({"id":"A1","assessment_id":"S","v":1})"));
  ASSERT_TRUE(save_attempt(*db, R"({"id":"A2","assessment_id":"S"})"));
  // An "assessment_id" that is not a string clears the column: the attempt drops out of its assessment.
  ASSERT_TRUE(save_attempt(*db, R"({"id":"A1","assessment_id":5,"v":2})"));
  // Only the column is cleared; the stored document still says 5. The ifnull makes the cleared
  // column visible in the joined row text.
  EXPECT_EQ(db.rows("SELECT id, ifnull(assessment_id, 'NULL'), data FROM attempts"),
            (std::vector<std::string>{R"(A1|NULL|{"id":"A1","assessment_id":5,"v":2})",
                                      R"(A2|S|{"id":"A2","assessment_id":"S"})"}));
  EXPECT_EQ(shown(get_attempt_by_assessment_id(*db, "S")), std::string(R"({"assessment_id":"S","id":"A2"})"));
}

TEST(Attempts, BadDocumentsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* document;
    const char* error;  // none: the JSON reader's own text
  };
  // Valid JSON without a string "id" gets one shared text, whether the id is absent, has another
  // type, or the document is no object at all. The last two rows are not JSON, so their expected
  // text is taken from the parser when the test runs.
  const Case cases[] = {
      {R"({"id":5})", "attempt missing id"},
      {R"({"id":null})", "attempt missing id"},
      {R"({"id":["A"]})", "attempt missing id"},
      {R"({"assessment_id":"S"})", "attempt missing id"},
      {R"(["A"])", "attempt missing id"},
      {R"("A")", "attempt missing id"},
      {R"({"id":"A")", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    TempDb db;
    auto saved = save_attempt(*db, c.document);
    EXPECT_EQ(error_of(saved), c.error ? c.error : base::json::parse(c.document).error()) << c.document;
    EXPECT_EQ(db.integer("SELECT count(*) FROM attempts"), 0) << c.document;
  }
}

TEST(Attempts, BatchStopsAtTheFirstBadElement) {
  struct Case {
    const char* attempts;
    const char* error;
    std::vector<std::string> stored;
  };
  // In the first row A stays stored and C, though valid, is not: the batch writes element by
  // element and does not undo earlier ones. The last row is a JSON string whose content looks like
  // an array; it is refused because the content is not parsed a second time.
  const Case cases[] = {
      {R"([{"id":"A"},{"assessment_id":"S"},{"id":"C"}])", "attempt missing id", {"A"}},
      {"[]", nullptr, {}},
      {R"({"id":"A"})", "invalid type: map, expected a sequence", {}},
      {R"("[]")", "invalid type: string \"[]\", expected a sequence", {}},
  };
  for (const auto& c : cases) {
    TempDb db;
    auto saved = save_attempts(*db, c.attempts);
    // error_of answers "<ok>" for a success, which is what a null expected error stands for here.
    EXPECT_EQ(error_of(saved), c.error ? c.error : "<ok>") << c.attempts;
    EXPECT_EQ(db.rows("SELECT id FROM attempts"), c.stored) << c.attempts;
  }
  TempDb db;
  // Here the documents are fine and the database itself refuses B. ABORT undoes only the failing
  // statement, so A survives and C is not stored.
  db.exec(
      "CREATE TRIGGER refuse_b BEFORE INSERT ON attempts WHEN NEW.id = 'B' "
      "BEGIN SELECT RAISE(ABORT, 'no B'); END");
  EXPECT_EQ(error_of(save_attempts(*db, R"([{"id":"A"},{"id":"B"},{"id":"C"}])")), "save_attempts row: no B");
  EXPECT_EQ(db.rows("SELECT id FROM attempts"), std::vector<std::string>{"A"});
}

TEST(Attempts, CurrentAttemptOfAnAssessment) {
  struct Case {
    const char* label;
    std::vector<const char*> stored;  // in insertion order
    const char* chosen;
  };
  // The rule traced by these rows: the first stored attempt whose status is "in_progress" or
  // "prefetched" wins, and without one the last stored attempt is taken. A missing status or a
  // number such as 1 counts as not active, so in the fourth case id 3 is chosen simply for being
  // last.
  const Case cases[] = {
      {"none stored", {}, "<none>"},
      {"an in-progress one beats an earlier submitted one",
       {R"({"id":"1","assessment_id":"S","status":"submitted"})",
        R"({"id":"2","assessment_id":"S","status":"in_progress"})"},
       R"({"assessment_id":"S","id":"2","status":"in_progress"})"},
      {"of two active ones the first stored wins",
       {R"({"id":"1","assessment_id":"S","status":"prefetched"})",
        R"({"id":"2","assessment_id":"S","status":"in_progress"})"},
       R"({"assessment_id":"S","id":"1","status":"prefetched"})"},
      {"no active one: the last stored",
       {R"({"id":"1","assessment_id":"S","status":"submitted"})", R"({"id":"2","assessment_id":"S"})",
        R"({"id":"3","assessment_id":"S","status":1})"},
       R"({"assessment_id":"S","id":"3","status":1})"},
      {"other assessments are not looked at",
       {R"({"id":"1","assessment_id":"T","status":"in_progress"})",
        R"({"id":"2","assessment_id":"S","status":"done"})"},
       R"({"assessment_id":"S","id":"2","status":"done"})"},
  };
  for (const auto& c : cases) {
    TempDb db;
    for (const char* document : c.stored) ASSERT_TRUE(save_attempt(*db, document)) << c.label;
    EXPECT_EQ(shown(get_attempt_by_assessment_id(*db, "S")), c.chosen) << c.label;
  }
}

// The exam page's clock saves back a copy it read just before; a submission committed in between must
// not be undone by it.
TEST(Attempts, ThePagesCopyInProgressDoesNotReopenASubmittedAttempt) {
  struct Case {
    const char* stored;  // as the database holds it (written directly: it may be damaged)
    const char* saved;   // the page's save
    bool replaced;       // whether the save replaced the stored text
  };
  // A save is ignored only when both sides match: the stored status is "submitted" or "completed"
  // and the incoming one is "in_progress" or "prefetched". So 60 seconds submitted stays 60
  // although the page sends 90, while a submitted copy with a score, or one with no status, still
  // replaces the row. A stored text that does not parse cannot block a save.
  const Case cases[] = {
      {R"({"id":"A","status":"submitted","elapsed_time":60})", R"({"id":"A","status":"in_progress","elapsed_time":90})",
       false},
      {R"({"id":"A","status":"completed"})", R"({"id":"A","status":"in_progress"})", false},
      {R"({"id":"A","status":"submitted"})", R"({"id":"A","status":"prefetched"})", false},
      {R"({"id":"A","status":"submitted"})", R"({"id":"A","status":"submitted","score":3})", true},
      {R"({"id":"A","status":"submitted"})", R"({"id":"A"})", true},
      {R"({"id":"A","status":"in_progress"})", R"({"id":"A","status":"in_progress","elapsed_time":90})", true},
      {R"({"id":"A","status":"prefetched"})", R"({"id":"A","status":"in_progress"})", true},
      {R"({"id":"A","status":"submitted")", R"({"id":"A","status":"in_progress"})", true},  // damaged: mended
  };
  for (const auto& c : cases) {
    TempDb db;
    // The document is pasted between single quotes in the SQL, so a new case must not contain one.
    db.exec(std::string("INSERT INTO attempts (id, data) VALUES ('A', '") + c.stored + "')");
    // An ignored save still reports success; only the text read back shows whether the row
    // changed.
    ASSERT_TRUE(save_attempt(*db, c.saved)) << c.stored << " <- " << c.saved;
    EXPECT_EQ(shown(get_attempt(*db, "A")), std::string(c.replaced ? c.saved : c.stored))
        << c.stored << " <- " << c.saved;
  }
}

TEST(Attempts, UnreadableRowsAreLeftOutOfListsButGetAnswersTheirText) {
  TempDb db;
  ASSERT_TRUE(save_attempt(*db, R"({"id":"1","assessment_id":"S","status":"submitted"})"));
  // Row 2 lacks its closing brace and row 3 holds a blob instead of text. Row 2 claims
  // "in_progress" and would be chosen over the submitted row if it could be parsed, so the next
  // check proves that it was skipped.
  db.exec(R"(INSERT INTO attempts VALUES ('2', 'S', '{"status":"in_progress"'), ('3', 'S', x'7b7d'))");
  EXPECT_EQ(shown(get_attempt_by_assessment_id(*db, "S")),
            std::string(R"({"assessment_id":"S","id":"1","status":"submitted"})"));
  EXPECT_EQ(get_all_attempts(*db), R"([{"assessment_id":"S","id":"1","status":"submitted"}])");
  EXPECT_EQ(shown(get_attempt(*db, "2")), std::string(R"({"status":"in_progress")"));
  // A row that cannot be read as text answers none, like a missing one.
  EXPECT_EQ(shown(get_attempt(*db, "3")), "<none>");
  EXPECT_EQ(shown(get_attempt(*db, "missing")), "<none>");
}

TEST(Attempts, ListsKeepTheOrderOfFirstInsertion) {
  TempDb db;
  for (const char* id : {"c", "a", "b"}) ASSERT_TRUE(save_attempt(*db, std::string(R"({"id":")") + id + "\"}"));
  // Saving "c" again must update it in place: it shows its new text but stays ahead of "a" and
  // "b".
  ASSERT_TRUE(save_attempt(*db, R"({"id":"c","v":2})"));
  EXPECT_EQ(get_all_attempts(*db), R"([{"id":"c","v":2},{"id":"a"},{"id":"b"}])");
}

TEST(Attempts, DeleteRemovesOnlyTheAttemptRow) {
  TempDb db;
  ASSERT_TRUE(save_attempt(*db, R"({"id":"A"})"));
  db.exec(
      "INSERT INTO answers VALUES ('Q', 'A', '{}', 1, 0); INSERT INTO flags (attempt_id, question_id) VALUES ('A', 'Q')");
  ASSERT_TRUE(delete_attempt(*db, "A"));
  // Deleting an id that has no row is a success, not an error.
  ASSERT_TRUE(delete_attempt(*db, "never stored"));
  EXPECT_EQ(shown(get_attempt(*db, "A")), "<none>");
  // The answer and the flag of attempt A outlive it, so code that wants them gone has to delete
  // them itself.
  EXPECT_EQ(db.integer("SELECT count(*) FROM answers"), 1);
  EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), 1);
}

TEST(Attempts, DatabaseFailuresAndPoisonedLocks) {
  const std::string poisoned = "poisoned lock: another task failed inside";
  {
    TempDb db;
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON attempts BEGIN SELECT RAISE(ABORT, 'read only'); END");
    // The prefix tells a single save from a batch element, while the cause after it is the
    // trigger's own message.
    EXPECT_EQ(error_of(save_attempt(*db, R"({"id":"A"})")), "save_attempt: read only");
    EXPECT_EQ(error_of(save_attempts(*db, R"([{"id":"A"}])")), "save_attempts row: read only");
  }
  {
    TempDb db;
    db.drop_table("attempts");
    const std::string cause = "no such table: attempts";
    // Reads and the delete pass the engine's text on without a prefix; only the two saves add one.
    EXPECT_EQ(error_of(get_attempt(*db, "A")), cause);
    EXPECT_EQ(error_of(save_attempt(*db, R"({"id":"A"})")), "save_attempt: " + cause);
    EXPECT_EQ(error_of(save_attempts(*db, R"([{"id":"A"}])")), "save_attempts row: " + cause);
    EXPECT_EQ(error_of(delete_attempt(*db, "A")), cause);
    EXPECT_EQ(error_of(get_all_attempts(*db)), cause);
    EXPECT_EQ(error_of(get_attempt_by_assessment_id(*db, "S")), cause);
  }
  {
    TempDb db;
    ASSERT_TRUE(save_attempt(*db, R"({"id":"A","assessment_id":"S"})"));
    db.poison_writer();
    EXPECT_EQ(error_of(save_attempt(*db, R"({"id":"B"})")), poisoned);
    // Text that is not JSON still gets the lock error, which fixes the order: the writer is taken
    // before the document is parsed.
    EXPECT_EQ(error_of(save_attempt(*db, "not json")), poisoned);
    EXPECT_EQ(error_of(save_attempts(*db, R"([{"id":"B"}])")), poisoned);
    EXPECT_EQ(error_of(delete_attempt(*db, "A")), poisoned);
    // Reads go through the reader and still work.
    EXPECT_EQ(get_all_attempts(*db), R"([{"assessment_id":"S","id":"A"}])");
    // Neither the refused saves of B nor the refused delete of A left a trace.
    EXPECT_EQ(db.integer("SELECT count(*) FROM attempts"), 1);
    db.poison_reader();
    EXPECT_EQ(error_of(get_attempt(*db, "A")), poisoned);
    EXPECT_EQ(error_of(get_all_attempts(*db)), poisoned);
    EXPECT_EQ(error_of(get_attempt_by_assessment_id(*db, "S")), poisoned);
  }
}

}  // namespace
}  // namespace ovaro::db::attempts
