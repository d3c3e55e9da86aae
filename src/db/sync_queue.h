#pragma once
// The durable outbox: one row per thing the service must learn, sent oldest first by the sync worker.
// This module is the table layer the pages use; it never reads inside an item's payload.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::sync_queue {

// {"attemptId","data","id","lastError","retries","status","timestamp","type"} in that (byte) order.
base::json::Json sync_queue_row_to_json(const sql::Statement& row);

Result<std::int64_t> add_to_sync_queue(DbState& db, std::string_view attempt_id, std::string_view queue_type,
                                       std::string_view payload_json);
// The JSON text of the matching items, oldest first; no statuses means "pending" and "deferred".
Result<std::string> get_pending_sync_items(DbState& db, const std::optional<std::string>& attempt_id,
                                           const std::vector<std::string>& statuses);
Result<std::int64_t> count_sync_queue_by_status(DbState& db, const std::optional<std::string>& attempt_id,
                                                std::string_view status);
Status update_sync_queue_status(DbState& db, std::int64_t item_id, std::string_view status,
                                const std::optional<std::string>& last_error, bool increment_retries);
Result<std::int64_t> force_retry_all_failed(DbState& db);
Result<std::int64_t> reset_failed_sync_items(DbState& db, std::int64_t max_retries);
Status clear_old_sync_queue_items(DbState& db, std::int64_t older_than_ms);
Status delete_sync_queue_item(DbState& db, std::int64_t item_id);
Status bulk_delete_sync_queue_items(DbState& db, const std::vector<std::int64_t>& item_ids);
Status clear_sync_queue_for_attempt(DbState& db, std::string_view attempt_id);

}  // namespace ovaro::db::sync_queue
