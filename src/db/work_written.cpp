#include "db/work_written.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>
#include <utility>

namespace ovaro::db::work_written {
namespace {

// What the senders send from.
constexpr std::array<std::string_view, 3> kWorkTables = {"sync_queue", "video_chunks", "audio_chunks"};
// The engine checkpoints the write-ahead log from this many pages on through the very hook a watched connection
// takes over, so the watch does it instead.
constexpr int kCheckpointPages = 1000;

std::atomic<bool> ALL_WATCHED{true};
// Whether the transaction under way on this thread wrote to a work table: a connection is used by one thread at a
// time, and its hooks run on that thread, from the first row changed to the commit or rollback.
thread_local bool WROTE_WORK = false;

void on_row_change(void* /*unused*/, int /*operation*/, const char* /*database*/, const char* table,
                   sqlite3_int64 /*rowid*/) {
  if (!WROTE_WORK) WROTE_WORK = std::ranges::find(kWorkTables, std::string_view(table)) != kWorkTables.end();
}

void on_rollback(void* /*unused*/) { WROTE_WORK = false; }

int after_commit(void* /*unused*/, sqlite3* conn, const char* database, int pages) {
  if (pages >= kCheckpointPages)
    (void)sqlite3_wal_checkpoint_v2(conn, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (std::exchange(WROTE_WORK, false)) fanout().notify();
  return SQLITE_OK;
}

// A mode that cannot be read is not the log's.
bool in_wal_mode(sql::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA journal_mode");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto mode = stmt->text(0);
  return mode && *mode == "wal";
}

}  // namespace

base::WakeFanout& fanout() {
  static base::WakeFanout written;
  return written;
}

void watch(sql::Connection& conn) {
  if (!in_wal_mode(conn)) ALL_WATCHED.store(false);
  sqlite3_update_hook(conn.raw(), on_row_change, nullptr);
  sqlite3_rollback_hook(conn.raw(), on_rollback, nullptr);
  sqlite3_wal_hook(conn.raw(), after_commit, nullptr);
}

bool watched() { return ALL_WATCHED.load(); }

bool nothing_to_do(DbState& db, Result<bool> (*any_work)(sql::Connection&)) {
  if (!watched()) return false;
  auto conn = db.reader();
  if (!conn) return false;
  auto any = any_work(**conn);
  return any && !*any;
}

}  // namespace ovaro::db::work_written
