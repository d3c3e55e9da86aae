#pragma once
// An answer attachment saved while offline, uploaded later: a presigned upload address from the exam
// API, the file's bytes put there, the attachment marked uploaded and the file written into its answer.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "sync/sender.h"

namespace ovaro::sync::attachment {

struct UploadTarget {
  std::string upload_url, file_url, storage_key;
};

// Asks the exam API for a presigned address for one file of the attempt. Failures: "Get upload URL: ..."
// (no reply), "Get upload URL failed (HTTP {status}): {body}", the JSON reader's text, "Missing upload_url
// in response".
Result<UploadTarget> request_upload_url(http::Client& client, const std::string& exam_api_base,
                                        const http::HeaderMap& headers, const std::string& attempt_id,
                                        const std::string& content_type, const std::string& file_name);
// Puts the bytes to the presigned address with only a Content-Type. Failures: `no_reply_prefix` with the
// client's text, or "S3 upload failed with HTTP {status}" (with the status).
struct PutFailure {
  std::string text;
  std::optional<int> status;
};
std::optional<PutFailure> put_file(http::Client& client, const std::string& url, const std::string& content_type,
                                   std::string bytes, std::string_view no_reply_prefix);

// The attachment is found and marked by its question and its attempt (the item's attempt), so that
// the same question in another attempt is never touched.
ItemOutcome sync_attachment(SendContext& context, const std::string& data, const std::string& attempt_id);

// Writes the storage key into every file entry of the answer whose "hash" is `file_hash`, marks the
// files "uploaded" once all have a key, and sets the answer's "url" when it has none; the answer becomes
// unsynced. The caller holds `conn`. Shapes that do not fit change nothing and are no error.
Status patch_file_entry(db::sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                        std::string_view file_hash, std::string_view storage_key, std::string_view file_url);

}  // namespace ovaro::sync::attachment
