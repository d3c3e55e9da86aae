#pragma once
// Inside the assessment cache: what a save reads of one document, and the rules that decide which
// changes to announce. Split from the storage so that each stays one idea.
#include <cstdint>
#include <optional>
#include <string>

#include "db/assessments.h"

namespace ovaro::db::assessments {

// What a save reads of one document; none when it has no text "id" (it is then skipped).
struct DocumentFields {
  std::string id;
  std::string title;
  std::int64_t server_time = 0;  // the service's update time, 0 when it gives none
  std::int64_t limit = kUnlimitedAttempts;
  std::optional<std::int64_t> attempts_left;
};
std::optional<DocumentFields> read_document_fields(const base::json::Json& document);

// The row as it was before the save, when it was stored and readable.
struct StoredRow {
  std::int64_t server_updated_at = 0;
  std::int64_t submissions_count = 0;
};

struct SavedDocument {
  const base::json::Json& document;
  const DocumentFields& fields;
  std::optional<StoredRow> stored;
  std::optional<base::json::Json> old_document;  // the stored document, when it parsed
  std::int64_t written_count = 0;                // the submissions count the save wrote
};

// Applies the notification rules to one saved document, stamping the cooldown log for each event it
// announces and appending the record to `out`.
void announce_changes(sql::Connection& conn, const SavedDocument& saved, std::int64_t now, AssessmentSaveResult& out);

}  // namespace ovaro::db::assessments
