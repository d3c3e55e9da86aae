#pragma once
// An attempt's details as the service knows them, kept in the attempt record as a local copy: a copy
// under a minute old, or any copy while offline, is answered without a request; a failed fetch answers
// the stale copy.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "service/services.h"

namespace ovaro::assessment::details {

inline constexpr std::int64_t kFreshForMs = 60'000;

// The details in a reply body: "data" as JSON text, "data" as transport-encrypted text, or the whole body.
Result<base::json::Json> parse_attempt_response(std::string_view body);

// The details as compact JSON text. An attempt the service answers 404 for, with no copy here, is
// remembered as one the service does not know (see unknown_to_service).
Result<std::string> get_attempt_details(db::DbState& db, service::Services& services, const std::string& attempt_id);

// Whether the service answered that it does not know `attempt_id` (404), and gave no 200 for it since: an
// attempt it names in progress but cannot give is no reason to keep the student from starting. Kept under
// a key of the core's own.
bool unknown_to_service(db::DbState& db, std::string_view attempt_id);

// Asks the service for `attempt_id` now, before a start that would open a new attempt beside it: true only
// when it answers 404 again, since a 404 is believed only as its latest answer (one 404 in passing would
// leave the service holding two attempts in progress). A 200 forgets the earlier 404; offline, signed out
// or any other outcome is no proof and answers false. The details are not stored here: the exam page
// fetches them, with the answers the service holds, when the student opens the assessment again.
bool still_unknown_to_service(db::DbState& db, service::Services& services, const std::string& attempt_id);

}  // namespace ovaro::assessment::details
