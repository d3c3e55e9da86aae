/*
 * Turns the unsubmitted attempt rows of the database into the list offered back to the student.
 * The check takes the reader connection, runs the row query on it, then pairs each row with its
 * stored assessment document to fill in title and closing state. One clock reading serves the
 * whole list, so the rows are judged against the same instant. A failed connection or query
 * returns its error before the log line is written.
 */
#include "assessment/recovery.h"

#include "base/log.h"
#include "base/time.h"
#include "db/assessments.h"
#include "db/attempts.h"

namespace ovaro::assessment::recovery {
namespace {

using base::json::Json;

// One listed attempt from its row and the cached assessment document (none when it is missing or
// cannot be read).
UnsubmittedAttempt listed(db::attempts::UnsubmittedRow& row, const std::optional<Json>& assessment,
                          std::int64_t now_ms) {
  // Attempt data that does not parse counts as an empty object, so the attempt still lists, with
  // fallback texts.
  const Json attempt = base::json::parse(row.data).value_or(Json::object());
  const Json no_assessment;
  const Json& document = assessment ? *assessment : no_assessment;

  UnsubmittedAttempt out;
  // The ids are moved out of the row; the caller's document lookup, an argument of this call, has
  // already read the assessment id.
  out.attempt_id = std::move(row.attempt_id);
  out.assessment_id = std::move(row.assessment_id);
  out.title = base::json::text_of(base::json::member(document, "title"))
                  .or_else([&] { return base::json::text_of(base::json::member(attempt, "assessment_title")); })
                  .value_or("Unknown Assessment");
  out.answer_count = row.answer_count;
  out.close_date = base::json::text_of(base::json::member(document, "close_date"));
  out.is_past_close = out.close_date && is_past_close(*out.close_date, now_ms);
  return out;
}

}  // namespace

base::json::Ordered to_json(const UnsubmittedAttempt& attempt) {
  return base::json::Ordered{{"attempt_id", attempt.attempt_id}, {"assessment_id", attempt.assessment_id},
                             {"title", attempt.title},           {"answer_count", attempt.answer_count},
                             {"close_date", attempt.close_date}, {"is_past_close", attempt.is_past_close}};
}

bool is_past_close(std::string_view close_date, std::int64_t now_ms) {
  auto instant = base::parse_rfc3339(close_date);
  if (!instant) instant = base::parse_utc_date_time(close_date);
  return instant && *instant < now_ms;
}

Result<std::vector<UnsubmittedAttempt>> check_unsubmitted_attempts(db::DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto rows = db::attempts::unsubmitted(**conn);
  if (!rows) return fail(rows.error());
  const std::int64_t now = db::now_ms();

  std::vector<UnsubmittedAttempt> found;
  for (auto& row : *rows)
    found.push_back(listed(row, db::assessments::stored_document(**conn, row.assessment_id), now));
  base::log_line("Recovery", "Found " + std::to_string(found.size()) + " unsubmitted attempt(s)");
  return found;
}

}  // namespace ovaro::assessment::recovery
