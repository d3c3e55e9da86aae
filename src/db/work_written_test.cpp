// The wake-up of the senders after a commit that wrote work, and the write-ahead log still checkpointed under
// the watch.
#include "db/work_written.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_db.h"

namespace ovaro::db {
namespace {

// Whether the signal holds a wake-up: a pause that ends at once was woken.
bool woken(base::WakeSignal& signal) {
  base::ManualClock clock;
  return base::pause_for(clock, base::SteadyDuration::zero(), &signal) == base::PauseEnd::Woken;
}

TEST(WorkWritten, OnlyACommitThatWroteToTheOutboxOrThePiecesWakesTheSenders) {
  struct Case {
    const char* what;
    const char* sql;
    bool wakes;
  };
  const Case cases[] = {
      {"an outbox item",
       "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('a1', 'submit', '{}', 1)", true},
      {"an outbox item set back to pending", "UPDATE sync_queue SET status = 'pending'", true},
      {"a screen piece",
       "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at) "
       "VALUES ('a1', 1, 0, '/p', 1, 'screen', 1)",
       true},
      {"a sound piece",
       "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, created_at) "
       "VALUES ('a1', 1, 0, '/p', 1, 1)",
       true},
      {"in a transaction with other writes",
       "BEGIN; INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('k', 'v', 1); "
       "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('a2', 'submit', '{}', 1); COMMIT",
       true},
      {"the cache alone", "INSERT OR REPLACE INTO data_cache (cache_key, data, updated_at) VALUES ('k2', 'v', 1)",
       false},
      {"an outbox item rolled back",
       "BEGIN; INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('a3', 'submit', '{}', 1); "
       "ROLLBACK",
       false},
  };
  testing::TempDb db;
  ASSERT_TRUE(work_written::watched());
  base::WakeSignal signal;
  const base::WakeFanout::Subscription subscribed(work_written::fanout(), signal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec(c.sql);
    EXPECT_EQ(woken(signal), c.wakes);
  }
  // After the rollback, a commit of the cache alone still does not wake them.
  db.exec("INSERT OR REPLACE INTO data_cache (cache_key, data, updated_at) VALUES ('k3', 'v', 1)");
  EXPECT_FALSE(woken(signal));
}

// The watch takes over the hook through which the engine checkpoints the log: the log must not grow without end.
TEST(WorkWritten, TheLogIsStillCheckpointedAsItGrows) {
  testing::TempDb db;
  const std::string blob(std::size_t{64} * 1024, 'x');
  for (int i = 0; i < 200; ++i)  // about 3,200 pages of 4 KiB, each commit its own
    db.exec("INSERT OR REPLACE INTO data_cache (cache_key, data, updated_at) VALUES ('k" + std::to_string(i % 4) +
            "', '" + blob + "', 1)");
  const auto log = db.dir.path() / (std::string(kDatabaseFile) + "-wal");
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_LT(std::filesystem::file_size(log), 2000u * 4096u);
}

}  // namespace
}  // namespace ovaro::db
