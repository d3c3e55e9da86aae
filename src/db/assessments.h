#pragma once
// The assessment cache: the service's assessment documents, one row per id in `assessments`, with the
// attempt limit and the count of attempts used; and the changes worth a desktop notification, each
// (assessment, event type) at most once per six hours through `notification_log`. The first save on a
// database is silent; a marker entry in the data cache records that it happened.
//
// Every operation that takes a DbState holds the handle's writer connection for its whole run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/cache.h"
#include "db/handle.h"

namespace ovaro::db::assessments {

inline constexpr std::int64_t kUnlimitedAttempts = 1000000;
inline constexpr std::int64_t kNotifyCooldownMs = 21600000;  // 6 hours
inline constexpr std::string_view kUntitled = "Untitled Assessment";
inline constexpr std::string_view kBaselineMarkerKey = "__assessment_baseline_completed_at__";
static_assert(cache::is_core_key(kBaselineMarkerKey));

struct AccessUpdate {
  std::string title;
  bool deadline_extended = false;  // the close time moved later
  bool more_attempts = false;      // the attempt limit rose

  bool operator==(const AccessUpdate&) const = default;
};

struct QuestionAddition {
  std::string title;
  std::int64_t added = 0;  // at least 1

  bool operator==(const QuestionAddition&) const = default;
};

// What one save found worth announcing, each list in the order the documents came.
struct AssessmentSaveResult {
  std::vector<std::string> new_titles;               // "assessment.new"
  std::vector<std::string> updated_titles;           // "assessment.updated"
  std::vector<AccessUpdate> access_updates;          // "assessment.access_updated"
  std::vector<std::string> ready_titles;             // "assessment.questions_ready"
  std::vector<QuestionAddition> question_additions;  // "assessment.questions_added"

  bool operator==(const AssessmentSaveResult&) const = default;
};

// Field readers of one document; the service writes keys in snake or camel case.
// The attempt limit for comparisons: 1000000 when absent or null, 0 when unreadable.
std::int64_t attempts_rank(const base::json::Json& document);
// The close time in Unix ms (an integer, or RFC 3339 text); none when absent or unreadable.
std::optional<std::int64_t> close_date_ms(const base::json::Json& document);
std::int64_t question_count(const base::json::Json& document);

// On a connection the caller holds: false while the pair fired less than `cooldown_ms` ago; otherwise
// stamps the pair with the current time and answers true. Log errors never suppress a notification.
bool should_notify(sql::Connection& conn, std::string_view entity_id, std::string_view event_type,
                   std::int64_t cooldown_ms);
Result<bool> db_should_notify(DbState& db, std::string_view entity_id, std::string_view event_type,
                              std::int64_t cooldown_ms);

// Stores every document with a text "id" (no transaction: each row commits alone) and answers what to
// announce. Errors: "db_save_assessments row: <cause>" (rows before it stay), or the poisoned-lock text.
Result<AssessmentSaveResult> db_save_assessments(DbState& db, const std::vector<base::json::Json>& documents);

// The stored document text; none for a missing row and for any database failure.
Result<std::optional<std::string>> get_local_assessment(DbState& db, std::string_view assessment_id);
// A JSON array text of every readable stored document, newest `updated_at` first.
Result<std::string> get_local_assessments(DbState& db);
// The parsed document; none on any failure, a poisoned lock included.
std::optional<base::json::Json> db_get_assessment_data(DbState& db, std::string_view assessment_id);

// (max_attempts, submissions_count). Errors: "db_get_assessment_counts: <cause>".
Result<std::pair<std::int64_t, std::int64_t>> db_get_assessment_counts(DbState& db, std::string_view assessment_id);
Result<std::pair<std::int64_t, std::int64_t>> db_get_assessment_counts_with_conn(sql::Connection& conn,
                                                                                 std::string_view assessment_id);
Result<std::vector<std::string>> db_get_known_assessment_ids(DbState& db);

// Raises the stored count to the service's. Errors: "db_reconcile_submissions_count: <cause>".
Status db_reconcile_submissions_count(DbState& db, std::string_view assessment_id, std::int64_t count);
// After a local submission: raises the stored count and writes the attempts left and used into the
// document. Errors: "db_update_assessment_attempt_counts column: ", "patch parse: ",
// "db_update_assessment_attempt_counts json: " with the cause.
Status db_update_assessment_attempt_counts(DbState& db, std::string_view assessment_id, std::int64_t count);

// On a connection the caller holds: the stored document text, and that text parsed; none for a missing
// row and for any failure of the lookup (or of the parse).
std::optional<std::string> stored_text(sql::Connection& conn, std::string_view id);
std::optional<base::json::Json> stored_document(sql::Connection& conn, std::string_view id);

}  // namespace ovaro::db::assessments
