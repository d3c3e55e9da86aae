#include "db/unsent_work.h"

#include "db/statements.h"

namespace ovaro::db::unsent_work {
namespace {

// The student's own work among the queue's items: the attempt, its details, answers, files and the
// submission. The proctoring's reports (activity, snapshots, the session's start and end) keep no attempt
// by themselves, though they stay with one that is kept. Items in these states are still to be sent;
// "completed" and the service's refusals are final. An attempt's status is read only from a readable
// document, so that one damaged row cannot stop a sign-out.
constexpr std::string_view kUnsentIds =
    "SELECT id FROM attempts\n"
    "WHERE CASE WHEN json_valid(data) THEN json_extract(data, '$.status') END = 'in_progress'\n"
    "UNION SELECT attempt_id FROM sync_queue\n"
    "WHERE queue_type IN ('create_attempt', 'start_attempt', 'metadata', 'answer', 'attachment_upload', 'submit')\n"
    "AND status IN ('pending', 'deferred', 'processing', 'failed', 'needs_signin')\n"
    "UNION SELECT attempt_id FROM video_chunks WHERE uploaded = 0\n"
    "UNION SELECT attempt_id FROM audio_chunks WHERE uploaded = 0\n"
    "UNION SELECT attempt_id FROM attachments WHERE uploaded = 0";

constexpr std::string_view kDescribe =
    "SELECT a.assessment_id,\n"
    "CASE WHEN json_valid(a.data) THEN json_extract(a.data, '$.status') END,\n"
    "CASE WHEN json_valid(a.data) THEN json_extract(a.data, '$.assessment_title') END,\n"
    "(SELECT CASE WHEN json_valid(s.data) THEN json_extract(s.data, '$.title') END\n"
    " FROM assessments s WHERE s.id = a.assessment_id)\n"
    "FROM attempts a WHERE a.id = ?1";

std::optional<std::string> text_at(const sql::Statement& row, int column) {
  return row.column_type(column) == SQLITE_TEXT ? row.text(column) : std::nullopt;
}

UnsentAttempt describe(sql::Connection& conn, std::string attempt_id) {
  // Work queued for an attempt whose row is gone still counts; it is named as well as it can be.
  UnsentAttempt out{std::move(attempt_id), "", "Unknown Assessment", "submitted"};
  (void)query_rows(
      conn, kDescribe,
      [&out](const sql::Statement& row) -> std::optional<int> {
        out.assessment_id = text_at(row, 0).value_or("");
        if (text_at(row, 1) == "in_progress") out.state = "in_progress";
        if (auto title = text_at(row, 3).or_else([&] { return text_at(row, 2); }); title && !title->empty())
          out.title = *title;
        return 0;
      },
      out.attempt_id);
  return out;
}

}  // namespace

Result<std::vector<std::string>> unsent_attempt_ids(sql::Connection& conn) {
  auto stmt = conn.prepare(kUnsentIds);
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto id = text_at(*stmt, 0)) ids.push_back(std::move(*id));
  }
  return ids;
}

Result<std::vector<UnsentAttempt>> list_unsent_attempts(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto ids = unsent_attempt_ids(**conn);
  if (!ids) return fail("list_unsent_attempts", ids.error());
  std::vector<UnsentAttempt> found;
  for (auto& id : *ids) found.push_back(describe(**conn, std::move(id)));
  return found;
}

base::json::Ordered to_json(const UnsentAttempt& attempt) {
  return base::json::Ordered{{"attempt_id", attempt.attempt_id},
                             {"assessment_id", attempt.assessment_id},
                             {"title", attempt.title},
                             {"state", attempt.state}};
}

}  // namespace ovaro::db::unsent_work
