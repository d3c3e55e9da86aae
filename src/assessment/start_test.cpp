#include "assessment/start.h"

#include <gtest/gtest.h>

#include "assessment/details_fetch.h"
#include "auth/session.h"
#include "base/digest.h"
#include "db/attempts.h"
#include "db/cache.h"
#include "network/state.h"
#include "platform/fake/keychain.h"
#include "service/services.h"
#include "testing/temp_db.h"

namespace ovaro::assessment::start {
namespace {

using base::json::Json;

class StartTest : public ::testing::Test {
 protected:
  void assessment(const std::string& data, int max_attempts = 1, int submissions = 0) {
    auto conn = t.db->writer();
    ASSERT_TRUE((*conn)->execute(
        "INSERT OR REPLACE INTO assessments (id, data, max_attempts, submissions_count) VALUES ('S', ?1, ?2, ?3)", data,
        max_attempts, submissions));
  }
  Json record(const std::string& id) { return db::attempts::document(*t.db, id)->value(); }
  std::string start() {
    auto result = start_assessment(*t.db, services, "S");
    return result ? base::json::dump(to_json(*result)) : "ERROR " + result.error();
  }
  std::string started_id() { return start_assessment(*t.db, services, "S")->attempt_id; }
  std::string queue(const std::string& kind) {
    return t.scalar("SELECT count(*) || ':' || group_concat(status) FROM sync_queue WHERE queue_type = '" + kind + "'");
  }

  testing::TempDb t;
  platform::fake::MemoryKeychain keychain;
  // Signed out: no start here reaches a service (the flows with one are tests/session's).
  service::Services services{service::ServiceBases{}, std::make_shared<platform::fake::MemoryKeychain>()};
};

TEST_F(StartTest, FirstAttemptOfAnAssessmentNotStoredHere) {
  auto id = started_id();
  auto r = record(id);
  EXPECT_EQ(r["status"], "prefetched");
  EXPECT_EQ(r["max_attempts"], 1);
  EXPECT_EQ(r["submissions_count"], 0);
  EXPECT_EQ(r["attempts_left"], 1);
  EXPECT_EQ(r["submission_number"], 1);
  EXPECT_EQ(r["started_at"], nullptr);
  EXPECT_EQ(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'create_attempt'"),
            R"({"assessment_id":"S","client_id":")" + id + R"("})");
  EXPECT_EQ(start(), R"({"success":true,"attempt_id":")" + id +
                         R"(","message":"Assessment started successfully","status":"prefetched"})");
  EXPECT_EQ(queue("create_attempt"), "1:pending");
}

TEST_F(StartTest, QuestionCheckByType) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"question_count":0,"type":"assignment"})", true},
      {R"({"question_count":0,"type":"project"})", true},
      {R"({"question_count":0,"type":"other"})", true},
      {R"({"question_count":0})", false},
      {R"({"question_count":0,"type":"quiz"})", false},
      {R"({"question_count":2.5})", false},
      {R"({"question_count":-1})", true},
      {R"({"question_count":3})", true},
  };
  for (const auto& [data, opens] : cases) {
    t.exec("DELETE FROM attempts; DELETE FROM sync_queue;");
    assessment(data);
    auto answer = start();
    if (opens) {
      EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << data;
    } else {
      EXPECT_EQ(
          answer,
          R"({"success":false,"attempt_id":"","message":"This assessment has no questions yet. Please check back soon.","status":"error"})")
          << data;
      EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0") << data;
    }
  }
}

TEST_F(StartTest, ReuseRetryAndTheAttemptLimit) {
  assessment(R"({"question_count":3})", 2, 1);
  ASSERT_TRUE(db::attempts::save_document(
      *t.db,
      Json::parse(
          R"({"id":"old","assessment_id":"S","status":"completed","submission_number":1,"lastSyncTime":5,"title":"T"})")));
  auto retry = started_id();
  EXPECT_NE(retry, "old");
  auto r = record(retry);
  EXPECT_EQ(r["submission_number"], 1);
  EXPECT_EQ(r["title"], "T");
  EXPECT_FALSE(r.contains("lastSyncTime"));
  EXPECT_EQ(r["attempts_left"], 1);

  // An attempt in progress is reused as it is, though the answer says "prefetched".
  t.exec(
      "UPDATE attempts SET data = json_set(data, '$.status', 'in_progress', '$.elapsed_time', 900, '$.started_at', 'x') WHERE id = '" +
      retry + "';");
  EXPECT_EQ(started_id(), retry);
  EXPECT_EQ(record(retry)["elapsed_time"], 900);
  EXPECT_EQ(record(retry)["started_at"], "x");

  t.exec("DELETE FROM attempts WHERE id = '" + retry + "'; UPDATE assessments SET submissions_count = 2;");
  EXPECT_EQ(
      start(),
      R"({"success":false,"attempt_id":"old","message":"All attempts have been used for this assessment.","status":"error"})");
}

TEST_F(StartTest, NoSecondAttemptBesideOneTheServiceHoldsInProgress) {
  const std::string refused = R"({"success":false,"attempt_id":"svc","message":")" +
                              std::string(kKeptByServiceOnlineText) + R"(","status":"error"})";
  struct Case {
    const char* what;
    const char* stored_here;  // the attempt record on this computer, or none
    const char* named;        // what the stored assessment names as in progress at the service
    bool refused;
  };
  const Case cases[] = {
      {"nothing here", nullptr, R"("svc")", true},
      {"an earlier attempt submitted from here", R"({"id":"old","assessment_id":"S","status":"submitted"})", R"("svc")",
       true},
      {"an attempt opened here, not confirmed", R"({"id":"new","assessment_id":"S","status":"prefetched"})", R"("svc")",
       true},
      {"that attempt here, its submission not yet sent", R"({"id":"svc","assessment_id":"S","status":"submitted"})",
       R"("svc")", false},
      {"another attempt in progress here", R"({"id":"here","assessment_id":"S","status":"in_progress"})", R"("svc")",
       false},
      {"none named", nullptr, "null", false},
      {"an empty name", nullptr, R"("")", false},
  };
  for (const auto& c : cases) {
    t.exec("DELETE FROM attempts; DELETE FROM sync_queue;");
    assessment(std::string(R"({"question_count":3,"in_progress_attempt_id":)") + c.named + "}", 2, 0);
    if (c.stored_here) {
      ASSERT_TRUE(db::attempts::save_document(*t.db, Json::parse(c.stored_here)));
    }
    const std::string before = t.scalar("SELECT group_concat(id) FROM attempts");
    auto answer = start();
    if (c.refused) {
      EXPECT_EQ(answer, refused) << c.what;
      EXPECT_EQ(t.scalar("SELECT group_concat(id) FROM attempts"), before) << c.what;
      EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), "0") << c.what;
    } else {
      EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << c.what << ": " << answer;
    }
  }
}

// An attempt the service names in progress but answers 404 for (a garbage or unknown id) kept every start
// refused for good, telling the student to connect while online. The refusal now says what is true. A 404
// noted before opens no attempt by itself: the service must answer 404 again at the start, which it cannot
// while signed out (tests/session has the start that opens one).
TEST_F(StartTest, AnAttemptTheServiceCannotGiveNeverBlocksTheStart) {
  assessment(R"({"question_count":3,"in_progress_attempt_id":"svc"})", 2, 0);
  const auto quality = network::QUALITY.load();
  for (bool online : {false, true}) {
    network::QUALITY = online ? network::kOnline : network::kOffline;
    auto answer = Json::parse(start());
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["message"], online ? kKeptByServiceOnlineText : kKeptByServiceText);
  }
  network::QUALITY = quality;
  EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0");

  ASSERT_TRUE(db::cache::db_save_cache(*t.db, "__attempt_unknown_to_service:svc__", "404"));
  ASSERT_TRUE(details::unknown_to_service(*t.db, "svc"));
  EXPECT_FALSE(details::unknown_to_service(*t.db, "other"));
  auto refused = Json::parse(start());
  EXPECT_EQ(refused["success"], false) << refused;
  EXPECT_EQ(refused["attempt_id"], "svc");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0");
  EXPECT_TRUE(details::unknown_to_service(*t.db, "svc")) << "no answer of the service forgets the 404";
}

TEST_F(StartTest, ConfirmQueuesTheStartInOneStep) {
  ASSERT_TRUE(db::attempts::save_document(
      *t.db,
      Json::parse(R"({"id":"A","assessment_id":"S","status":"prefetched","title":"Midterm","course":"Physics"})")));
  auth::AuthSession session{
      {"user-7", "s@x", "S", "student", "i", std::nullopt}, {"at", "rt"}, "2030-01-01T00:00:00Z", std::nullopt};
  ASSERT_TRUE(auth::store_session_in_keychain(keychain, session));

  auto confirmed = confirm_attempt_start(*t.db, keychain, "A", "S", std::string("  I agree.\n"));
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(base::json::dump(to_json(*confirmed)),
            R"({"success":true,"attempt_id":"A","message":"Exam started","status":"started"})");
  auto r = record("A");
  EXPECT_EQ(r["status"], "in_progress");
  auto start_item = Json::parse(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'start_attempt'"));
  EXPECT_EQ(start_item["integrityAcceptance"]["acceptedAt"], r["started_at"]);
  EXPECT_EQ(start_item["integrityAcceptance"]["declarationHash"], base::sha256_hex("I agree."));
  EXPECT_EQ(start_item["token"].get<std::string>().size() > 20, true);
  EXPECT_EQ(
      t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'start_session'"),
      R"({"attemptId":"A","examId":"S","metadata":{"courseName":"Physics","examTitle":"Midterm"},"sessionId":"A","userId":"user-7"})");

  auto again = confirm_attempt_start(*t.db, keychain, "A", "S", std::nullopt);
  EXPECT_EQ(again->message, "Attempt already in progress");
  EXPECT_EQ(queue("start_attempt"), "1:pending");
}

TEST_F(StartTest, ConfirmRefusals) {
  EXPECT_EQ(confirm_attempt_start(*t.db, keychain, "missing", "S", std::nullopt).error(), "Attempt not found");
  ASSERT_TRUE(db::attempts::save_document(*t.db, Json::parse(R"({"id":"A","status":"submitted"})")));
  EXPECT_EQ(confirm_attempt_start(*t.db, keychain, "A", "S", std::nullopt).error(),
            "Cannot confirm start: attempt status is 'submitted' (expected 'prefetched')");
  ASSERT_TRUE(db::attempts::save_document(*t.db, Json::parse(R"({"id":"B"})")));
  EXPECT_EQ(confirm_attempt_start(*t.db, keychain, "B", "S", std::nullopt).error(),
            "Cannot confirm start: attempt status is '' (expected 'prefetched')");
}

TEST_F(StartTest, AFailedQueueWriteLeavesTheAttemptPrefetched) {
  ASSERT_TRUE(db::attempts::save_document(*t.db, Json::parse(R"({"id":"A","status":"prefetched"})")));
  t.exec(
      "CREATE TRIGGER no_session BEFORE INSERT ON sync_queue WHEN new.queue_type = 'start_session' "
      "BEGIN SELECT RAISE(ABORT, 'queue refused'); END;");
  auto confirmed = confirm_attempt_start(*t.db, keychain, "A", "S", std::nullopt);
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(confirmed.error(), "db_upsert_unique_sync_queue insert: queue refused");
  EXPECT_EQ(record("A")["status"], "prefetched");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), "0");
  t.exec("DROP TRIGGER no_session;");
  ASSERT_TRUE(confirm_attempt_start(*t.db, keychain, "A", "S", std::nullopt));
  EXPECT_EQ(queue("start_attempt"), "1:pending");
  EXPECT_EQ(queue("start_session"), "1:pending");
  auto session_item = Json::parse(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'start_session'"));
  EXPECT_EQ(session_item["userId"], "");  // signed out
  EXPECT_EQ(session_item["metadata"]["examTitle"], "");
}

TEST_F(StartTest, AbandonOnlyPrefetched) {
  auto id = started_id();
  ASSERT_TRUE(db::attempts::save_document(*t.db, Json::parse(R"({"id":"P","status":"in_progress"})")));
  ASSERT_TRUE(abandon_prefetched_attempt(*t.db, "P"));
  EXPECT_EQ(record("P")["status"], "in_progress");
  ASSERT_TRUE(abandon_prefetched_attempt(*t.db, "never-stored"));
  ASSERT_TRUE(abandon_prefetched_attempt(*t.db, id));
  EXPECT_FALSE(db::attempts::document(*t.db, id)->has_value());
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), "0");
}

TEST(DeclarationHash, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(declaration_hash(std::nullopt), std::nullopt);
  EXPECT_EQ(declaration_hash(std::string(" \n\t\u00a0")), std::nullopt);
  EXPECT_EQ(declaration_hash(std::string("\u00a0 I agree.\r\n")), base::sha256_hex("I agree."));
}

}  // namespace
}  // namespace ovaro::assessment::start
