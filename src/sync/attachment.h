#pragma once
// An answer attachment saved while offline, uploaded later: a presigned upload address from the exam
// API, the file's bytes put there, the attachment marked uploaded and the file written into its answer.
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "sync/sender.h"

namespace ovaro::sync::attachment {

// The attachment is found and marked by its question and its attempt (the item's attempt), so that
// the same question in another attempt is never touched.
ItemOutcome sync_attachment(SendContext& context, const std::string& data, const std::string& attempt_id);

// Writes the storage key into every file entry of the answer whose "hash" is `file_hash`, marks the
// files "uploaded" once all have a key, and sets the answer's "url" when it has none; the answer becomes
// unsynced. The caller holds `conn`. Shapes that do not fit change nothing and are no error.
Status patch_file_entry(db::sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                        std::string_view file_hash, std::string_view storage_key, std::string_view file_url);

}  // namespace ovaro::sync::attachment
