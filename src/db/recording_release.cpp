// The space of recordings the service has in full: their pieces' files go once nothing of the attempt
// can still need them.
#include "db/recordings.h"
#include "db/statements.h"

namespace ovaro::db::recordings {
namespace {

// An attempt qualifies when every piece it registered is marked uploaded (a piece is marked only once the
// service confirmed it; one that failed or was lost keeps the others' files too), its latest submission
// is marked received, no submit item of it is left in the queue (the sender removes that item once the
// service took it; a refused or failing one stays), nor an item of its proctoring session (the session's
// end counts the pieces' rows and sends again the pieces the service says it misses), and its record, if
// any, says it was handed in.
constexpr std::string_view kFullySent = R"SQL(
SELECT p.id FROM (SELECT attempt_id AS id FROM video_chunks UNION SELECT attempt_id FROM audio_chunks) p
WHERE NOT EXISTS (SELECT 1 FROM video_chunks v WHERE v.attempt_id = p.id AND v.uploaded = 0)
AND NOT EXISTS (SELECT 1 FROM audio_chunks a WHERE a.attempt_id = p.id AND a.uploaded = 0)
AND (SELECT s.synced FROM submissions s WHERE s.attempt_id = p.id ORDER BY s.submission_number DESC LIMIT 1) = 1
AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.attempt_id = p.id
  AND q.queue_type IN ('submit', 'start_session', 'stop_session'))
AND NOT EXISTS (SELECT 1 FROM attempts t WHERE t.id = p.id AND (NOT json_valid(t.data)
  OR coalesce(json_extract(t.data, '$.status'), 'in_progress') IN ('in_progress', 'prefetched'))))SQL";

}  // namespace

Result<std::vector<std::string>> fully_sent_recordings(DbState& db) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return query_rows(**conn, kFullySent, [](const sql::Statement& row) { return row.text(0); });
}

Result<std::size_t> release_sent_recordings(DbState& db) {
  auto attempts = fully_sent_recordings(db);
  if (!attempts) return fail(attempts.error());
  for (const auto& attempt_id : *attempts) {
    if (auto cleaned = cleanup_uploaded_chunks(db, attempt_id); !cleaned) return fail(cleaned.error());
  }
  return attempts->size();
}

}  // namespace ovaro::db::recordings
