// The sync worker against the local service, in process: an exam committed locally while offline
// reaches the service in order once the network is back, and the service's failures end each submit as
// the student must see it. Passes run on a manual clock, so the 200 ms between items cost no real time.
#include <gtest/gtest.h>

#include <future>

#include "assessment/details_fetch.h"
#include "assessment/start.h"
#include "background/status.h"
#include "base/log.h"
#include "base/time.h"
#include "db/assessments.h"
#include "db/attempts.h"
#include "network/state.h"
#include "sync/status.h"
#include "sync/worker.h"
#include "sync_fixture.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;

using testing::kAssessment;

using testing::SyncFlow;

TEST_F(SyncFlow, AnExamTakenOfflineReachesTheServiceInOrderAndTheSubmitOnce) {
  const std::string attempt = take_exam_offline(/*attach=*/true);
  EXPECT_TRUE(service.requests().empty());
  // The stored assessment names the submission in its event.
  db.exec(R"(INSERT INTO assessments (id, data) VALUES ('asm_bio101_midterm', '{"title":"Biology Midterm Examination",)"
          R"("course_code":"BIO101","course_name":"Introduction to Biology","type":"exam"}'))");
  auto waiting = Json::parse(call("get_sync_status").text);
  EXPECT_GE(waiting["pending_count"], 4);
  EXPECT_EQ(waiting["last_sync_time"], nullptr);
  EXPECT_EQ(Json::parse(call("get_attempt_sync_status", {{"attemptId", attempt}}).text)["submit_state"], "waiting");

  // create_attempt, start_attempt, start_session, the attachment, submit (which took the answer items'
  // place) and stop_session: all in one pass, each after the ones it waits for
  EXPECT_EQ(pass(), 6u);
  EXPECT_EQ(Json::parse(call("get_sync_status").text)["pending_count"], 0);
  std::vector<std::string> paths;
  for (auto& request : service.requests()) paths.push_back(request.method + " " + request.path);
  const std::string prefix = "/api/assessment-attempts/" + attempt;
  auto position = [&](const std::string& wanted) { return std::ranges::find(paths, wanted) - paths.begin(); };
  EXPECT_EQ(position("POST /api/assessment-attempts"), 0) << ::testing::PrintToString(paths);
  EXPECT_LT(position("PUT " + prefix + "/start"), position("POST " + prefix + "/submit"));
  EXPECT_LT(position("POST /api/proctoring/desktop/sessions/start"), position("POST " + prefix + "/submit"));
  EXPECT_LT(position("POST " + prefix + "/submit"),
            std::ranges::find_if(paths, [](const std::string& p) { return p.ends_with("/end"); }) - paths.begin());
  const std::string upload_url = "POST /api/assessment-attempt-answers/" + attempt + "/resources/upload-url";
  EXPECT_LT(position(upload_url), position("POST " + prefix + "/submit"));
  auto put = std::ranges::find_if(paths, [](const std::string& p) { return p.starts_with("PUT /objects/"); });
  ASSERT_NE(put, paths.end());
  EXPECT_LT(put - paths.begin(), position("POST " + prefix + "/submit"));
  ASSERT_LT(position("POST " + prefix + "/submit"), static_cast<std::ptrdiff_t>(paths.size()));

  auto submits = requests_to(prefix + "/submit");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].status, 200);
  EXPECT_EQ(submits[0].headers.at("Idempotency-Key"), "desktop:" + attempt + ":1");
  EXPECT_EQ(Json::parse(submits[0].body).at("client_submission_key"), "desktop:" + attempt + ":1");
  EXPECT_EQ(submits[0].claims.at("data").size(), 2u);

  // The record reaches the page with its members in their declared order.
  auto sent = events("submission-sent");
  ASSERT_EQ(sent.size(), 1u);
  const std::string grade = db.scalar("SELECT grade_id FROM submissions WHERE attempt_id = '" + attempt + "'");
  EXPECT_EQ(sent[0], R"({"attempt_id":")" + attempt +
                         R"(","assessment_id":"asm_bio101_midterm","title":"Biology Midterm Examination",)"
                         R"("course_code":"BIO101","course_name":"Introduction to Biology","assessment_type":"exam",)"
                         R"("grade_id":")" +
                         grade + R"(","queued":true})");
  EXPECT_EQ(attempt_status(attempt)["submit_state"], nullptr);  // the submit item is gone
  auto changed = events("sync-attempt-changed");
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.back(),
            R"({"attempt_id":")" + attempt +
                R"(","total":0,"pending":0,"failed":0,"completed":0,"submit_state":null,"refusal":null,)"
                R"("last_tried_at":null})");

  // The attempt's own items are all gone; a second pass sends none of them again.
  pass();
  EXPECT_EQ(requests_to(prefix + "/submit").size(), 1u);
  EXPECT_EQ(requests_to("/api/assessment-attempts").size(), 1u);
}

TEST_F(SyncFlow, TheServicesFailuresEndTheSubmitAsTheStudentMustSeeIt) {
  struct Case {
    const char* label;
    devservice::FaultSpec fault;
    int passes;
    const char* submit_state;
    const char* refusal;
  };
  const std::string submit_path = "/api/assessment-attempts/*/submit";
  for (auto& [label, fault, passes, state, refusal] :
       std::vector<Case>{{"500 three times",
                          {.method = "POST", .path = submit_path, .status = 500, .body = "{}", .times = 3},
                          3,
                          "failed",
                          nullptr},
                         {"401",
                          {.method = "POST", .path = submit_path, .status = 401, .body = "{}", .times = 1},
                          1,
                          "needs_signin",
                          nullptr},
                         {"403",
                          {.method = "POST", .path = submit_path, .status = 403, .body = "{}", .times = 1},
                          1,
                          "needs_signin",
                          nullptr},
                         {"limit",
                          {.method = "POST",
                          .path = submit_path,
                          .status = 400,
                          .body = R"({"code":"SUBMISSION_LIMIT"})",
                          .times = 1},
                          1,
                          "refused",
                          "attempts_used"}}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(service.reset());
    db.exec("DELETE FROM sync_queue");
    sign_in();
    service.inject_fault(fault);
    const std::string attempt = take_exam_offline();
    for (int n = 0; n < passes; ++n) pass();
    auto status = attempt_status(attempt);
    EXPECT_EQ(status["submit_state"], state);
    EXPECT_EQ(status["refusal"], refusal ? Json(refusal) : Json(nullptr));
    pass();  // settled: nothing more is sent for it while the session is the same
    EXPECT_EQ(requests_to("/api/assessment-attempts/" + attempt + "/submit").size(), static_cast<std::size_t>(passes));
  }
}

TEST_F(SyncFlow, ASubmitRejectedForItsCredentialsIsSentAgainAfterANewSignIn) {
  service.inject_fault(
      {.method = "POST", .path = "/api/assessment-attempts/*/submit", .status = 401, .body = "{}", .times = 1});
  const std::string attempt = take_exam_offline();
  pass();
  ASSERT_EQ(attempt_status(attempt)["submit_state"], "needs_signin");
  pass();
  EXPECT_EQ(attempt_status(attempt)["submit_state"], "needs_signin");
  sign_in();
  pass();
  EXPECT_EQ(attempt_status(attempt)["submit_state"], nullptr);
  auto submits = requests_to("/api/assessment-attempts/" + attempt + "/submit");
  ASSERT_EQ(submits.size(), 2u);
  EXPECT_NE(submits[0].headers.at("Authorization"), submits[1].headers.at("Authorization"));
  EXPECT_EQ(events("submission-sent").size(), 1u);
}

TEST_F(SyncFlow, ADroppedSubmitIsRetriedWithTheSameKeyAndAcceptedOnce) {
  service.inject_fault({.method = "POST", .path = "/api/assessment-attempts/*/submit", .drop = true, .times = 1});
  const std::string attempt = take_exam_offline();
  // The client may repeat a request whose reused connection died at once, inside the same pass.
  for (int n = 0; n < 3 && !attempt_status(attempt)["submit_state"].is_null(); ++n) pass();
  pass();
  EXPECT_TRUE(attempt_status(attempt)["submit_state"].is_null());
  auto submits = requests_to("/api/assessment-attempts/" + attempt + "/submit");
  ASSERT_EQ(submits.size(), 2u);
  EXPECT_EQ(submits[0].headers.at("Idempotency-Key"), submits[1].headers.at("Idempotency-Key"));
  EXPECT_EQ(submits[0].fault, "drop");
  EXPECT_EQ(submits[1].status, 200);
  auto sent = events("submission-sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0])["queued"], true);
}

TEST_F(SyncFlow, APassOfDeferredItemsSendsAndAnnouncesNothing) {
  db.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status) VALUES "
      "('a1', 'create_attempt', '{}', 1, 0, 'processing'), ('a1', 'answer', '{}', 2, 0, 'pending'), "
      "('a1', 'submit', '{}', 3, 0, 'pending')");
  const auto before = clock->now();
  EXPECT_EQ(pass(), 0u);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(events("sync-attempt-changed").empty());
  EXPECT_EQ(clock->now(), before);  // no pause between deferred items
  auto summary = attempt_status("a1");
  EXPECT_EQ(summary["pending"], 3);
  EXPECT_EQ(summary["submit_state"], "waiting");
}

TEST_F(SyncFlow, TheWorkerWaitsForTheNetworkAndIsWokenEarly) {
  network::QUALITY = network::kOffline;
  auto opened = call("start_assessment", {{"assessmentId", kAssessment}});
  ASSERT_TRUE(opened.ok) << opened.text;
  auto worker = sync::start_sync_worker(app, services, db.db);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);  // a pass is due but the network is offline
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(service.requests().empty());

  network::QUALITY = network::kOnline;
  background::status::WAKE.notify_waiters();  // well before the next 5 s are up
  ASSERT_TRUE(testing::eventually([&] { return !requests_to("/api/assessment-attempts").empty(); }));
  EXPECT_EQ(requests_to("/api/assessment-attempts").size(), 1u);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the pause after the item
  clock->advance(sync::kItemSpacing);
  ASSERT_TRUE(testing::eventually([&] { return !events("sync-status-changed").empty(); }));
  EXPECT_EQ(events("sync-status-changed").size(), 1u);
}

TEST_F(SyncFlow, AnAttachmentUploadedOnlineGoesStraightToTheObjectStore) {
  auto opened = call("start_assessment", {{"assessmentId", kAssessment}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string attempt = Json::parse(opened.text).at("attempt_id");
  ASSERT_EQ(pass(), 1u);  // the attempt exists at the service
  ASSERT_TRUE(call("save_attachment", {{"questionId", "q3"},
                                       {"attemptId", attempt},
                                       {"fileBase64", "JVBERi0xLjc="},
                                       {"fileHash", "h1"},
                                       {"metadata", "{}"}})
                  .ok);
  const Json upload = {{"questionId", "q3"},
                       {"attemptId", attempt},
                       {"assessmentId", kAssessment},
                       {"fileName", "cell.pdf"},
                       {"contentType", "application/pdf"}};

  service.inject_fault({.method = "PUT", .path = "/objects/*", .status = 500, .body = "{}", .times = 1});
  auto refused = call("upload_attachment", upload);
  EXPECT_EQ(refused.text, "S3 upload failed with HTTP 500");

  auto uploaded = call("upload_attachment", upload);
  ASSERT_TRUE(uploaded.ok) << uploaded.text;
  auto record = Json::parse(uploaded.text);
  EXPECT_EQ(record["uploadStatus"], "uploaded");
  EXPECT_EQ(record["fileHash"], "h1");
  auto stored = service.object(record["storageKey"]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, "%PDF-1.7");
  EXPECT_EQ(stored->content_type, "application/pdf");
  auto queued = Json::parse(call("get_pending_sync_items", {{"attemptId", attempt}, {"statuses", Json::array()}}).text);
  EXPECT_EQ(Json::parse(queued.get<std::string>()).size(), 0u);  // nothing was queued
}

TEST_F(SyncFlow, AttemptDetailsComeFromTheServiceOncePerMinuteAndFallBackToTheLocalCopy) {
  auto opened = call("start_assessment", {{"assessmentId", kAssessment}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string attempt = Json::parse(opened.text).at("attempt_id");
  const std::string path = "/api/assessment-attempts/" + attempt + "/details";
  auto details = [&] {
    auto answered = call("get_attempt_details", {{"attemptId", attempt}});
    EXPECT_TRUE(answered.ok) << answered.text;
    return answered.ok ? Json::parse(Json::parse(answered.text).get<std::string>()) : Json();
  };
  auto age_local_copy = [&](std::int64_t by_ms) -> std::int64_t {
    auto stored = db::attempts::document(*db, attempt);
    EXPECT_TRUE(stored && *stored);
    if (!stored || !*stored) return 0;
    const std::int64_t when = base::now_unix_ms() - by_ms;
    (**stored)["lastFetched"] = when;
    EXPECT_TRUE(db::attempts::save_document(*db, **stored));
    return when;
  };
  ASSERT_EQ(pass(), 1u);  // the attempt exists at the service

  EXPECT_TRUE(details().contains("lastFetched"));  // the copy the start wrote is fresh
  EXPECT_TRUE(requests_to(path).empty());
  age_local_copy(60'000);
  auto fetched = details();
  EXPECT_EQ(fetched["id"], attempt);
  EXPECT_TRUE(fetched["lastFetched"].is_number_integer());
  details();
  EXPECT_EQ(requests_to(path).size(), 1u);  // fresh for a minute

  age_local_copy(60'000);
  service.set_encrypted_details(attempt, true);
  EXPECT_EQ(details()["id"], attempt);
  EXPECT_EQ(requests_to(path).size(), 2u);

  const std::int64_t aged = age_local_copy(60'000);
  service.inject_fault({.method = "GET", .path = path, .status = 500, .body = "down", .times = 1});
  base::LogCapture log;
  EXPECT_EQ(details()["lastFetched"], aged);  // the old copy, unchanged
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Assessment] Fetch details failed: HTTP 500: down",
                                                   "[Assessment] Returning stale cache for attempt " + attempt +
                                                       " (API unavailable or parse failed)"}));

  // A reply naming another attempt (here the student's attempt in progress, as submitted) is stored under
  // neither: the copy asked for is answered as it was, and the other attempt is untouched.
  const std::string other = "att_in_progress";
  const Json in_progress = {{"id", other}, {"assessment_id", kAssessment}, {"status", "in_progress"}};
  ASSERT_TRUE(db::attempts::save_document(*db, in_progress));
  const std::int64_t aged_again = age_local_copy(60'000);
  service.inject_fault({.method = "GET",
                        .path = path,
                        .status = 200,
                        .body = Json{{"id", other}, {"assessment_id", kAssessment}, {"status", "submitted"}}.dump(),
                        .times = 1});
  base::LogCapture refused;
  EXPECT_EQ(details()["lastFetched"], aged_again);
  EXPECT_EQ(refused.lines().front(), "[Assessment] Refused details for attempt " + attempt +
                                         ": the reply names attempt Some(\"" + other + "\")");
  EXPECT_EQ(**db::attempts::document(*db, other), in_progress);

  network::QUALITY = network::kOffline;
  auto missing = call("get_attempt_details", {{"attemptId", "no-such-attempt"}});
  EXPECT_EQ(missing.text, "Attempt not found locally and unable to fetch from server");
  EXPECT_EQ(requests_to(path).size(), 4u);
}

// The service's assessment names an attempt in progress that the service itself answers 404 for: the
// exam was refused for good ("Connect to the internet" while online). Once the details say the service
// does not know it, the student starts a new attempt as before.
TEST_F(SyncFlow, AnAttemptInProgressTheServiceDoesNotKnowNeverBlocksTheStart) {
  ASSERT_TRUE(db::assessments::db_save_assessments(
      *db,
      {Json{{"id", kAssessment}, {"title", "Midterm"}, {"question_count", 2}, {"in_progress_attempt_id", "ghost"}}}));
  auto refused = Json::parse(call("start_assessment", {{"assessmentId", kAssessment}}).text);
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["message"], assessment::start::kKeptByServiceOnlineText);

  auto details = call("get_attempt_details", {{"attemptId", "ghost"}});
  EXPECT_FALSE(details.ok);
  ASSERT_EQ(requests_to("/api/assessment-attempts/ghost/details").size(), 1u);
  EXPECT_EQ(requests_to("/api/assessment-attempts/ghost/details")[0].status, 404);
  auto started = Json::parse(call("start_assessment", {{"assessmentId", kAssessment}}).text);
  EXPECT_EQ(started["success"], true) << started;
  EXPECT_NE(started["attempt_id"], "ghost");
  // The start asked again first, and believed the 404 as the service's latest answer.
  auto asked = requests_to("/api/assessment-attempts/ghost/details");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].status, 404);
}

// The service holds the midterm in progress from another computer. One fetch of its details meets a 404
// in passing; the start after it asks for that attempt again, finds it, and opens none beside it: the
// service still holds one attempt in progress, which the student goes on with once the page fetched it.
TEST_F(SyncFlow, OneMissedFetchOpensNoSecondAttemptBesideTheServices) {
  // Started, and then gone from this computer, as if it had been started on another one.
  const std::string held = Json::parse(call("start_assessment", {{"assessmentId", kAssessment}}).text)["attempt_id"];
  ASSERT_TRUE(call("confirm_attempt_start",
                   {{"attemptId", held}, {"assessmentId", kAssessment}, {"declarationMarkdown", "I agree."}})
                  .ok);
  pass();
  db.exec("DELETE FROM attempts;");
  ASSERT_TRUE(db::assessments::db_save_assessments(
      *db, {Json{{"id", kAssessment}, {"title", "Midterm"}, {"question_count", 2}, {"in_progress_attempt_id", held}}}));
  auto in_progress_at_service = [&] {
    std::vector<std::string> ids;
    const Json state = service.state();
    for (const auto& attempt : state.at("attempts"))
      if (attempt["assessment_id"] == kAssessment && attempt["status"] == "in_progress") ids.push_back(attempt["id"]);
    return ids;
  };
  ASSERT_EQ(in_progress_at_service(), std::vector<std::string>{held});
  service.clear_requests();

  auto refused = Json::parse(call("start_assessment", {{"assessmentId", kAssessment}}).text);
  EXPECT_EQ(refused["message"], assessment::start::kKeptByServiceOnlineText);
  const std::string path = "/api/assessment-attempts/" + held + "/details";
  service.inject_fault({.method = "GET", .path = path, .status = 404, .body = R"({"error":"Not found"})", .times = 1});
  EXPECT_FALSE(call("get_attempt_details", {{"attemptId", held}}).ok);

  auto again = Json::parse(call("start_assessment", {{"assessmentId", kAssessment}}).text);
  EXPECT_EQ(again["success"], false) << again;
  EXPECT_EQ(again["attempt_id"], held);
  EXPECT_EQ(again["message"], assessment::start::kKeptByServiceOnlineText);
  auto asked = requests_to(path);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].status, 404);
  EXPECT_EQ(asked[1].status, 200);
  EXPECT_FALSE(assessment::details::unknown_to_service(*db, held)) << "the 200 forgot the 404";
  EXPECT_EQ(db.integer("SELECT count(*) FROM attempts"), 0);
  pass();
  EXPECT_TRUE(requests_to("/api/assessment-attempts").empty()) << "no attempt created";
  EXPECT_EQ(in_progress_at_service(), std::vector<std::string>{held});

  // The page fetches the attempt as it opens the assessment again; the start goes on with it.
  ASSERT_TRUE(call("get_attempt_details", {{"attemptId", held}}).ok);
  auto resumed = Json::parse(call("start_assessment", {{"assessmentId", kAssessment}}).text);
  EXPECT_EQ(resumed["success"], true) << resumed;
  EXPECT_EQ(resumed["attempt_id"], held);
  pass();
  EXPECT_EQ(in_progress_at_service(), std::vector<std::string>{held});
}

TEST_F(SyncFlow, AnAnswerReplacementAnswersHowTheServiceTookIt) {
  struct Case {
    int status;
    const char* body;
    const char* answer;
  };
  for (auto [status, body, expected] :
       {Case{204, "", R"({"message":null,"outcome":"done"})"},
        Case{200, "not json", R"({"message":null,"outcome":"done"})"},
        Case{409, R"({"error":"Answer is locked"})", R"({"message":"Answer is locked","outcome":"refused"})"},
        Case{400, R"({"error":5})", R"({"message":null,"outcome":"refused"})"},
        Case{422, R"({"error":"late"})", R"({"message":"late","outcome":"failed"})"},
        Case{401, "", R"({"message":null,"outcome":"failed"})"}}) {
    service.inject_fault(
        {.method = "PATCH", .path = "/api/assessment-attempt-answers/*", .status = status, .body = body, .times = 1});
    auto replaced = call("replace_answer", {{"answerId", "ans 1"}, {"attemptId", "a1"}, {"answer", nullptr}});
    ASSERT_TRUE(replaced.ok) << replaced.text;
    EXPECT_EQ(replaced.text, expected) << status;
  }
  auto sent = service.requests().back();
  EXPECT_EQ(sent.path, "/api/assessment-attempt-answers/ans 1");  // decoded by the service from "ans%201"
  auto body = Json::parse(sent.body);
  EXPECT_EQ(body.size(), 1u);
  EXPECT_TRUE(body.at("student_answer").is_string());
}

}  // namespace
}  // namespace ovaro
