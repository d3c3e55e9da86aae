// The submission of an attempt. Every try of one submission carries the same key (the "Idempotency-Key"
// header, repeated as "client_submission_key"); the first decision on a key is kept and every repeat of
// the key is answered with it, so a submission is recorded once however often the client retries.
#include "base/ids.h"
#include "base/time.h"
#include "devservice/catalog.h"
#include "devservice/event_hub.h"
#include "devservice/exam_routes.h"

namespace ovaro::devservice {
namespace {

struct Decision {
  Checked<Reply> reply;
  std::optional<std::pair<std::string, Json>> hint;  // user and event data to announce on the stream
};

// The saved reply of `key`, or nullopt when the key is new; 422 when it was used for another attempt.
Checked<std::optional<Reply>> replay(const State& state, const std::string& user_id, const std::string& key,
                                     const std::string& attempt_id) {
  auto it = state.submission_keys.find({user_id, key});
  if (it == state.submission_keys.end()) return std::optional<Reply>();
  if (it->second.attempt_id != attempt_id) {
    return refuse(422, "The Idempotency-Key was already used for another attempt", "IDEMPOTENCY_KEY_REUSED");
  }
  auto reply = bytes_reply(it->second.status, it->second.body, "application/json");
  reply.headers.emplace_back("Idempotent-Replayed", "true");
  return std::optional(reply);
}

Json new_grade(const State& state, const Submission& submission) {
  const auto* assessment = find_assessment(state, submission.assessment_id);
  Json view = assessment ? assessment_view(state, *assessment, submission.user_id) : Json::object();
  return {{"id", submission.grade_id},
          {"user_id", submission.user_id},
          {"assessment_id", submission.assessment_id},
          {"assessment_title", view.value("title", "")},
          {"assessment_type", view.value("type", "")},
          {"attempt_id", submission.attempt_id},
          {"submission_id", submission.id},
          {"submission_number", submission.number},
          {"course_id", view.value("course_id", "")},
          {"course_code", view.value("course_code", "")},
          {"course_name", view.value("course_name", "")},
          {"score", nullptr},
          {"total_marks", view.value("total_marks", Json())},
          {"percentage", nullptr},
          {"letter_grade", nullptr},
          {"is_graded", false},
          {"has_grading", false},
          {"graded_at", nullptr},
          {"submitted_at", base::format_rfc3339_millis_z(submission.submitted_ms)},
          {"feedback", nullptr},
          {"question_marks", Json::array()}};
}

// The service's decision on a new key: refused (already submitted, late, over the limit) or recorded.
Decision decide(State& state, Attempt& attempt, const std::string& key, const Json& claims) {
  if (attempt.status == "submitted") return {refuse(409, "Attempt already submitted", "ALREADY_SUBMITTED"), {}};
  const auto* assessment = find_assessment(state, attempt.assessment_id);
  auto now = base::now_unix_ms();
  if (assessment != nullptr && is_closed(*assessment, now) && !assessment->value("allow_late_submissions", false)) {
    return {refuse(400, "The assessment closed before the submission arrived", "LATE_NOT_ALLOWED"), {}};
  }
  auto used = submissions_count(state, attempt.user_id, attempt.assessment_id);
  if (assessment != nullptr && used >= assessment->value("max_attempts", 1)) {
    return {refuse(400, "All attempts have been used", "SUBMISSION_LIMIT"), {}};
  }
  Submission submission;
  submission.id = "sub_" + base::uuid_v4();
  submission.attempt_id = attempt.id;
  submission.assessment_id = attempt.assessment_id;
  submission.user_id = attempt.user_id;
  submission.idempotency_key = key;
  submission.grade_id = "grd_" + base::uuid_v4();
  submission.number = used + 1;
  submission.submitted_ms = now;
  if (auto elapsed = claims.find("elapsedTime"); elapsed != claims.end()) submission.elapsed_time = *elapsed;
  submission.answers = claims["data"];
  // The submission is the record: answers saved while the student was still typing give way to it.
  if (submission.answers.is_array()) {
    for (const auto& item : submission.answers) {
      if (!item.is_object() || !item.value("question_id", Json()).is_string()) continue;
      auto& answer = answer_slot(attempt, item["question_id"].get<std::string>());
      answer.student_answer = item.value("student_answer", Json());
      answer.saved_ms = now;
    }
  }
  attempt.status = "submitted";
  state.content["grades"].push_back(new_grade(state, submission));
  state.submissions.push_back(submission);
  Json hint = {{"courseId", assessment ? assessment->value("course_id", "") : ""}, {"entityId", submission.id}};
  return {json_reply({{"attempt_id", attempt.id},
                      {"grade_id", submission.grade_id},
                      {"status", "submitted"},
                      {"submission_id", submission.id},
                      {"submission_number", submission.number},
                      {"submitted_at", base::format_rfc3339_millis_z(now)}}),
          std::pair(attempt.user_id, hint)};
}

Checked<Reply> submit(Call& call) {
  auto attempt_id = call.param(1);
  auto key = call.request.get_header_value("Idempotency-Key");
  if (key.empty()) return refuse(400, "The Idempotency-Key header is required", "IDEMPOTENCY_KEY_REQUIRED");
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  if (body->value("client_submission_key", Json()) != key) {
    return refuse(400, "client_submission_key must equal the Idempotency-Key header", "IDEMPOTENCY_KEY_MISMATCH");
  }
  auto& store = call.context.store;
  // A repeat is answered before its token is looked at: the first try already passed every check.
  auto earlier = store.with([&](State& state) { return replay(state, call.user_id, key, attempt_id); });
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) return **earlier;

  auto claims = call.payload_claims(body->value("token", Json()), kStartOrSubmitToken);
  if (!claims) return std::unexpected(claims.error());
  if (auto claimed = claimed_attempt(*claims, attempt_id); !claimed) return std::unexpected(claimed.error());
  if (!(*claims)["data"].is_array()) return refuse(400, "The token's data must be the answers array", "INVALID_TOKEN");
  if (claims->contains("elapsedTime") && !base::json::read_i64((*claims)["elapsedTime"])) {
    return refuse(400, "elapsedTime must be an integer", "INVALID_TOKEN");
  }

  auto decision = store.with([&](State& state) -> Decision {
    // Checked again under the same lock as the recording, so two racing tries record one submission.
    auto again = replay(state, call.user_id, key, attempt_id);
    if (!again) return {std::unexpected(again.error()), {}};
    if (*again) return {**again, {}};
    auto attempt = own_attempt(state, attempt_id, call.user_id);
    if (!attempt) return {std::unexpected(attempt.error()), {}};
    auto decided = decide(state, **attempt, key, *claims);
    const auto& reply = decided.reply;
    state.submission_keys[{call.user_id, key}] =
        reply ? SavedReply{attempt_id, reply->status, reply->body}
              : SavedReply{attempt_id, reply.error().status, base::json::dump(reply.error().body)};
    return decided;
  });
  if (decision.hint) {
    call.context.events.push(event_frame("submission.created", decision.hint->second), decision.hint->first);
  }
  return decision.reply;
}

}  // namespace

void add_submit_route(Router& router) {
  router.post("/api/assessment-attempts/([^/]+)/submit", Access::Bearer, submit);
}

}  // namespace ovaro::devservice
