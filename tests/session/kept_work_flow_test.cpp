// Work left unsent at a sign-out, through the commands the pages call: it waits on this computer while
// another student is signed in (who reads none of it and sends none of it), and reaches the service once,
// under its own student, when that student signs in again.
#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace ovaro {
namespace {

using base::json::Json;
using testing::kAssessment;
using testing::SyncFlow;

struct KeptWorkFlow : SyncFlow {
  void sign_in_other() {
    testing::sign_in_student(service, *this, testing::kOtherStudent, "pending@ovaro.test", "Tunde Bello");
  }

  // Every read the pages have of attempts, answers, queues and files answers as if `attempt` never was.
  void expect_nothing_of(const std::string& attempt) {
    const Json null_attempt = nullptr;
    const std::pair<const char*, Json> reads[] = {
        {"get_all_attempts", Json::object()},
        {"get_attempt", {{"attemptId", attempt}}},
        {"get_attempt_by_assessment_id", {{"assessmentId", kAssessment}}},
        {"get_answers_for_attempt", {{"attemptId", attempt}}},
        {"get_unsynced_answers", {{"attemptId", attempt}}},
        {"get_pending_sync_items", {{"attemptId", null_attempt}, {"statuses", Json::array()}}},
        {"get_local_submissions", {{"attemptId", null_attempt}}},
        {"get_attachments_for_attempt", {{"attemptId", attempt}}},
        {"get_pending_attachments", Json::object()},
        {"get_chunks_for_upload", {{"attemptId", attempt}, {"limit", null_attempt}}},
        {"check_unsubmitted_attempts", Json::object()},
        {"list_unsent_work", Json::object()},
    };
    for (const auto& [name, args] : reads) {
      SCOPED_TRACE(name);
      auto read = call(name, args);
      ASSERT_TRUE(read.ok) << read.text;
      auto value = Json::parse(read.text);
      // Some reads answer their list as JSON text.
      if (value.is_string()) value = Json::parse(value.get<std::string>());
      EXPECT_TRUE(value.is_null() || value.empty()) << read.text;
    }
    EXPECT_EQ(Json::parse(call("get_sync_status").text)["pending_count"], 0);
    EXPECT_EQ(attempt_status(attempt)["total"], 0);
  }

  std::size_t requests_naming(const std::string& attempt) {
    std::size_t found = 0;
    for (auto& request : service.requests())
      if (request.path.find(attempt) != std::string::npos || request.body.find(attempt) != std::string::npos) ++found;
    return found;
  }

  // The first student signs out, the second signs in, looks, passes and signs out, the first comes back.
  void leave_and_come_back(const std::string& attempt) {
    ASSERT_TRUE(call("clear_session").ok);
    sign_in_other();
    expect_nothing_of(attempt);
    pass();
    pass();
    EXPECT_EQ(requests_naming(attempt), 0u);
    EXPECT_TRUE(requests_to("/api/assessment-attempts").empty());
    ASSERT_TRUE(call("clear_session").ok);
    sign_in();
  }
};

TEST_F(KeptWorkFlow, ASubmissionMadeOfflineIsSentOnceAfterTheStudentsNextSignIn) {
  const std::string attempt = take_exam_offline(/*attach=*/true);
  auto listed = Json::parse(call("list_unsent_work").text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["attempt_id"], attempt);
  EXPECT_EQ(listed[0]["state"], "submitted");

  leave_and_come_back(attempt);
  pass();
  pass();
  auto submits = requests_to("/api/assessment-attempts/" + attempt + "/submit");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].status, 200);
  EXPECT_EQ(submits[0].claims.at("data").size(), 2u);
  EXPECT_EQ(requests_to("/api/assessment-attempts").size(), 1u);
  EXPECT_EQ(requests_to("/api/assessment-attempt-answers/" + attempt + "/resources/upload-url").size(), 1u);
  EXPECT_EQ(Json::parse(call("list_unsent_work").text), Json::array());
}

TEST_F(KeptWorkFlow, AnAttemptLeftInProgressIsResumedWithItsAnswersAndNoSecondAttempt) {
  const std::string attempt = take_exam_offline(/*attach=*/false, /*submit=*/false);
  ASSERT_TRUE(
      call(
          "save_attempt",
          {{"attempt",
            Json({{"id", attempt}, {"assessment_id", kAssessment}, {"status", "in_progress"}, {"elapsed_time", 754000}})
                .dump()}})
          .ok);
  const std::string stored = call("get_attempt", {{"attemptId", attempt}}).text;
  const std::string answers = call("get_answers_for_attempt", {{"attemptId", attempt}}).text;
  EXPECT_EQ(Json::parse(call("list_unsent_work").text)[0]["state"], "in_progress");

  leave_and_come_back(attempt);
  EXPECT_EQ(call("get_attempt", {{"attemptId", attempt}}).text, stored);
  EXPECT_EQ(call("get_answers_for_attempt", {{"attemptId", attempt}}).text, answers);
  auto reopened = call("start_assessment", {{"assessmentId", kAssessment}});
  ASSERT_TRUE(reopened.ok) << reopened.text;
  EXPECT_EQ(Json::parse(reopened.text).at("attempt_id"), attempt);
  EXPECT_EQ(Json::parse(call("get_all_attempts").text).size(), 1u);
  pass();
  pass();
  EXPECT_EQ(requests_to("/api/assessment-attempts").size(), 1u);
  EXPECT_EQ(requests_to("/api/assessment-attempts/" + attempt + "/submit").size(), 0u);
}

}  // namespace
}  // namespace ovaro
