#pragma once
// Permission states: one JSON document per attempt that the pages keep across restarts. The core stores
// the text as given and looks inside only to merge an update into it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::permissions {

// Reader connection. None for a missing row and for any failed lookup; only a poisoned lock errs.
Result<std::optional<std::string>> get_permission_state(DbState& db, std::string_view attempt_id);
// Reader connection. Errors: the engine's text.
Result<bool> has_permission_state(DbState& db, std::string_view attempt_id);
// Stores `state_json` unchecked. Errors: "save_permission_state: <cause>".
Status save_permission_state(DbState& db, std::string_view attempt_id, std::string_view state_json);
// Shallow merge of the top-level members of `updates` into the stored object (missing or unreadable
// JSON counts as {}). Errors: the JSON reader's text, the engine's text; nothing is written on either.
Status update_permission_state(DbState& db, std::string_view attempt_id, std::string_view updates);
Status clear_permission_state(DbState& db, std::string_view attempt_id);
// Reader connection. A JSON array text of {"attemptId", "data"} records, data being the stored text.
Result<std::string> get_all_permission_states(DbState& db);
Status clear_all_permission_states(DbState& db);
// Deletes every state whose attempt is not listed; an empty list deletes nothing.
Status cleanup_completed_assessment_permissions(DbState& db, const std::vector<std::string>& active_attempt_ids);

}  // namespace ovaro::db::permissions
