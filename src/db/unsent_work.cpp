#include "db/unsent_work.h"

#include <optional>

#include "db/chunk_uploads.h"

namespace ovaro::db::unsent_work {
namespace {

// Every attempt the student's tables name, with its stored status and titles and what of it waits:
// - items: the student's own work among the queue's items still to be sent (the attempt's start, its
//   details, answers, files and the submission). Neither the proctoring's reports (activity, snapshots, the
//   session's start and end) nor the attempt's creation keep an attempt by themselves, though they stay with
//   one that is kept: an attempt only opened holds nothing of the student's. "completed" and the service's
//   refusals are final.
// - uploads: recording pieces and attached files not uploaded, pieces that ran out of tries among them
//   ("Sync now" gives them their tries back).
// - lost: pieces whose file is gone (?1 tries): nothing can send them any more.
// A status is read only from a readable document, so that one damaged row cannot stop a sign-out.
constexpr std::string_view kAttemptWork = R"SQL(
WITH items(id, n) AS (
  SELECT attempt_id, count(*) FROM sync_queue
  WHERE queue_type IN ('start_attempt', 'metadata', 'answer', 'attachment_upload', 'submit')
  AND status IN ('pending', 'deferred', 'processing', 'failed', 'needs_signin')
  GROUP BY attempt_id),
pieces(id, waiting, lost) AS (
  SELECT attempt_id, sum(retry_count < ?1), sum(retry_count >= ?1) FROM (
    SELECT attempt_id, retry_count FROM video_chunks WHERE uploaded = 0
    UNION ALL SELECT attempt_id, retry_count FROM audio_chunks WHERE uploaded = 0)
  GROUP BY attempt_id),
files(id, n) AS (SELECT attempt_id, count(*) FROM attachments WHERE uploaded = 0 GROUP BY attempt_id),
named(id) AS (SELECT id FROM attempts UNION SELECT id FROM items UNION SELECT id FROM pieces UNION SELECT id FROM files)
SELECT named.id, a.assessment_id,
  CASE WHEN json_valid(a.data) THEN json_extract(a.data, '$.status') END,
  (SELECT CASE WHEN json_valid(s.data) THEN json_extract(s.data, '$.title') END
   FROM assessments s WHERE s.id = a.assessment_id),
  CASE WHEN json_valid(a.data) THEN json_extract(a.data, '$.assessment_title') END,
  coalesce(items.n, 0), coalesce(pieces.waiting, 0) + coalesce(files.n, 0), coalesce(pieces.lost, 0)
FROM named LEFT JOIN attempts a ON a.id = named.id LEFT JOIN items ON items.id = named.id
LEFT JOIN pieces ON pieces.id = named.id LEFT JOIN files ON files.id = named.id)SQL";

struct AttemptWork {
  std::string attempt_id;
  std::string assessment_id;
  std::optional<std::string> status;
  std::optional<std::string> title;
  std::int64_t items = 0;
  std::int64_t uploads = 0;
  std::int64_t lost = 0;
};

std::optional<std::string> text_at(const sql::Statement& row, int column) {
  return row.column_type(column) == SQLITE_TEXT ? row.text(column) : std::nullopt;
}

AttemptWork read_row(const sql::Statement& row, std::string attempt_id) {
  // The stored assessment's title, else the one the attempt keeps.
  auto title = text_at(row, 3);
  if (!title || title->empty()) title = text_at(row, 4);
  if (title && title->empty()) title.reset();
  return {.attempt_id = std::move(attempt_id),
          .assessment_id = text_at(row, 1).value_or(""),
          .status = text_at(row, 2),
          .title = std::move(title),
          .items = row.int64(5),
          .uploads = row.int64(6),
          .lost = row.int64(7)};
}

// Strict: a sign-out that keeps what it could read before a failed step would lose the rest.
Result<std::vector<AttemptWork>> read_work(sql::Connection& conn) {
  auto stmt = conn.prepare(kAttemptWork);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, chunk_uploads::kLostRetryCount); !bound) return fail(bound.error());
  std::vector<AttemptWork> found;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return found;
    if (auto id = text_at(*stmt, 0)) found.push_back(read_row(*stmt, std::move(*id)));
  }
}

bool holds_unsent(const AttemptWork& work) {
  return work.status == "in_progress" || work.items > 0 || work.uploads > 0;
}

// An attempt not yet handed in is named by that, and by whether the service has all of it so far; a record
// that is gone or cannot be read stands for one handed in, so that its work is never called something to go
// on with.
std::string state_of(const AttemptWork& work) {
  const bool handed_in = work.status != "in_progress" && work.status != "prefetched";
  if (!handed_in && holds_unsent(work))
    return work.items > 0 || work.uploads > 0 ? "in_progress" : "in_progress_received";
  if (work.items > 0) return "submitted";
  if (work.uploads > 0) return "uploading";
  return "sent";
}

}  // namespace

Result<std::vector<std::string>> unsent_attempt_ids(sql::Connection& conn) {
  auto work = read_work(conn);
  if (!work) return fail(work.error());
  std::vector<std::string> ids;
  for (auto& attempt : *work)
    if (holds_unsent(attempt)) ids.push_back(std::move(attempt.attempt_id));
  return ids;
}

Result<std::vector<UnsentAttempt>> list_unsent_attempts(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto work = read_work(**conn);
  if (!work) return fail("list_unsent_attempts", work.error());
  std::vector<UnsentAttempt> found;
  for (auto& attempt : *work) {
    if (!holds_unsent(attempt) && attempt.lost == 0) continue;
    found.push_back({std::move(attempt.attempt_id), std::move(attempt.assessment_id),
                     attempt.title.value_or("Unknown Assessment"), state_of(attempt), attempt.lost});
  }
  return found;
}

base::json::Ordered to_json(const UnsentAttempt& attempt) {
  return base::json::Ordered{{"attempt_id", attempt.attempt_id},
                             {"assessment_id", attempt.assessment_id},
                             {"title", attempt.title},
                             {"state", attempt.state},
                             {"lost_pieces", attempt.lost_pieces}};
}

}  // namespace ovaro::db::unsent_work
