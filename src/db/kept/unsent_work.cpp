#include "db/kept/unsent_work.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "db/chunk_uploads.h"
#include "db/statements.h"
#include "db/user_scope.h"

namespace ovaro::db::kept::unsent_work {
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
// - kept: the signed-in student's files of it (the current student's id under the key ?2) still kept on this
//   computer, which the last return could not bring back: sealed (kept, or being returned, its sealed copy
//   still the truth), or in the database by an earlier release; and whether any stays for a look or a read that
//   failed, and whether any for want of room (a file held for neither waits for a return not made yet: one cut
//   short, or one its rows could not come back with). A file being kept (a sign-out under way or cut short) is
//   still live.
//   An attempt some of whose files are kept is named even when all its rows are.
// - lost: its attached files and set-up photo settled as lost on this computer (their kept copy proved gone or
//   damaged, their file gone too); its pieces lost so are counted with the others whose file is gone.
// A status is read only from a readable document, so that one damaged row cannot stop a sign-out.
constexpr std::string_view kAttemptWork = R"SQL(
WITH student(id) AS (SELECT data FROM data_cache WHERE cache_key = ?2),
items(id, n) AS (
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
kept(id, n, unread, no_room) AS (
  SELECT attempt_id, count(*), max(held = 'unreadable'), max(held = 'no_room') FROM (
    SELECT attempt_id, held_because AS held FROM kept_sealed_files
    WHERE state IN ('kept', 'returning') AND owner_id IN student
    UNION ALL SELECT attempt_id, NULL FROM kept_files WHERE left_in_place = 0 AND owner_id IN student)
  GROUP BY attempt_id),
lost(id, n) AS (
  SELECT attempt_id, count(*) FROM kept_lost WHERE owner_id IN student AND file_path NOT LIKE 'chunks/%'
  GROUP BY attempt_id),
named(id) AS (SELECT id FROM attempts UNION SELECT id FROM items UNION SELECT id FROM pieces UNION SELECT id FROM files
  UNION SELECT id FROM kept)
SELECT named.id, a.assessment_id,
  CASE WHEN json_valid(a.data) THEN json_extract(a.data, '$.status') END,
  (SELECT CASE WHEN json_valid(s.data) THEN json_extract(s.data, '$.title') END
   FROM assessments s WHERE s.id = a.assessment_id),
  CASE WHEN json_valid(a.data) THEN json_extract(a.data, '$.assessment_title') END,
  coalesce(items.n, 0), coalesce(pieces.waiting, 0) + coalesce(files.n, 0), coalesce(pieces.lost, 0),
  coalesce(kept.n, 0), coalesce(kept.unread, 0), coalesce(kept.no_room, 0), coalesce(lost.n, 0)
FROM named LEFT JOIN attempts a ON a.id = named.id LEFT JOIN items ON items.id = named.id
LEFT JOIN pieces ON pieces.id = named.id LEFT JOIN files ON files.id = named.id LEFT JOIN kept ON kept.id = named.id
LEFT JOIN lost ON lost.id = named.id)SQL";

// The pieces waiting to be sent (fewer than ?1 tries) that no kept file stands for (the data folder, with its
// last separator, is ?2): where such a piece's file is not at its place either, it is gone, though the
// uploader may not have found that out yet.
constexpr std::string_view kPiecesNotKept = R"SQL(
SELECT attempt_id, file_path FROM (
  SELECT attempt_id, file_path FROM video_chunks WHERE uploaded = 0 AND retry_count < ?1
  UNION ALL SELECT attempt_id, file_path FROM audio_chunks WHERE uploaded = 0 AND retry_count < ?1) AS piece
WHERE NOT EXISTS (SELECT 1 FROM kept_sealed_files k WHERE ?2 || k.file_path = piece.file_path)
AND NOT EXISTS (SELECT 1 FROM kept_files k WHERE ?2 || k.file_path = piece.file_path))SQL";

// The signed-in student's files still kept (the student under the key ?1, none once the key ?2 marks them signed
// out), counted by why they stay.
constexpr std::string_view kKeptAside = R"SQL(
WITH student(id) AS (SELECT data FROM data_cache WHERE cache_key = ?1
  AND NOT EXISTS (SELECT 1 FROM data_cache WHERE cache_key = ?2))
SELECT coalesce(sum(held = 'no_room'), 0), coalesce(sum(held = 'unreadable'), 0),
  coalesce(sum(held IS NULL OR held NOT IN ('no_room', 'unreadable')), 0) FROM (
  SELECT held_because AS held FROM kept_sealed_files WHERE state IN ('kept', 'returning') AND owner_id IN student
  UNION ALL SELECT NULL FROM kept_files WHERE left_in_place = 0 AND owner_id IN student))SQL";

struct AttemptWork {
  std::string attempt_id;
  std::string assessment_id;
  std::optional<std::string> status;
  std::optional<std::string> title;
  std::int64_t items = 0;
  std::int64_t uploads = 0;
  std::int64_t lost = 0;
  std::int64_t kept = 0;
  bool kept_unread = false;
  bool kept_no_room = false;
  std::int64_t lost_files = 0;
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
          .lost = row.int64(7),
          .kept = row.int64(8),
          .kept_unread = row.int64(9) != 0,
          .kept_no_room = row.int64(10) != 0,
          .lost_files = row.int64(11)};
}

// Strict: a sign-out that keeps what it could read before a failed step would lose the rest.
Result<std::vector<AttemptWork>> read_work(sql::Connection& conn) {
  auto stmt = conn.prepare(kAttemptWork);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(chunk_uploads::kLostRetryCount, user_scope::kCurrentUserKey); !bound)
    return fail(bound.error());
  std::vector<AttemptWork> found;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return found;
    if (auto id = text_at(*stmt, 0)) found.push_back(read_row(*stmt, std::move(*id)));
  }
}

// Each waiting piece whose file is gone, neither kept nor at its place, counts as lost rather than waiting.
Status count_gone_pieces(sql::Connection& conn, const std::filesystem::path& data_dir, std::vector<AttemptWork>& work) {
  struct Piece {
    std::string attempt_id;
    std::string path;
  };
  auto pieces = query_rows(
      conn, kPiecesNotKept,
      [](const sql::Statement& row) -> std::optional<Piece> {
        auto attempt = row.text(0);
        auto path = row.text(1);
        if (!attempt || !path) return std::nullopt;
        return Piece{std::move(*attempt), std::move(*path)};
      },
      chunk_uploads::kLostRetryCount, (data_dir / "").string());
  if (!pieces) return fail(pieces.error());
  std::map<std::string_view, AttemptWork*, std::less<>> by_id;
  for (auto& attempt : work) by_id[attempt.attempt_id] = &attempt;
  for (const auto& piece : *pieces) {
    std::error_code ec;
    if (std::filesystem::symlink_status(piece.path, ec).type() != std::filesystem::file_type::not_found) continue;
    const auto attempt = by_id.find(piece.attempt_id);
    if (attempt == by_id.end()) continue;
    --attempt->second->uploads;
    ++attempt->second->lost;
  }
  return {};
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
  if (auto counted = count_gone_pieces(**conn, db.data_dir(), *work); !counted)
    return fail("list_unsent_attempts", counted.error());
  std::vector<UnsentAttempt> found;
  for (auto& attempt : *work) {
    if (!holds_unsent(attempt) && attempt.lost == 0 && attempt.kept == 0 && attempt.lost_files == 0) continue;
    found.push_back({.attempt_id = std::move(attempt.attempt_id),
                     .assessment_id = std::move(attempt.assessment_id),
                     .title = attempt.title.value_or("Unknown Assessment"),
                     .state = state_of(attempt),
                     .lost_pieces = attempt.lost,
                     .kept_files = attempt.kept,
                     .kept_because = attempt.kept == 0      ? ""
                                     : attempt.kept_unread  ? "unreadable"
                                     : attempt.kept_no_room ? "no_room"
                                                            : "not_returned",
                     .lost_files = attempt.lost_files});
  }
  return found;
}

Result<KeptAside> kept_aside(sql::Connection& conn) {
  auto stmt = conn.prepare(kKeptAside);
  if (!stmt) return fail("kept_aside", stmt.error());
  if (auto bound = stmt->bind_all(user_scope::kCurrentUserKey, user_scope::kSignedOutKey); !bound)
    return fail("kept_aside", bound.error());
  auto row = stmt->step();
  if (!row) return fail("kept_aside", row.error());
  if (!*row) return KeptAside{};
  const auto count = [&](int column) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(0, stmt->int64(column)));
  };
  return KeptAside{.no_room = count(0), .unreadable = count(1), .not_returned = count(2)};
}

base::json::Ordered to_json(const UnsentAttempt& attempt) {
  return base::json::Ordered{{"attempt_id", attempt.attempt_id},
                             {"assessment_id", attempt.assessment_id},
                             {"title", attempt.title},
                             {"state", attempt.state},
                             {"lost_pieces", attempt.lost_pieces},
                             {"kept_files", attempt.kept_files},
                             {"kept_because", attempt.kept_because},
                             {"lost_files", attempt.lost_files}};
}

}  // namespace ovaro::db::kept::unsent_work
