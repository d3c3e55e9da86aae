/*
 * Drives the recording session functions through a temporary database: create, read by id, list by
 * attempt, find the active one and update from JSON. Most checks go through the public functions;
 * direct SQL is used to set start times, plant an unreadable row and look at stored values. The
 * last test breaks the table and then the locks, to pin which failures are reported and which
 * answer as nothing.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/locks.h"
#include "db/recordings.h"
#include "testing/temp_db.h"

namespace ovaro::db::recordings {
namespace {

using base::json::Json;

class RecordingSessions : public ::testing::Test {
 protected:
  // Records a test failure when the session is missing or unreadable, then answers a null Json so
  // that the caller does not dereference an empty result.
  Json session(std::int64_t id) {
    auto text = get_recording_session(*store, id);
    EXPECT_TRUE(text && *text);
    return text && *text ? *base::json::parse(**text) : Json();
  }
  testing::TempDb store;
};

TEST_F(RecordingSessions, NewSessionReadsBackRecordingWithEmptyProgress) {
  auto id = create_recording_session(*store, "A", "camera");
  ASSERT_TRUE(id);
  auto text = get_recording_session(*store, *id);
  ASSERT_TRUE(text && *text);
  auto started = session(*id)["startedAt"].get<std::int64_t>();
  // The start time comes from the clock, so it is checked to within a minute here and then spliced
  // into the exact text expected below.
  EXPECT_NEAR(static_cast<double>(started), static_cast<double>(now_ms()), 60'000.0);
  // The keys come out in alphabetical order, not in the order in which the row reader sets them.
  EXPECT_EQ(**text, R"({"attemptId":"A","currentChunkIndex":0,"errorMessage":null,"id":)" + std::to_string(*id) +
                        R"(,"startedAt":)" + std::to_string(started) +
                        R"(,"status":"recording","stoppedAt":null,"totalChunks":0,"totalSize":0,"type":"camera"})");
}

TEST_F(RecordingSessions, UnknownIdsAndAttemptsAnswerNothing) {
  EXPECT_EQ(get_recording_session(*store, 42).value(), std::nullopt);
  EXPECT_EQ(get_sessions_for_attempt(*store, "nobody").value(), "[]");
  EXPECT_EQ(get_active_session(*store, "nobody", "audio").value(), std::nullopt);
}

// The "Audio" session and the one of attempt B are created last and stay recording, so a type
// match that ignored case, or a missing attempt filter, would pick one of them instead of `newer`.
TEST_F(RecordingSessions, ActiveSessionIsTheNewestStillRecordingOfExactlyThatType) {
  auto older = create_recording_session(*store, "A", "audio").value();
  auto newer = create_recording_session(*store, "A", "audio").value();
  (void)create_recording_session(*store, "A", "Audio");
  (void)create_recording_session(*store, "B", "audio");
  auto active = get_active_session(*store, "A", "audio").value();
  ASSERT_TRUE(active);
  EXPECT_EQ((*base::json::parse(*active))["id"], newer);

  ASSERT_TRUE(update_recording_session(*store, newer, R"({"status":"stopped"})"));
  // With the newest one stopped, the older session that is still recording becomes the active one.
  EXPECT_EQ((*base::json::parse(*get_active_session(*store, "A", "audio").value()))["id"], older);
  ASSERT_TRUE(update_recording_session(*store, older, R"({"status":"stopped"})"));
  EXPECT_EQ(get_active_session(*store, "A", "audio").value(), std::nullopt);
}

TEST_F(RecordingSessions, ListsAnAttemptsSessionsNewestStartFirst) {
  auto first = create_recording_session(*store, "A", "camera").value();
  auto second = create_recording_session(*store, "A", "audio").value();
  // Two sessions created in a row can share a millisecond, so fixed start times make the order
  // certain.
  store.exec("UPDATE recording_sessions SET started_at = 1000 WHERE id = " + std::to_string(first));
  store.exec("UPDATE recording_sessions SET started_at = 2000 WHERE id = " + std::to_string(second));
  store.exec(
      "INSERT INTO recording_sessions (attempt_id, session_type, status, started_at) "
      "VALUES ('A', 'screen', 'recording', 'not a number')");  // cannot be read: left out
  // The planted row holds text where startedAt must be an integer, so its mapping fails and the
  // list goes on without it.
  auto list = base::json::parse(get_sessions_for_attempt(*store, "A").value()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second);
  EXPECT_EQ(list[1]["id"], first);
}

TEST_F(RecordingSessions, UpdateSetsPresentKeysAndCoercesOtherKinds) {
  struct Case {
    const char* update;
    const char* column;
    const char* stored;
  };
  // 9223372036854775808 is one above the largest signed 64-bit integer, so it stores 0 like the
  // other unreadable numbers. quote() is used where the empty text is expected, because it shows
  // '' for that and NULL for a null.
  const Case cases[] = {
      {R"({"totalSize": 12.5})", "total_size", "0"},
      {R"({"totalSize": 10.0})", "total_size", "0"},
      {R"({"totalChunks": "7"})", "total_chunks", "0"},
      {R"({"totalChunks": 7})", "total_chunks", "7"},
      {R"({"stoppedAt": null})", "stopped_at", "0"},
      {R"({"stoppedAt": 9223372036854775808})", "stopped_at", "0"},
      {R"({"stoppedAt": 42})", "stopped_at", "42"},
      {R"({"errorMessage": null})", "quote(error_message)", "''"},
      {R"({"errorMessage": "disk full"})", "error_message", "disk full"},
      {R"({"status": 5})", "quote(status)", "''"},
      {R"({"currentChunkIndex": -3})", "current_chunk_index", "-3"},
  };
  for (const auto& c : cases) {
    auto id = create_recording_session(*store, "A", "camera").value();
    ASSERT_TRUE(update_recording_session(*store, id, c.update)) << c.update;
    EXPECT_EQ(
        store.rows(std::string("SELECT ") + c.column + " FROM recording_sessions WHERE id = " + std::to_string(id)),
        std::vector<std::string>{c.stored})
        << c.update;
  }
}

TEST_F(RecordingSessions, UpdateOfSeveralKeysAndOfNothing) {
  auto id = create_recording_session(*store, "A", "camera").value();
  ASSERT_TRUE(update_recording_session(*store, id, R"({"totalSize":9,"status":"stopped","foo":1,"stoppedAt":42})"));
  auto row = session(id);
  EXPECT_EQ(row["status"], "stopped");
  EXPECT_EQ(row["stoppedAt"], 42);
  EXPECT_EQ(row["totalSize"], 9);

  for (const char* nothing : {"{}", "[1,2]", R"({"foo":"bar"})", "17"}) {
    ASSERT_TRUE(update_recording_session(*store, id, nothing)) << nothing;
    EXPECT_EQ(session(id), row) << nothing;
  }
  // No session has this id: the UPDATE changes no row and still counts as a success.
  EXPECT_TRUE(update_recording_session(*store, 999, R"({"status":"stopped"})"));
  auto bad = update_recording_session(*store, id, "{not json");
  ASSERT_FALSE(bad);
  // A parse error is passed on without the command's name, unlike the database errors of the same
  // function.
  EXPECT_FALSE(bad.error().starts_with("update_recording_session")) << bad.error();
  EXPECT_EQ(session(id), row);
}

TEST_F(RecordingSessions, DatabaseFailuresAndPoisonedLocks) {
  store.drop_table("recording_sessions");
  EXPECT_EQ(create_recording_session(*store, "A", "camera").error(),
            "create_recording_session: no such table: recording_sessions");
  EXPECT_EQ(update_recording_session(*store, 1, R"({"status":"x"})").error(),
            "update_recording_session: no such table: recording_sessions");
  EXPECT_EQ(get_recording_session(*store, 1).error(), "no such table: recording_sessions");
  // The same missing table that fails the calls above answers here as no active session.
  EXPECT_EQ(get_active_session(*store, "A", "audio").value(), std::nullopt);

  // Poisoning comes last because the checks above need connections that can still be obtained.
  store.poison_reader();
  store.poison_writer();
  EXPECT_EQ(get_active_session(*store, "A", "audio").error(), base::kPoisonedLock);
  EXPECT_EQ(get_sessions_for_attempt(*store, "A").error(), base::kPoisonedLock);
  // "{}" has nothing to update, yet the call fails: the writer is taken before the JSON is looked
  // at.
  EXPECT_EQ(update_recording_session(*store, 1, "{}").error(), base::kPoisonedLock);
}

}  // namespace
}  // namespace ovaro::db::recordings
