#include "sync/status.h"

#include <sqlite3.h>

#include "sync/line.h"

#include "base/log.h"
#include "db/statements.h"

namespace ovaro::sync {
namespace {

using base::json::Ordered;

template <class... Args>
std::uint32_t count_or_zero(db::sql::Connection& conn, std::string_view sql, const Args&... args) {
  auto counted = db::query_int64(conn, sql, args...);
  return counted ? static_cast<std::uint32_t>(*counted) : 0;
}

Ordered optional_json(const std::optional<std::string>& value) { return value ? Ordered(*value) : Ordered(nullptr); }
Ordered optional_json(const std::optional<std::int64_t>& value) { return value ? Ordered(*value) : Ordered(nullptr); }

struct SubmitRow {
  std::string status;
  std::int64_t retries = 0;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_tried_at;
};

// The newest submit row; before the worker's first start the last-try column may not exist yet.
std::optional<SubmitRow> submit_row(db::sql::Connection& conn, const std::string& attempt_id) {
  for (std::string_view column : {"last_tried_at", "NULL"}) {
    auto stmt = conn.prepare(
        line("SELECT status, retries, last_error, {} FROM sync_queue WHERE attempt_id = ?1 AND queue_type = 'submit' "
             "ORDER BY timestamp DESC LIMIT 1",
             column));
    if (!stmt || !stmt->bind(1, attempt_id)) continue;
    auto row = stmt->step();
    if (!row) continue;
    if (!*row) return std::nullopt;
    return SubmitRow{stmt->text(0).value_or(""), stmt->int64(1), stmt->text(2), stmt->opt_int64(3)};
  }
  return std::nullopt;
}

std::string submit_state(const SubmitRow& row) {
  if (row.status == "failed" || row.status == "needs_signin" || row.status == "refused") return row.status;
  return row.retries > 0 ? "retrying" : "waiting";
}

}  // namespace

Result<std::vector<DueItem>> due_items(db::DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return db::query_rows(
      **conn,
      "SELECT id, attempt_id, queue_type, data, retries, timestamp FROM sync_queue WHERE status IN ('pending', "
      // Items of one millisecond in the order they were queued: the status index would otherwise hand
      // out the deferred ones first.
      "'deferred') ORDER BY timestamp ASC, id ASC LIMIT 20",
      [](const db::sql::Statement& row) -> std::optional<DueItem> {
        auto attempt = row.text(1);
        auto kind = row.text(2);
        auto data = row.text(3);
        if (!attempt || !kind || !data || row.column_type(0) != SQLITE_INTEGER ||
            row.column_type(4) != SQLITE_INTEGER || row.column_type(5) != SQLITE_INTEGER)
          return std::nullopt;
        return DueItem{row.int64(0), *attempt, *kind, *data, static_cast<std::int32_t>(row.int64(4)), row.int64(5)};
      });
}

}  // namespace ovaro::sync

namespace ovaro::sync::status {

base::PoisonMutex<std::optional<std::string>> SIGNIN_BLOCKED;

Ordered to_json(const SyncStatus& status) {
  Ordered out;
  out["is_processing"] = false;
  out["pending_count"] = status.pending_count;
  out["failed_count"] = status.failed_count;
  out["last_sync_time"] = optional_json(status.last_sync_time);
  return out;
}

Ordered to_json(const AttemptSyncStatus& status) {
  Ordered out;
  out["attempt_id"] = status.attempt_id;
  out["total"] = status.pending + status.failed;
  out["pending"] = status.pending;
  out["failed"] = status.failed;
  out["completed"] = 0;
  out["submit_state"] = optional_json(status.submit_state);
  out["refusal"] = optional_json(status.refusal);
  out["last_tried_at"] = optional_json(status.last_tried_at);
  return out;
}

void update_status(db::DbState& db, std::int64_t item_id, std::string_view status,
                   const std::optional<std::string>& error, std::int64_t now_ms) {
  auto conn = db.writer();
  if (!conn) return;
  Result<std::int64_t> changed;
  if (status == "processing") {
    changed = (*conn)->execute("UPDATE sync_queue SET status = ?1, last_tried_at = ?2 WHERE id = ?3", status, now_ms,
                               item_id);
  } else if (error) {
    changed =
        (*conn)->execute("UPDATE sync_queue SET status = ?1, last_error = ?2, retries = retries + 1 WHERE id = ?3",
                         status, *error, item_id);
  } else {
    changed = (*conn)->execute("UPDATE sync_queue SET status = ?1 WHERE id = ?2", status, item_id);
  }
  if (!changed)
    base::log_line("SyncEngine",
                   line("update_status failed for id={} status={}: {}", item_id, status, changed.error()));
}

void delete_item(db::DbState& db, std::int64_t item_id) {
  if (auto conn = db.writer()) (void)(*conn)->execute("DELETE FROM sync_queue WHERE id = ?1", item_id);
}

Result<SyncStatus> query_sync_status(db::DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  SyncStatus status;
  status.pending_count =
      count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE status IN ('pending', 'deferred', 'processing')");
  status.failed_count = count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE status = 'failed'");
  return status;
}

void emit_sync_status(platform::App& app, db::DbState& db, std::int64_t now_ms) {
  auto status = query_sync_status(db);
  if (!status) return;
  status->last_sync_time = now_ms;
  try {
    app.emit(kSyncStatusChangedEvent, to_json(*status));
  } catch (const std::exception&) {
    // The pages read the counts again with get_sync_status.
  }
}

Result<AttemptSyncStatus> query_attempt_sync_status(db::DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  AttemptSyncStatus status{.attempt_id = attempt_id};
  status.pending = count_or_zero(
      **conn,
      "SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND status IN ('pending', 'deferred', 'processing')",
      attempt_id);
  status.failed =
      count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND status = 'failed'", attempt_id);
  if (auto row = submit_row(**conn, attempt_id)) {
    status.submit_state = submit_state(*row);
    if (row->status == "refused") status.refusal = row->last_error;
    status.last_tried_at = row->last_tried_at;
  }
  return status;
}

void emit_attempt_sync_status(platform::App& app, db::DbState& db, const std::string& attempt_id) {
  auto status = query_attempt_sync_status(db, attempt_id);
  if (!status) return;
  try {
    app.emit(kSyncAttemptChangedEvent, to_json(*status));
  } catch (const std::exception&) {
    // The next item or the pages' own query brings the summary again.
  }
}

bool waits_for_sign_in(db::DbState& db) {
  auto conn = db.reader();
  if (!conn) return false;
  return count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE status = 'needs_signin'") > 0;
}

void block_until_sign_in(const http::HeaderMap& headers) {
  auto blocked = SIGNIN_BLOCKED.lock();
  if (!blocked) return;
  auto found = headers.find("Authorization");
  **blocked = found == headers.end() ? std::string() : found->second;
}

void revive_after_sign_in(db::DbState& db, const http::HeaderMap& headers) {
  auto found = headers.find("Authorization");
  if (found == headers.end()) return;
  auto blocked = SIGNIN_BLOCKED.lock();
  if (!blocked) return;
  if (**blocked && **blocked == found->second) return;
  if (auto conn = db.writer())
    (void)(*conn)->execute("UPDATE sync_queue SET status = 'pending' WHERE status = 'needs_signin'");
  (*blocked)->reset();
}

}  // namespace ovaro::sync::status
