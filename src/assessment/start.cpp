/*
 * Carries an attempt through its first two steps on this computer: opening it as "prefetched" and,
 * once the student confirms, moving it to "in_progress". Opening checks the stored assessment and
 * any earlier attempt, then saves a record and queues its announcement; confirming saves the new
 * status together with the items that tell the service. A prefetched attempt can also be
 * abandoned, which deletes it. The stored status links these steps: confirming and abandoning both
 * read it first and act on "prefetched" alone. Refusals meant for the student come back as results
 * with success false, while database failures come back as errors.
 */
#include "assessment/start.h"

#include <chrono>

#include "assessment/details_fetch.h"
#include "auth/session.h"
#include "base/digest.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "db/assessments.h"
#include "db/attempts.h"
#include "db/baseline.h"
#include "db/outbox.h"
#include "db/sync_queue.h"
#include "network/state.h"
#include "service/jwt.h"

namespace ovaro::assessment::start {
namespace {

using base::json::Json;
using base::json::Ordered;

// A missing member and one that is not text both read as "", so callers test for emptiness alone.
std::string text_of(const Json& record, const char* key) {
  return base::json::text_of(base::json::member(record, key)).value_or("");
}

// The first of two members that holds text; empty when neither does.
std::string first_text(const Json& record, const char* first, const char* second) {
  return base::json::text_of(base::json::member(record, first))
      .value_or(base::json::text_of(base::json::member(record, second)).value_or(""));
}

// The count since the epoch is split into whole seconds and the rest: 1,700,000,000,250,000,000 ns
// gives 1,700,000,000 s and 250,000,000 ns.
std::string now_rfc3339() {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return base::format_rfc3339_auto_offset(nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000));
}

// Whether an assessment stored here has no questions to answer: the check applies only to exam-like types.
bool lacks_questions(db::DbState& db, std::string_view assessment_id) {
  auto document = db::assessments::db_get_assessment_data(db, assessment_id);
  // With no stored document there is nothing to judge by, so the start is not blocked.
  if (!document) return false;
  std::int64_t count = base::json::i64_of(base::json::member(*document, "question_count")).value_or(0);
  std::string type = base::json::text_of(base::json::member(*document, "type")).value_or("exam");
  // A missing count reads as 0 and a missing type as "exam", so an empty document lacks questions,
  // while {"type":"project"} with no count does not.
  return count == 0 && type != "other" && type != "assignment" && type != "project";
}

// The attempt the stored assessment names as in progress at the service when this computer has no record
// of it (started on another computer, or before this data folder): a new attempt would stand beside it.
Result<std::optional<std::string>> attempt_kept_by_service(db::DbState& db, service::Services& services,
                                                           std::string_view assessment_id) {
  auto document = db::assessments::db_get_assessment_data(db, assessment_id);
  if (!document) return std::nullopt;
  auto named = base::json::text_of(base::json::member(*document, "in_progress_attempt_id"));
  if (!named || named->empty()) return std::nullopt;
  // A record under the named id means the attempt is already here, and the normal path deals with
  // it.
  auto here = db::attempts::document(db, *named);
  if (!here) return fail(here.error());
  if (*here) return std::nullopt;
  // Only a 404 that the service gives again now lets a new attempt open: after one in passing, the
  // service's attempt answers at once, and a new one would leave it two in progress.
  if (details::unknown_to_service(db, *named) && details::still_unknown_to_service(db, services, *named)) {
    base::log_line("Assessment", "Attempt " + *named + " is named in progress but unknown to the service");
    return std::nullopt;
  }
  return named;
}

}  // namespace

Ordered to_json(const StartResult& result) {
  return Ordered{{"success", result.success},
                 {"attempt_id", result.attempt_id},
                 {"message", result.message},
                 {"status", result.status}};
}

// Keeps the previous record's other fields, such as titles, and resets what belongs to a single
// sitting: id, status, start, elapsed time, last sync and answers. A previous value that is not an
// object is replaced by an empty one, since setting keys on it would fail.
std::pair<std::string, Json> create_local_attempt(std::string_view assessment_id, const Json& previous) {
  std::string id = base::uuid_v4();
  base::log_line("Assessment", "Creating local attempt " + id + " for assessment " + std::string(assessment_id));
  Json record = previous.is_object() ? previous : Json::object();
  record["id"] = id;
  record["status"] = "prefetched";
  record["started_at"] = nullptr;
  record["elapsed_time"] = 0;
  record.erase("lastSyncTime");
  record["answers"] = Json::array();
  return {id, record};
}

// Built from nothing but the assessment id, so the first attempt opens without the service. Its
// submission number is 1.
std::pair<std::string, Json> create_local_attempt_first(std::string_view assessment_id) {
  std::string id = base::uuid_v4();
  base::log_line("Assessment", "Creating first local attempt " + id + " for assessment " + std::string(assessment_id) +
                                   " (offline-first)");
  Json record = {{"answers", Json::array()}, {"assessment_id", assessment_id}, {"elapsed_time", 0},     {"id", id},
                 {"started_at", nullptr},    {"status", "prefetched"},         {"submission_number", 1}};
  return {id, record};
}

// The checks run before anything is written, so a refusal leaves no record and no queue item.
// After them the call picks an attempt id, either new or the stored one, saves the record under it
// and queues the announcement.
Result<StartResult> start_assessment(db::DbState& db, service::Services& services, std::string_view assessment_id) {
  // Held to the end of the call, including any question to the service: the lookup of the current
  // attempt and the save must not interleave with another start, or both could open one.
  std::lock_guard hold(START_LOCK);
  bool online = network::get_network_state().is_online;
  base::log_line("Assessment", "start_assessment called: assessment_id=" + std::string(assessment_id) +
                                   ", online=" + (online ? "true" : "false"));
  if (lacks_questions(db, assessment_id))
    return StartResult{false, "", "This assessment has no questions yet. Please check back soon.", "error"};

  // Without stored counts the assessment is taken to allow one attempt with none submitted.
  std::int64_t max_attempts = 1, submissions_count = 0;
  if (auto counts = db::assessments::db_get_assessment_counts(db, assessment_id)) {
    max_attempts = counts->first;
    submissions_count = counts->second;
  }

  // Empty when the assessment has no attempt here; a failed read stops the start, since going on
  // could open a second attempt beside an unread one.
  auto current = db::attempts::current_of_assessment(db, assessment_id);
  if (!current) return fail(current.error());
  const std::optional<Json>& stored = *current;
  std::string attempt_id;
  Json record;
  bool is_retry = false;
  // Anything but going on with an attempt in progress here starts an attempt at the service.
  const bool goes_on_here = stored && !text_of(*stored, "id").empty() && text_of(*stored, "status") == "in_progress";
  // Skipped for an attempt in progress here, which needs no new one. First starts, retries and
  // prefetched attempts all pass through it.
  if (!goes_on_here) {
    auto kept = attempt_kept_by_service(db, services, assessment_id);
    if (!kept) return fail(kept.error());
    if (*kept) {
      base::log_line("Assessment", "Attempt " + **kept + " is in progress at the service and not on this computer");
      // The id of the service's attempt is returned with the refusal, and the text depends on the
      // network state read at the top.
      return StartResult{false, **kept, std::string(online ? kKeptByServiceOnlineText : kKeptByServiceText), "error"};
    }
  }
  if (!stored) {
    std::tie(attempt_id, record) = create_local_attempt_first(assessment_id);
  } else {
    const Json& existing = *stored;
    std::string id = text_of(existing, "id");
    std::string status = text_of(existing, "status");
    base::log_line("Assessment", "Existing local attempt id='" + id + "' status='" + status + "'");
    // A record without an id cannot be addressed, so its fields move to a new attempt; this does
    // not count as a retry.
    if (id.empty()) {
      base::log_line("Assessment", "Local attempt has no id, creating fresh...");
      std::tie(attempt_id, record) = create_local_attempt(assessment_id, existing);
    } else if (status == "completed" || status == "submitted") {
      is_retry = true;
      // With 2 allowed, 1 submission lets a new attempt open and 2 refuse it. The refusal carries
      // the id of the finished attempt.
      if (submissions_count >= max_attempts)
        return StartResult{false, id, "All attempts have been used for this assessment.", "error"};
      std::tie(attempt_id, record) = create_local_attempt(assessment_id, existing);
    } else {
      // Any other status goes on with the stored attempt under its own id, so opening an
      // assessment twice before confirming does not create two attempts.
      attempt_id = id;
      record = existing;
    }
  }

  // An attempt in progress keeps its status and elapsed time; resetting them here would lose the
  // time already spent.
  if (text_of(record, "status") != "in_progress") {
    record["status"] = "prefetched";
    record["elapsed_time"] = 0;
  }
  // Written on every path, because a reused or copied record may hold older values. With 3 allowed
  // and 1 submitted, attempts_left is 2.
  record["assessment_id"] = assessment_id;
  record["id"] = attempt_id;
  record["lastFetched"] = db::now_ms();
  record["max_attempts"] = max_attempts;
  record["submissions_count"] = submissions_count;
  record["attempts_left"] = max_attempts - submissions_count;
  if (auto saved = db::attempts::save_document(db, record); !saved) return fail(saved.error());
  base::log_line("Assessment", "Local status set to prefetched for attempt=" + attempt_id +
                                   " (is_retry=" + (is_retry ? "true" : "false") + ")");

  Json announcement = {{"assessment_id", assessment_id}, {"client_id", attempt_id}};
  // The record is saved by now, so if queueing fails the next start finds that attempt and queues
  // the same announcement under the same id.
  auto queued = db::outbox::upsert_unique(db, attempt_id, "create_attempt", base::json::dump(announcement));
  if (!queued) return fail(queued.error());
  base::log_line("Assessment", "Queued create_attempt sync for attempt=" + attempt_id +
                                   " (confirm_attempt_start will queue start + session)");
  return StartResult{true, attempt_id, "Assessment started successfully", "prefetched"};
}

// Succeeds without doing anything when the attempt does not exist or is no longer prefetched, so a
// caller may repeat it. Only a failed read or a failed delete is an error.
Status abandon_prefetched_attempt(db::DbState& db, std::string_view attempt_id) {
  base::log_line("Assessment", "abandon_prefetched_attempt: attempt_id=" + std::string(attempt_id));
  auto record = db::attempts::document(db, attempt_id);
  if (!record) return fail(record.error());
  const std::optional<Json>& stored = *record;
  if (!stored) return {};
  std::string status = text_of(*stored, "status");
  // Guards work already begun: once the start is confirmed, this call can no longer delete the
  // attempt.
  if (status != "prefetched") {
    base::log_line("Assessment", "Cannot abandon attempt " + std::string(attempt_id) + " — status is '" + status +
                                     "' (not prefetched)");
    return {};
  }
  // The attempt goes first; if that fails, its queue items are still in place and the error is
  // returned.
  if (auto deleted = db::attempts::delete_attempt(db, std::string(attempt_id)); !deleted) return deleted;
  // The attempt is gone either way; queue items it leaves behind are harmless to the service.
  (void)db::sync_queue::clear_sync_queue_for_attempt(db, attempt_id);
  base::log_line("Assessment", "Deleted prefetched attempt " + std::string(attempt_id));
  return {};
}

std::optional<std::string> declaration_hash(const std::optional<std::string>& declaration_markdown) {
  if (!declaration_markdown) return std::nullopt;
  auto trimmed = base::trim_space(*declaration_markdown);
  if (trimmed.empty()) return std::nullopt;
  return base::sha256_hex(trimmed);
}

// Checks the stored status, builds both queue items in memory, then saves them with the record in
// one step. Up to that save nothing has changed in the database, so each earlier return leaves the
// attempt as it was.
Result<StartResult> confirm_attempt_start(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                                          std::string_view assessment_id,
                                          const std::optional<std::string>& declaration_markdown) {
  base::log_line("Assessment", "confirm_attempt_start: attempt_id=" + std::string(attempt_id) +
                                   ", assessment_id=" + std::string(assessment_id));
  auto stored = db::attempts::document(db, attempt_id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail("Attempt not found");
  Json record = **stored;
  std::string status = text_of(record, "status");
  // A repeated confirmation answers success at once, keeping the first start time and queueing
  // nothing more.
  if (status == "in_progress")
    return StartResult{true, std::string(attempt_id), "Attempt already in progress", "started"};
  if (status != "prefetched")
    return fail("Cannot confirm start: attempt status is '" + status + "' (expected 'prefetched')");

  // One reading serves as both the start time and the acceptance time, so the record and the queue
  // item agree exactly.
  std::string confirmed_at = now_rfc3339();
  record["status"] = "in_progress";
  record["started_at"] = confirmed_at;
  record["lastSyncTime"] = db::now_ms();

  auto hash = declaration_hash(declaration_markdown);
  Json acceptance = {
      {"accepted", true}, {"acceptedAt", confirmed_at}, {"declarationHash", hash}, {"source", "student_desktop"}};
  auto token = service::jwt::sign_start_payload_with_acceptance(attempt_id, acceptance);
  // A failed signature does not hold the student up: the item is queued with an empty token beside
  // the acceptance itself.
  if (!token) base::log_line("Assessment", "JWT sign failed (will retry in sync): " + token.error());
  Json start_item = {{"attemptId", attempt_id}, {"integrityAcceptance", acceptance}, {"token", token.value_or("")}};

  auto session = auth::get_current_session(keychain);
  std::string exam_id = text_of(record, "assessment_id");
  // The record's own assessment id wins; the argument steps in only when the record has none or
  // holds something other than text.
  if (!record.contains("assessment_id") || !record["assessment_id"].is_string()) exam_id = std::string(assessment_id);
  // The attempt id doubles as the session id. Course and exam names take the first key that holds
  // text, and without a signed-in session the user id is empty.
  Json session_item = {{"attemptId", attempt_id},
                       {"examId", exam_id},
                       {"metadata",
                        {{"courseName", first_text(record, "course_name", "course")},
                         {"examTitle", first_text(record, "assessment_title", "title")}}},
                       {"sessionId", attempt_id},
                       {"userId", session ? session->user.id : ""}};

  // The status change and the items that tell the service about it commit together, so a failure
  // leaves the attempt "prefetched" and a retry queues everything again.
  if (auto saved = db::attempts::save_with_items(
          db, attempt_id, record,
          {{"start_attempt", base::json::dump(start_item)}, {"start_session", base::json::dump(session_item)}});
      !saved)
    return fail(saved.error());

  // Runs after the commit, so the exam has already started: a failure is logged and does not turn
  // the confirmation into an error. A false result means nothing was queued, and no line is
  // written for it.
  auto photo = db::baseline::enqueue_baseline_photo_upload(db, attempt_id);
  if (!photo)
    base::log_line("Assessment",
                   "Failed to queue baseline photo for attempt=" + std::string(attempt_id) + ": " + photo.error());
  else if (*photo)
    base::log_line("Assessment", "Queued deferred baseline photo upload for attempt=" + std::string(attempt_id));
  base::log_line("Assessment", "Confirmed start: attempt=" + std::string(attempt_id) +
                                   " transitioned to in_progress, queued start_attempt + start_session");
  return StartResult{true, std::string(attempt_id), "Exam started", "started"};
}

}  // namespace ovaro::assessment::start
