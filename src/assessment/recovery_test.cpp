/*
 * Checks the recovery listing against a temporary database filled with raw SQL, so each case
 * controls exactly what is stored, malformed data included. Most tests insert attempts, answers
 * and queue items through the fixture, run the check and compare the whole JSON text, which pins
 * row order and key order together. Log lines are captured around the call and compared as well.
 * The close date rule is also tested directly with a fixed instant, away from the clock.
 */
#include "assessment/recovery.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/time.h"
#include "testing/temp_db.h"

namespace ovaro::assessment::recovery {
namespace {

using testing::error_of;

// GoogleTest builds a new fixture for each test, so every test starts with its own database and
// ids such as "A" can be used again.
class Recovery : public ::testing::Test {
 protected:
  // An attempt with `answers` saved answers; `assessment_id` "NULL" stores none.
  void attempt(const std::string& id, const std::string& status, int answers, const std::string& assessment_id = "'S'",
               const std::string& extra = "") {
    // The assessment id is pasted in as SQL, which is why the default carries its own quotes and a
    // bare NULL works. The extra text lands inside the JSON object after the status, so it must
    // begin with a comma.
    db.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('" + id + "', " + assessment_id + ", '{\"id\":\"" +
            id + "\",\"status\":\"" + status + "\"" + extra + "}')");
    // Question ids run q0, q1 and so on, so the answers of one attempt stay distinct; zero answers
    // inserts none.
    for (int i = 0; i < answers; ++i)
      db.exec("INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q" + std::to_string(i) + "', '" +
              id + "', '{}', 1)");
  }
  void submit_item(const std::string& attempt_id, const std::string& status, const std::string& kind = "submit") {
    db.exec("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('" + attempt_id + "', '" +
            kind + "', '{}', 1, '" + status + "')");
  }
  // The listed attempts as the command answers them, or "error: <text>".
  std::string listed() {
    auto found = check_unsubmitted_attempts(*db.db);
    // Folding the error into the text lets one string comparison cover both success and failure.
    if (!found) return "error: " + found.error();
    base::json::Ordered list = base::json::Ordered::array();
    for (const auto& attempt : *found) list.push_back(to_json(attempt));
    return base::json::dump(list);
  }

  testing::TempDb db;
};

// Each attempt here differs from a listable one in one respect, so a wrong entry in the result
// names the condition that broke.
TEST_F(Recovery, ListsConfirmedAttemptsWithAnswersAndNoSubmissionUnderWay) {
  db.exec(
      R"(INSERT INTO assessments (id, data) VALUES ('S', '{"title":"Final","close_date":"2999-01-01T00:00:00Z"}'))");
  attempt("listed", "in_progress", 2);
  attempt("submitted_row", "in_progress", 1);
  db.exec("INSERT INTO submissions (attempt_id, submission_number, submitted_at) VALUES ('submitted_row', 1, 1)");
  // A submission in one of these three states is still on its way, so its attempt must stay out of
  // the list.
  for (const char* status : {"pending", "deferred", "processing"}) {
    attempt(std::string("queued_") + status, "in_progress", 1);
    submit_item(std::string("queued_") + status, status);
  }
  // In these states the submission is not under way, so the attempt is offered again in spite of
  // its queue item.
  for (const char* status : {"failed", "refused", "needs_signin"}) {
    attempt(std::string("stuck_") + status, "in_progress", 1);
    submit_item(std::string("stuck_") + status, status);
  }
  // A pending item of another kind does not hide the attempt; the queue condition looks at
  // submissions alone.
  attempt("other_items", "in_progress", 3);
  submit_item("other_items", "pending", "answer");
  // The status must match exactly: "In_progress" with a capital is left out just like the finished
  // ones.
  for (const char* status : {"prefetched", "submitted", "completed", "In_progress"}) attempt(status, status, 1);
  attempt("no_answers", "in_progress", 0);

  // Capturing starts after the setup, right before the call, so the captured lines are those of
  // the check.
  base::LogCapture log;
  // The fragment opens with the quote that closes the attempt id, and the answer count goes
  // between the two fragments: "listed" + row + "2" + close.
  const std::string row = R"(","assessment_id":"S","title":"Final","answer_count":)";
  const std::string close = R"(,"close_date":"2999-01-01T00:00:00Z","is_past_close":false})";
  EXPECT_EQ(listed(), std::string("[") + R"({"attempt_id":"listed)" + row + "2" + close + "," +
                          R"({"attempt_id":"stuck_failed)" + row + "1" + close + "," +
                          R"({"attempt_id":"stuck_refused)" + row + "1" + close + "," +
                          R"({"attempt_id":"stuck_needs_signin)" + row + "1" + close + "," +
                          R"({"attempt_id":"other_items)" + row + "3" + close + "]");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Recovery] Found 5 unsubmitted attempt(s)"}));
}

// A prefetched attempt is not confirmed, so it does not list even with a saved answer; the log
// line with a count of 0 is still due.
TEST_F(Recovery, NothingToListIsAnEmptyListAndStillReported) {
  attempt("A", "prefetched", 1);
  base::LogCapture log;
  EXPECT_EQ(listed(), "[]");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Recovery] Found 0 unsubmitted attempt(s)"}));
}

// The title comes from the assessment, then from the attempt, then from a fixed text, and a value
// that is not text counts as absent at each step. The expected columns hold JSON as it is printed,
// so texts carry their quotes and a missing date is a bare null.
TEST_F(Recovery, TitleAndCloseDateFallBackWhenTheAssessmentDoesNotGiveThem) {
  const struct {
    const char* label;
    const char* assessment;  // none: no row
    const char* attempt_extra;
    const char* title;
    const char* close_date;
  } cases[] = {
      {"no row, attempt title", nullptr, R"(,"assessment_title":"From attempt")", R"("From attempt")", "null"},
      {"no row, nothing", nullptr, "", R"("Unknown Assessment")", "null"},
      {"title not text", R"({"title":5})", R"(,"assessment_title":"From attempt")", R"("From attempt")", "null"},
      {"not json", "not json", R"(,"assessment_title":7)", R"("Unknown Assessment")", "null"},
      {"close date a number", R"({"title":"T","close_date":1700000000000})", "", R"("T")", "null"},
      {"camel-case key not read", R"({"title":"T","closeDate":"2000-01-01T00:00:00Z"})", "", R"("T")", "null"},
      {"date alone", R"({"title":"T","close_date":"2000-01-01"})", "", R"("T")", R"("2000-01-01")"},
  };
  std::string expected;
  int n = 0;
  // Case n gets its own pair An and Sn, and one listing covers them all, so the expected text must
  // be built in insertion order.
  for (const auto& c : cases) {
    const std::string id = std::to_string(++n);
    if (c.assessment) db.exec("INSERT INTO assessments (id, data) VALUES ('S" + id + "', '" + c.assessment + "')");
    attempt("A" + id, "in_progress", 1, "'S" + id + "'", c.attempt_extra);
    expected += std::string(expected.empty() ? "" : ",") + R"({"attempt_id":"A)" + id + R"(","assessment_id":"S)" + id +
                R"(","title":)" + c.title + R"(,"answer_count":1,"close_date":)" + c.close_date +
                R"(,"is_past_close":false})";
  }
  EXPECT_EQ(listed(), "[" + expected + "]");
}

// A date counts as past only if it reads as an instant and lies before now; unreadable texts and
// the impossible 30 February give false rather than an error.
TEST_F(Recovery, PastCloseOnlyForReadableInstantsStrictlyBeforeNow) {
  // The half second in now lets the table test both sides by a millisecond: .499 is past, .500 is
  // equal and so not past.
  const std::int64_t now = *base::parse_rfc3339("2026-03-01T12:00:00.500Z");
  const struct {
    const char* close_date;
    bool past;
  } cases[] = {
      {"2026-03-01T11:00:00Z", true},
      {"2026-03-01T12:00:00+01:00", true},  // 11:00 UTC
      {"2026-03-01T13:00:00Z", false},
      {"2026-03-01T12:30:00+01:00", true},
      {"2026-03-01T12:00:00.500Z", false},  // equal to now
      {"2026-03-01T12:00:00.499Z", true},
      {"2026-03-01T12:00:00.499", true},  // no zone: UTC
      {"2026-03-01T12:00:00", true},
      {"2026-03-01T12:00:01", false},
      {"2026-03-01T12:00:00.5", false},
      {"2026-03-01", false},  // a date alone is no instant
      {"yesterday", false},
      {"", false},
      {"2026-02-30T00:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_past_close(c.close_date, now), c.past) << c.close_date;
}

TEST_F(Recovery, PastCloseAgainstTheClock) {
  // An hour on either side leaves ample room for the time that passes between this reading and the
  // one inside the check.
  const std::int64_t now = base::now_unix_ms();
  db.exec("INSERT INTO assessments (id, data) VALUES ('past', '{\"close_date\":\"" +
          base::format_rfc3339_millis_z(now - 3'600'000) + "\"}')");
  db.exec("INSERT INTO assessments (id, data) VALUES ('future', '{\"close_date\":\"" +
          base::format_rfc3339_millis_z(now + 3'600'000) + "\"}')");
  attempt("P", "in_progress", 1, "'past'");
  attempt("F", "in_progress", 1, "'future'");
  auto found = check_unsubmitted_attempts(*db.db);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  // The indexes rely on the list following the order of insertion, P before F.
  EXPECT_TRUE((*found)[0].is_past_close);
  EXPECT_FALSE((*found)[1].is_past_close);
}

TEST_F(Recovery, AnUnreadableRowIsSkippedAndTheOthersStillListed) {
  attempt("first", "in_progress", 1);
  attempt("no_assessment", "in_progress", 2, "NULL", R"(,"assessment_title":"Kept")");
  // The id is a blob rather than text, which makes this row unreadable although its status and its
  // answer below would otherwise qualify it.
  db.exec(R"(INSERT INTO attempts (id, assessment_id, data) VALUES (X'4242', 'S', '{"status":"in_progress"}'))");
  db.exec("INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q', X'4242', '{}', 1)");
  attempt("last", "in_progress", 1);
  base::LogCapture log;
  auto found = check_unsubmitted_attempts(*db.db);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].attempt_id, "first");
  // The attempt without an assessment id comes back with an empty one, and its title is taken from
  // its own data.
  EXPECT_EQ((*found)[1], (UnsubmittedAttempt{"no_assessment", "", "Kept", 2, std::nullopt, false}));
  EXPECT_EQ((*found)[2].attempt_id, "last");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Recovery] Found 3 unsubmitted attempt(s)"}));
}

// Both failures must reach the caller as text, and no "Found" line may claim a listing that did
// not happen.
TEST_F(Recovery, DatabaseFailuresAnswerTheEngineTextWithoutALogLine) {
  attempt("A", "in_progress", 1);
  db.drop_table("submissions");
  {
    base::LogCapture log;
    EXPECT_EQ(listed(), "error: no such table: submissions");
    EXPECT_TRUE(log.lines().empty());
  }
  // The table is still missing here, yet the lock text is expected, because the reader is taken
  // before the query runs.
  db.poison_reader();
  EXPECT_EQ(error_of(check_unsubmitted_attempts(*db.db)), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace ovaro::assessment::recovery
