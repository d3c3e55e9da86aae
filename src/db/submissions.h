#pragma once
// The local log of submissions: one row in `submissions` each time an attempt is submitted, with its
// number, the grade id once the service gave one, the time and whether the service acknowledged it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/sqlite.h"

namespace ovaro::db::submissions {

// Adds a row; it counts as acknowledged exactly when a grade id is given.
Status track_submission(DbState& db, const std::string& attempt_id, std::int64_t submission_number,
                        const std::optional<std::string>& grade_id, const std::optional<std::string>& assessment_id);

// JSON array texts of submission records, highest submission number first: of one attempt, or of every
// attempt when none is given.
Result<std::string> get_local_submissions(DbState& db, const std::optional<std::string>& attempt_id);
Result<std::int64_t> get_local_submission_count(DbState& db, const std::string& attempt_id);
// Rows stored under the assessment, and rows without an assessment whose attempt belongs to it.
Result<std::string> get_submissions_for_assessment(DbState& db, const std::string& assessment_id);

// Marks the attempt's highest-numbered row as acknowledged, with the service's grade id when it gave
// one (the stored one is kept otherwise). An attempt without rows is no error.
Status db_mark_submission_sent(DbState& db, const std::string& attempt_id, const std::optional<std::string>& grade_id);

// One row of (id, attempt_id, submission_number, grade_id, submitted_at, synced) as the record the
// pages read; fails when a column does not hold its type.
Result<base::json::Json> submission_row_to_json(const sql::Statement& row);

}  // namespace ovaro::db::submissions
