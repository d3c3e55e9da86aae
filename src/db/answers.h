#pragma once
// The student's answers: one JSON document per question and attempt in `answers`, whether the service
// holds that version (`synced`), and the attempt's one open 'answer' item in the sync queue that tells
// the sync worker to send the unsynced answers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/statements.h"

namespace ovaro::db::answers {

// Stores the answer as unsynced and makes sure the attempt has an open 'answer' queue item, unless the
// attempt already has a 'submit' item (the submission then carries the answers). `metadata` is JSON
// text; text that does not parse is stored as null.
Status save_answer(DbState& db, const std::string& attempt_id, const std::string& question_id,
                   const std::string& answer_text, const std::optional<std::string>& answer_url,
                   const std::optional<std::string>& metadata);

// Stores answers the service already holds (synced), from a JSON array text of objects with
// "question_id" and "student_answer". Stops at the first bad element; earlier ones stay stored.
Status bulk_save_answers(DbState& db, const std::string& attempt_id, const std::string& answers_json);

Status mark_answers_synced(DbState& db, const std::string& attempt_id, const std::vector<std::string>& question_ids);

// JSON array texts of the attempt's answer documents (unsynced only, or all), in no fixed order; as a
// String, that text as a JSON string.
Result<std::string> get_unsynced_answers(DbState& db, const std::string& attempt_id, ListForm form = ListForm::Array);
Result<std::string> get_answers_for_attempt(DbState& db, const std::string& attempt_id,
                                            ListForm form = ListForm::Array);

Status clear_answers_for_attempt(DbState& db, const std::string& attempt_id);
// The attempt's answers and then its flags; the queue, attachments and the attempt itself stay.
Status clear_attempt_data(DbState& db, const std::string& attempt_id);

// One unsynced row as the sync worker sends it; `timestamp` is the row's version mark, exactly as stored.
struct UnsyncedRow {
  std::string question_id;
  std::int64_t timestamp = 0;
  base::json::Json document;
};

Result<std::vector<UnsyncedRow>> unsynced_answer_rows(DbState& db, const std::string& attempt_id);

// Marks the rows the service accepted, each only while it still holds the version that was sent: a row
// saved again since then keeps `synced` = 0 so that the next answer item sends it.
Status mark_answer_rows_synced(DbState& db, const std::string& attempt_id,
                               const std::vector<std::pair<std::string, std::int64_t>>& sent);

// On a connection the caller holds: the stored document text of the pair (none without a row whose data
// is text), the document replaced, and its "student_answer"."url" set; both writes mark it unsynced.
// Errors are the engine's text.
Result<std::optional<std::string>> document_text(sql::Connection& conn, std::string_view question_id,
                                                 std::string_view attempt_id);
Status replace_document(sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                        std::string_view data);
Status set_answer_url(sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                      std::string_view url);

// The attempt's readable answer documents, parsed, on a connection the caller holds.
Result<std::vector<base::json::Json>> documents(sql::Connection& conn, std::string_view attempt_id);
// The same on the writer of `db`.
Result<std::vector<base::json::Json>> documents(DbState& db, std::string_view attempt_id);

}  // namespace ovaro::db::answers
