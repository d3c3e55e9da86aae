#include "environment/store.h"

#include <gtest/gtest.h>

#include "auth/session.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/fake/keychain.h"
#include "testing/temp_db.h"

namespace ovaro::environment {
namespace {

using base::json::Json;

EnvironmentSnapshot snapshot(std::string attempt, std::uint32_t sequence, std::string hmac = "") {
  EnvironmentSnapshot s;
  s.attempt_id = std::move(attempt);
  s.sequence = sequence;
  s.timestamp = 1000 + sequence;
  s.wifi = {{std::string(64, 'c'), -50, 6}};
  s.ble.device_count = sequence;
  s.ble.scan_quality = "empty";
  s.hmac = hmac.empty() ? std::string(64, static_cast<char>('0' + sequence % 10)) : hmac;
  s.prev_hmac = std::string(kChainStart);
  return s;
}

void sign_in(platform::Keychain& keychain, const std::string& user_id) {
  auth::AuthSession session;
  session.user.id = user_id;
  session.expires = "2099-01-01T00:00:00Z";
  ASSERT_TRUE(auth::store_session_in_keychain(keychain, session));
}

Json item_data(testing::TempDb& db) {
  auto parsed = base::json::parse(db.scalar("SELECT data FROM sync_queue WHERE queue_type = 'environment_snapshot'"));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : Json();
}

TEST(SnapshotStore, AStoredPlaceInTheChainIsKeptAndStillCountsAsStored) {
  testing::TempDb db;
  EXPECT_TRUE(persist_snapshot(*db, snapshot("a", 0, std::string(64, 'f'))));
  EXPECT_TRUE(persist_snapshot(*db, snapshot("a", 0, std::string(64, 'e'))));
  EXPECT_EQ(db.rows("SELECT sequence, hmac, synced FROM environment_snapshots"),
            std::vector<std::string>{"0|" + std::string(64, 'f') + "|0"});
  EXPECT_EQ(db.scalar("SELECT wifi_json FROM environment_snapshots"),
            "[{\"bssidHash\":\"" + std::string(64, 'c') + "\",\"rssi\":-50,\"channel\":6}]");
  EXPECT_EQ(snapshot_count(*db, "a"), 1U);
  EXPECT_EQ(snapshot_count(*db, "other"), 0U);

  db.drop_table("environment_snapshots");
  EXPECT_FALSE(persist_snapshot(*db, snapshot("a", 1)));
  EXPECT_EQ(snapshot_count(*db, "a"), 0U);
}

TEST(SnapshotStore, ChainTailIsTheHighestSequenceOrTheChainStart) {
  testing::TempDb db;
  auto empty = chain_tail(*db, "a");
  EXPECT_EQ(empty.prev_hmac, kChainStart);
  EXPECT_EQ(empty.next_sequence, 1U);
  persist_snapshot(*db, snapshot("a", 0, std::string(64, 'a')));
  persist_snapshot(*db, snapshot("a", 4, std::string(64, 'd')));
  persist_snapshot(*db, snapshot("a", 2, std::string(64, 'b')));
  auto tail = chain_tail(*db, "a");
  EXPECT_EQ(tail.prev_hmac, std::string(64, 'd'));
  EXPECT_EQ(tail.next_sequence, 5U);
  db.poison_writer();
  EXPECT_EQ(chain_tail(*db, "a").prev_hmac, kChainStart);
  EXPECT_EQ(chain_tail(*db, "a").next_sequence, 1U);
}

TEST(SnapshotStore, QueueStepTakesUnsyncedRowsInSequenceOrderOnce) {
  testing::TempDb db;
  platform::fake::MemoryKeychain keychain;
  sign_in(keychain, "user-7");
  for (auto sequence : {2U, 0U, 1U}) persist_snapshot(*db, snapshot("a", sequence));
  persist_snapshot(*db, snapshot("b", 0));
  db.exec(
      "UPDATE environment_snapshots SET wifi_json = 'not json' WHERE attempt_id = 'a' AND sequence = 1;"
      "UPDATE environment_snapshots SET ble_json = '{' WHERE attempt_id = 'a' AND sequence = 2;");

  base::LogCapture log;
  queue_unsynced_snapshots(*db, keychain, "a", "exam-9");
  auto text = db.scalar("SELECT data FROM sync_queue");
  EXPECT_TRUE(text.starts_with("{\"attemptId\":\"a\",\"examId\":\"exam-9\",\"sessionId\":\"a\",\"snapshots\":["));
  EXPECT_TRUE(text.ends_with(",\"userId\":\"user-7\"}"));
  auto data = item_data(db);
  ASSERT_EQ(data["snapshots"].size(), 3U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data["snapshots"][i]["sequence"], i);
  EXPECT_EQ(data["snapshots"][1]["wifiNetworks"], Json::array());
  EXPECT_EQ(data["snapshots"][2]["bleSummary"], Json(nullptr));
  EXPECT_EQ(data["snapshots"][0]["bleSummary"]["deviceCount"], 0);
  EXPECT_EQ(data["snapshots"][0]["prevHmac"], kChainStart);
  EXPECT_EQ(db.rows("SELECT attempt_id, synced FROM environment_snapshots ORDER BY attempt_id, sequence"),
            (std::vector<std::string>{"a|1", "a|1", "a|1", "b|0"}));
  EXPECT_EQ(db.rows("SELECT queue_type, retries, status, attempt_id FROM sync_queue"),
            std::vector<std::string>{"environment_snapshot|0|pending|a"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[ENV] Periodic flush: queued 3 unsynced snapshots for attempt a"});

  queue_unsynced_snapshots(*db, keychain, "a", "exam-9");
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sync_queue"), 1);
  EXPECT_EQ(log.lines().size(), 1U);
}

TEST(SnapshotStore, UserIdIsEmptyWithoutSessionInTheQueueStepAndNullInTheCommand) {
  testing::TempDb db;
  platform::fake::MemoryKeychain keychain;
  persist_snapshot(*db, snapshot("a", 0));
  queue_unsynced_snapshots(*db, keychain, "a", "e");
  EXPECT_EQ(item_data(db)["userId"], "");

  testing::TempDb other;
  persist_snapshot(*other, snapshot("a", 0));
  ASSERT_TRUE(flush_environment_snapshots(*other, {"a", "exam", std::nullopt, std::nullopt}));
  auto data = item_data(other);
  EXPECT_EQ(data["userId"], Json(nullptr));
  EXPECT_EQ(data["sessionId"], Json(nullptr));
  EXPECT_EQ(data["examId"], "exam");
}

TEST(SnapshotStore, FlushWithNothingUnsyncedQueuesNothingAndFailuresLeaveRowsForTheNextStep) {
  testing::TempDb db;
  EXPECT_TRUE(flush_environment_snapshots(*db, {"a", "e", "s", "u"}));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sync_queue"), 0);

  persist_snapshot(*db, snapshot("a", 0));
  // The queue refuses the item: the command answers the engine's text after its own step name, and the
  // row stays unsynced for the next step.
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue full'); END;");
  auto refused = flush_environment_snapshots(*db, {"a", "e", "s", "u"});
  EXPECT_EQ(testing::error_of(refused), "flush_env_snapshots queue: queue full");
  EXPECT_EQ(db.integer("SELECT synced FROM environment_snapshots"), 0);

  // A mark that fails undoes the item too, so no row is ever sent twice.
  db.exec(
      "DROP TRIGGER refuse;"
      "CREATE TRIGGER no_marks BEFORE UPDATE ON environment_snapshots BEGIN SELECT RAISE(ABORT, 'read only'); END;");
  EXPECT_EQ(testing::error_of(flush_environment_snapshots(*db, {"a", "e", "s", "u"})), "read only");
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sync_queue"), 0);
  EXPECT_EQ(db.integer("SELECT synced FROM environment_snapshots"), 0);

  db.exec("DROP TRIGGER no_marks;");
  db.poison_writer();
  EXPECT_EQ(testing::error_of(flush_environment_snapshots(*db, {"a", "e", "s", "u"})),
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace ovaro::environment
