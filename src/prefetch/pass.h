#pragma once
// One prefetch pass: ask the exam API which assessments changed since the last pass, decrypt and store
// them, announce the changes, refresh the course data and tell the pages ("prefetch-updated").
// The server's timestamp is kept only once the assessments of its reply are stored, so that a reply
// that could not be stored is asked for again.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/assessments.h"
#include "prefetch/course_data.h"

namespace ovaro::prefetch {

inline constexpr std::string_view kLastSyncedKey = "prefetch:lastSyncedAt:v2";

// The request body: {"knownAssessmentIds": [...], "lastSyncedAt": text or null}, in that order.
std::string student_content_body(const std::vector<std::string>& known_ids, const std::optional<std::string>& last);

// Every item with a string "data" gets the members of its decrypted object in place of "data". One item
// that does not decrypt, or whose plaintext is not JSON ("Decrypt parse: <cause>"), fails the whole list.
Result<std::vector<base::json::Json>> merge_encrypted_assessment_data(const std::vector<base::json::Json>& items);

// One notification per change of a save, in the order of its lists.
void announce(platform::App& app, const db::assessments::AssessmentSaveResult& changes);

// The pass, with the refresh's handle, client, headers and services. Errors: "student-content HTTP error:
// <cause>", "student-content HTTP <status>", "student-content parse error: <cause>", a decryption's text,
// "Decrypt parse: <cause>", "Failed to save assessments: <cause>", or the timestamp store's text.
Status run_prefetch(Refresh& refresh);

}  // namespace ovaro::prefetch
