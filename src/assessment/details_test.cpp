/*
 * Checks the composed details against rows written straight into a temporary database, so that
 * stored values of odd types and broken documents can be tried as well. Two tests compare the
 * whole text, one full and one made of defaults; a table of cases then checks single members. The
 * rest cover the counts, the answers and the failures. Most go through the fixture's `composed`,
 * which turns an error into a JSON string that a test can compare like a value.
 */
#include "assessment/details.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/temp_db.h"

namespace ovaro::assessment::details {
namespace {

using base::json::Json;
using testing::error_of;

// GoogleTest makes a new fixture object for each test, and with it a new database, so a test may
// drop tables or poison the writer without harm to the next.
class ComposedDetails : public ::testing::Test {
 protected:
  // SQL text literal of a JSON text.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    // Doubles each single quote, as SQL asks within a literal: it's becomes 'it''s'. Without this
    // a quote in the JSON text would end the literal early.
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  // The default counts, 1 and 0, equal the fallback for unreadable ones, so a test of that
  // fallback has to store other numbers first.
  void assessment(const std::string& id, const std::string& data, std::int64_t max_attempts = 1,
                  std::int64_t submissions = 0) {
    db.exec("INSERT INTO assessments (id, data, max_attempts, submissions_count) VALUES (" + quoted(id) + ", " +
            quoted(data) + ", " + std::to_string(max_attempts) + ", " + std::to_string(submissions) + ")");
  }
  // The row names assessment 'S' whatever the test uses. The table of cases can still pair "A1"
  // with "S1", because the composer looks an attempt up by its own id alone.
  void attempt(const std::string& id, const std::string& data) {
    db.exec("INSERT INTO attempts (id, assessment_id, data) VALUES (" + quoted(id) + ", 'S', " + quoted(data) + ")");
  }
  void answer(const std::string& question, const std::string& attempt_id, const std::string& data) {
    db.exec("INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES (" + quoted(question) + ", " +
            quoted(attempt_id) + ", " + quoted(data) + ", 1)");
  }
  // The composed document parsed back, or a JSON string holding the error.
  Json composed(const std::string& assessment_id = "S", const std::string& attempt_id = "A") {
    auto text = compose_attempt_details(*db.db, assessment_id, attempt_id);
    // A failed composition is a string, not an object, so a test that goes on to read members
    // should first check for an object, as the table of cases does.
    if (!text) return Json("error: " + text.error());
    auto parsed = base::json::parse(*text);
    // EXPECT, because GoogleTest's fatal ASSERT macros return without a value and so cannot stand
    // in a function that returns one.
    EXPECT_TRUE(parsed) << *text;
    return parsed.value_or(Json());
  }

  testing::TempDb db;
};

TEST_F(ComposedDetails, EveryMemberInKeyOrderFromTheStoredDocuments) {
  // The input mixes the spellings "open_date" and "closeDate" and leaves the course fields to the
  // nested object, so both fallbacks show up in the expected text.
  assessment("S",
             R"({"title":"Midterm","duration":90,"course":{"id":"C1","code":"CS101","title":"Intro"},)"
             R"("questions":[{"id":"q1","z":1,"a":2},{"id":"q2"}],"instructors":"Dr. Who",)"
             R"("open_date":"2026-01-01T09:00:00Z","closeDate":1767261600000,)"
             R"("proctoring_settings":{"video":true,"screen":true},)"
             R"("rules_display_interval_seconds":300,"rules_text":"No notes"})",
             3, 1);
  attempt("A", R"({"id":"A","status":"in_progress","started_at":"2026-01-01T09:05:00Z","elapsed_time":120000})");
  answer("q1", "A", R"({"question_id":"q1","student_answer":{"text":"x"}})");
  // Same question, another attempt: this answer must not turn up in the result for "A".
  answer("q1", "B", R"({"question_id":"q1","other":"attempt"})");

  auto text = compose_attempt_details(*db.db, "S", "A");
  ASSERT_TRUE(text) << text.error();
  // Compared as text, not as parsed JSON, because the order of the members is part of what is
  // promised. It holds for nested objects too: the question stored as id, z, a comes out as a, id,
  // z.
  EXPECT_EQ(*text,
            R"({"answers":[{"question_id":"q1","student_answer":{"text":"x"}}],"assessment_duration":90,)"
            R"("assessment_id":"S","assessment_title":"Midterm","attempts_left":2,"close_date":1767261600000,)"
            R"("course_code":"CS101","course_id":"C1","course_name":"Intro","elapsed_time":120000,"id":"A",)"
            R"("instructors":"Dr. Who","max_attempts":3,"open_date":"2026-01-01T09:00:00Z",)"
            R"("proctoring_settings":{"screen":true,"video":true},"questions":[{"a":2,"id":"q1","z":1},{"id":"q2"}],)"
            R"("rules_display_interval_seconds":300,"rules_text":"No notes","started_at":"2026-01-01T09:05:00Z",)"
            R"("status":"in_progress","submissions_count":1,"total_questions":2})");
}

TEST_F(ComposedDetails, AnEmptyAssessmentWithoutAttemptGivesTheDefaults) {
  // No attempt row is written at all. The id asked for, "unknown", still comes back as "id", and 1
  // allowed less 0 submitted leaves 1 attempt.
  assessment("S", "{}");
  EXPECT_EQ(
      base::json::dump(composed("S", "unknown")),
      R"({"answers":[],"assessment_duration":0,"assessment_id":"S","assessment_title":"","attempts_left":1,)"
      R"("close_date":null,"course_code":"","course_id":"","course_name":"","elapsed_time":0,"id":"unknown",)"
      R"("instructors":"","max_attempts":1,"open_date":null,)"
      R"("proctoring_settings":{"audio":false,"location":false,"screen":false,"tab_activity":false,"video":false},)"
      R"("questions":[],"rules_display_interval_seconds":900,"rules_text":null,"started_at":null,)"
      R"("status":"prefetched","submissions_count":0,"total_questions":0})");
}

TEST_F(ComposedDetails, MembersFollowTheReadingRules) {
  // Each case stores one assessment and one attempt, then names the member to look at and its
  // expected JSON text. Strings therefore carry their quotes: R"("")" is an empty string, while
  // "null" is the JSON null.
  const struct {
    const char* assessment;
    const char* attempt;
    const char* key;
    const char* expected;
  } cases[] = {
      // integers: whole JSON numbers in signed 64 bits only
      {R"({"duration":90})", "{}", "assessment_duration", "90"},
      {R"({"duration":90.5})", "{}", "assessment_duration", "0"},
      {R"({"duration":90.0})", "{}", "assessment_duration", "0"},
      {R"({"duration":"90"})", "{}", "assessment_duration", "0"},
      {R"({"duration":9223372036854775808})", "{}", "assessment_duration", "0"},
      {R"({"duration":-5})", "{}", "assessment_duration", "-5"},
      {R"({"rules_display_interval_seconds":null})", "{}", "rules_display_interval_seconds", "900"},
      {R"({"rules_display_interval_seconds":0})", "{}", "rules_display_interval_seconds", "0"},
      // the alternative key only when the first is absent
      {"{}", R"({"elapsedTime":42})", "elapsed_time", "42"},
      {"{}", R"({"elapsed_time":null,"elapsedTime":42})", "elapsed_time", "0"},
      {"{}", R"({"startedAt":"T1"})", "started_at", R"("T1")"},
      {"{}", R"({"started_at":null,"startedAt":"T1"})", "started_at", "null"},
      {"{}", R"({"started_at":5})", "started_at", "5"},
      {R"({"openDate":"D"})", "{}", "open_date", R"("D")"},
      {R"({"close_date":null,"closeDate":"D"})", "{}", "close_date", "null"},
      {R"({"close_date":{"at":1}})", "{}", "close_date", R"({"at":1})"},
      // course members fall back to the course object
      {R"({"course":{"title":"T","code":"K","id":"I"}})", "{}", "course_name", R"("T")"},
      {R"({"course":{"title":"T","code":"K","id":"I"}})", "{}", "course_code", R"("K")"},
      {R"({"course":{"title":"T","code":"K","id":"I"}})", "{}", "course_id", R"("I")"},
      {R"({"course_name":null,"course":{"title":"T","code":"K","id":"I"}})", "{}", "course_name", R"("")"},
      {R"({"course_name":null,"course":{"title":"T","code":"K","id":"I"}})", "{}", "course_code", R"("K")"},
      {R"({"course_id":"own","course":{"id":"I"}})", "{}", "course_id", R"("own")"},
      {R"({"course":"not an object"})", "{}", "course_id", R"("")"},
      {R"({"title":7})", "{}", "assessment_title", R"("")"},
      // copied as stored, or the defaults when absent
      {R"({"proctoring_settings":null})", "{}", "proctoring_settings", "null"},
      {R"({"proctoring_settings":[1]})", "{}", "proctoring_settings", "[1]"},
      {R"({"rules_text":5})", "{}", "rules_text", "null"},
      {R"({"rules_text":""})", "{}", "rules_text", R"("")"},
      {R"({"questions":{"q":1}})", "{}", "questions", "[]"},
      {R"({"questions":{"q":1}})", "{}", "total_questions", "0"},
      {R"({"questions":[1,null,"x"]})", "{}", "total_questions", "3"},
      // the attempt record
      {"{}", R"({"status":null})", "status", R"("prefetched")"},
      {"{}", R"({"status":"submitted"})", "status", R"("submitted")"},
      {"{}", "[1,2]", "status", R"("prefetched")"},
      {"{}", "not json", "elapsed_time", "0"},
      // an assessment document that is not an object reads as having nothing
      {"[]", "{}", "questions", "[]"},
      {"null", "{}", "assessment_title", R"("")"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Adds the case's inputs to a failure message, which would otherwise show only the line shared
    // by all cases.
    SCOPED_TRACE(std::string(c.assessment) + " " + c.attempt + " " + c.key);
    // All cases share one database, so each gets ids of its own: "S1" with "A1", "S2" with "A2"
    // and so on.
    const std::string id = std::to_string(++n);
    assessment("S" + id, c.assessment);
    attempt("A" + id, c.attempt);
    Json details = composed("S" + id, "A" + id);
    // Stops the whole test, not just this case, as an error string has no members to look up.
    ASSERT_TRUE(details.is_object()) << details;
    // The full document has 22 members whatever was stored, so adding or removing one means
    // changing this number. It has to be checked before the next line, where a lookup with [] on a
    // missing key would add it as null and could satisfy a case that expects null.
    EXPECT_EQ(details.size(), 22u);
    EXPECT_EQ(base::json::dump(details[c.key]), c.expected);
  }
}

TEST_F(ComposedDetails, CountsFromTheRowOrOneAndZeroWhenUnreadable) {
  // 2 allowed less 3 submitted gives -1.
  assessment("S", "{}", 2, 3);
  Json details = composed();
  EXPECT_EQ(details["attempts_left"], -1);  // not clamped
  EXPECT_EQ(details["max_attempts"], 2);
  EXPECT_EQ(details["submissions_count"], 3);

  // Only one of the two counts is spoilt, yet both fall back: the stored 3 submissions read as 0,
  // which leaves 1 attempt.
  db.exec("UPDATE assessments SET max_attempts = 'many' WHERE id = 'S'");
  details = composed();
  EXPECT_EQ(details["attempts_left"], 1);
  EXPECT_EQ(details["max_attempts"], 1);
  EXPECT_EQ(details["submissions_count"], 0);

  // The lowest 64-bit value less 1 is the one case here that leaves the signed range; it comes
  // round to the highest.
  assessment("X", "{}", INT64_MIN, 1);  // the difference wraps instead of overflowing
  EXPECT_EQ(composed("X")["attempts_left"], INT64_MAX);
}

TEST_F(ComposedDetails, UnreadableAnswersAreLeftOut) {
  assessment("S", "{}");
  answer("q1", "A", R"({"n":1})");
  // The broken answer sits between two good ones, to show that it is skipped on its own and that
  // those after it are still read.
  answer("q2", "A", "not json");
  answer("q3", "A", R"({"n":3})");
  // Written directly, because the `answer` helper stores only text; a BLOB is left out just like
  // text that does not parse.
  db.exec("INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q4', 'A', X'7B7D', 1)");
  EXPECT_EQ(base::json::dump(composed()["answers"]), R"([{"n":1},{"n":3}])");
}

TEST_F(ComposedDetails, FailuresAnswerTheirTexts) {
  // The steps build on each other: each one gets past the check that failed before it, and the
  // later ones damage the database for good, so their order matters.
  attempt("A", R"({"status":"in_progress"})");
  EXPECT_EQ(composed("S"), "error: Assessment S not found locally");  // even though the attempt exists

  // A BLOB is treated as an assessment that is not there, not as one that fails to parse.
  db.exec("INSERT INTO assessments (id, data) VALUES ('blob', X'7B7D')");
  EXPECT_EQ(composed("blob"), "error: Assessment blob not found locally");

  assessment("S", "{broken");
  // The cause is taken from the parser itself, so a change in its wording does not break this
  // test.
  EXPECT_EQ(composed("S"), "error: assessment parse: " + base::json::parse("{broken").error());

  // A second, sound assessment is needed here: "S" no longer parses and would fail before the
  // answers are queried.
  assessment("T", "{}");
  db.drop_table("answers");
  EXPECT_EQ(composed("T"), "error: no such table: answers");

  // Last, since the composer then fails on taking the writer, before it reads any table.
  db.poison_writer();
  EXPECT_EQ(error_of(compose_attempt_details(*db.db, "T", "A")), "poisoned lock: another task failed inside");
}

TEST_F(ComposedDetails, AMissingAttemptsTableCountsAsNoAttempt) {
  assessment("S", "{}");
  // The counterpart to the dropped answers table above: without attempts the composition still
  // succeeds, with the defaults of an attempt that has no record.
  db.drop_table("attempts");
  Json details = composed();
  EXPECT_EQ(details["status"], "prefetched");
  EXPECT_EQ(details["started_at"], nullptr);
}

}  // namespace
}  // namespace ovaro::assessment::details
