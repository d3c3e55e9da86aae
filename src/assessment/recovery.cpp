#include "assessment/recovery.h"

#include "base/log.h"
#include "base/time.h"
#include "db/statements.h"

namespace ovaro::assessment::recovery {
namespace {

using base::json::Json;

constexpr std::string_view kUnsubmitted =
    "SELECT a.id, a.assessment_id, a.data,\n"
    "(SELECT COUNT(*) FROM answers ans WHERE ans.attempt_id = a.id) AS answer_count\n"
    "FROM attempts a\n"
    "WHERE json_extract(a.data, '$.status') = 'in_progress'\n"
    "AND (SELECT COUNT(*) FROM answers ans WHERE ans.attempt_id = a.id) > 0\n"
    "AND NOT EXISTS (\n"
    "SELECT 1 FROM submissions s WHERE s.attempt_id = a.id\n"
    ")\n"
    "AND NOT EXISTS (\n"
    "SELECT 1 FROM sync_queue sq\n"
    "WHERE sq.attempt_id = a.id\n"
    "AND sq.queue_type = 'submit'\n"
    "AND sq.status IN ('pending', 'deferred', 'processing')\n"
    ")";

// The cached assessment document; none when it is missing or cannot be read.
std::optional<Json> assessment_document(db::sql::Connection& conn, const std::string& assessment_id) {
  auto documents = db::query_rows(
      conn, "SELECT data FROM assessments WHERE id = ?1",
      [](const db::sql::Statement& row) { return db::json_column(row, 0); }, assessment_id);
  if (!documents || documents->empty()) return std::nullopt;
  return std::move(documents->front());
}

// One listed attempt from the current row; none when its columns are not of their types. A NULL
// assessment id reads as "", so that one odd row neither hides the others nor its own answers.
std::optional<UnsubmittedAttempt> read_row(db::sql::Connection& conn, const db::sql::Statement& row,
                                           std::int64_t now_ms) {
  auto attempt_id = row.text(0);
  auto assessment_id = row.is_null(1) ? std::optional<std::string>("") : row.text(1);
  auto data = row.text(2);
  auto answer_count = db::int_column(row, 3);
  if (!attempt_id || !assessment_id || !data || !answer_count) return std::nullopt;

  const Json attempt = base::json::parse(*data).value_or(Json::object());
  const auto assessment = assessment_document(conn, *assessment_id);
  const Json no_assessment;
  const Json& document = assessment ? *assessment : no_assessment;

  UnsubmittedAttempt out;
  out.attempt_id = std::move(*attempt_id);
  out.assessment_id = std::move(*assessment_id);
  out.title = base::json::text_of(base::json::member(document, "title"))
                  .or_else([&] { return base::json::text_of(base::json::member(attempt, "assessment_title")); })
                  .value_or("Unknown Assessment");
  out.answer_count = *answer_count;
  out.close_date = base::json::text_of(base::json::member(document, "close_date"));
  out.is_past_close = out.close_date && is_past_close(*out.close_date, now_ms);
  return out;
}

}  // namespace

base::json::Ordered to_json(const UnsubmittedAttempt& attempt) {
  base::json::Ordered out = base::json::Ordered::object();
  out["attempt_id"] = attempt.attempt_id;
  out["assessment_id"] = attempt.assessment_id;
  out["title"] = attempt.title;
  out["answer_count"] = attempt.answer_count;
  out["close_date"] = attempt.close_date ? base::json::Ordered(*attempt.close_date) : base::json::Ordered(nullptr);
  out["is_past_close"] = attempt.is_past_close;
  return out;
}

bool is_past_close(std::string_view close_date, std::int64_t now_ms) {
  auto instant = base::parse_rfc3339(close_date);
  if (!instant) instant = base::parse_utc_date_time(close_date);
  return instant && *instant < now_ms;
}

Result<std::vector<UnsubmittedAttempt>> check_unsubmitted_attempts(db::DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(kUnsubmitted);
  if (!stmt) return fail(stmt.error());
  const std::int64_t now = db::now_ms();

  std::vector<UnsubmittedAttempt> found;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto attempt = read_row(**conn, *stmt, now)) found.push_back(std::move(*attempt));
  }
  base::log_line("Recovery", "Found " + std::to_string(found.size()) + " unsubmitted attempt(s)");
  return found;
}

}  // namespace ovaro::assessment::recovery
