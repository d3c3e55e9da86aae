#pragma once
// One JSON document per exam attempt in `attempts`, keyed by its "id", with its "assessment_id" kept
// in a column of its own so that the attempts of one assessment can be found. The store looks at no
// other member except "status", when it picks the current attempt of an assessment and when the page's
// save would reopen a submitted one.
//
// `save_attempt` keeps the page's text exactly as sent and `get_attempt` gives it back unchanged; every
// other read and `save_attempts` write documents back compactly with their keys in ascending order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::attempts {

// The stored text; none when there is no such row or the lookup fails after the statement was prepared.
Result<std::optional<std::string>> get_attempt(DbState& db, const std::string& attempt_id);

// The exam page's save: a copy in progress does not write over an attempt stored as submitted or
// completed (a submission committed after the page read it); that save changes nothing and succeeds.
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

// --- the exam flow's view: parsed documents, on a connection the caller holds --------------------------

// The stored document parsed; none when there is no such row or its data is not text. A text that is
// no JSON is the parser's error.
Result<std::optional<base::json::Json>> document(sql::Connection& conn, std::string_view attempt_id);
// Inserts or replaces the row; errors are the engine's text.
Status upsert(sql::Connection& conn, std::string_view attempt_id, const std::optional<std::string>& assessment_id,
              std::string_view data);
// Errors: "attempt missing id" (not an object with a text "id"), "db_save_attempt: <cause>".
Status save_document(sql::Connection& conn, const base::json::Json& attempt);
// The assessment's current attempt: its first active one ("in_progress" or "prefetched"), else its last
// stored one; none when it has no readable attempt.
Result<std::optional<base::json::Json>> current_of_assessment(sql::Connection& conn, std::string_view assessment_id);

// --- the same for one call, each on the writer of `db` -------------------------------------------------

Result<std::optional<base::json::Json>> document(DbState& db, std::string_view attempt_id);
Status save_document(DbState& db, const base::json::Json& attempt);
Result<std::optional<base::json::Json>> current_of_assessment(DbState& db, std::string_view assessment_id);

// The document and the attempt's queue items that tell the service about its change, committed together:
// on any failure nothing is written. Each item replaces the attempt's open item of its kind
// (outbox::upsert_unique).
struct QueuedItem {
  std::string kind;
  std::string data;
};
Status save_with_items(DbState& db, std::string_view attempt_id, const base::json::Json& attempt,
                       const std::vector<QueuedItem>& items);

// The attempts a crash may have left behind: "in_progress" with at least one answer, and neither a
// submission nor an open "submit" item.
struct UnsubmittedRow {
  std::string attempt_id;
  std::string assessment_id;  // "" when the column is NULL
  std::string data;
  std::int64_t answer_count = 0;
};
// Rows whose columns are not of their types are left out.
Result<std::vector<UnsubmittedRow>> unsubmitted(sql::Connection& conn);

}  // namespace ovaro::db::attempts
