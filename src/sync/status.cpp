#include "sync/status.h"

#include "sync/line.h"

#include "base/log.h"
#include "db/outbox.h"

namespace ovaro::sync {
namespace {

using base::json::Ordered;

std::string submit_state(const db::outbox::SubmitRow& row) {
  if (row.status == "failed" || row.status == "needs_signin" || row.status == "refused") return row.status;
  return row.retries > 0 ? "retrying" : "waiting";
}

}  // namespace

Result<std::vector<DueItem>> due_items(db::DbState& db) { return db::outbox::due_items(db); }

}  // namespace ovaro::sync

namespace ovaro::sync::status {

base::PoisonMutex<std::optional<std::string>> SIGNIN_BLOCKED;

Ordered to_json(const SyncStatus& status) {
  return Ordered{{"is_processing", false},
                 {"pending_count", status.pending_count},
                 {"failed_count", status.failed_count},
                 {"last_sync_time", status.last_sync_time}};
}

Ordered to_json(const AttemptSyncStatus& status) {
  return Ordered{{"attempt_id", status.attempt_id},
                 {"total", status.pending + status.failed},
                 {"pending", status.pending},
                 {"failed", status.failed},
                 {"completed", 0},
                 {"submit_state", status.submit_state},
                 {"refusal", status.refusal},
                 {"last_tried_at", status.last_tried_at}};
}

void update_status(db::DbState& db, std::int64_t item_id, std::string_view status,
                   const std::optional<std::string>& error, std::int64_t now_ms) {
  auto changed =
      status == "processing" ? db::outbox::claim(db, item_id, now_ms) : db::outbox::settle(db, item_id, status, error);
  if (!changed)
    base::log_line("SyncEngine",
                   line("update_status failed for id={} status={}: {}", item_id, status, changed.error()));
}

void delete_item(db::DbState& db, std::int64_t item_id) { db::outbox::remove(db, item_id); }

Result<SyncStatus> query_sync_status(db::DbState& db) {
  auto counts = db::outbox::counts(db, std::nullopt);
  if (!counts) return fail(counts.error());
  return SyncStatus{.pending_count = counts->open, .failed_count = counts->failed};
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
  auto counts = db::outbox::counts(db, attempt_id);
  if (!counts) return fail(counts.error());
  AttemptSyncStatus status{.attempt_id = attempt_id, .pending = counts->open, .failed = counts->failed};
  if (auto row = db::outbox::latest_submit(db, attempt_id)) {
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

bool waits_for_sign_in(db::DbState& db) { return db::outbox::any_waiting_for_sign_in(db); }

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
  db::outbox::revive_waiting_for_sign_in(db);
  (*blocked)->reset();
}

}  // namespace ovaro::sync::status
