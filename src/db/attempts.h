#pragma once
// One JSON document per exam attempt in `attempts`, keyed by its "id", with its "assessment_id" kept
// in a column of its own so that the attempts of one assessment can be found. The store looks at no
// other member except "status", when it picks the current attempt of an assessment.
//
// `save_attempt` keeps the page's text exactly as sent and `get_attempt` gives it back unchanged; every
// other read and `save_attempts` write documents back compactly with their keys in ascending order.
#include <optional>
#include <string>

#include "base/result.h"
#include "db/mod.h"

namespace ovaro::db::attempts {

// The stored text; none when there is no such row or the lookup fails after the statement was prepared.
Result<std::optional<std::string>> get_attempt(DbState& db, const std::string& attempt_id);

Status save_attempt(DbState& db, const std::string& attempt_json);
// A JSON array text of documents, each stored on its own: a failing element stops the loop and the
// elements before it stay stored.
Status save_attempts(DbState& db, const std::string& attempts_json);

// Only the attempt's row: its answers, flags, submissions and queue items stay.
Status delete_attempt(DbState& db, const std::string& attempt_id);

// Every readable document as one JSON array text, in the order the rows were first stored.
Result<std::string> get_all_attempts(DbState& db);

// The assessment's first active attempt ("in_progress" or "prefetched"), else its last stored one, as
// compact JSON text; none when the assessment has no readable attempt.
Result<std::optional<std::string>> get_attempt_by_assessment_id(DbState& db, const std::string& assessment_id);

}  // namespace ovaro::db::attempts
