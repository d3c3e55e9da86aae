#include "db/submissions.h"

#include "db/statements.h"

namespace ovaro::db::submissions {
namespace {

using base::json::Json;

// Every read selects the columns in the order `submission_row_to_json` reads them.
constexpr std::string_view kOfAttempt =
    "SELECT id, attempt_id, submission_number, grade_id, submitted_at, synced FROM submissions "
    "WHERE attempt_id = ?1 ORDER BY submission_number DESC";
constexpr std::string_view kOfEveryAttempt =
    "SELECT id, attempt_id, submission_number, grade_id, submitted_at, synced FROM submissions "
    "ORDER BY submission_number DESC";
// A row stored under another assessment is not found through its attempt.
constexpr std::string_view kOfAssessment =
    "SELECT s.id, s.attempt_id, s.submission_number, s.grade_id, s.submitted_at, s.synced FROM submissions s "
    "WHERE s.assessment_id = ?1 "
    "UNION "
    "SELECT s.id, s.attempt_id, s.submission_number, s.grade_id, s.submitted_at, s.synced FROM submissions s "
    "INNER JOIN attempts a ON s.attempt_id = a.id WHERE a.assessment_id = ?1 AND s.assessment_id IS NULL "
    "ORDER BY submission_number DESC";

template <class... Args>
Result<std::string> query_records(sql::Connection& conn, std::string_view sql, const Args&... args) {
  auto records = query_rows(
      conn, sql,
      [](const sql::Statement& row) -> std::optional<Json> {
        auto record = submission_row_to_json(row);
        return record ? std::optional<Json>(std::move(*record)) : std::nullopt;
      },
      args...);
  if (!records) return fail(records.error());
  return base::json::dump(Json(std::move(*records)));
}

}  // namespace

Result<Json> submission_row_to_json(const sql::Statement& row) {
  auto id = int_column(row, 0);
  auto attempt_id = row.text(1);
  auto number = int_column(row, 2);
  auto grade_id = row.text(3);
  auto submitted_at = int_column(row, 4);
  auto synced = int_column(row, 5);
  if (!id || !attempt_id || !number || (!grade_id && !row.is_null(3)) || !submitted_at || !synced)
    return fail("submission row: a column does not hold its type");
  Json record = Json::object();
  record["attempt_id"] = std::move(*attempt_id);
  record["grade_id"] = grade_id;
  record["id"] = *id;
  record["submission_number"] = *number;
  record["submitted_at"] = *submitted_at;
  record["synced"] = *synced == 1;
  return record;
}

Status track_submission(DbState& db, const std::string& attempt_id, std::int64_t submission_number,
                        const std::optional<std::string>& grade_id, const std::optional<std::string>& assessment_id) {
  const bool synced = grade_id.has_value();
  return write_one(
      db, "track_submission",
      "INSERT INTO submissions (attempt_id, submission_number, grade_id, submitted_at, synced, assessment_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      attempt_id, submission_number, grade_id, now_ms(), synced, assessment_id);
}

Result<std::string> get_local_submissions(DbState& db, const std::optional<std::string>& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  if (attempt_id) return query_records(**conn, kOfAttempt, *attempt_id);
  return query_records(**conn, kOfEveryAttempt);
}

Result<std::int64_t> get_local_submission_count(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_int64(**conn, "SELECT COUNT(*) FROM submissions WHERE attempt_id = ?1", attempt_id);
}

Result<std::string> get_submissions_for_assessment(DbState& db, const std::string& assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return query_records(**conn, kOfAssessment, assessment_id);
}

Status db_mark_submission_sent(DbState& db, const std::string& attempt_id, const std::optional<std::string>& grade_id) {
  return write_one(db, "mark_submission_sent",
                   "UPDATE submissions SET synced = 1, grade_id = COALESCE(?2, grade_id) WHERE id = (SELECT id FROM "
                   "submissions WHERE attempt_id = ?1 ORDER BY submission_number DESC LIMIT 1)",
                   attempt_id, grade_id);
}

}  // namespace ovaro::db::submissions
