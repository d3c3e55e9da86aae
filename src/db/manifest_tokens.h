#pragma once
// The manifests the proctoring service hands out when a session starts: one per attempt and chunk type,
// with its identity, its token and, once the session ends, the chunk total.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::recordings {

// {"type","manifestId","token","totalChunks","received"} per row of the attempt.
Result<std::vector<base::json::Json>> get_manifest_tokens(DbState& db, std::string_view attempt_id);
// Inserts the row of (attempt, type) or updates it: the manifest id always, the token and the total
// only when given. Errors: "upsert_manifest_token: <cause>".
Status upsert_manifest_token(DbState& db, std::string_view attempt_id, std::string_view type,
                             std::string_view manifest_id, const std::optional<std::string>& token,
                             std::optional<std::int64_t> total_chunks);
// Sets `received` of (attempt, type) to the number of the attempt's uploaded chunks of that type, counted
// afresh ("audio": every audio chunk). No such row changes nothing. Errors: "increment_manifest_received: <cause>".
Status increment_manifest_received(DbState& db, std::string_view attempt_id, std::string_view type);

struct Manifest {
  std::string id;
  std::optional<std::string> token;
};
// The manifest of (attempt, type); any failure means none.
std::optional<Manifest> manifest_of(DbState& db, std::string_view attempt_id, std::string_view type);

}  // namespace ovaro::db::recordings
