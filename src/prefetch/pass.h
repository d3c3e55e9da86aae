#pragma once
// One prefetch pass: ask the exam API which assessments changed since the last pass, decrypt and store
// them, announce the changes, refresh the course data and tell the pages ("prefetch-updated").
// The server's timestamp is kept only once its reply is stored and each of its assessments decrypted, so
// that a reply that could not be stored, or an assessment that could not be decrypted, is asked for
// again; one refused for its shape (prefetch/shapes.h) is not, and its stored copy stays.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/assessments.h"
#include "prefetch/course_data.h"
#include "prefetch/shapes.h"

namespace ovaro::prefetch {

inline constexpr std::string_view kLastSyncedKey = "prefetch:lastSyncedAt:v2";

// The request body: {"knownAssessmentIds": [...], "lastSyncedAt": text or null}, in that order.
std::string student_content_body(const std::vector<std::string>& known_ids, const std::optional<std::string>& last);

// An item with a string "data" gets the members of its decrypted object in place of "data"; any other
// item, or one whose plaintext is not an object, comes back as it was. Errors: the decryption's text, or
// "Decrypt parse: <cause>" for a plaintext that is not JSON.
Result<base::json::Json> merge_encrypted_assessment(const base::json::Json& item);

// Every item merged, in order. An item that fails to merge is left out with its own log line and
// counted; one that its readers could not read is left out with its line, not counted.
shapes::Assessments merge_encrypted_assessment_data(std::vector<base::json::Json> items);

// One notification per change of a save, in the order of its lists.
void announce(platform::App& app, const db::assessments::AssessmentSaveResult& changes);

// The poll alone: the assessments changed since the last poll stored and announced, and the server's
// timestamp kept as the pass keeps it. Errors: the pass's "student-content ..." texts, "Failed to save
// assessments: <cause>", or the timestamp store's text.
Status poll_student_content(Refresh& refresh);

// The pass, with the refresh's handle, client, headers and services. Errors: "student-content HTTP error:
// <cause>", "student-content HTTP <status>", "student-content parse error: <cause>", "Failed to save
// assessments: <cause>", or the timestamp store's text. An assessment that cannot be decrypted or read is
// left out ("[Prefetch] Skipped assessment {id}: {cause}") and the pass goes on.
Status run_prefetch(Refresh& refresh);

}  // namespace ovaro::prefetch
