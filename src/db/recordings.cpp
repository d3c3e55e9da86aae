#include "db/recordings.h"

#include "base/base64.h"
#include "base/confined.h"
#include "base/digest.h"
#include "base/padding.h"
#include "db/ids.h"
#include "db/statements.h"

namespace ovaro::db::recordings {
namespace fs = std::filesystem;
using base::ErrorText;
namespace confined = base::confined;

Status check_recording_path(const fs::path& data_dir, const fs::path& path) {
  return confined::check(data_dir, path, kRecordingFolders);
}

base::json::Ordered to_json(const SavedBlob& blob) {
  return base::json::Ordered{{"filePath", blob.file_path}, {"sha256", blob.sha256}};
}

std::string chunk_blob_name(std::string_view chunk_type, std::int64_t chunk_index) {
  return std::string(chunk_type) + "_" + base::zero_padded(chunk_index, 6) + ".webm";
}

namespace {

// The one statement that registers a video piece; errors are the engine's text.
Result<std::int64_t> insert_video_row(sql::Connection& conn, const std::string& attempt_id, std::int64_t session_id,
                                      std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                      const std::string& chunk_type, const std::optional<std::string>& sha256) {
  auto inserted = conn.execute(
      "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, sha256, "
      "created_at, uploaded, retry_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0)",
      attempt_id, session_id, chunk_index, file_path, size, chunk_type, sha256, now_ms());
  if (!inserted) return fail(inserted.error());
  return conn.last_insert_rowid();
}

Status check_chunk_ids(std::string_view attempt_id, std::string_view chunk_type) {
  if (auto valid = validate_path_id("attemptId", attempt_id); !valid) return fail(valid.error());
  return validate_path_id("chunkType", chunk_type);
}

}  // namespace

Result<SavedBlob> save_chunk_blob(platform::App& app, std::string_view attempt_id, std::string_view chunk_type,
                                  std::int64_t chunk_index, std::string_view data_base64) {
  if (auto valid = check_chunk_ids(attempt_id, chunk_type); !valid) return fail(valid.error());
  auto bytes = base::base64_decode(data_base64);
  if (!bytes) return fail("base64 decode", bytes.error());
  return save_chunk_bytes(app, attempt_id, chunk_type, chunk_index, *bytes);
}

Result<SavedBlob> save_chunk_bytes(platform::App& app, std::string_view attempt_id, std::string_view chunk_type,
                                   std::int64_t chunk_index, std::string_view bytes) {
  if (auto valid = check_chunk_ids(attempt_id, chunk_type); !valid) return fail(valid.error());
  std::string digest = base::sha256_hex(bytes);

  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("app_data_dir", data_dir.error());
  auto dir = confined::Folder::make(*data_dir, fs::path(kChunksDir) / attempt_id / chunk_type, ErrorText::WithNumber);
  if (!dir) return confined::step_failed("mkdirs", dir.error());

  const std::string name = chunk_blob_name(chunk_type, chunk_index);
  auto file = dir->create(name, ErrorText::WithNumber);
  if (!file) return confined::step_failed("create", file.error());
  if (auto written = base::write_all(std::move(*file), bytes, ErrorText::WithNumber); !written) {
    return fail("write", written.error());
  }
  return SavedBlob{(dir->path() / name).string(), std::move(digest)};
}

namespace {

// Whether a piece's row names the file: the tables hold only the signed-in student's rows, so a file no row
// names is no piece of theirs (one an earlier student left behind, or never registered).
Result<bool> named_by_a_row(DbState& db, const std::string& file_path) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto named = query_int64(**conn,
                           "SELECT EXISTS (SELECT 1 FROM video_chunks WHERE file_path = ?1) OR "
                           "EXISTS (SELECT 1 FROM audio_chunks WHERE file_path = ?1)",
                           file_path);
  if (!named) return fail(named.error());
  return *named != 0;
}

}  // namespace

Result<std::string> read_chunk_blob(DbState& db, const std::string& file_path) {
  const std::string step = "read " + file_path;
  auto fd = confined::open(db.data_dir(), file_path, kRecordingFolders, ErrorText::WithNumber);
  if (!fd) return confined::step_failed(step, fd.error());
  auto named = named_by_a_row(db, file_path);
  if (!named) return fail(step, named.error());
  if (!*named) return fail(step, kNotTheStudents);
  auto bytes = base::read_all(*fd, ErrorText::WithNumber);
  if (!bytes) return fail(step, bytes.error());
  return base::base64_encode(*bytes);
}

Result<std::int64_t> add_video_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                     std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                     const std::string& chunk_type, const std::optional<std::string>& sha256) {
  if (auto inside = check_recording_path(db.data_dir(), file_path); !inside) return fail(inside.error());
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto inserted = insert_video_row(**conn, attempt_id, session_id, chunk_index, file_path, size, chunk_type, sha256);
  if (!inserted) return fail("add_video_chunk", inserted.error());
  return inserted;
}

Result<std::int64_t> insert_video_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                        std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                        const std::string& chunk_type, const std::optional<std::string>& sha256) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return insert_video_row(**conn, attempt_id, session_id, chunk_index, file_path, size, chunk_type, sha256);
}

Result<std::int64_t> add_audio_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                     std::int64_t chunk_index, const std::optional<std::string>& file_path,
                                     std::int64_t size, bool is_silent, std::int64_t duration,
                                     const std::optional<std::string>& sha256) {
  if (file_path) {
    if (auto inside = check_recording_path(db.data_dir(), *file_path); !inside) return fail(inside.error());
  }
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto inserted = (*conn)->execute(
      "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, "
      "sha256, created_at, uploaded, retry_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0)",
      attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, sha256, now_ms());
  if (!inserted) return fail("add_audio_chunk", inserted.error());
  return (*conn)->last_insert_rowid();
}

}  // namespace ovaro::db::recordings
