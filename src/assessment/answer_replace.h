#pragma once
// Replacing one answer the service already holds: straight to the exam API, never queued, so the
// student learns at once whether it was done, refused or failed.
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "service/services.h"

namespace ovaro::assessment::answer_replace {

// {"message": the reply's "error" text or null, "outcome": "done" | "refused" | "failed"}. Fails only
// when the token cannot be signed.
Result<base::json::Ordered> replace_answer(service::Services& services, const std::string& answer_id,
                                           const std::string& attempt_id, const base::json::Json& answer);

}  // namespace ovaro::assessment::answer_replace
