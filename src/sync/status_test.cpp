// The queue reads and writes of the worker and the summaries the pages read.
#include "sync/status.h"

#include <gtest/gtest.h>

#include "sync/line.h"

#include "base/log.h"
#include "db/statements.h"
#include "platform/fake/app.h"
#include "sync/worker.h"
#include "testing/temp_db.h"

namespace ovaro::sync {
namespace {

using base::json::Json;

struct QueueStatus : ::testing::Test {
  ovaro::testing::TempDb db;

  void SetUp() override {
    prepare_queue(*db);
    if (auto blocked = status::SIGNIN_BLOCKED.lock()) (*blocked)->reset();
  }
  void queue(const std::string& kind, const std::string& status, std::int64_t timestamp, std::int64_t retries = 0,
             const std::string& last_error = "NULL", const std::string& attempt = "a1") {
    db.exec(
        sync::line("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status, last_error) "
                   "VALUES ('{}', '{}', '[]', {}, {}, '{}', {})",
                   attempt, kind, timestamp, retries, status, last_error));
  }
  std::string status_of(std::int64_t id) {
    auto conn = db.db->reader();
    auto rows = db::query_rows(
        **conn, "SELECT status FROM sync_queue WHERE id = ?1",
        [](const db::sql::Statement& row) { return row.text(0); }, id);
    return rows->empty() ? "<gone>" : rows->front();
  }
  std::string attempt_json() {
    return base::json::dump(status::to_json(*status::query_attempt_sync_status(*db, "a1")));
  }
};

TEST_F(QueueStatus, DueItemsAreTheTwentyOldestPendingOrDeferredRowsWithReadableValues) {
  for (int n = 25; n >= 1; --n) queue("answer", n % 2 ? "pending" : "deferred", 1000 + n);
  for (auto status : {"processing", "failed", "refused", "needs_signin"}) queue("answer", status, 1);
  db.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status) "
      "VALUES ('a1', 'answer', X'3432', 2, 0, 'pending')");
  auto due = due_items(*db);
  ASSERT_TRUE(due) << due.error();
  // The unreadable row takes one of the 20 places and is then left out.
  ASSERT_EQ(due->size(), 19u);
  for (std::size_t i = 0; i < due->size(); ++i) EXPECT_EQ((*due)[i].timestamp, 1001 + static_cast<std::int64_t>(i));
}

// An attempt's items are often queued within one millisecond (its creation, start and session); a pass
// must meet them in the order they were queued whatever their status, or a start held back in one pass
// comes after the submission in the next.
TEST_F(QueueStatus, ItemsOfOneMillisecondAreDueInTheOrderTheyWereQueued) {
  queue("create_attempt", "pending", 7);
  queue("start_attempt", "deferred", 7);
  queue("start_session", "pending", 7);
  queue("submit", "deferred", 7);
  auto due = due_items(*db);
  ASSERT_TRUE(due) << due.error();
  std::vector<std::string> kinds;
  for (const auto& item : *due) kinds.push_back(item.queue_type);
  EXPECT_EQ(kinds, (std::vector<std::string>{"create_attempt", "start_attempt", "start_session", "submit"}));
}

TEST_F(QueueStatus, UpdateStatusStampsProcessingAndCountsRetriesOnlyWithAnError) {
  queue("submit", "pending", 5);
  status::update_status(*db, 1, "processing", std::string("ignored"), 777);
  EXPECT_EQ(
      attempt_json(),
      R"({"attempt_id":"a1","total":1,"pending":1,"failed":0,"completed":0,"submit_state":"waiting","refusal":null,"last_tried_at":777})");
  status::update_status(*db, 1, "pending", std::string("HTTP 500: x"));
  EXPECT_EQ(Json::parse(attempt_json())["submit_state"], "retrying");
  status::update_status(*db, 1, "refused", std::string("attempts_used"));
  EXPECT_EQ(
      attempt_json(),
      R"({"attempt_id":"a1","total":0,"pending":0,"failed":0,"completed":0,"submit_state":"refused","refusal":"attempts_used","last_tried_at":777})");
  status::delete_item(*db, 1);
  EXPECT_EQ(
      attempt_json(),
      R"({"attempt_id":"a1","total":0,"pending":0,"failed":0,"completed":0,"submit_state":null,"refusal":null,"last_tried_at":null})");
}

TEST_F(QueueStatus, TheNewestSubmitRowGivesTheSubmitState) {
  queue("submit", "failed", 1, 3, "'HTTP 500: x'");
  queue("submit", "needs_signin", 2);
  queue("answer", "deferred", 3);
  auto summary = Json::parse(attempt_json());
  EXPECT_EQ(summary["submit_state"], "needs_signin");
  EXPECT_EQ(summary["refusal"], nullptr);
  EXPECT_EQ(summary["pending"], 1);
  EXPECT_EQ(summary["failed"], 1);
  EXPECT_EQ(base::json::dump(status::to_json(*status::query_sync_status(*db))),
            R"({"is_processing":false,"pending_count":1,"failed_count":1,"last_sync_time":null})");
}

TEST_F(QueueStatus, TheSummaryEventsReachThePageInTheirDeclaredOrder) {
  queue("submit", "refused", 1, 1, "'attempts_used'");
  queue("answer", "failed", 2);
  queue("answer", "pending", 3, 0, "NULL", "a2");
  platform::fake::FakeApp app;
  status::emit_attempt_sync_status(app, *db, "a1");
  status::emit_sync_status(app, *db, 1'700'000'000'123);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "sync-attempt-changed");
  EXPECT_EQ(events[0].payload,
            R"({"attempt_id":"a1","total":1,"pending":0,"failed":1,"completed":0,"submit_state":"refused",)"
            R"("refusal":"attempts_used","last_tried_at":null})");
  EXPECT_EQ(events[1].name, "sync-status-changed");
  EXPECT_EQ(events[1].payload,
            R"({"is_processing":false,"pending_count":1,"failed_count":1,"last_sync_time":1700000000123})");
}

TEST_F(QueueStatus, SignInWaitsEndOnlyWithADifferentAuthorization) {
  queue("answer", "needs_signin", 1);
  queue("submit", "needs_signin", 2, 0, "NULL", "a2");
  EXPECT_TRUE(status::waits_for_sign_in(*db));
  status::block_until_sign_in({{"Authorization", "Bearer old"}});
  status::revive_after_sign_in(*db, {{"Authorization", "Bearer old"}});
  status::revive_after_sign_in(*db, {});
  EXPECT_EQ(status_of(1), "needs_signin");
  status::revive_after_sign_in(*db, {{"Authorization", "Bearer new"}});
  EXPECT_EQ(status_of(1), "pending");
  EXPECT_EQ(status_of(2), "pending");
  EXPECT_FALSE(status::waits_for_sign_in(*db));
}

TEST_F(QueueStatus, PrepareQueueResetsStaleProcessingRowsAndCanRunAgain) {
  queue("answer", "processing", 1);
  queue("answer", "failed", 2);
  base::LogCapture log;
  prepare_queue(*db);
  prepare_queue(*db);
  EXPECT_EQ(status_of(1), "pending");
  EXPECT_EQ(status_of(2), "failed");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[SyncEngine] Reset 1 stale processing item(s) to pending on startup"});
}

}  // namespace
}  // namespace ovaro::sync
