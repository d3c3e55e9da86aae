#include "assessment/submit.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "db/activity.h"
#include "db/answers.h"
#include "db/attempts.h"
#include "network/state.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "testing/temp_db.h"

namespace ovaro::assessment::submit {
namespace {

using base::json::Json;

class SubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
  }
  void attempt(const std::string& json) { ASSERT_TRUE(db::attempts::save_document(*t.db, Json::parse(json))); }
  void assessment(int max, int count) {
    t.exec("INSERT OR REPLACE INTO assessments (id, data, max_attempts, submissions_count) VALUES ('S', '{}', " +
           std::to_string(max) + ", " + std::to_string(count) + ");");
  }
  std::string outcome(const Result<SubmitResult>& r) {
    return r ? base::json::dump(to_json(*r)) : "ERROR " + r.error();
  }
  Result<SubmitResult> submit() { return submit_offline_first(*t.db, *keychain, "A", "S"); }
  // Everything a failed submission must leave as it was.
  std::string state() {
    return t.scalar(
        "SELECT (SELECT group_concat(queue_type || ':' || status) FROM sync_queue) || ' | ' || "
        "(SELECT count(*) FROM submissions) || ' | ' || (SELECT submissions_count FROM assessments) || ' | ' || "
        "(SELECT data FROM attempts WHERE id = 'A') || ' | ' || (SELECT group_concat(synced) FROM activity_events)");
  }

  testing::TempDb t;
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
};

TEST_F(SubmitTest, CommitsEverythingTheAttemptOwesInOneStep) {
  assessment(3, 1);
  attempt(R"({"id":"A","assessment_id":"S","status":"in_progress","elapsed_time":1200})");
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q1", R"({"question_id":"q1","student_answer":"x"})", std::nullopt,
                                       std::nullopt));
  t.exec(R"(INSERT INTO activity_events (attempt_id, event_type, metadata, timestamp) VALUES
      ('A', 'copy', NULL, 1), ('A', 'location', '{"latitude":1,"longitude":2.5,"accuracy":10}', 2),
      ('A', 'location', '{"latitude":"1","longitude":2}', 3);
    INSERT INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac) VALUES
      ('A', 1, 5, 'not json', '{"n":1}', 'h1', ''), ('A', 2, 6, '[]', 'bad', 'h2', 'h1');)");
  network::QUALITY = network::kOffline;

  EXPECT_EQ(
      outcome(submit()),
      R"({"success":true,"score":null,"percentage":null,"submission_number":2,"attempts_left":1,"message":"Assessment saved. Syncing in the background.","status":"pending_submission","reason":null})");
  EXPECT_EQ(t.rows("SELECT queue_type, status FROM sync_queue ORDER BY id"),
            (std::vector<std::string>{"activity|pending", "location_event|pending", "environment_snapshot|pending",
                                      "submit|pending", "stop_session|pending"}));
  // The session's end is committed with the submission, at the submission's time.
  EXPECT_EQ(
      t.scalar("SELECT json_extract(data, '$.attemptId') || json_extract(data, '$.sessionId') || "
               "(json_extract(data, '$.timestamp') = (SELECT timestamp FROM sync_queue WHERE queue_type = 'submit')) "
               "FROM sync_queue WHERE queue_type = 'stop_session'"),
      "AA1");
  auto location = Json::parse(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'location_event'"));
  EXPECT_EQ(base::json::dump(location["coords"]), R"({"accuracy":10,"latitude":1.0,"longitude":2.5})");
  auto snapshots = Json::parse(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'environment_snapshot'"));
  EXPECT_EQ(snapshots["snapshots"][0]["wifiNetworks"], Json::array());
  EXPECT_EQ(snapshots["snapshots"][1]["bleSummary"], nullptr);
  EXPECT_EQ(snapshots["userId"], "");
  auto submit_item = Json::parse(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'submit'"));
  EXPECT_EQ(submit_item["answers"], Json(*db::answers::documents(*t.db, "A")));
  submit_item.erase("answers");
  EXPECT_EQ(base::json::dump(submit_item),
            R"({"assessmentId":"S","attemptId":"A","elapsedTime":1200,"queuedOffline":true,"submission_number":2})");
  EXPECT_EQ(t.scalar("SELECT group_concat(synced) FROM activity_events"), "1,1,1");
  EXPECT_EQ(t.scalar("SELECT group_concat(synced) FROM environment_snapshots"), "1,1");
  EXPECT_EQ(t.scalar("SELECT submissions_count FROM assessments"), "2");
  auto record = db::attempts::document(*t.db, "A")->value();
  EXPECT_EQ(record["status"], "submitted");
  EXPECT_EQ(record["attempts_left"], 1);
  EXPECT_EQ(
      t.scalar("SELECT data FROM data_cache WHERE cache_key = 'submission_detail_A'").find("\"submission_number\":2") !=
          std::string::npos,
      true);
  EXPECT_EQ(t.scalar("PRAGMA synchronous"), "1");  // back to NORMAL after the durable commit

  // Again: already saved, nothing written.
  auto before = state();
  EXPECT_EQ(
      outcome(submit()),
      R"({"success":true,"score":null,"percentage":null,"submission_number":2,"attempts_left":1,"message":"Assessment already saved locally. Syncing in the background.","status":"pending_submission","reason":null})");
  EXPECT_EQ(state(), before);
}

// The items carry exactly the bytes the JSON writer makes of them, however the stored rows were written:
// answers and metadata in the writer's own form or not, texts that need escapes, location events among
// the others.
TEST_F(SubmitTest, ItemsAreTheWritersBytesOfWhatIsStored) {
  assessment(3, 0);
  attempt(R"({"id":"A","assessment_id":"S","status":"in_progress","elapsed_time":12.5})");
  t.exec(R"(INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES
      ('q1', 'A', '{"question_id":"q1","student_answer":{"text":"Größe \"x\"\n"}}', 1),
      ('q2', 'A', '{ "student_answer" : [1.50, null], "question_id" : "q2" }', 2),
      ('q3', 'A', 'not json', 3);
    INSERT INTO activity_events (attempt_id, event_type, metadata, timestamp) VALUES
      ('A', 'gaze_away_detected', '{"direction":"left"}', 1), ('A', 'copy', NULL, 2),
      ('A', 'location', '{"latitude":1,"longitude":2.5}', 3), ('A', 'multiple_faces_detected', '{ "faceCount" : 2 }', 4),
      ('A', 'tab "switch"', '[1]', 5), ('A', 'paste', 'broken', 6);)");

  ASSERT_TRUE(submit());
  auto stored = [&](const std::string& sql) {
    std::vector<Json> rows;
    for (const auto& text : t.rows(sql))
      if (auto parsed = base::json::parse(text)) rows.push_back(std::move(*parsed));
    return rows;
  };
  Json events = Json::array(), ids = Json::array();
  for (const auto& row :
       t.rows("SELECT id || char(31) || event_type || char(31) || coalesce(metadata, char(30)) || char(31) || "
              "timestamp FROM activity_events WHERE event_type != 'location' ORDER BY timestamp")) {
    std::vector<std::string> parts;
    for (std::size_t from = 0, to; from <= row.size(); from = to + 1) {
      to = std::min(row.find('\x1f', from), row.size());
      parts.push_back(row.substr(from, to - from));
    }
    ASSERT_EQ(parts.size(), 4U) << row;
    auto metadata = parts[2] == "\x1e" ? std::nullopt : std::optional<std::string>(parts[2]);
    ids.push_back(std::stoll(parts[0]));
    events.push_back(db::activity::queued_event(
        db::activity::normalize_activity_event(std::stoll(parts[0]), parts[1], metadata, std::stoll(parts[3]))));
  }
  EXPECT_EQ(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'activity'"),
            base::json::dump(
                Json{{"attemptId", "A"}, {"eventIds", ids}, {"events", events}, {"examId", "S"}, {"sessionId", "A"}}));
  EXPECT_EQ(t.scalar("SELECT data FROM sync_queue WHERE queue_type = 'submit'"),
            base::json::dump(Json{{"answers", stored("SELECT data FROM answers WHERE attempt_id = 'A'")},
                                  {"assessmentId", "S"},
                                  {"attemptId", "A"},
                                  {"elapsedTime", 12.5},
                                  {"queuedOffline", false},
                                  {"submission_number", 1}}));
  EXPECT_EQ(t.scalar("SELECT group_concat(synced) FROM activity_events"), "1,1,1,1,1,1");
}

TEST_F(SubmitTest, LimitsAndCounts) {
  struct Case {
    int max, count;
    bool with_row;
    const char* record;
    const char* answer;
    const char* status;
  };
  const Case cases[] = {
      {2, 2, true, R"({"id":"A","assessment_id":"S"})",
       R"({"success":false,"score":null,"percentage":null,"submission_number":null,"attempts_left":null,"message":"Maximum submissions reached","status":"failed","reason":"attempts_used"})",
       nullptr},
      {0, 0, true, R"({"id":"A"})", R"("reason":"attempts_used")", nullptr},
      {2, 1, true, R"({"id":"A","status":"prefetched"})", R"("submission_number":2,"attempts_left":0)", "completed"},
      {3, 1, true, R"({"id":"A"})", R"("submission_number":2,"attempts_left":1)", "submitted"},
      {0, 0, false, R"({"id":"A","max_attempts":3,"submissions_count":1})",
       R"("submission_number":2,"attempts_left":1)", "submitted"},
      {0, 0, false, R"({"id":"A"})", R"("submission_number":1,"attempts_left":0)", "completed"},
  };
  for (const auto& c : cases) {
    t.exec("DELETE FROM assessments; DELETE FROM attempts; DELETE FROM submissions; DELETE FROM sync_queue;");
    if (c.with_row) assessment(c.max, c.count);
    attempt(c.record);
    auto answer = outcome(submit());
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.record << " -> " << answer;
    if (c.status) {
      EXPECT_EQ(db::attempts::document(*t.db, "A")->value()["status"], c.status) << c.record;
    } else {
      EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), "0");
    }
  }
}

TEST_F(SubmitTest, ReusesAnOpenSubmitItemOnly) {
  for (const char* status : {"failed", "processing"}) {
    t.exec("DELETE FROM sync_queue; DELETE FROM submissions; DELETE FROM attempts;");
    assessment(5, 0);
    attempt(R"({"id":"A"})");
    t.exec(std::string("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status, last_error) "
                       "VALUES ('A', 'submit', '{}', 1, 3, '") +
           status + "', 'HTTP 500: x');");
    ASSERT_TRUE(submit());
    std::vector<std::string> expected = std::string(status) == "failed"
                                            ? std::vector<std::string>{"pending 0"}
                                            : std::vector<std::string>{"processing 3", "pending 0"};
    EXPECT_EQ(t.rows("SELECT status || ' ' || retries FROM sync_queue WHERE queue_type = 'submit' ORDER BY id"),
              expected)
        << status;
  }
}

TEST_F(SubmitTest, FailuresRollBackEverything) {
  assessment(3, 0);
  attempt(R"({"id":"A","status":"in_progress"})");
  t.exec("INSERT INTO activity_events (attempt_id, event_type, timestamp) VALUES ('A', 'copy', 1);");
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q1", "{}", std::nullopt, std::nullopt));
  auto before = state();

  // A statement the transaction would once have dropped now undoes the whole submission.
  t.exec(
      "CREATE TRIGGER no_activity BEFORE INSERT ON sync_queue WHEN new.queue_type = 'activity' "
      "BEGIN SELECT RAISE(ABORT, 'queue refused'); END;");
  EXPECT_EQ(outcome(submit()), "ERROR not_saved: queue refused");
  EXPECT_EQ(state(), before);
}

TEST_F(SubmitTest, AFullDiskChangesNothing) {
  assessment(3, 0);
  attempt(R"({"id":"A","status":"in_progress"})");
  // An answer large enough that the submit item needs pages the file does not have.
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q1", std::string(64 * 1024, 'a'), std::nullopt, std::nullopt));
  auto before = state();
  t.exec("PRAGMA max_page_count = " + t.scalar("PRAGMA page_count") + ";");
  EXPECT_EQ(outcome(submit()), "ERROR disk_full");
  EXPECT_EQ(state(), before);
}

TEST_F(SubmitTest, MissingOrUnreadableAttempt) {
  EXPECT_EQ(outcome(submit()), "ERROR Attempt not found");
  t.exec("INSERT INTO attempts (id, data) VALUES ('A', 'not json');");
  EXPECT_EQ(outcome(submit()), "ERROR Attempt not found");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue"), "0");
}

// A keychain that runs a hook before each read: to hold a submission inside its work, or to throw as a
// broken platform library might.
class HookedKeychain : public platform::fake::MemoryKeychain {
 public:
  platform::KeychainResult<std::string> get(std::string_view service, std::string_view account) override {
    if (before_read) before_read();
    return MemoryKeychain::get(service, account);
  }
  std::function<void()> before_read;
};

// The follow-up tasks a command hands over, run when the test says so.
struct Spawned {
  void operator()(std::function<void()> task) {
    std::lock_guard hold(mutex);
    tasks.push_back(std::move(task));
  }
  std::size_t size() {
    std::lock_guard hold(mutex);
    return tasks.size();
  }
  void run_all() {
    std::vector<std::function<void()>> taken;
    {
      std::lock_guard hold(mutex);
      taken.swap(tasks);
    }
    for (auto& task : taken) task();
  }
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
};

TEST_F(SubmitTest, TheCommandGuardsTheAttemptAndStartsItsFollowUps) {
  assessment(2, 0);
  attempt(R"({"id":"A","assessment_id":"S","status":"in_progress"})");
  platform::fake::FakeApp app;
  Spawned spawned;
  auto held = std::make_shared<HookedKeychain>();
  std::promise<void> inside, let_go;
  auto released = let_go.get_future().share();
  bool first_read = true;
  held->before_read = [&] {
    if (!std::exchange(first_read, false)) return;
    inside.set_value();
    released.wait();
  };
  SubmitContext context{app, t.db, held, std::ref(spawned), std::chrono::milliseconds(0)};
  network::QUALITY = network::kOffline;  // with no window the app counts as in the background

  auto first = std::async(std::launch::async, [&] { return submit_assessment(context, "A", "S"); });
  inside.get_future().wait();  // the first submission is under way, holding the attempt
  EXPECT_TRUE(network::SUBMIT_IN_PROGRESS.load());
  auto second = submit_assessment(context, "A", "S");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "busy: submission already in progress");
  EXPECT_EQ(spawned.size(), 0u);  // a refused call starts nothing
  let_go.set_value();
  auto answer = first.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "pending_submission");
  EXPECT_EQ(t.scalar("SELECT json_extract(data, '$.sessionId') FROM sync_queue WHERE queue_type = 'stop_session'"),
            "A");

  ASSERT_EQ(spawned.size(), 3u);                    // flush, receipt, notice
  EXPECT_TRUE(network::SUBMIT_IN_PROGRESS.load());  // until the flush has run
  spawned.run_all();
  EXPECT_FALSE(network::SUBMIT_IN_PROGRESS.load());
  EXPECT_TRUE(held->peek("receipt_S"));
  ASSERT_EQ(app.fake_notifier().shown().size(), 1u);

  // The guard is free again: a new call answers "already saved" and queues the session's end once.
  EXPECT_EQ(submit_assessment(context, "A", "S")->message,
            "Assessment already saved locally. Syncing in the background.");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue WHERE queue_type = 'stop_session'"), "1");
  spawned.run_all();

  // Once that end has been sent (its item gone), another call queues it again.
  t.exec("DELETE FROM sync_queue WHERE queue_type = 'stop_session'");
  ASSERT_TRUE(submit_assessment(context, "A", "S"));
  EXPECT_EQ(t.scalar("SELECT status || ' ' || json_extract(data, '$.attemptId') FROM sync_queue WHERE queue_type = "
                     "'stop_session'"),
            "pending A");
  spawned.run_all();
}

// Whatever goes wrong inside, the attempt is not left "busy" and the workers are not left paused.
TEST_F(SubmitTest, TheGuardAndTheFlagAreGivenBackOnEveryWayOut) {
  struct Case {
    const char* label;
    bool keychain_throws;     // inside the transaction's work, after the guard and the flag are taken
    bool follow_ups_refused;  // the task pool cannot take the flush (nor anything else)
  };
  const Case cases[] = {
      {"an exception inside the submission", true, false},
      {"follow-up tasks that cannot start", false, true},
      {"both", true, true},
  };
  assessment(10, 0);
  platform::fake::FakeApp app;
  for (const auto& c : cases) {
    const std::string attempt_id = std::string("A-") + c.label;
    attempt(R"({"id":")" + attempt_id + R"(","assessment_id":"S","status":"in_progress"})");
    network::SUBMIT_IN_PROGRESS = false;
    auto keychain = std::make_shared<HookedKeychain>();
    bool throw_once = c.keychain_throws;
    keychain->before_read = [&] {
      if (std::exchange(throw_once, false)) throw std::runtime_error("keychain daemon vanished");
    };
    Spawned spawned;
    bool refuse = c.follow_ups_refused;
    SubmitContext context{app, t.db, keychain,
                          [&](std::function<void()> task) {
                            if (refuse) throw std::runtime_error("task pool stopped");
                            spawned(std::move(task));
                          },
                          std::chrono::milliseconds(0)};

    if (c.keychain_throws) {
      EXPECT_THROW(submit_assessment(context, attempt_id, "S"), std::runtime_error) << c.label;
    } else {
      EXPECT_TRUE(submit_assessment(context, attempt_id, "S")) << c.label;
    }
    // Up until the flush has run, and down at once when there is no flush to run.
    EXPECT_EQ(network::SUBMIT_IN_PROGRESS.load(), !c.follow_ups_refused) << c.label;
    spawned.run_all();
    EXPECT_FALSE(network::SUBMIT_IN_PROGRESS.load()) << c.label;

    refuse = false;
    auto again = submit_assessment(context, attempt_id, "S");
    ASSERT_TRUE(again) << c.label << ": " << again.error();
    EXPECT_TRUE(again->success) << c.label;
    spawned.run_all();
    EXPECT_FALSE(network::SUBMIT_IN_PROGRESS.load()) << c.label;
  }
}

TEST(SaveError, FullMeansDiskFull) {
  EXPECT_EQ(save_error("database or disk is full"), "disk_full");
  EXPECT_EQ(save_error("constraint failed"), "not_saved: constraint failed");
}

}  // namespace
}  // namespace ovaro::assessment::submit
