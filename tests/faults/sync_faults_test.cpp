// The sync worker, the sign-in renewal and the prefetch pass against a service that fails them in every
// way it can: each item ends as the student must see it, what the service counts (submissions by their
// key, attempts by their id) is counted once however often the client had to try, and once the fault
// has cleared everything that was waiting arrives.
#include <gtest/gtest.h>

#include <map>

#include "../session/sync_fixture.h"
#include "auth/refresh.h"
#include "fault_kinds.h"
#include "prefetch/breaker.h"
#include "prefetch/pass.h"
#include "prefetch/worker.h"

namespace ovaro {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
using testing::faults::Fault;
using testing::faults::Kind;
using testing::faults::spec;
using testing::faults::status;
using testing::faults::transient_faults;

constexpr const char* kSubmitRoute = "/api/assessment-attempts/*/submit";

struct SyncFaults : testing::SyncFlow {
  // Every case starts from a fresh service and an empty queue, with clients whose connections are new.
  void fresh_start(std::chrono::milliseconds timeout = sync::kSyncRequestTimeout) {
    ASSERT_TRUE(service.reset());
    db.exec("DELETE FROM sync_queue");
    client.emplace(*http::Client::build(timeout));
    run.emplace(sync::SyncRun{app, *services, *db, *client, {services->bases().exam, services->bases().proctoring}});
    sign_in();
    first_event = app.events().size();
  }
  // The events of the current case, as the JSON texts the page receives.
  std::vector<std::string> events(std::string_view name) {
    auto all = app.events();
    std::vector<std::string> found;
    for (std::size_t n = first_event; n < all.size(); ++n)
      if (all[n].name == name) found.push_back(all[n].payload);
    return found;
  }
  std::size_t first_event = 0;
  std::chrono::milliseconds timeout_for(const Fault& fault) {
    return fault.kind == Kind::Stall ? testing::faults::kShortTimeout
                                     : std::chrono::milliseconds(sync::kSyncRequestTimeout);
  }
  Json service_records(const char* kind, const std::string& attempt) {
    Json found = Json::array();
    const Json state = service.state();
    for (auto& record : state[kind])
      if (record.value(std::string(kind) == "attempts" ? "id" : "attempt_id", "") == attempt) found.push_back(record);
    return found;
  }
  // Enough passes for everything of an attempt to be sent once each item's prerequisites are: an item
  // held back in one pass goes in the next.
  void drain() {
    for (int n = 0; n < 3; ++n) pass();
  }
  Json submit_status(const std::string& attempt) { return attempt_status(attempt)["submit_state"]; }
};

// One failed try of the submission: the state the pages show, then the end once the fault has cleared.
TEST_F(SyncFaults, ASubmissionMeetsEveryFaultAndReachesTheServiceOnceOrIsSettled) {
  struct Case {
    Fault fault;
    std::vector<Json> state_after;  // the submit's state after the pass that met the fault
    Json refusal;                   // its refusal while settled
    bool arrives;                   // whether it reaches the service in the end (after a new sign-in if asked)
  };
  // A connection that closes before any reply may be tried again by the HTTP client itself, at once and
  // inside the same pass, when it was a reused one: the item is then already sent.
  const std::vector<Json> retried_or_sent = {"retrying", nullptr};
  std::vector<Case> cases;
  for (auto& fault : transient_faults()) {
    std::vector<Json> after = {"retrying"};
    if (fault.kind == Kind::Truncate) after = {nullptr};  // the head said 200: it was taken
    if (fault.kind == Kind::Drop || fault.kind == Kind::DropReply) after = retried_or_sent;
    cases.push_back({fault, after, nullptr, true});
  }
  for (int code : {401, 403})
    cases.push_back({status(code, code == 401 ? "INVALID_TOKEN" : "FORBIDDEN"), {"needs_signin"}, nullptr, true});
  for (auto [code, name, reason] : {std::tuple{400, "SUBMISSION_LIMIT", "attempts_used"},
                                    {400, "LATE_NOT_ALLOWED", "late_not_allowed"},
                                    {400, "INVALID_TOKEN", "not_accepted"},
                                    {400, "IDEMPOTENCY_KEY_REQUIRED", "not_accepted"},
                                    {400, "IDEMPOTENCY_KEY_MISMATCH", "not_accepted"},
                                    {404, "NOT_FOUND", "not_accepted"},
                                    {409, "ALREADY_SUBMITTED", "not_accepted"},
                                    {422, "IDEMPOTENCY_KEY_REUSED", "not_accepted"},
                                    {422, "ASSESSMENT_CLOSED", "not_accepted"},
                                    {422, "INTEGRITY_REQUIRED", "not_accepted"}})
    cases.push_back({status(code, name), {"refused"}, reason, false});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    fresh_start(timeout_for(c.fault));
    service.inject_fault(spec(c.fault, "POST", kSubmitRoute));
    const std::string attempt = take_exam_offline();
    const std::string path = "/api/assessment-attempts/" + attempt + "/submit";
    pass();
    EXPECT_NE(std::ranges::find(c.state_after, submit_status(attempt)), c.state_after.end())
        << "submit_state " << submit_status(attempt);
    testing::faults::wait_until_settled(service);
    if (testing::faults::route_ran(c.fault)) {
      EXPECT_EQ(service_records("submissions", attempt).size(), 1u)
          << "the service took it while the client saw a failure";
    }

    if (submit_status(attempt) == "needs_signin") sign_in();
    drain();
    testing::faults::wait_until_settled(service);
    auto submissions = service_records("submissions", attempt);
    auto sent = events("submission-sent");
    if (c.arrives) {
      EXPECT_EQ(attempt_status(attempt)["total"], 0) << "everything of the attempt was sent";
      ASSERT_EQ(submissions.size(), 1u) << "one submission whatever the number of tries";
      EXPECT_EQ(submissions[0]["idempotency_key"], "desktop:" + attempt + ":1");
      EXPECT_EQ(submissions[0]["answers"].size(), 2u) << "no answer lost";
      EXPECT_EQ(sent.size(), 1u);
      for (const auto& request : requests_to(path))
        EXPECT_EQ(request.headers.at("Idempotency-Key"), "desktop:" + attempt + ":1");
    } else {
      EXPECT_EQ(submit_status(attempt), "refused");
      EXPECT_EQ(attempt_status(attempt)["refusal"], c.refusal);
      EXPECT_TRUE(submissions.empty());
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(requests_to(path).size(), 1u) << "a settled refusal is not sent again";
    }
  }
}

// The answers of an exam still open: a failed send keeps them waiting (or settles them as the service
// refused them), and once the fault clears each question's answer is at the service once.
TEST_F(SyncFaults, AnswersMeetEveryFaultAndEachArrivesOnce) {
  struct Case {
    Fault fault;
    const char* status_after;  // of the answer item after the pass that met the fault; "" when it went
    bool arrives;
  };
  std::vector<Case> cases;
  for (auto& fault : transient_faults()) {
    const bool taken = fault.kind == Kind::Truncate;  // the head said 200
    cases.push_back({fault, taken ? "" : "pending", true});
  }
  cases.push_back({status(401, "INVALID_TOKEN"), "needs_signin", true});
  cases.push_back({status(403, "FORBIDDEN"), "needs_signin", true});
  for (auto [code, name] :
       {std::pair{400, "UNKNOWN_QUESTION"}, {400, "INVALID_TOKEN"}, {404, "NOT_FOUND"}, {409, "ALREADY_SUBMITTED"}})
    cases.push_back({status(code, name), "refused", false});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    fresh_start(timeout_for(c.fault));
    service.inject_fault(spec(c.fault, "POST", "/api/assessment-attempt-answers/session"));
    const std::string attempt = take_exam_offline(/*attach=*/false, /*submit=*/false);
    pass();
    auto answer_item = [&] {
      return db.scalar("SELECT coalesce(max(status), '') FROM sync_queue WHERE attempt_id = '" + attempt +
                       "' AND queue_type = 'answer'");
    };
    const std::string after = answer_item();
    // A connection closed before any reply may be tried again at once by the HTTP client itself.
    if (c.fault.kind == Kind::Drop || c.fault.kind == Kind::DropReply) {
      EXPECT_TRUE(after == c.status_after || after.empty()) << after;
    } else {
      EXPECT_EQ(after, c.status_after);
    }
    if (after == "needs_signin") sign_in();
    drain();
    testing::faults::wait_until_settled(service);
    auto created = service_records("attempts", attempt);
    ASSERT_EQ(created.size(), 1u);
    std::map<std::string, int> per_question;
    for (const auto& answer : created[0]["answers"]) ++per_question[answer["question_id"].get<std::string>()];
    if (c.arrives) {
      EXPECT_EQ(answer_item(), "") << "nothing of the answers left to send";
      EXPECT_EQ(per_question, (std::map<std::string, int>{{"q_mid_1", 1}, {"q_mid_2", 1}}));
    } else {
      EXPECT_EQ(answer_item(), "refused");
      EXPECT_TRUE(per_question.empty());
    }
  }
}

// The attempt is made and started at the service before its submission: a failed creation holds the rest
// back, a creation or start the service took but whose answer was lost is not made twice, and the
// start (with the student's integrity acceptance) always reaches the service before the submission.
TEST_F(SyncFaults, AnAttemptsCreationAndStartMeetEveryFaultAndArriveOnceBeforeTheSubmission) {
  auto faults = transient_faults();
  faults.push_back(status(401, "INVALID_TOKEN"));
  faults.push_back(status(403, "FORBIDDEN"));
  for (auto [method, route] :
       {std::pair{"POST", "/api/assessment-attempts"}, {"PUT", "/api/assessment-attempts/*/start"}}) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(method) + " " + route + ": " + fault.name);
      fresh_start(timeout_for(fault));
      service.inject_fault(spec(fault, method, route));
      const std::string attempt = take_exam_offline();
      const std::string prefix = "/api/assessment-attempts/" + attempt;
      pass();
      testing::faults::wait_until_settled(service);
      auto created = service_records("attempts", attempt);
      if (std::string(method) == "POST" && testing::faults::route_ran(fault)) {
        EXPECT_EQ(created.size(), 1u) << "the service made it; the client saw a failure";
      }
      if (std::string(method) == "POST" && fault.kind == Kind::Status) {
        EXPECT_TRUE(created.empty());
        EXPECT_EQ(submit_status(attempt), "waiting") << "nothing of an attempt the service does not have is sent";
        EXPECT_TRUE(requests_to(prefix + "/submit").empty());
      }
      drain();
      testing::faults::wait_until_settled(service);
      EXPECT_EQ(attempt_status(attempt)["total"], 0);
      EXPECT_EQ(service_records("attempts", attempt).size(), 1u);
      EXPECT_EQ(service_records("submissions", attempt).size(), 1u);
      EXPECT_EQ(events("submission-sent").size(), 1u);
      std::vector<std::string> order;
      for (const auto& request : service.requests())
        if (request.path.starts_with(prefix) && request.status >= 200 && request.status < 300)  // the route took it
          order.push_back(request.method + " " + request.path.substr(prefix.size()));
      EXPECT_EQ(order, (std::vector<std::string>{"PUT /start", "POST /submit"})) << "taken in this order, each once";
    }
  }
}

// The renewal of the sign-in: only a 401 ends it; every other failure keeps the stored session and waits
// before the next try. A renewal the service carried out but whose answer was lost spent the refresh
// token, so the next try is refused and the student signs in again.
TEST_F(SyncFaults, ARenewalMeetsEveryFaultAndOnlyARefusalEndsTheSignIn) {
  struct Case {
    Fault fault;
    bool ends_now;   // the failed renewal itself ends the sign-in
    bool ends_next;  // the next renewal, with the fault cleared, ends it
  };
  std::vector<Case> cases;
  for (auto& fault : transient_faults()) {
    if (fault.kind == Kind::Stall) continue;  // the renewal's own 20 s limit: the long suite
    cases.push_back({fault, false, testing::faults::route_ran(fault)});
  }
  cases.push_back({status(401, "INVALID_REFRESH_TOKEN"), true, false});
  cases.push_back({status(403, "FORBIDDEN"), false, false});
  cases.push_back({status(400, "INVALID_BODY"), false, false});

  auth::remember_app(*services, app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    fresh_start();
    auto before = auth::load_session_from_keychain(*facilities.keychain).value();
    ASSERT_TRUE(before);
    const std::string rejected = before->tokens.access_token;
    service.inject_fault(spec(c.fault, "POST", "/api/auth/refresh-token"));
    auto kept = auth::get_auth_headers(*services, app, rejected);
    ASSERT_TRUE(kept) << kept.error();
    if (c.ends_now) {
      EXPECT_TRUE(kept->empty()) << "no session, no headers";
      EXPECT_EQ(events("auth-expired").size(), 1u);
      EXPECT_FALSE(auth::load_session_from_keychain(*facilities.keychain).value());
      continue;
    }
    EXPECT_EQ(kept->at("Authorization"), "Bearer " + rejected) << "the stored session is kept";
    EXPECT_TRUE(events("auth-expired").empty());
    const auto tries = requests_to("/api/auth/refresh-token").size();
    (void)auth::get_auth_headers(*services, app, rejected);
    EXPECT_EQ(requests_to("/api/auth/refresh-token").size(), tries) << "no renewal before the pause is over";

    clock->advance(std::chrono::seconds(auth::refresh_pause_seconds(1)));
    testing::faults::wait_until_settled(service);
    auto next = auth::get_auth_headers(*services, app, rejected);
    ASSERT_TRUE(next) << next.error();
    if (c.ends_next) {
      EXPECT_EQ(events("auth-expired").size(), 1u);
      EXPECT_FALSE(auth::load_session_from_keychain(*facilities.keychain).value());
    } else {
      EXPECT_NE(next->at("Authorization"), "Bearer " + rejected) << "renewed once the fault cleared";
      EXPECT_TRUE(events("auth-expired").empty());
    }
  }
}

// The prefetch pass stores nothing from a reply it could not read whole, keeps its last timestamp so
// that the same changes are asked for again, and takes them all on the next pass.
TEST_F(SyncFaults, APrefetchPassMeetsEveryFaultAndTheNextPassTakesEverything) {
  auto faults = transient_faults();
  for (int code : {400, 401, 403, 404}) faults.push_back(status(code));
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    fresh_start();
    db.exec("DELETE FROM assessments");
    auto fetch_client = *http::Client::build(timeout_for(fault));
    auto headers = *auth::auth_headers_for_request(*services);
    prefetch::Breakers breakers{clock};
    prefetch::Refresh refresh{app, *db, fetch_client, headers, *services, breakers};
    service.inject_fault(spec(fault, "POST", "/api/assessments/student-content"));
    auto failed = prefetch::run_prefetch(refresh);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("student-content HTTP")) << failed.error();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM assessments"), "0") << "nothing stored from a failed reply";
    EXPECT_TRUE(events("prefetch-updated").empty());

    testing::faults::wait_until_settled(service);
    auto taken = prefetch::run_prefetch(refresh);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_NE(db.scalar("SELECT count(*) FROM assessments"), "0");
  }
}

// The long suite (its own CTest label): stalls just past the real time limits of the clients the
// application builds, where the quick tables above scale the limit down. Each stalled request is given
// up as a failed try; the service still carries it out late, and nothing is counted twice.
TEST_F(SyncFaults, DISABLED_StallsPastTheRealTimeLimitsAreFailedTriesAndNothingIsCountedTwice) {
  const Fault stall{"stall", Kind::Stall};
  {
    SCOPED_TRACE("submission");
    fresh_start();
    service.inject_fault(spec(stall, "POST", kSubmitRoute, testing::faults::stall_ms_past(sync::kSyncRequestTimeout)));
    const std::string attempt = take_exam_offline();
    pass();
    EXPECT_EQ(submit_status(attempt), "retrying");
    testing::faults::wait_until_settled(service, 60s);
    drain();
    EXPECT_EQ(service_records("submissions", attempt).size(), 1u);
    EXPECT_EQ(events("submission-sent").size(), 1u);
  }
  {
    SCOPED_TRACE("prefetch");
    fresh_start();
    db.exec("DELETE FROM assessments");
    auto fetch_client = *http::Client::build(prefetch::kPrefetchRequestTimeout);
    auto headers = *auth::auth_headers_for_request(*services);
    prefetch::Breakers breakers{clock};
    prefetch::Refresh refresh{app, *db, fetch_client, headers, *services, breakers};
    service.inject_fault(spec(stall, "POST", "/api/assessments/student-content",
                              testing::faults::stall_ms_past(prefetch::kPrefetchRequestTimeout)));
    auto failed = prefetch::run_prefetch(refresh);
    ASSERT_FALSE(failed);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM assessments"), "0");
    testing::faults::wait_until_settled(service, 60s);
    EXPECT_TRUE(prefetch::run_prefetch(refresh));
  }
  {
    // The renewal's own limit is 20 s; the service renews late, which spends the refresh token.
    SCOPED_TRACE("renewal");
    fresh_start();
    auth::remember_app(*services, app);
    const std::string rejected = auth::load_session_from_keychain(*facilities.keychain).value()->tokens.access_token;
    service.inject_fault(spec(stall, "POST", "/api/auth/refresh-token", testing::faults::stall_ms_past(20s)));
    auto kept = auth::get_auth_headers(*services, app, rejected);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->at("Authorization"), "Bearer " + rejected);
    EXPECT_TRUE(events("auth-expired").empty());
    testing::faults::wait_until_settled(service, 60s);
  }
}

}  // namespace
}  // namespace ovaro
