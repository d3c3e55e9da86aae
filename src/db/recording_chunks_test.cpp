#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "base/locks.h"
#include "db/recordings.h"
#include "testing/temp_db.h"

namespace ovaro::db::recordings {
namespace {

namespace fs = std::filesystem;
using base::json::Json;

// Rows with chosen states, inserted directly so that every state can be set up.
class ChunkRows : public ::testing::Test {
 protected:
  std::int64_t video(const std::string& attempt, std::int64_t index, int uploaded = 0, int retries = 0,
                     std::int64_t created = 1000) {
    std::string path = file(attempt, "screen", index);
    store.exec(
        "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, "
        "created_at, uploaded, retry_count) VALUES ('" +
        attempt + "', 0, " + std::to_string(index) + ", '" + path + "', 5, 'screen', " + std::to_string(created) +
        ", " + std::to_string(uploaded) + ", " + std::to_string(retries) + ")");
    return std::stoll(store.rows("SELECT max(id) FROM video_chunks").at(0));
  }
  std::int64_t audio(const std::string& attempt, std::int64_t index, int uploaded = 0, int retries = 0,
                     bool with_file = true) {
    std::string path = with_file ? "'" + file(attempt, "microphone", index) + "'" : "NULL";
    store.exec(
        "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, is_silent, "
        "duration, created_at, uploaded, retry_count) VALUES ('" +
        attempt + "', 4, " + std::to_string(index) + ", " + path + ", 6, 1, 10000, 1000, " + std::to_string(uploaded) +
        ", " + std::to_string(retries) + ")");
    return std::stoll(store.rows("SELECT max(id) FROM audio_chunks").at(0));
  }
  // Each row gets a real file, so that the clean-ups can be seen at work.
  std::string file(const std::string& attempt, const std::string& type, std::int64_t index) {
    fs::path path = store.dir.path() / "chunks" / attempt / type / (type + "_" + std::to_string(index));
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "chunk";
    return path.string();
  }
  static std::vector<std::int64_t> ids(const Result<std::string>& text) {
    EXPECT_TRUE(text) << (text ? "" : text.error());
    std::vector<std::int64_t> out;
    if (text) {
      Json rows = base::json::parse(*text).value();
      for (const auto& row : rows) out.push_back(row["id"].get<std::int64_t>());
    }
    return out;
  }
  using Ids = std::vector<std::int64_t>;

  testing::TempDb store;
};

TEST_F(ChunkRows, EmptyTablesAnswerEmptyListsAndZeroCounts) {
  EXPECT_EQ(get_pending_chunks(*store, "A").value(), "[]");
  EXPECT_EQ(get_chunks_for_upload(*store, "A", 50).value(), "[]");
  EXPECT_EQ(get_audio_chunks_for_upload(*store, "A", 50).value(), "[]");
  EXPECT_EQ(get_all_pending_video_chunks(*store, 50).value(), "[]");
  EXPECT_EQ(get_all_pending_audio_chunks(*store, 50).value(), "[]");
  EXPECT_EQ(count_pending_video_chunks(*store, "A").value(), 0);
  EXPECT_EQ(count_pending_audio_chunks(*store, "A").value(), 0);
}

TEST_F(ChunkRows, RowsAreWrittenWithSortedKeys) {
  auto id = video("A", 2);
  store.exec("UPDATE video_chunks SET upload_error = 'upload_failed', uploaded_at = 77 WHERE id = " +
             std::to_string(id));
  std::string path = (store.dir.path() / "chunks/A/screen/screen_2").string();
  EXPECT_EQ(
      get_pending_chunks(*store, "A").value(),
      R"([{"attemptId":"A","chunkIndex":2,"createdAt":1000,"filePath":")" + path + R"(","id":)" + std::to_string(id) +
          R"(,"retryCount":0,"sessionId":0,"size":5,"type":"screen","uploadError":"upload_failed","uploaded":false,"uploadedAt":77}])");

  auto audio_id = audio("A", 0, 0, 0, /*with_file=*/false);
  EXPECT_EQ(
      get_audio_chunks_for_upload(*store, "A", 50).value(),
      R"([{"attemptId":"A","chunkIndex":0,"createdAt":1000,"duration":10000,"filePath":null,"id":)" +
          std::to_string(audio_id) +
          R"(,"isSilent":true,"retryCount":0,"sessionId":4,"size":6,"uploadError":null,"uploaded":false,"uploadedAt":null}])");
}

TEST_F(ChunkRows, PerAttemptQueriesTakeFailedAndLostRowsWhileTheGlobalListsTakeOnlyPending) {
  auto pending = video("A", 0);
  auto failed = video("A", 1, 0, 5);
  auto lost = video("A", 2, 0, 99);
  (void)video("A", 3, 1, 0);  // uploaded
  auto other = video("B", 0, 0, 4, 500);
  auto audio_pending = audio("A", 0);
  auto audio_lost = audio("A", 1, 0, 99);

  EXPECT_EQ(ids(get_chunks_for_upload(*store, "A", 50)), (Ids{pending, failed, lost}));
  auto unordered = ids(get_pending_chunks(*store, "A"));
  std::sort(unordered.begin(), unordered.end());
  EXPECT_EQ(unordered, (Ids{pending, failed, lost}));
  EXPECT_EQ(count_pending_video_chunks(*store, "A").value(), 3);
  EXPECT_EQ(ids(get_all_pending_video_chunks(*store, 50)), (Ids{other, pending}));  // oldest first

  EXPECT_EQ(count_pending_audio_chunks(*store, "A").value(), 2);
  EXPECT_EQ(ids(get_audio_chunks_for_upload(*store, "A", 50)), (Ids{audio_pending, audio_lost}));
  EXPECT_EQ(ids(get_all_pending_audio_chunks(*store, 50)), (Ids{audio_pending}));
}

TEST_F(ChunkRows, LimitsOrderAndUnreadableRows) {
  auto third = video("A", 3);
  auto first = video("A", 1);
  auto second = video("A", 2);
  EXPECT_EQ(ids(get_chunks_for_upload(*store, "A", 50)), (Ids{first, second, third}));
  EXPECT_EQ(ids(get_chunks_for_upload(*store, "A", 2)), (Ids{first, second}));
  EXPECT_EQ(get_chunks_for_upload(*store, "A", 0).value(), "[]");
  EXPECT_EQ(ids(get_chunks_for_upload(*store, "A", -1)).size(), 3u);
  EXPECT_EQ(ids(get_all_pending_video_chunks(*store, -7)).size(), 3u);

  store.exec("UPDATE video_chunks SET size = 'large' WHERE id = " + std::to_string(second));
  store.exec("UPDATE video_chunks SET chunk_type = x'05' WHERE id = " + std::to_string(third));
  EXPECT_EQ(ids(get_chunks_for_upload(*store, "A", 50)), (Ids{first}));
  EXPECT_EQ(count_pending_video_chunks(*store, "A").value(), 3);
}

TEST_F(ChunkRows, MarksMoveRowsForwardAndIgnoreUnknownIds) {
  auto id = video("A", 0);
  auto audio_id = audio("A", 0);
  EXPECT_TRUE(mark_chunk_uploaded(*store, 12345));
  EXPECT_TRUE(increment_audio_chunk_retry(*store, 12345));

  auto before = now_ms();
  ASSERT_TRUE(mark_chunk_uploaded(*store, id));
  ASSERT_TRUE(mark_audio_chunk_uploaded(*store, audio_id));
  auto row = store.rows("SELECT uploaded || '|' || uploaded_at FROM video_chunks").at(0);
  EXPECT_TRUE(row.starts_with("1|")) << row;
  EXPECT_GE(std::stoll(row.substr(2)), before);
  EXPECT_EQ(store.rows("SELECT uploaded FROM audio_chunks"), std::vector<std::string>{"1"});
  EXPECT_EQ(count_pending_video_chunks(*store, "A").value(), 0);
}

TEST_F(ChunkRows, FifthFailedTryMakesARowFailed) {
  auto id = video("A", 0);
  auto audio_id = audio("A", 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(increment_chunk_retry(*store, id));
    ASSERT_TRUE(increment_audio_chunk_retry(*store, audio_id));
  }
  EXPECT_EQ(ids(get_all_pending_video_chunks(*store, 50)), (Ids{id}));
  EXPECT_EQ(ids(get_all_pending_audio_chunks(*store, 50)), (Ids{audio_id}));
  ASSERT_TRUE(increment_chunk_retry(*store, id));
  ASSERT_TRUE(increment_audio_chunk_retry(*store, audio_id));
  EXPECT_EQ(get_all_pending_video_chunks(*store, 50).value(), "[]");
  EXPECT_EQ(get_all_pending_audio_chunks(*store, 50).value(), "[]");
  EXPECT_EQ(store.rows("SELECT retry_count || '|' || ifnull(upload_error, 'NULL') FROM video_chunks"),
            std::vector<std::string>{"5|NULL"});
}

TEST_F(ChunkRows, StatisticsCountEveryStateOfTheAttempt) {
  EXPECT_EQ(get_recording_stats(*store, "A").value(),
            R"({"totalAudioChunks":0,"totalVideoChunks":0,"uploadedAudioChunks":0,"uploadedVideoChunks":0})");
  video("A", 0, 1);
  video("A", 1, 1);
  video("A", 2);
  video("A", 3, 0, 99);
  video("B", 0, 1);
  audio("A", 0, 0, 5);
  audio("A", 1, 1);
  EXPECT_EQ(get_recording_stats(*store, "A").value(),
            R"({"totalAudioChunks":2,"totalVideoChunks":4,"uploadedAudioChunks":1,"uploadedVideoChunks":2})");
  store.drop_table("audio_chunks");
  EXPECT_EQ(get_recording_stats(*store, "A").value(),
            R"({"totalAudioChunks":0,"totalVideoChunks":4,"uploadedAudioChunks":0,"uploadedVideoChunks":2})");
}

TEST_F(ChunkRows, CleanupOfUploadedChunksKeepsPendingOnesAndSessions) {
  video("A", 0, 1);
  video("A", 1, 1);
  auto pending = video("A", 2);
  audio("A", 0, 1);
  auto session = create_recording_session(*store, "A", "camera").value();
  fs::remove(store.dir.path() / "chunks/A/screen/screen_1");  // already gone: the row still goes

  ASSERT_TRUE(cleanup_uploaded_chunks(*store, "A"));
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks/A/screen/screen_0"));
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks/A/microphone/microphone_0"));
  EXPECT_TRUE(fs::exists(store.dir.path() / "chunks/A/screen/screen_2"));
  EXPECT_EQ(ids(get_pending_chunks(*store, "A")), (Ids{pending}));
  EXPECT_EQ(get_recording_stats(*store, "A").value(),
            R"({"totalAudioChunks":0,"totalVideoChunks":1,"uploadedAudioChunks":0,"uploadedVideoChunks":0})");
  EXPECT_TRUE(get_recording_session(*store, session).value());
}

TEST_F(ChunkRows, CleanupOfRecordingDataTouchesOnlyTheAttemptAndItsOwnFolders) {
  video("A", 0);
  video("A", 1, 1);
  audio("A", 0, 0, 0, /*with_file=*/false);
  audio("A", 1);
  video("B", 0);
  (void)create_recording_session(*store, "A", "camera");
  (void)create_recording_session(*store, "A", "audio");
  auto other_session = create_recording_session(*store, "B", "camera").value();
  // A row that names a file outside the recording folders: the row goes, the file stays.
  fs::path outside = store.dir.path() / "keep.txt";
  std::ofstream(outside) << "keep";
  store.exec(
      "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, "
      "created_at) VALUES ('A', 0, 9, '" +
      outside.string() + "', 4, 'camera', 1)");

  ASSERT_TRUE(cleanup_recording_data(*store, "A"));
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks/A/screen/screen_0"));
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks/A/screen/screen_1"));
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks/A/microphone/microphone_1"));
  EXPECT_TRUE(fs::is_directory(store.dir.path() / "chunks/A/screen"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(store.dir.path() / "chunks/B/screen/screen_0"));
  EXPECT_EQ(store.rows("SELECT attempt_id FROM video_chunks UNION ALL SELECT attempt_id FROM audio_chunks"),
            std::vector<std::string>{"B"});
  EXPECT_EQ(get_sessions_for_attempt(*store, "A").value(), "[]");
  EXPECT_TRUE(get_recording_session(*store, other_session).value());
  EXPECT_TRUE(cleanup_recording_data(*store, "A"));  // again: nothing left, still fine
}

// Each attempt records a screen and an audio piece; what it sent and how its submission stands decide
// whether their files may go. Only a recording the service has in full, of a submission it received, does.
TEST_F(ChunkRows, OnlyRecordingsSentInFullWithTheirSubmissionReceivedGiveTheirSpaceBack) {
  struct Case {
    std::string attempt;
    int video_uploaded;
    int audio_uploaded;
    int audio_retries;
    std::vector<int> submissions_synced;  // by submission number
    std::optional<std::string> submit_item;
    std::optional<std::string> status;  // none: no record of the attempt
    bool released;
    std::optional<std::string> session_item = std::nullopt;  // a proctoring session's item still queued
    std::string session_item_status = "pending";
  };
  const std::vector<Case> cases = {
      {"sent", 1, 1, 0, {1}, std::nullopt, "submitted", true},
      {"sent_last_attempt", 1, 1, 0, {1}, std::nullopt, "completed", true},
      {"sent_record_cleared", 1, 1, 0, {1}, std::nullopt, std::nullopt, true},
      {"screen_waiting", 0, 1, 0, {1}, std::nullopt, "submitted", false},
      {"audio_waiting", 1, 0, 1, {1}, std::nullopt, "submitted", false},
      {"audio_lost", 1, 0, 99, {1}, std::nullopt, "submitted", false},
      {"submit_pending", 1, 1, 0, {0}, "pending", "submitted", false},
      {"submit_processing", 1, 1, 0, {0}, "processing", "submitted", false},
      {"submit_failed", 1, 1, 0, {0}, "failed", "submitted", false},
      {"submit_refused", 1, 1, 0, {0}, "refused", "submitted", false},
      {"submit_needs_signin", 1, 1, 0, {0}, "needs_signin", "submitted", false},
      {"submit_queued_again", 1, 1, 0, {1}, "pending", "submitted", false},
      {"session_end_queued", 1, 1, 0, {1}, std::nullopt, "submitted", false, "stop_session"},
      {"session_end_refused", 1, 1, 0, {1}, std::nullopt, "submitted", false, "stop_session", "refused"},
      {"session_start_queued", 1, 1, 0, {1}, std::nullopt, "submitted", false, "start_session"},
      {"newest_submission_unsent", 1, 1, 0, {1, 0}, std::nullopt, "submitted", false},
      {"never_submitted", 1, 1, 0, {}, std::nullopt, "in_progress", false},
      {"resumed", 1, 1, 0, {1}, std::nullopt, "in_progress", false},
      {"record_unreadable", 1, 1, 0, {1}, std::nullopt, "{not json", false},
  };
  auto files_of = [&](const std::string& attempt) {
    return std::vector<bool>{fs::exists(store.dir.path() / "chunks" / attempt / "screen/screen_0"),
                             fs::exists(store.dir.path() / "chunks" / attempt / "microphone/microphone_0")};
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    video(c.attempt, 0, c.video_uploaded);
    audio(c.attempt, 0, c.audio_uploaded, c.audio_retries);
    for (std::size_t n = 0; n < c.submissions_synced.size(); ++n)
      store.exec("INSERT INTO submissions (attempt_id, submission_number, submitted_at, synced) VALUES ('" + c.attempt +
                 "', " + std::to_string(n + 1) + ", 1, " + std::to_string(c.submissions_synced[n]) + ")");
    if (c.submit_item)
      store.exec("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('" + c.attempt +
                 "', 'submit', '{}', 1, '" + *c.submit_item + "')");
    if (c.session_item)
      store.exec("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('" + c.attempt +
                 "', '" + *c.session_item + "', '{}', 1, '" + c.session_item_status + "')");
    if (c.status) {
      const std::string data = c.status->starts_with("{") ? *c.status : R"({"status":")" + *c.status + R"("})";
      store.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('" + c.attempt + "', 'asm', '" + data + "')");
    }
    expected += c.released ? 1 : 0;
  }

  ASSERT_EQ(release_sent_recordings(*store).value(), expected);
  for (const auto& c : cases) {
    const bool kept = !c.released;
    EXPECT_EQ(files_of(c.attempt), (std::vector<bool>{kept, kept})) << c.attempt;
    EXPECT_EQ(store.rows("SELECT count(*) FROM video_chunks WHERE attempt_id = '" + c.attempt + "'"),
              std::vector<std::string>{kept ? "1" : "0"})
        << c.attempt;
  }
  EXPECT_EQ(release_sent_recordings(*store).value(), 0u) << "nothing left to give back";

  store.poison_writer();
  EXPECT_EQ(release_sent_recordings(*store).error(), base::kPoisonedLock);
}

TEST_F(ChunkRows, DatabaseErrorsAndPoisonedLocks) {
  video("A", 0);
  store.drop_table("audio_chunks");
  EXPECT_EQ(count_pending_audio_chunks(*store, "A").error(), "no such table: audio_chunks");
  EXPECT_EQ(get_audio_chunks_for_upload(*store, "A", 1).error(), "no such table: audio_chunks");
  EXPECT_EQ(increment_audio_chunk_retry(*store, 1).error(), "no such table: audio_chunks");
  // The video files are gone before the audio step fails; the rows are still there.
  EXPECT_EQ(cleanup_recording_data(*store, "A").error(), "no such table: audio_chunks");
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks/A/screen/screen_0"));
  EXPECT_EQ(count_pending_video_chunks(*store, "A").value(), 1);

  store.poison_reader();
  store.poison_writer();
  EXPECT_EQ(get_pending_chunks(*store, "A").error(), base::kPoisonedLock);
  EXPECT_EQ(get_recording_stats(*store, "A").error(), base::kPoisonedLock);
  EXPECT_EQ(mark_chunk_uploaded(*store, 1).error(), base::kPoisonedLock);
  EXPECT_EQ(cleanup_uploaded_chunks(*store, "A").error(), base::kPoisonedLock);
}

}  // namespace
}  // namespace ovaro::db::recordings
