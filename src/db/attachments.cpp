/*
 * Keeps answer files on disk and one table row per question and attempt that says where the file
 * is and whether it was uploaded. Saving writes the file first and the row second; deleting reads
 * the paths from the rows, removes the files and then drops the rows. File access goes through the
 * confined helpers, which are given the data directory and the attachments folder as bounds. The
 * upload marks change the row alone and decide what the pending list returns.
 */
#include "db/attachments.h"

#include <vector>

#include "base/base64.h"
#include "base/confined.h"
#include "base/utf8.h"
#include "db/ids.h"
#include "db/statements.h"

namespace ovaro::db::attachments {
namespace {

namespace fs = std::filesystem;
using base::json::Json;

// Gives none when the column is not text; query_rows then leaves that row out of its list.
std::optional<std::string> text_column(const sql::Statement& row) { return row.text(0); }

// Files the rows point at; one that is already gone, or cannot be removed, keeps nothing from going on.
// Only files below the attachments folder, reached without a link, are ever removed.
void remove_files(const fs::path& data_dir, const std::vector<std::string>& paths) {
  for (const auto& path : paths) (void)base::confined::remove(data_dir, path, {kAttachmentDir}, base::ErrorText::Plain);
}

}  // namespace

Status save_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id,
                       std::string_view file_base64, std::string_view file_hash, std::string_view metadata) {
  // Both ids become path components: one that could point elsewhere is refused before anything is written.
  if (auto valid = validate_path_id("attemptId", attempt_id); !valid) return valid;
  // The question id gets the file name check, not the path check, because it becomes the name of
  // the file itself.
  if (auto valid = validate_file_name_id("questionId", question_id); !valid) return valid;
  auto dir = base::confined::Folder::make(db.data_dir(), fs::path(kAttachmentDir) / attempt_id, base::ErrorText::Plain);
  if (!dir) return fail(dir.error());
  // Used just for the row's file_path. The write below goes through the folder and the bare name,
  // not through this path.
  const fs::path path = dir->path() / question_id;
  // Decoded before the write, so content that is not Base64 cannot replace a file saved earlier.
  auto bytes = base::base64_decode(file_base64);
  if (!bytes) return fail("base64 decode", bytes.error());
  if (auto written = dir->write(question_id, *bytes, base::ErrorText::Plain); !written) return written;

  // A new file has not reached the service, so the upload state of an earlier one is dropped with it.
  return write_one(db, "save_attachment",
                   "INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded)\n"
                   "         VALUES (?1, ?2, ?3, ?4, ?5, 0)\n"
                   "         ON CONFLICT(question_id, attempt_id) DO UPDATE SET file_path=excluded.file_path, "
                   "file_hash=excluded.file_hash, metadata=excluded.metadata, uploaded=0, uploaded_at=NULL",
                   question_id, attempt_id, base::utf8_lossy(path.native()), file_hash, metadata);
}

// A missing row and a missing file differ: without a row the answer is none, but a row whose file
// cannot be read is an error.
Result<std::optional<Json>> get_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto rows = query_rows(
      **conn, "SELECT file_path, metadata FROM attachments WHERE question_id = ?1 AND attempt_id = ?2",
      [](const sql::Statement& row) -> std::optional<std::pair<std::string, std::string>> {
        auto path = row.text(0);
        auto metadata = row.text(1);
        // Both columns must be text; otherwise the row is dropped and the pair reads as having no
        // attachment.
        if (!path || !metadata) return std::nullopt;
        return std::pair{std::move(*path), std::move(*metadata)};
      },
      question_id, attempt_id);
  // A database failure reads as "no attachment": the page then offers a new upload.
  if (!rows || rows->empty()) return std::optional<Json>();
  // These are references into rows, so rows must outlive them. The metadata is moved out below and
  // rows is not used again.
  auto& [path, metadata] = rows->front();
  // The path comes from the table, so it is held to the attachments folder again here and not
  // taken as it stands.
  auto bytes = base::confined::read(db.data_dir(), path, {kAttachmentDir}, base::ErrorText::Plain);
  if (!bytes) return fail(bytes.error());
  Json found;
  found["fileBase64"] = base::base64_encode(*bytes);
  // Handed over as one JSON string holding the stored text, while the two list functions return
  // the metadata parsed.
  found["metadata"] = std::move(metadata);
  return std::optional<Json>(std::move(found));
}

Status delete_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id) {
  // Held until the end, so the lookup and the delete run on the same connection with no other use
  // of the writer between them.
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto paths = query_rows(**conn, "SELECT file_path FROM attachments WHERE question_id = ?1 AND attempt_id = ?2",
                          text_column, question_id, attempt_id);
  // A failed lookup just skips the file: the delete is still tried, and its error is the one
  // reported.
  if (paths) remove_files(db.data_dir(), *paths);
  auto deleted =
      (*conn)->execute("DELETE FROM attachments WHERE question_id = ?1 AND attempt_id = ?2", question_id, attempt_id);
  if (!deleted) return fail(deleted.error());
  return {};
}

Result<bool> verify_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  // COUNT answers one row even when nothing matches, so a missing pair is 0 and not an error. The
  // upsert's conflict target makes the pair unique, so the count is 0 or 1.
  auto count = query_int64(**conn, "SELECT COUNT(*) FROM attachments WHERE question_id = ?1 AND attempt_id = ?2",
                           question_id, attempt_id);
  if (!count) return fail(count.error());
  return *count > 0;
}

Result<std::string> get_pending_attachments(DbState& db) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // save_attachment and mark_not_uploaded both set uploaded to 0, so a replaced or refused file
  // turns up here again.
  return query_documents(**conn, "SELECT metadata FROM attachments WHERE uploaded = 0");
}

Result<std::string> get_attachments_for_attempt(DbState& db, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_documents(**conn, "SELECT metadata FROM attachments WHERE attempt_id = ?1", attempt_id);
}

Status update_attachment_status(DbState& db, std::string_view question_id, std::string_view attempt_id, bool uploaded,
                                std::optional<std::int64_t> uploaded_at) {
  // Both columns are overwritten: passing no uploaded_at clears an earlier time, it does not keep
  // it.
  return write_one(db, "",
                   "UPDATE attachments SET uploaded = ?1, uploaded_at = ?2 WHERE question_id = ?3 AND attempt_id = ?4",
                   uploaded, uploaded_at, question_id, attempt_id);
}

Status clear_attachments_for_attempt(DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto paths = query_rows(**conn, "SELECT file_path FROM attachments WHERE attempt_id = ?1", text_column, attempt_id);
  // Stops here, unlike delete_attachment: without the paths the rows stay, and they still name the
  // files for another try.
  if (!paths) return fail(paths.error());
  remove_files(db.data_dir(), *paths);
  auto deleted = (*conn)->execute("DELETE FROM attachments WHERE attempt_id = ?1", attempt_id);
  if (!deleted) return fail(deleted.error());
  return {};
}

Result<std::vector<std::string>> file_paths(sql::Connection& conn) {
  return query_rows(conn, "SELECT file_path FROM attachments", text_column);
}

// Reports a database failure as an error, where get_attachment would answer none.
Result<std::optional<StoredFile>> stored_file(DbState& db, std::string_view question_id, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto rows = query_rows(
      **conn, "SELECT file_path, file_hash FROM attachments WHERE question_id = ?1 AND attempt_id = ?2",
      [](const sql::Statement& row) -> std::optional<StoredFile> {
        auto path = row.text(0);
        if (!path) return std::nullopt;
        // A hash that is not text becomes "" and the row still counts, whereas a path that is not
        // text drops it.
        return StoredFile{*path, row.text(1).value_or("")};
      },
      question_id, attempt_id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<StoredFile>();
  return std::optional<StoredFile>(std::move(rows->front()));
}

// For a caller that already holds a connection and can run this among its own statements. The
// number from execute is passed on for the caller to judge.
Result<std::int64_t> mark_uploaded(sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                                   std::int64_t now_ms) {
  return conn.execute(
      "UPDATE attachments SET uploaded = 1, uploaded_at = ?1 WHERE question_id = ?2 AND attempt_id = ?3", now_ms,
      question_id, attempt_id);
}

Status mark_uploaded(DbState& db, std::string_view question_id, std::string_view attempt_id, std::int64_t now_ms) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // Picks the overload above by its connection argument. The number is dropped, so a pair without
  // a row is a success here.
  if (auto marked = mark_uploaded(**conn, question_id, attempt_id, now_ms); !marked) return fail(marked.error());
  return {};
}

// Touches uploaded alone, while save_attachment clears uploaded_at as well. There is no result, so
// a caller cannot tell whether the mark was written.
void mark_not_uploaded(DbState& db, std::string_view question_id, std::string_view attempt_id) {
  (void)write_counted(db, "", "UPDATE attachments SET uploaded = 0 WHERE question_id = ?1 AND attempt_id = ?2",
                      question_id, attempt_id);
}

}  // namespace ovaro::db::attachments
