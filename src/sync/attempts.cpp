#include "sync/attempts.h"

#include <charconv>

#include "base/log.h"
#include "db/answers.h"
#include "db/assessments.h"
#include "service/jwt.h"

namespace ovaro::sync::attempts {
namespace {

using base::json::Json;

std::optional<std::int64_t> whole_number(const Json* value) {
  if (auto number = base::json::i64_of(value)) return number;
  auto text = base::json::text_of(value);
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t parsed = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return parsed;
}

}  // namespace

void reconcile_created(std::string_view reply, std::string_view data, db::DbState& db) {
  auto parsed_reply = base::json::parse_received(reply);
  auto parsed_data = base::json::parse(data);
  if (!parsed_reply || !parsed_data) return;
  auto assessment_id = base::json::text_of(base::json::member(*parsed_data, "assessment_id"));
  if (!assessment_id || assessment_id->empty()) return;
  auto count = whole_number(base::json::member(*parsed_reply, "submissions_count"));
  if (!count) return;
  (void)db::assessments::db_reconcile_submissions_count(db, *assessment_id, *count);
}

ItemOutcome sync_create_attempt(SendContext& context, const std::string& data) {
  auto sent = http::post_json(context.client, http::url(context.config.exam_api_base, {"assessment-attempts"}),
                              context.headers, data);
  if (sent) {
    reconcile_created(*sent, data, context.db);
    return outcome::Done{};
  }
  auto status = http::error_status(sent.error());
  if (status == 409) {
    base::log_line("SyncEngine", "create_attempt 409 (already exists), treating as success");
    return outcome::Done{};
  }
  if (status == 400) {
    base::log_line("SyncEngine", "create_attempt 400, treating as success (limit reached)");
    return outcome::Done{};
  }
  return outcome::Failed{sent.error()};
}

ItemOutcome sync_start_attempt(SendContext& context, const std::string& data) {
  auto parsed = base::json::parse(data);
  if (!parsed) return outcome::Failed{parsed.error()};
  auto attempt_id = base::json::text_of(base::json::member(*parsed, "attemptId"));
  if (!attempt_id) return outcome::Failed{"missing attemptId"};
  std::optional<Json> acceptance;
  if (const Json* found = base::json::member(*parsed, "integrityAcceptance")) acceptance = *found;
  auto token = service::jwt::sign_start_payload_with_acceptance(*attempt_id, acceptance);
  if (!token) return outcome::Failed{token.error()};
  auto sent = http::put_json(context.client,
                             http::url(context.config.exam_api_base, {"assessment-attempts", *attempt_id, "start"}),
                             context.headers, base::json::dump(Json{{"token", *token}}));
  return done_unless_failed(sent, {400, 409, 422});
}

ItemOutcome sync_metadata(SendContext& context, const std::string& data) {
  auto parsed = base::json::parse(data);
  if (!parsed) return outcome::Failed{parsed.error()};
  auto attempt_id = base::json::text_of(base::json::member(*parsed, "attemptId"));
  if (!attempt_id) return outcome::Failed{"missing attemptId"};
  auto sent = http::send_json(context.client, http::Method::Patch,
                              http::url(context.config.exam_api_base, {"assessment-attempts", *attempt_id, "details"}),
                              context.headers, data);
  return done_unless_failed(sent);
}

ItemOutcome sync_answers(SendContext& context, const std::string& attempt_id) {
  auto rows = db::answers::unsynced_answer_rows(context.db, attempt_id);
  if (!rows) return outcome::Failed{rows.error()};
  if (rows->empty()) return outcome::Done{};

  Json entries = Json::array();
  std::vector<std::pair<std::string, std::int64_t>> sent_rows;
  for (const auto& row : *rows) {
    const Json* answer = base::json::member(row.document, "student_answer");
    entries.push_back({{"attempt_id", attempt_id},
                       {"question_id", row.question_id},
                       {"student_answer", answer ? *answer : Json(nullptr)}});
    sent_rows.emplace_back(row.question_id, row.timestamp);
  }
  auto token = service::jwt::sign_submit_payload(entries, attempt_id, std::nullopt);
  if (!token) return outcome::Failed{token.error()};
  auto sent = http::post_json(context.client,
                              http::url(context.config.exam_api_base, {"assessment-attempt-answers", "session"}),
                              context.headers, base::json::dump(Json{{"answers", *token}}));
  if (sent) {
    if (auto marked = db::answers::mark_answer_rows_synced(context.db, attempt_id, sent_rows); !marked)
      return outcome::Failed{marked.error()};
    return outcome::Done{};
  }
  auto status = http::error_status(sent.error());
  if (status == 400 || status == 404 || status == 409) return outcome::Refused{"not_accepted"};
  if (status == 401 || status == 403) return outcome::NeedsSignIn{};
  return outcome::Failed{sent.error()};
}

}  // namespace ovaro::sync::attempts
