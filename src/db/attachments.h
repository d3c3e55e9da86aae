#pragma once
// Answer attachments: at most one file per question and attempt, kept as "attachments/<attemptId>/
// <questionId>" under the data directory and registered in `attachments` with the caller's digest and
// metadata texts, which the store keeps unchanged and never checks. The upload state is set by whoever
// sends the file to the service. The files, and the paths the rows name, are reached without following
// a link: one met on the way answers "path outside data directory" and nothing is touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::attachments {

inline constexpr std::string_view kAttachmentDir = "attachments";

// Decodes the standard Base64 content, writes the file (replacing an older one) and upserts the row; a
// new file is not uploaded yet, so the row's upload state starts over. Each step leaves what the earlier
// ones did. The question id is the file's name, so one that a cut write's name could be is refused too.
// Errors: "invalid id: attemptId" / "invalid id: questionId" (nothing is written), the
// operating system's text, "base64 decode: <cause>", "save_attachment: <cause>", or the poisoned-lock text.
Status save_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id,
                       std::string_view file_base64, std::string_view file_hash, std::string_view metadata);

// {"fileBase64", "metadata"} of the pair, none without a readable row (database failures included).
// Reader connection. Errors: the operating system's text when the file cannot be read, or the
// poisoned-lock text.
Result<std::optional<base::json::Json>> get_attachment(DbState& db, std::string_view question_id,
                                                       std::string_view attempt_id);

// Removes the pair's file (a file already gone is no fault) and its row.
Status delete_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id);

// Whether the pair has a row; the file is not looked at. Reader connection.
Result<bool> verify_attachment(DbState& db, std::string_view question_id, std::string_view attempt_id);

// JSON array texts of the parsed metadata of every row not uploaded yet, and of every row of one attempt
// (reader connection); rows whose metadata is not JSON are left out.
Result<std::string> get_pending_attachments(DbState& db);
Result<std::string> get_attachments_for_attempt(DbState& db, std::string_view attempt_id);

// Sets the pair's upload state as given; no row is no fault.
Status update_attachment_status(DbState& db, std::string_view question_id, std::string_view attempt_id, bool uploaded,
                                std::optional<std::int64_t> uploaded_at);

// Removes the files of every attachment of the attempt (failures ignored) and deletes their rows; the
// attempt's folder stays.
Status clear_attachments_for_attempt(DbState& db, std::string_view attempt_id);

// --- the upload's reads and marks -----------------------------------------------------------------

struct StoredFile {
  std::string path, hash;  // the hash "" when the column is not text
};
// The file paths the rows name, on a connection the caller holds. Errors are the engine's text.
Result<std::vector<std::string>> file_paths(sql::Connection& conn);
// The pair's stored file; none without a row whose path is text. Reader connection.
Result<std::optional<StoredFile>> stored_file(DbState& db, std::string_view question_id, std::string_view attempt_id);
// Uploaded now; on a connection the caller holds, or on the writer. Errors are the engine's text.
Result<std::int64_t> mark_uploaded(sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                                   std::int64_t now_ms);
Status mark_uploaded(DbState& db, std::string_view question_id, std::string_view attempt_id, std::int64_t now_ms);
// The service refused the file: the pair is not uploaded (its last upload time stays). Failures are dropped.
void mark_not_uploaded(DbState& db, std::string_view question_id, std::string_view attempt_id);

}  // namespace ovaro::db::attachments
