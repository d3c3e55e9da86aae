#include "db/recordings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/padding.h"
#include "db/ids.h"

namespace ovaro::db::recordings {
namespace fs = std::filesystem;
namespace {

// True when `path` lies below `folder`, both already made canonical.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end();
}

// Creates or truncates `path` (mode 0666 before the umask) and writes all of `bytes`.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("create", base::os_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail("write", base::os_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

Status check_recording_path(const fs::path& data_dir, const fs::path& path) {
  std::error_code error;
  if (!path.empty()) {
    // Symbolic links and ".." are resolved first, so that neither can lead out of the folders.
    auto target = fs::weakly_canonical(fs::absolute(path, error), error);
    for (std::string_view folder : {kChunksDir, kTestRecordingsDir}) {
      if (error) break;
      auto root = fs::weakly_canonical(data_dir / folder, error);
      if (!error && lies_inside(target, root)) return {};
    }
  }
  return fail("path outside data directory");
}

base::json::Ordered to_json(const SavedBlob& blob) {
  return base::json::Ordered{{"filePath", blob.file_path}, {"sha256", blob.sha256}};
}

std::string chunk_blob_name(std::string_view chunk_type, std::int64_t chunk_index) {
  return std::string(chunk_type) + "_" + base::zero_padded(chunk_index, 6) + ".webm";
}

Result<SavedBlob> save_chunk_blob(platform::App& app, std::string_view attempt_id, std::string_view chunk_type,
                                  std::int64_t chunk_index, std::string_view data_base64) {
  if (auto valid = validate_path_id("attemptId", attempt_id); !valid) return fail(valid.error());
  if (auto valid = validate_path_id("chunkType", chunk_type); !valid) return fail(valid.error());
  auto bytes = base::base64_decode(data_base64);
  if (!bytes) return fail("base64 decode", bytes.error());
  std::string digest = base::sha256_hex(*bytes);

  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("app_data_dir", data_dir.error());
  fs::path dir = *data_dir / kChunksDir / attempt_id / chunk_type;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail("mkdirs", base::os_error_text(error));

  fs::path file = dir / chunk_blob_name(chunk_type, chunk_index);
  if (auto written = write_new_file(file, *bytes); !written) return fail(written.error());
  return SavedBlob{file.string(), std::move(digest)};
}

Result<std::string> read_chunk_blob(const fs::path& data_dir, const std::string& file_path) {
  if (auto inside = check_recording_path(data_dir, file_path); !inside) return fail(inside.error());
  auto bytes = base::read_file(file_path, base::ErrorText::WithNumber);
  if (!bytes) return fail("read " + file_path, bytes.error());
  return base::base64_encode(*bytes);
}

Result<std::int64_t> add_video_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                     std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                     const std::string& chunk_type, const std::optional<std::string>& sha256) {
  if (auto inside = check_recording_path(db.data_dir(), file_path); !inside) return fail(inside.error());
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto inserted = (*conn)->execute(
      "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, sha256, "
      "created_at, uploaded, retry_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0)",
      attempt_id, session_id, chunk_index, file_path, size, chunk_type, sha256, now_ms());
  if (!inserted) return fail("add_video_chunk", inserted.error());
  return (*conn)->last_insert_rowid();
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
