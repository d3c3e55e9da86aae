#pragma once
// Attempt details: the document the exam page works from. Composed here from the local tables alone
// (the cached assessment with its questions, course and timing fields, its attempt counts, the attempt
// record and its saved answers), so that an exam opens and resumes without the network.
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::assessment::details {

// The composed document as compact JSON text with its members in ascending key order. Holds the writer
// connection for all its reads, so no write through this handle falls between them. Missing counts, a
// missing or unreadable attempt and unreadable answers give defaults, never errors.
// Errors: "Assessment <id> not found locally", "assessment parse: <cause>", the engine's text when the
// answers cannot be queried, or the poisoned-lock text.
Result<std::string> compose_attempt_details(db::DbState& db, std::string_view assessment_id,
                                            std::string_view attempt_id);

}  // namespace ovaro::assessment::details
