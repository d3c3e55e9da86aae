#include "db/recordings.h"

#include <algorithm>

#include "base/base64.h"
#include "base/confined.h"
#include "base/digest.h"
#include "base/padding.h"
#include "db/ids.h"
#include "db/statements.h"
#include "db/user_scope.h"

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

// Whether `path` spells a file below the attempt's own folder of pieces, "chunks/<attempt id>/", as the chunk
// writer and the screen recorder place them.
bool in_attempts_folder(const fs::path& data_dir, std::string_view attempt_id, const fs::path& path) {
  const fs::path folder = data_dir / kChunksDir / attempt_id;
  const auto [folder_end, below] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && below != path.end();
}

// Whether work of the attempt is kept, or was lost, on this computer for a student other than the one the database
// holds (the one signed in, or after a sign-out the one who signed out last): the attempt and its files are theirs.
constexpr std::string_view kAnotherStudentsAttempt = R"SQL(
SELECT EXISTS (SELECT 1 FROM (
  SELECT owner_id FROM kept_work WHERE attempt_id = ?1
  UNION ALL SELECT owner_id FROM kept_files WHERE attempt_id = ?1
  UNION ALL SELECT owner_id FROM kept_sealed_files WHERE attempt_id = ?1
  UNION ALL SELECT owner_id FROM kept_lost WHERE attempt_id = ?1)
WHERE owner_id NOT IN (SELECT data FROM data_cache WHERE cache_key = ?2)))SQL";

// A piece's row may name only a file below its attempt's own folder (a row naming another attempt's file would hand
// that file's bytes to whoever reads the pieces back). Errors: "invalid id: attemptId", "path outside data
// directory", "<command>: " and kNotItsAttempt.
Status check_piece_place(const fs::path& data_dir, std::string_view command, const std::string& attempt_id,
                         const std::string& file_path) {
  if (auto valid = validate_path_id("attemptId", attempt_id); !valid) return fail(valid.error());
  if (auto inside = check_recording_path(data_dir, file_path); !inside) return fail(inside.error());
  if (!in_attempts_folder(data_dir, attempt_id, file_path)) return fail(command, kNotItsAttempt);
  return {};
}

// A piece's row is written only for an attempt of the student the database holds. Errors: "<command>: " and
// kNotTheStudentsAttempt or the engine's text.
Status check_attempt_owner(sql::Connection& conn, std::string_view command, const std::string& attempt_id) {
  auto another = query_int64(conn, kAnotherStudentsAttempt, attempt_id, user_scope::kCurrentUserKey);
  if (!another) return fail(command, another.error());
  if (*another != 0) return fail(command, kNotTheStudentsAttempt);
  return {};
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

Result<std::string> read_chunk_blob(DbState& db, const std::string& file_path, bool saved_by_this_sign_in) {
  const std::string step = "read " + file_path;
  auto fd = confined::open(db.data_dir(), file_path, kRecordingFolders, ErrorText::WithNumber);
  if (!fd) return confined::step_failed(step, fd.error());
  if (!saved_by_this_sign_in) {
    auto named = named_by_a_row(db, file_path);
    if (!named) return fail(step, named.error());
    if (!*named) return fail(step, kNotTheStudents);
  }
  auto bytes = base::read_all(*fd, ErrorText::WithNumber);
  if (!bytes) return fail(step, bytes.error());
  return base::base64_encode(*bytes);
}

Result<std::int64_t> add_video_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                     std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                     const std::string& chunk_type, const std::optional<std::string>& sha256) {
  if (auto placed = check_piece_place(db.data_dir(), "add_video_chunk", attempt_id, file_path); !placed)
    return fail(placed.error());
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  if (auto owned = check_attempt_owner(**conn, "add_video_chunk", attempt_id); !owned) return fail(owned.error());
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
    if (auto placed = check_piece_place(db.data_dir(), "add_audio_chunk", attempt_id, *file_path); !placed)
      return fail(placed.error());
  }
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  if (auto owned = check_attempt_owner(**conn, "add_audio_chunk", attempt_id); !owned) return fail(owned.error());
  auto inserted = (*conn)->execute(
      "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, "
      "sha256, created_at, uploaded, retry_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0)",
      attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, sha256, now_ms());
  if (!inserted) return fail("add_audio_chunk", inserted.error());
  return (*conn)->last_insert_rowid();
}

}  // namespace ovaro::db::recordings
