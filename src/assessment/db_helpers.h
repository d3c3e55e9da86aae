#pragma once
// The exam flow's data layer: one JSON document per attempt, the attempt's answer documents, and the
// queue items that must exist at most once per attempt and kind.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::assessment::db_helpers {

using base::json::Json;

Result<std::optional<Json>> db_get_attempt(db::DbState& db, std::string_view attempt_id);
// The first "prefetched" or "in_progress" attempt of the assessment, else the last one stored.
Result<std::optional<Json>> db_get_attempt_by_assessment(db::DbState& db, std::string_view assessment_id);
Status db_save_attempt(db::DbState& db, const Json& attempt);
Status db_delete_attempt(db::DbState& db, std::string_view attempt_id);
Result<std::vector<Json>> db_get_answers(db::DbState& db, std::string_view attempt_id);
// Replaces the data of the attempt's open ("pending", "deferred" or "failed") item of that kind and puts
// it back to pending, or adds a new item; answers the item's id.
Result<std::int64_t> db_upsert_unique_sync_queue(db::DbState& db, std::string_view attempt_id,
                                                 std::string_view queue_kind, std::string_view data);

// The same operations on a connection whose lock the caller already holds, for callers that must
// commit several of them in one transaction.
Result<std::optional<Json>> get_attempt_in_conn(db::sql::Connection& conn, std::string_view attempt_id);
Status save_attempt_in_conn(db::sql::Connection& conn, const Json& attempt);
Result<std::int64_t> upsert_unique_sync_queue_in_conn(db::sql::Connection& conn, std::string_view attempt_id,
                                                      std::string_view queue_kind, std::string_view data);

}  // namespace ovaro::assessment::db_helpers
