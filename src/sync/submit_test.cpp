// The decisions inside the submission item: its key, how a failure is read, and whether it waited.
#include "sync/submit.h"

#include <gtest/gtest.h>

#include "db/statements.h"
#include "sync/attempts.h"
#include "testing/temp_db.h"

namespace ovaro::sync::submit {
namespace {

using base::json::Json;

// A string clientKey is taken as it stands, even when empty. Without one, the key is "desktop:",
// the attempt id and submission_number, where a number that is not a JSON integer counts as 1: 3
// gives "desktop:a1:3", while 3.0 and "3" both give "desktop:a1:1". Negative integers are kept.
TEST(SubmissionKey, IsTheWritersKeyOrDerivedFromTheSubmissionNumber) {
  struct Case {
    const char* data;
    const char* key;
  };
  for (auto [data, key] :
       {Case{R"({"clientKey":"k-1","submission_number":3})", "k-1"}, Case{R"({"clientKey":""})", ""},
        Case{R"({"submission_number":3})", "desktop:a1:3"}, Case{R"({"submission_number":3.0})", "desktop:a1:1"},
        Case{R"({"submission_number":"3"})", "desktop:a1:1"}, Case{R"({"submission_number":-2})", "desktop:a1:-2"},
        Case{R"({"clientKey":7})", "desktop:a1:1"}, Case{"null", "desktop:a1:1"}})
    EXPECT_EQ(submission_key(Json::parse(data), "a1"), key) << data;
}

TEST(Refusal, SettlesTheStatusesThatCannotSucceedLater) {
  struct Case {
    const char* error;
    const char* expected;  // "" none, "signin", else the refusal reason
  };
  // The code in the body matters only under status 400: SUBMISSION_LIMIT gives attempts_used there
  // but plain not_accepted under 409. Spaces around the body don't hide the code. 429, 500, a
  // cut-off status and a connection error settle nothing, so the item stays open to another try.
  for (auto [error, expected] :
       {Case{R"(HTTP 400: {"code":"SUBMISSION_LIMIT"})", "attempts_used"},
        Case{"HTTP 400:  {\"code\":\"LATE_NOT_ALLOWED\"} ", "late_not_allowed"},
        Case{R"(HTTP 400: {"code":"OTHER"})", "not_accepted"}, Case{"HTTP 400: not json", "not_accepted"},
        Case{R"(HTTP 400: {"code":5})", "not_accepted"}, Case{"HTTP 404: ", "not_accepted"},
        Case{R"(HTTP 409: {"code":"SUBMISSION_LIMIT"})", "not_accepted"}, Case{"HTTP 422: x", "not_accepted"},
        Case{"HTTP 401: x", "signin"}, Case{"HTTP 403: x", "signin"}, Case{"HTTP 429: x", ""}, Case{"HTTP 500: x", ""},
        Case{"HTTP 4", ""}, Case{"Couldn't connect to server", ""}}) {
    auto settled = refusal(error);
    // std::get throws if the outcome is neither of the two kinds, so an unexpected third one fails
    // the test too.
    std::string got = !settled ? ""
                      : std::holds_alternative<outcome::NeedsSignIn>(*settled)
                          ? "signin"
                          : std::get<outcome::Refused>(*settled).reason;
    EXPECT_EQ(got, expected) << error;
  }
}

TEST(Waited, RetriedQueuedOfflineOrOlderThanAMinute) {
  const std::int64_t now = 1'000'000;
  // The limit is exclusive: an age of exactly 60,000 ms has not waited, 60,001 ms has.
  EXPECT_FALSE(waited(Json::parse(R"({"queuedOffline":false})"), 0, now - 60'000, now));
  EXPECT_TRUE(waited(Json::parse(R"({"queuedOffline":false})"), 0, now - 60'001, now));
  // One retry is enough by itself, here at an age of one second and with no queuedOffline field.
  EXPECT_TRUE(waited(Json::object(), 1, now - 1'000, now));
  EXPECT_TRUE(waited(Json::parse(R"({"queuedOffline":true})"), 0, now, now));
  // Only a JSON true counts as queued offline, not the text "true".
  EXPECT_FALSE(waited(Json::parse(R"({"queuedOffline":"true"})"), 0, now, now));
  EXPECT_FALSE(waited(Json::object(), 0, now + 5'000'000, now));  // a clock behind the queue time
}

TEST(ReconcileCreated, RaisesTheCountOnlyFromAWholeNumberForANamedAssessment) {
  ovaro::testing::TempDb db;
  db.exec("INSERT INTO assessments (id, data, submissions_count) VALUES ('S', '{}', 2)");
  // The connection is held only within each call, so none stays open across the next
  // reconcile_created.
  auto count = [&] {
    auto conn = db.db->reader();
    return *db::query_int64(**conn, "SELECT submissions_count FROM assessments WHERE id = 'S'");
  };
  const std::string item = R"({"assessment_id":"S","client_id":"a1"})";
  for (auto reply : {R"({"submissions_count":3.5})", R"({"submissions_count":"3.0"})", R"({"submissions_count":null})",
                     R"({"submissions_count":"+-3"})", "{}", "not json"})
    attempts::reconcile_created(reply, item, *db);
  // The count 9 is valid, so only the empty assessment id can keep it from being applied.
  attempts::reconcile_created(R"({"submissions_count":9})", R"({"assessment_id":""})", *db);
  EXPECT_EQ(count(), 2);
  // Digits in a string are accepted, with a leading plus: 2 becomes 3.
  attempts::reconcile_created(R"({"submissions_count":"+3"})", item, *db);
  EXPECT_EQ(count(), 3);
  // A lower count from the service leaves the stored 3 alone.
  attempts::reconcile_created(R"({"submissions_count":1})", item, *db);
  EXPECT_EQ(count(), 3);
  attempts::reconcile_created(R"({"submissions_count":4})", item, *db);
  EXPECT_EQ(count(), 4);
}

}  // namespace
}  // namespace ovaro::sync::submit
