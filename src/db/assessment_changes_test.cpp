/*
 * Checks the field readers with tables of small JSON texts, and the notification rules by saving
 * documents into a temporary database. The fixture first makes an empty save, because the very
 * first save announces nothing. Each change case then saves a "before" and an "after" document
 * under one id and compares the records of the second save. The cooldown tests rewrite stamps in
 * notification_log instead of waiting for time to pass.
 */
#include <gtest/gtest.h>

#include "db/assessment_changes.h"
#include "testing/temp_db.h"

namespace ovaro::db::assessments {
namespace {

using base::json::Json;
using testing::TempDb;

// A bad text is reported with EXPECT, as ASSERT cannot be used in a function that returns a value;
// the caller then goes on with a null document.
Json doc(std::string_view text) {
  auto parsed = base::json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

TEST(AssessmentFields, AttemptsRank) {
  // 1000000 is the rank of an unlimited document. The rows giving 0 have a key whose value is
  // neither null, nor a whole number in signed 64-bit range, nor clean decimal text;
  // 18446744073709551615 fails on range alone.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"{}", 1000000},
      {"[3]", 1000000},
      {R"({"attempts":null,"max_attempts":3})", 1000000},  // present, even as null, ends the search
      {R"({"attempts":4})", 4},
      {R"({"max_attempts":5,"maxAttempts":7})", 5},
      {R"({"maxAttempts":7})", 7},
      {R"({"attempts":"3"})", 3},
      {R"({"attempts":"+3"})", 3},
      {R"({"attempts":"-2"})", -2},
      {R"({"attempts":""})", 0},
      {R"({"attempts":"+"})", 0},
      {R"({"attempts":"+-3"})", 0},
      {R"({"attempts":" 3"})", 0},
      {R"({"attempts":"3.0"})", 0},
      {R"({"attempts":"9223372036854775808"})", 0},
      {R"({"attempts":"-9223372036854775808"})", std::numeric_limits<std::int64_t>::min()},
      {R"({"attempts":2.0})", 0},
      {R"({"attempts":18446744073709551615})", 0},
      {R"({"attempts":true})", 0},
      {R"({"attempts":[1]})", 0},
  };
  for (const auto& [text, rank] : cases) EXPECT_EQ(attempts_rank(doc(text)), rank) << text;
}

TEST(AssessmentFields, CloseDateAndQuestionCount) {
  // 01:00 at offset +01:00 is midnight UTC, hence 1704067200000, and a fraction of .250 adds 250
  // ms. The rows that also carry "closeDate":5 show that an unusable first key is not skipped.
  const std::pair<const char*, std::optional<std::int64_t>> closes[] = {
      {"{}", std::nullopt},
      {R"({"close_date":1700})", 1700},
      {R"({"closeDate":5})", 5},
      {R"({"close_date":"2024-01-01T01:00:00+01:00"})", 1704067200000},
      {R"({"closeDate":"2024-01-01T00:00:00.250Z"})", 1704067200250},
      {R"({"close_date":null,"closeDate":5})", std::nullopt},
      {R"({"close_date":"next week","closeDate":5})", std::nullopt},
      {R"({"close_date":1.5})", std::nullopt},
  };
  for (const auto& [text, ms] : closes) EXPECT_EQ(close_date_ms(doc(text)), ms) << text;

  // In the third row 1.0 is not a whole JSON number, so the search moves on to the second spelling
  // and finds 4. An object under "questions" is not counted by its size.
  const std::pair<const char*, std::int64_t> counts[] = {
      {"{}", 0},
      {R"({"question_count":-2,"questions":[1]})", -2},
      {R"({"question_count":1.0,"questionCount":4})", 4},
      {R"({"question_count":"5","questions":[1,2,3]})", 3},
      {R"({"questions":{"a":1}})", 0},
  };
  for (const auto& [text, n] : counts) EXPECT_EQ(question_count(doc(text)), n) << text;
}

// The announcements of one save, written as one line per record in list order, e.g. "new T",
// "access T deadline more", "added T 3"; empty when nothing was announced.
std::vector<std::string> records(const AssessmentSaveResult& result) {
  // Lists are written in a fixed order of kinds: new, updated, access, ready, added. Expected
  // values must follow it when one save gives several records.
  std::vector<std::string> out;
  for (const auto& t : result.new_titles) out.push_back("new " + t);
  for (const auto& t : result.updated_titles) out.push_back("updated " + t);
  for (const auto& a : result.access_updates)
    out.push_back("access " + a.title + (a.deadline_extended ? " deadline" : "") + (a.more_attempts ? " more" : ""));
  for (const auto& t : result.ready_titles) out.push_back("ready " + t);
  for (const auto& q : result.question_additions) out.push_back("added " + q.title + " " + std::to_string(q.added));
  return out;
}

// The quotes are part of the values, so a bare PAST in a case turns into a JSON string.
constexpr const char* kPast = "\"2001-01-01T00:00:00Z\"";
constexpr const char* kSoon = "\"2998-01-01T00:00:00Z\"";
constexpr const char* kLater = "\"2999-01-01T00:00:00Z\"";

std::string with(std::string text, std::string_view marker, std::string_view value) {
  // Each search starts again from the front, so the loop ends only if `value` does not contain
  // `marker`. The three date texts contain none of the markers.
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
    text.replace(at, marker.size(), value);
  return text;
}

// "PAST", "SOON" and "LATER" in a document stand for close times before now and far ahead.
Json dated(std::string text) { return doc(with(with(with(text, "PAST", kPast), "SOON", kSoon), "LATER", kLater)); }

// Each test gets its own database through the member below, so stored rows and cooldown stamps do
// not pass from one test to another.
class AssessmentChanges : public ::testing::Test {
 protected:
  // Saving an empty list still records that a first save took place. Without it the first document
  // saved by a test would be stored silently and its expected notice would be missing.
  void SetUp() override { ASSERT_TRUE(db_save_assessments(*db.db, {})) << "the silent first save"; }

  // Saves `document` under a fresh id; answers what the save announced.
  std::vector<std::string> save(const Json& document, const std::string& id) {
    // The id is set on a copy, so the case's own document stays as written and any "id" in it is
    // replaced.
    Json with_id = document;
    with_id["id"] = id;
    auto result = db_save_assessments(*db.db, {with_id});
    EXPECT_TRUE(result) << result.error();
    // A failed save yields a record that no case expects, so the comparison fails as well.
    return result ? records(*result) : std::vector<std::string>{"error"};
  }

  TempDb db;
};

TEST_F(AssessmentChanges, NewAssessments) {
  struct Case {
    const char* document;
    std::vector<std::string> announced;
  };
  // With 3 allowed and 2 left, one attempt is used and the save is silent. With 5 left the
  // difference is -2, which is raised to 0, so the document still counts as new.
  const Case cases[] = {
      {R"({"title":"T"})", {"new T"}},
      {R"({"name":"N"})", {"new N"}},
      {R"({"title":7,"name":"N"})", {"new N"}},
      {R"({})", {"new Untitled Assessment"}},
      {R"({"title":""})", {"new "}},
      {R"({"title":"T","close_date":LATER})", {"new T"}},
      {R"({"title":"T","close_date":PAST})", {}},
      {R"({"title":"T","attempts":3,"attempts_left":2})", {}},  // already attempted
      {R"({"title":"T","attempts":3,"attempts_left":5})", {"new T"}},
      {R"({"title":"T","attempts":3,"attempts_left":3,"question_count":4})", {"new T"}},  // new only
  };
  // A separate id for each case keeps it from finding a stored row or a cooldown left by the case
  // before.
  int n = 0;
  for (const auto& c : cases)
    EXPECT_EQ(save(dated(c.document), "new" + std::to_string(++n)), c.announced) << c.document;
}

TEST_F(AssessmentChanges, ChangesOfAStoredAssessment) {
  struct Case {
    const char* before;
    const char* after;
    std::vector<std::string> announced;
  };
  // Rows without "updated_at" have a stored time of 0, so they cannot give an update notice and
  // show the access and question rules on their own. The rows with offsets compare instants: 00:30
  // at +01:00 is half an hour before midnight UTC, and 01:30 at +01:00 is half an hour after it.
  const Case cases[] = {
      // content: only watched keys, only when the service's time moved forward from a known one
      {R"({"title":"A","updated_at":1})", R"({"title":"B","updated_at":2})", {"updated B"}},
      {R"({"duration":1,"updated_at":1})", R"({"duration":1.0,"updated_at":2})", {"updated Untitled Assessment"}},
      {R"({"room":"1","updated_at":1})", R"({"updated_at":2})", {"updated Untitled Assessment"}},
      {R"({"rules_text":"x","updatedAt":"2024-01-01T00:00:00Z"})",
       R"({"rules_text":"y","updatedAt":"2024-01-01T00:00:01Z"})",
       {"updated Untitled Assessment"}},
      {R"({"course_name":"A","updated_at":1})", R"({"course_name":"B","updated_at":2})", {}},
      {R"({"title":"A","updated_at":1})", R"({"title":"A","updated_at":2})", {}},
      {R"({"title":"A"})", R"({"title":"B","updated_at":2})", {}},
      {R"({"title":"A","updated_at":2})", R"({"title":"B","updated_at":2})", {}},
      {R"({"title":"A","updated_at":3})", R"({"title":"B","updated_at":2})", {}},
      {R"({"title":"A","updated_at":1,"close_date":PAST})", R"({"title":"B","updated_at":2,"close_date":PAST})", {}},
      // access: a later close time or a higher limit, announced instead of the content change
      {R"({"title":"A","updated_at":1,"close_date":SOON})",
       R"({"title":"B","updated_at":2,"close_date":LATER})",
       {"access B deadline"}},
      {R"({"close_date":SOON})", R"({})", {"access Untitled Assessment deadline"}},
      {R"({})", R"({"close_date":LATER})", {}},
      {R"({})", R"({})", {}},
      {R"({"close_date":LATER})", R"({"close_date":SOON})", {}},
      {R"({"attempts":1})", R"({"attempts":2})", {"access Untitled Assessment more"}},
      {R"({"attempts":3})", R"({"attempts":null})", {"access Untitled Assessment more"}},
      {R"({"attempts":3})", R"({"attempts":"2"})", {}},
      {R"({"attempts":1,"close_date":SOON})",
       R"({"attempts":2,"close_date":LATER})",
       {"access Untitled Assessment deadline more"}},
      {R"({"close_date":"2999-01-01T00:00:00+00:00"})", R"({"close_date":"2999-01-01T00:30:00+01:00"})", {}},
      {R"({"close_date":"2999-01-01T00:00:00+00:00"})",
       R"({"close_date":"2999-01-01T01:30:00+01:00"})",
       {"access Untitled Assessment deadline"}},
      // questions
      {R"({"title":"Q"})", R"({"title":"Q","question_count":5})", {"ready Q"}},
      {R"({"title":"Q","question_count":5})", R"({"title":"Q","questions":[1,2,3,4,5,6,7,8]})", {"added Q 3"}},
      {R"({"title":"Q","question_count":8})", R"({"title":"Q","question_count":6})", {}},
      {R"({"title":"Q","question_count":-1})", R"({"title":"Q","question_count":5})", {}},
      {R"({"title":"Q","close_date":PAST})", R"({"title":"Q","question_count":5,"close_date":PAST})", {}},
      {R"({"title":"Q","question_count":5,"close_date":PAST})",
       R"({"title":"Q","question_count":8,"close_date":PAST})",
       {}},
      // one document can give several records, never both an update and an access update
      {R"({"title":"A","attempts":1,"question_count":2,"updated_at":1})",
       R"({"title":"B","attempts":2,"question_count":3,"updated_at":2})",
       {"access B more", "added B 1"}},
      {R"({"title":"A","updated_at":1})",
       R"({"title":"B","updated_at":2,"question_count":2})",
       {"updated B", "ready B"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = "s" + std::to_string(++n);
    // The records of this save are dropped on purpose; it only puts the earlier row in place.
    save(dated(c.before), id);
    // The first save may have stamped its own notice. An empty log leaves the outcome to the two
    // documents alone.
    db.exec("DELETE FROM notification_log");
    EXPECT_EQ(save(dated(c.after), id), c.announced) << c.before << " -> " << c.after;
  }
}

TEST_F(AssessmentChanges, StoredDocumentThatDoesNotParseCountsAsChanged) {
  // The time column is a valid integer, so the row counts as stored although its document is
  // unreadable. Time moving from 1 to 2 then gives the update, and a previous question count taken
  // as 0 gives "ready".
  db.exec("INSERT INTO assessments (id, data, server_updated_at) VALUES ('S', 'not json', 1)");
  EXPECT_EQ(save(doc(R"({"title":"T","updated_at":2,"question_count":3})"), "S"),
            (std::vector<std::string>{"updated T", "ready T"}));
}

TEST_F(AssessmentChanges, UnreadableStoredRowCountsAsNew) {
  // Here the document is fine but the time column holds text. The row is therefore treated as not
  // stored, and the save takes the path for new assessments.
  db.exec("INSERT INTO assessments (id, data, server_updated_at, submissions_count) VALUES ('S', '{}', 'x', 0)");
  EXPECT_EQ(save(doc(R"({"title":"T"})"), "S"), std::vector<std::string>{"new T"});
}

TEST_F(AssessmentChanges, EachChangeIsAnnouncedOncePerSixHours) {
  // Leaves a row with a known time of 1, which the later update notices need.
  save(doc(R"({"title":"A","updated_at":1})"), "S");
  db.exec("DELETE FROM notification_log");
  EXPECT_EQ(save(doc(R"({"title":"B","updated_at":2})"), "S"), std::vector<std::string>{"updated B"});
  // The notice is suppressed but the document is still saved. The next save therefore sees no
  // change of title or time, only the new question count.
  EXPECT_EQ(save(doc(R"({"title":"C","updated_at":3})"), "S"), std::vector<std::string>{});
  // Other event types of the same assessment have their own cooldown.
  EXPECT_EQ(save(doc(R"({"title":"C","updated_at":3,"question_count":1})"), "S"), std::vector<std::string>{"ready C"});

  const std::int64_t six_hours = 6 * 3600 * 1000;
  // Places the stamp one minute short of six hours ago. The minute is slack for the time that
  // passes before the save reads the clock.
  db.exec("UPDATE notification_log SET last_fired_at = " + std::to_string(now_ms() - six_hours + 60000));
  EXPECT_EQ(save(doc(R"({"title":"D","updated_at":4})"), "S"), std::vector<std::string>{});
  // One millisecond beyond six hours is enough, since time running on only makes the stamp older.
  db.exec("UPDATE notification_log SET last_fired_at = " + std::to_string(now_ms() - six_hours - 1));
  EXPECT_EQ(save(doc(R"({"title":"E","updated_at":5})"), "S"), std::vector<std::string>{"updated E"});
}

TEST(ShouldNotify, StampsAndSuppressesPerPair) {
  TempDb db;
  const std::int64_t hour = 3600 * 1000;
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", hour), true);
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", hour), false);
  EXPECT_EQ(db_should_notify(*db.db, "S", "comment.new", hour), true);
  // With a cooldown of 0 a stamp from the same millisecond does not suppress, because an age of 0
  // is not below 0.
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", 0), true);
  // A granted request updates the row of its pair instead of adding one, so four requests over two
  // pairs leave two rows.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM notification_log"), "2");

  auto stamp = [&](std::int64_t at) {
    db.exec("UPDATE notification_log SET last_fired_at = " + std::to_string(at) + " WHERE event_type = 'grade.new'");
  };
  stamp(now_ms() + hour);  // a stamp from the future suppresses
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", hour), false);
  // The age of this stamp does not fit in 64 bits, so the case depends on the wider subtraction.
  stamp(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", hour), true);
  // Checks that the granted request replaced the extreme stamp with a current one; the hour is
  // only tolerance.
  EXPECT_GE(std::stoll(db.scalar("SELECT last_fired_at FROM notification_log WHERE event_type = 'grade.new'")),
            now_ms() - hour);
  db.exec("UPDATE notification_log SET last_fired_at = 'x'");  // not an integer: lets it through
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", hour), true);
}

TEST(ShouldNotify, LogFailuresLetTheNotificationThrough) {
  TempDb db;
  // Without the table both the lookup and the stamp fail. The second request passes too, as no
  // cooldown could be recorded.
  db.exec("DROP TABLE notification_log");
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", 1000), true);
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", 1000), true);
  // Failing to get the writer is different from a failing log: it comes back as an error and not
  // as permission.
  db.poison_writer();
  EXPECT_EQ(db_should_notify(*db.db, "S", "grade.new", 1000).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace ovaro::db::assessments
