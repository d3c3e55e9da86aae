#include "db/recording_rows.h"

#include "db/recordings.h"

namespace ovaro::db::recordings {
namespace {

using base::json::Json;

const char* kind_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Reads the columns of one row in order, each by the JSON kind it must have; the first column of
// another kind fails the row.
class RowReader {
 public:
  explicit RowReader(const sql::Statement& row) : row_(row) {}

  RowReader& integer(const char* key) { return put(key, SQLITE_INTEGER, false); }
  RowReader& opt_integer(const char* key) { return put(key, SQLITE_INTEGER, true); }
  RowReader& text(const char* key) { return put(key, SQLITE_TEXT, false); }
  RowReader& opt_text(const char* key) { return put(key, SQLITE_TEXT, true); }
  // An integer column answered as true exactly when it holds 1.
  RowReader& flag(const char* key) {
    if (check(SQLITE_INTEGER, false)) object_[key] = row_.int64(column_) == 1;
    ++column_;
    return *this;
  }

  Result<Json> done() {
    if (!error_.empty()) return fail(error_);
    return std::move(object_);
  }

 private:
  RowReader& put(const char* key, int type, bool nullable) {
    if (check(type, nullable)) {
      if (row_.is_null(column_))
        object_[key] = nullptr;
      else if (type == SQLITE_INTEGER)
        object_[key] = row_.int64(column_);
      else if (auto text = row_.text(column_))  // check() found a text column
        object_[key] = std::move(*text);
    }
    ++column_;
    return *this;
  }

  bool check(int type, bool nullable) {
    if (!error_.empty()) return false;
    int found = row_.column_type(column_);
    if (found == type || (nullable && found == SQLITE_NULL)) return true;
    error_ = std::string("Invalid column type ") + kind_name(found) + " at index: " + std::to_string(column_);
    return false;
  }

  const sql::Statement& row_;
  int column_ = 0;
  Json object_ = Json::object();
  std::string error_;
};

}  // namespace

Result<Json> video_chunk_row_to_json(const sql::Statement& row) {
  // id, attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, uploaded,
  // uploaded_at, upload_error, retry_count
  return RowReader(row)
      .integer("id")
      .text("attemptId")
      .integer("sessionId")
      .integer("chunkIndex")
      .text("filePath")
      .integer("size")
      .text("type")
      .integer("createdAt")
      .flag("uploaded")
      .opt_integer("uploadedAt")
      .opt_text("uploadError")
      .integer("retryCount")
      .done();
}

Result<Json> audio_chunk_row_to_json(const sql::Statement& row) {
  // id, attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, created_at,
  // uploaded, uploaded_at, upload_error, retry_count
  return RowReader(row)
      .integer("id")
      .text("attemptId")
      .integer("sessionId")
      .integer("chunkIndex")
      .opt_text("filePath")
      .integer("size")
      .flag("isSilent")
      .integer("duration")
      .integer("createdAt")
      .flag("uploaded")
      .opt_integer("uploadedAt")
      .opt_text("uploadError")
      .integer("retryCount")
      .done();
}

Result<Json> recording_session_row_to_json(const sql::Statement& row) {
  // id, attempt_id, session_type, status, started_at, stopped_at, current_chunk_index, total_chunks,
  // total_size, error_message
  return RowReader(row)
      .integer("id")
      .text("attemptId")
      .text("type")
      .text("status")
      .integer("startedAt")
      .opt_integer("stoppedAt")
      .integer("currentChunkIndex")
      .integer("totalChunks")
      .integer("totalSize")
      .opt_text("errorMessage")
      .done();
}

}  // namespace ovaro::db::recordings
