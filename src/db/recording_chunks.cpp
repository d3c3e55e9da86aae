// Chunk rows: the pages' queries and marks, the statistics and the clean-ups of an attempt.
#include <vector>

#include "base/confined.h"
#include "db/recording_rows.h"
#include "db/recordings.h"

namespace ovaro::db::recordings {
namespace {

constexpr std::string_view kVideoColumns =
    "SELECT id, attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, uploaded, "
    "uploaded_at, upload_error, retry_count FROM video_chunks ";
constexpr std::string_view kAudioColumns =
    "SELECT id, attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, created_at, uploaded, "
    "uploaded_at, upload_error, retry_count FROM audio_chunks ";

std::string query(std::string_view columns, std::string_view condition) {
  return std::string(columns) + std::string(condition);
}

template <class... Args>
Result<std::string> list_video(DbState& db, std::string_view condition, const Args&... args) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return list_json(**conn, query(kVideoColumns, condition), video_chunk_row_to_json, args...);
}

template <class... Args>
Result<std::string> list_audio(DbState& db, std::string_view condition, const Args&... args) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return list_json(**conn, query(kAudioColumns, condition), audio_chunk_row_to_json, args...);
}

Result<std::int64_t> count_on_reader(DbState& db, std::string_view sql, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_int64(**conn, sql, attempt_id);
}

// The non-empty text paths of a query's first column; an error while stepping ends the collection.
Result<std::vector<std::string>> collect_paths(sql::Connection& conn, const std::string& sql,
                                               const std::string& attempt_id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(attempt_id); !bound) return fail(bound.error());
  std::vector<std::string> paths;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;
    auto path = stmt->text(0);
    if (path && !path->empty()) paths.push_back(std::move(*path));
  }
  return paths;
}

// Deletes the files that the rows of each table name, then the rows themselves. A file that cannot
// be deleted is skipped, and so is a stored path outside the recording folders or through a link:
// rows come from the pages, and a clean-up must never reach beyond the files the recorder and the
// pages made.
Status delete_chunks(DbState& db, const std::string& attempt_id, std::string_view condition, bool with_sessions) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  for (std::string_view table : {"video_chunks", "audio_chunks"}) {
    auto paths = collect_paths(
        **conn, "SELECT file_path FROM " + std::string(table) + " WHERE " + std::string(condition), attempt_id);
    if (!paths) return fail(paths.error());
    for (const auto& path : *paths) {
      (void)base::confined::remove(db.data_dir(), path, kRecordingFolders, base::ErrorText::Plain);
    }
  }
  std::vector<std::string> deletes = {"DELETE FROM video_chunks WHERE " + std::string(condition),
                                      "DELETE FROM audio_chunks WHERE " + std::string(condition)};
  if (with_sessions) deletes.emplace_back("DELETE FROM recording_sessions WHERE attempt_id = ?1");
  for (const auto& sql : deletes) {
    if (auto done = (*conn)->execute(sql, attempt_id); !done) return fail(done.error());
  }
  return {};
}

}  // namespace

Result<std::string> get_pending_chunks(DbState& db, const std::string& attempt_id) {
  return list_video(db, "WHERE attempt_id = ?1 AND uploaded = 0", attempt_id);
}

Result<std::string> get_chunks_for_upload(DbState& db, const std::string& attempt_id, std::int64_t limit) {
  return list_video(db, "WHERE attempt_id = ?1 AND uploaded = 0 ORDER BY chunk_index LIMIT ?2", attempt_id, limit);
}

Result<std::string> get_audio_chunks_for_upload(DbState& db, const std::string& attempt_id, std::int64_t limit) {
  return list_audio(db, "WHERE attempt_id = ?1 AND uploaded = 0 ORDER BY chunk_index LIMIT ?2", attempt_id, limit);
}

Result<std::string> get_all_pending_video_chunks(DbState& db, std::int64_t limit) {
  return list_video(db, "WHERE uploaded = 0 AND retry_count < 5 ORDER BY created_at LIMIT ?1", limit);
}

Result<std::string> get_all_pending_audio_chunks(DbState& db, std::int64_t limit) {
  return list_audio(db, "WHERE uploaded = 0 AND retry_count < 5 ORDER BY created_at LIMIT ?1", limit);
}

Result<std::int64_t> count_pending_video_chunks(DbState& db, const std::string& attempt_id) {
  return count_on_reader(db, "SELECT COUNT(*) FROM video_chunks WHERE attempt_id = ?1 AND uploaded = 0", attempt_id);
}

Result<std::int64_t> count_pending_audio_chunks(DbState& db, const std::string& attempt_id) {
  return count_on_reader(db, "SELECT COUNT(*) FROM audio_chunks WHERE attempt_id = ?1 AND uploaded = 0", attempt_id);
}

Status mark_chunk_uploaded(DbState& db, std::int64_t chunk_id) {
  return write_one(db, "", "UPDATE video_chunks SET uploaded = 1, uploaded_at = ?1 WHERE id = ?2", now_ms(), chunk_id);
}

Status mark_audio_chunk_uploaded(DbState& db, std::int64_t chunk_id) {
  return write_one(db, "", "UPDATE audio_chunks SET uploaded = 1, uploaded_at = ?1 WHERE id = ?2", now_ms(), chunk_id);
}

Status increment_chunk_retry(DbState& db, std::int64_t chunk_id) {
  return write_one(db, "", "UPDATE video_chunks SET retry_count = retry_count + 1 WHERE id = ?1", chunk_id);
}

Status increment_audio_chunk_retry(DbState& db, std::int64_t chunk_id) {
  return write_one(db, "", "UPDATE audio_chunks SET retry_count = retry_count + 1 WHERE id = ?1", chunk_id);
}

Result<std::string> get_recording_stats(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto count = [&](std::string_view sql) { return query_int64(**conn, sql, attempt_id).value_or(0); };
  std::int64_t total_video = count("SELECT COUNT(*) FROM video_chunks WHERE attempt_id = ?1");
  std::int64_t uploaded_video = count("SELECT COUNT(*) FROM video_chunks WHERE attempt_id = ?1 AND uploaded = 1");
  std::int64_t total_audio = count("SELECT COUNT(*) FROM audio_chunks WHERE attempt_id = ?1");
  std::int64_t uploaded_audio = count("SELECT COUNT(*) FROM audio_chunks WHERE attempt_id = ?1 AND uploaded = 1");
  return base::json::dump(base::json::Json{{"totalAudioChunks", total_audio},
                                           {"totalVideoChunks", total_video},
                                           {"uploadedAudioChunks", uploaded_audio},
                                           {"uploadedVideoChunks", uploaded_video}});
}

Status cleanup_uploaded_chunks(DbState& db, const std::string& attempt_id) {
  return delete_chunks(db, attempt_id, "attempt_id = ?1 AND uploaded = 1", /*with_sessions=*/false);
}

Status cleanup_recording_data(DbState& db, const std::string& attempt_id) {
  return delete_chunks(db, attempt_id, "attempt_id = ?1", /*with_sessions=*/true);
}

}  // namespace ovaro::db::recordings
