#include "sync/submit.h"

#include "sync/line.h"

#include "base/log.h"
#include "db/answers.h"
#include "db/assessments.h"
#include "db/receipts.h"
#include "db/submissions.h"
#include "notification/notification.h"
#include "service/jwt.h"

namespace ovaro::sync::submit {
namespace {

using base::json::Json;
using base::json::member;
using base::json::text_of;

void log(std::string_view message) { base::log_line("SyncEngine", message); }

struct AssessmentLabels {
  std::optional<std::string> title, course_code, course_name, type;
};

AssessmentLabels assessment_labels(db::DbState& db, const std::string& assessment_id) {
  AssessmentLabels labels;
  auto conn = db.reader();
  if (!conn) return labels;
  auto text = db::assessments::stored_text(**conn, assessment_id);
  if (!text) return labels;
  auto parsed = base::json::parse(*text);
  if (!parsed) return labels;
  labels.title = text_of(member(*parsed, "title"));
  labels.course_code = text_of(member(*parsed, "course_code"));
  labels.course_name = text_of(member(*parsed, "course_name"));
  labels.type = text_of(member(*parsed, "type"));
  return labels;
}

}  // namespace

std::string submission_key(const Json& data, std::string_view attempt_id) {
  if (auto key = text_of(member(data, "clientKey"))) return *key;
  return line("desktop:{}:{}", attempt_id, base::json::i64_of(member(data, "submission_number")).value_or(1));
}

Result<Json> answers_to_send(db::DbState& db, const std::string& attempt_id, const Json& data) {
  auto stored = db::answers::documents(db, attempt_id);
  if (!stored) {
    log(line("Could not read answers for {}: {}", attempt_id, stored.error()));
    return fail("Failed to read answers from local DB: " + stored.error());
  }
  const Json* queued = member(data, "answers");
  if (stored->empty() && queued && queued->is_array() && !queued->empty()) {
    log(line("No stored answers for {}, sending the {} queued with the submit", attempt_id, queued->size()));
    return *queued;
  }
  Json answers = Json::array();
  for (auto& answer : *stored) answers.push_back(std::move(answer));
  return answers;
}

std::optional<ItemOutcome> refusal(std::string_view error) {
  auto status = http::error_status(error);
  if (!status) return std::nullopt;
  if (*status == 401 || *status == 403) return outcome::NeedsSignIn{};
  if (*status == 404 || *status == 409 || *status == 422) return outcome::Refused{"not_accepted"};
  if (*status != 400) return std::nullopt;
  auto code = http::error_code(error);
  if (code == "SUBMISSION_LIMIT") return outcome::Refused{"attempts_used"};
  if (code == "LATE_NOT_ALLOWED") return outcome::Refused{"late_not_allowed"};
  return outcome::Refused{"not_accepted"};
}

ItemOutcome sync_submit(SendContext& context, const std::string& data, const std::string& attempt_id) {
  auto parsed = base::json::parse(data);
  if (!parsed) return outcome::Failed{parsed.error()};
  auto answers = answers_to_send(context.db, attempt_id, *parsed);
  if (!answers) return outcome::Failed{answers.error()};
  auto elapsed = base::json::i64_of(member(*parsed, "elapsedTime"));
  auto assessment_id = text_of(member(*parsed, "assessmentId"));
  auto token = service::jwt::sign_submit_payload(*answers, attempt_id, elapsed);
  if (!token) return outcome::Failed{token.error()};

  const std::string key = submission_key(*parsed, attempt_id);
  http::HeaderMap headers = context.headers;
  headers["Idempotency-Key"] = key;
  auto sent = http::post_json(context.client,
                              http::url(context.config.exam_api_base, {"assessment-attempts", attempt_id, "submit"}),
                              headers, base::json::dump(Json{{"client_submission_key", key}, {"token", *token}}));
  if (!sent) {
    log(line("submit for {} refused or failed: {}", attempt_id, sent.error()));
    if (auto settled = refusal(sent.error())) return *settled;
    return outcome::Failed{sent.error()};
  }

  Json reply = base::json::parse_received(*sent).value_or(Json(nullptr));
  if (assessment_id && !assessment_id->empty()) {
    auto number = base::json::i64_of(member(reply, "submission_number"));
    if (number && *number > 0)
      (void)db::assessments::db_reconcile_submissions_count(context.db, *assessment_id, *number);
    (void)db::receipts::delete_receipt(context.keychain, *assessment_id);
  }
  return outcome::SubmissionSent{text_of(member(reply, "grade_id"))};
}

bool waited(const Json& data, std::int32_t retries, std::int64_t timestamp, std::int64_t now_ms) {
  if (retries >= 1) return true;
  if (const Json* offline = member(data, "queuedOffline"); offline && offline->is_boolean() && offline->get<bool>())
    return true;
  return now_ms - timestamp > kQueuedAfterMs;
}

void on_submit_sent(platform::App& app, db::DbState& db, const std::string& attempt_id, const std::string& data,
                    const std::optional<std::string>& grade_id, std::int32_t retries, std::int64_t timestamp,
                    std::int64_t now_ms) {
  if (auto marked = db::submissions::db_mark_submission_sent(db, attempt_id, grade_id); !marked)
    log(line("Could not mark {} sent: {}", attempt_id, marked.error()));
  Json parsed = base::json::parse(data).value_or(Json(nullptr));
  const std::string assessment_id = text_of(member(parsed, "assessmentId")).value_or("");
  const bool queued = waited(parsed, retries, timestamp, now_ms);
  auto labels = assessment_labels(db, assessment_id);
  if (queued && notification::app_in_background(app)) notification::notify_submission_synced(app, labels.title);

  base::json::Ordered event;
  event["attempt_id"] = attempt_id;
  event["assessment_id"] = assessment_id;
  event["title"] = labels.title;
  event["course_code"] = labels.course_code;
  event["course_name"] = labels.course_name;
  event["assessment_type"] = labels.type;
  event["grade_id"] = grade_id;
  event["queued"] = queued;
  try {
    app.emit(kSubmissionSentEvent, event);
  } catch (const std::exception&) {
    // The submission is sent either way; the pages learn it from the attempt's sync status.
  }
}

}  // namespace ovaro::sync::submit
