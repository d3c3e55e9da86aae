#pragma once
// The queue as the sync worker reads and writes it, and the summaries the pages read: the due items,
// the status changes of one item, the counts of the whole queue and of one attempt, and the wait for a
// new sign-in after the service rejected the credentials.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/locks.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/outbox.h"
#include "http/client.h"
#include "platform/shell.h"

namespace ovaro::sync {

inline constexpr std::string_view kSyncStatusChangedEvent = "sync-status-changed";
inline constexpr std::string_view kSyncAttemptChangedEvent = "sync-attempt-changed";

using DueItem = db::outbox::DueItem;

// At most 20 "pending" or "deferred" rows, oldest first; rows of unreadable types are left out.
Result<std::vector<DueItem>> due_items(db::DbState& db);

}  // namespace ovaro::sync

namespace ovaro::sync::status {

struct SyncStatus {
  std::uint32_t pending_count = 0;
  std::uint32_t failed_count = 0;
  std::optional<std::int64_t> last_sync_time = {};
};
// {"is_processing","pending_count","failed_count","last_sync_time"} in that order.
base::json::Ordered to_json(const SyncStatus& status);

struct AttemptSyncStatus {
  std::string attempt_id;
  std::uint32_t pending = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> submit_state = {};
  std::optional<std::string> refusal = {};
  std::optional<std::int64_t> last_tried_at = {};
};
base::json::Ordered to_json(const AttemptSyncStatus& status);

// The Authorization value the service rejected last; absent at start.
extern base::PoisonMutex<std::optional<std::string>> SIGNIN_BLOCKED;

// "processing" also stamps last_tried_at with `now_ms`; an error text counts a retry.
void update_status(db::DbState& db, std::int64_t item_id, std::string_view status,
                   const std::optional<std::string>& error, std::int64_t now_ms = db::now_ms());
void delete_item(db::DbState& db, std::int64_t item_id);

Result<SyncStatus> query_sync_status(db::DbState& db);
void emit_sync_status(platform::App& app, db::DbState& db, std::int64_t now_ms = db::now_ms());
Result<AttemptSyncStatus> query_attempt_sync_status(db::DbState& db, const std::string& attempt_id);
void emit_attempt_sync_status(platform::App& app, db::DbState& db, const std::string& attempt_id);

bool waits_for_sign_in(db::DbState& db);
void block_until_sign_in(const http::HeaderMap& headers);
void revive_after_sign_in(db::DbState& db, const http::HeaderMap& headers);

}  // namespace ovaro::sync::status
