#pragma once
// Optimistic "pending" entries for a submission committed on this computer, written into the cached
// grade and submission views so that the pages show it before the service has it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::assessment::submit_cache {

Status inject_offline_grade_cache(db::DbState& db, std::string_view attempt_id, std::string_view assessment_id,
                                  std::int64_t submission_number);

// The cached text under `key`; none when missing or unreadable. The caller holds the connection.
std::optional<std::string> get_cached_json_with_conn(db::sql::Connection& conn, std::string_view key);
Status save_cached_json_with_conn(db::sql::Connection& conn, std::string_view key, std::string_view json_text);

}  // namespace ovaro::assessment::submit_cache
