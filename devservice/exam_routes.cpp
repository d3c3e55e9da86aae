/*
 * Carries a student's attempt from creation through its start, its details and its saved answers.
 * Handlers that take a body check it and its token first, then look up and change the attempt
 * inside one store.with callback; a refusal comes back as the error side of Checked. An attempt
 * begins as "prefetched" and start_attempt makes it "in_progress"; once it is "submitted",
 * starting it and changing its answers are refused with 409. own_attempt ties an attempt to the
 * signed-in student, and claimed_attempt ties a token to an attempt.
 */
#include "devservice/exam_routes.h"

#include <algorithm>

#include "base/ids.h"
#include "base/time.h"
#include "devservice/catalog.h"
#include "devservice/transport.h"

namespace ovaro::devservice {
namespace {

// The id stays a Json value, so a number from the client just compares unequal to a text id
// instead of failing a conversion.
bool has_question(const Json& assessment, const Json& question_id) {
  const auto& questions = assessment.value("questions", Json::array());
  return std::any_of(questions.begin(), questions.end(),
                     [&](const Json& q) { return q.value("id", Json()) == question_id; });
}

Checked<Reply> create_attempt(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  // The null default lets one type check below catch both a missing field and one of the wrong
  // type.
  auto assessment_id = body->value("assessment_id", Json());
  auto client_id = body->value("client_id", Json());
  if (!assessment_id.is_string() || !client_id.is_string() || client_id.get<std::string>().empty()) {
    return refuse(400, "assessment_id and client_id are required", "INVALID_BODY");
  }
  // The checks and the insertion share one callback, so the attempt goes into the same state that
  // was checked.
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    const auto* assessment = find_assessment(state, assessment_id.get<std::string>());
    if (assessment == nullptr) return refuse(404, "Assessment not found", "NOT_FOUND");
    if (!is_enrolled(state, call.user_id, assessment->value("course_id", ""))) {
      return refuse(403, "You are not enrolled in this course", "NOT_ENROLLED");
    }
    // Submissions are counted, not attempts. With a limit of 1 a student can therefore create two
    // attempts before submitting either.
    auto used = submissions_count(state, call.user_id, assessment_id.get<std::string>());
    // The client chooses the id and the map holds every student's attempts, so an id taken by
    // anyone is refused. Without this check the assignment below would overwrite the earlier
    // attempt and its answers.
    if (state.attempts.contains(client_id)) {
      return refuse(409, "Attempt already exists", "ATTEMPT_EXISTS");
    }
    // One reading of the clock serves the open check, the close check and the creation time, so
    // they cannot disagree at a boundary.
    auto now = base::now_unix_ms();
    if (!is_open(*assessment, now)) return refuse(400, "The assessment is not open yet", "ASSESSMENT_NOT_OPEN");
    if (is_closed(*assessment, now) && !assessment->value("allow_late_submissions", false)) {
      return refuse(400, "The assessment is closed", "ASSESSMENT_CLOSED");
    }
    // An assessment that sets no limit allows one attempt.
    auto limit = assessment->value("max_attempts", 1);
    if (used >= limit) return refuse(400, "All attempts have been used", "SUBMISSION_LIMIT");
    Attempt attempt{client_id, assessment_id, call.user_id, "prefetched", now, {}, Json(), Json::object(), {}};
    state.attempts[attempt.id] = attempt;
    // attempts_left is at least 1 here, since a used-up limit was refused above. With a limit of 3
    // and one submission it is 2: the new attempt is not subtracted until it is submitted.
    return json_reply({{"id", attempt.id},
                       {"assessment_id", attempt.assessment_id},
                       {"status", attempt.status},
                       {"created_at", base::format_rfc3339_millis_z(now)},
                       {"max_attempts", limit},
                       {"submissions_count", used},
                       {"attempts_left", limit - used}},
                      201);
  });
}

// An acceptance the service takes: {"accepted": true, "acceptedAt": text, "declarationHash": text or null,
// "source": text}.
bool valid_acceptance(const Json& acceptance) {
  // The order of the tests matters: value() throws on anything but an object, and declarationHash
  // is indexed only after the null test has shown that it is there, as a const Json must not be
  // indexed by a missing key.
  return acceptance.is_object() && acceptance.value("accepted", Json()) == true &&
         acceptance.value("acceptedAt", Json()).is_string() && acceptance.value("source", Json()).is_string() &&
         (acceptance.value("declarationHash", Json()).is_null() || acceptance["declarationHash"].is_string());
}

Checked<Reply> start_attempt(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto claims = call.payload_claims(body->value("token", Json()), kStartOrSubmitToken);
  if (!claims) return std::unexpected(claims.error());
  auto attempt_id = call.param(1);
  // The attempt is named twice, in the path and in the token, and both must agree. A token made
  // for one attempt cannot start another.
  if (auto claimed = claimed_attempt(*claims, attempt_id); !claimed) return std::unexpected(claimed.error());
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto attempt = own_attempt(state, attempt_id, call.user_id);
    if (!attempt) return std::unexpected(attempt.error());
    // A repeated start is refused rather than repeated, so the first start time and acceptance
    // stay as recorded.
    if ((*attempt)->status == "in_progress") return refuse(409, "Attempt already started", "ALREADY_STARTED");
    if ((*attempt)->status == "submitted") return refuse(409, "Attempt already submitted", "ALREADY_SUBMITTED");
    const auto* assessment = find_assessment(state, (*attempt)->assessment_id);
    auto acceptance = claims->value("integrityAcceptance", Json());
    // A declaration that is present must be valid even when the assessment is not proctored; only
    // leaving it out depends on proctoring.
    if (!acceptance.is_null() && !valid_acceptance(acceptance)) {
      return refuse(422, "The integrity declaration was not accepted", "INTEGRITY_NOT_ACCEPTED");
    }
    if (acceptance.is_null() && assessment != nullptr && is_proctored(*assessment)) {
      return refuse(422, "A proctored assessment needs the integrity declaration", "INTEGRITY_REQUIRED");
    }
    // Nothing has been written up to here, so a refused start leaves the attempt "prefetched" and
    // the client can try again, for example with the declaration added.
    auto now = base::now_unix_ms();
    // The closing time is checked again because the attempt may have been created before it. Here
    // the refusal is a 422, while creation answers 400.
    if (assessment != nullptr && is_closed(*assessment, now) && !assessment->value("allow_late_submissions", false)) {
      return refuse(422, "The assessment is closed", "ASSESSMENT_CLOSED");
    }
    (*attempt)->status = "in_progress";
    (*attempt)->started_ms = now;
    (*attempt)->integrity_acceptance = acceptance;
    return json_reply(
        {{"id", attempt_id}, {"status", "in_progress"}, {"started_at", base::format_rfc3339_millis_z(now)}});
  });
}

Checked<Reply> patch_details(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto attempt_id = call.param(1);
  // The id in the body is optional, but when given it must match the path.
  if (body->contains("attemptId") && (*body)["attemptId"] != attempt_id) {
    return refuse(400, "attemptId does not match the attempt", "ATTEMPT_MISMATCH");
  }
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto attempt = own_attempt(state, attempt_id, call.user_id);
    if (!attempt) return std::unexpected(attempt.error());
    // This merges key by key: keys not sent keep their value, and a key that is sent replaces its
    // old value whole, nested objects included. With {"a": 1} stored, sending {"b": 2} leaves
    // both. attemptId is left out because it only addresses the attempt.
    for (const auto& [key, value] : body->items()) {
      if (key != "attemptId") (*attempt)->metadata[key] = value;
    }
    return json_reply({{"id", attempt_id}, {"metadata", (*attempt)->metadata}});
  });
}

// The attempt's details, in the shape the client keeps as its local copy of the attempt.
Json attempt_details(const State& state, const Attempt& attempt) {
  const auto* assessment = find_assessment(state, attempt.assessment_id);
  // The view is built for the attempt's student. Without an assessment it is an empty object, and
  // the defaults below fill the reply so that its fields are all still present.
  Json view = assessment ? assessment_view(state, *assessment, attempt.user_id) : Json::object();
  Json answers = Json::array();
  for (const auto& answer : attempt.answers) {
    answers.push_back({{"id", answer.id},
                       {"attempt_id", attempt.id},
                       {"question_id", answer.question_id},
                       {"student_answer", answer.student_answer}});
  }
  // Clients' metadata may use either spelling. elapsed_time wins over elapsedTime, and 0 stands in
  // when neither was sent.
  auto elapsed = attempt.metadata.value("elapsed_time", attempt.metadata.value("elapsedTime", Json(0)));
  // The acceptance time sent by the client comes first; the service's own start time is used only
  // when no acceptance gives one. An attempt not yet started reports null.
  Json started =
      attempt.integrity_acceptance.is_object() ? attempt.integrity_acceptance.value("acceptedAt", Json()) : Json();
  if (started.is_null() && attempt.started_ms) started = base::format_rfc3339_millis_z(*attempt.started_ms);
  return {{"answers", answers},
          {"assessment_duration", view.value("duration", 0)},
          {"assessment_id", attempt.assessment_id},
          {"assessment_title", view.value("title", "")},
          {"attempts_left", view.value("attempts_left", 0)},
          {"close_date", view.value("close_date", Json())},
          {"course_code", view.value("course_code", "")},
          {"course_id", view.value("course_id", "")},
          {"course_name", view.value("course_name", "")},
          {"elapsed_time", elapsed},
          {"id", attempt.id},
          {"instructors", view.value("instructors", "")},
          {"max_attempts", view.value("max_attempts", 1)},
          {"open_date", view.value("open_date", Json())},
          {"proctoring_settings", view.value("proctoring_settings", Json::object())},
          {"questions", view.value("questions", Json::array())},
          {"rules_display_interval_seconds", view.value("rules_display_interval_seconds", 900)},
          {"rules_text", view.value("rules_text", Json())},
          {"started_at", started},
          {"status", attempt.status},
          {"submissions_count", view.value("submissions_count", 0)},
          {"total_questions", view.value("question_count", 0)}};
}

Checked<Reply> get_details(Call& call) {
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto attempt = own_attempt(state, call.param(1), call.user_id);
    if (!attempt) return std::unexpected(attempt.error());
    // The document is sent as text inside "data", not as a nested object, so "data" is a string
    // whether or not it is encrypted.
    auto text = base::json::dump(attempt_details(state, **attempt));
    // One set holds attempt ids and assessment ids alike: a flag on an assessment covers all its
    // attempts, a flag on an attempt covers that one.
    bool encrypted =
        state.encrypted_details.contains((*attempt)->id) || state.encrypted_details.contains((*attempt)->assessment_id);
    if (!encrypted) return json_reply({{"data", text}});
    auto sealed = seal_for_transport(text, call.context.transport_key);
    if (!sealed) return refuse(500, sealed.error());
    return json_reply({{"data", *sealed}});
  });
}

Checked<Reply> save_answers(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto claims = call.payload_claims(body->value("answers", Json()), kStartOrSubmitToken);
  if (!claims) return std::unexpected(claims.error());
  // The path names no attempt here, so the token's claim is the only source of the id; the empty
  // `expected` skips the comparison.
  auto attempt_id = claimed_attempt(*claims, "");
  if (!attempt_id) return std::unexpected(attempt_id.error());
  // Indexing adds a null "data" when the claim is missing, and the array check then refuses it.
  const auto& data = (*claims)["data"];
  if (!data.is_array()) return refuse(400, "The token's data must be an array of answers", "INVALID_TOKEN");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto attempt = own_attempt(state, *attempt_id, call.user_id);
    if (!attempt) return std::unexpected(attempt.error());
    if ((*attempt)->status == "submitted") return refuse(409, "Attempt already submitted", "ALREADY_SUBMITTED");
    const auto* assessment = find_assessment(state, (*attempt)->assessment_id);
    // Every answer is checked before the first is stored. One bad item thus refuses the whole
    // batch and leaves the attempt as it was.
    for (const auto& item : data) {
      if (!item.is_object() || item.value("attempt_id", Json()) != *attempt_id) {
        return refuse(400, "Every answer must name the token's attempt", "ATTEMPT_MISMATCH");
      }
      if (assessment == nullptr || !has_question(*assessment, item.value("question_id", Json()))) {
        return refuse(400, "Unknown question", "UNKNOWN_QUESTION");
      }
    }
    Json saved = Json::array();
    auto now = base::now_unix_ms();
    for (const auto& item : data) {
      // The slot belongs to the question, so saving a question again overwrites its value instead
      // of adding a second answer. The loop above has ensured that question_id is present.
      auto& answer = answer_slot(**attempt, item["question_id"]);
      answer.student_answer = item.value("student_answer", Json());
      answer.saved_ms = now;
      saved.push_back({{"id", answer.id}, {"question_id", answer.question_id}});
    }
    // An empty array is valid and reports 0 saved.
    return json_reply({{"saved", saved.size()}, {"answers", saved}});
  });
}

Checked<Reply> replace_answer(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto claims = call.payload_claims(body->value("student_answer", Json()), kStartOrSubmitToken);
  if (!claims) return std::unexpected(claims.error());
  const auto& data = (*claims)["data"];
  // The path names a single answer, so more than one value would be ambiguous.
  if (!data.is_array() || data.size() != 1) {
    return refuse(400, "The token's data must hold exactly one answer", "INVALID_TOKEN");
  }
  auto answer_id = call.param(1);
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // The path gives only the answer's id, so the attempts are searched for the one that holds it.
    for (auto& [id, attempt] : state.attempts) {
      auto it = std::find_if(attempt.answers.begin(), attempt.answers.end(),
                             [&](const Answer& answer) { return answer.id == answer_id; });
      // Another student's answer is passed over like one that does not match, so it ends in the
      // same 404 as an unknown id.
      if (it == attempt.answers.end() || attempt.user_id != call.user_id) continue;
      // The claim can be compared only now, since the attempt is known only once the answer is
      // found.
      if (auto claimed = claimed_attempt(*claims, attempt.id); !claimed) return std::unexpected(claimed.error());
      if (attempt.status == "submitted") {
        return refuse(409, "The attempt was submitted; its answers can no longer change", "ALREADY_SUBMITTED");
      }
      // The client sends either the answer document or the bare value.
      const auto& given = data[0];
      // {"student_answer": "b"} and "b" both store "b". An object without that key is itself the
      // value and is stored whole.
      it->student_answer = given.is_object() && given.contains("student_answer") ? given["student_answer"] : given;
      it->saved_ms = base::now_unix_ms();
      return json_reply({{"id", it->id}, {"question_id", it->question_id}, {"student_answer", it->student_answer}});
    }
    return refuse(404, "Answer not found", "NOT_FOUND");
  });
}

}  // namespace

// The pointer leads into state.attempts, so the handlers here use it only inside the callback that
// gave them the state. A foreign attempt gets the same 404 as a missing one, which keeps its
// existence hidden.
Checked<Attempt*> own_attempt(State& state, const std::string& attempt_id, const std::string& user_id) {
  auto it = state.attempts.find(attempt_id);
  if (it == state.attempts.end() || it->second.user_id != user_id) {
    return refuse(404, "Attempt not found", "NOT_FOUND");
  }
  return &it->second;
}

// An empty `expected` means that the caller has no id to compare. The id returned is only a claim:
// the caller still has to pass it to own_attempt.
Checked<std::string> claimed_attempt(const Json& claims, const std::string& expected) {
  auto it = claims.find("attemptId");
  if (it == claims.end() || !it->is_string()) return refuse(400, "The token has no attemptId", "INVALID_TOKEN");
  if (!expected.empty() && *it != expected) {
    return refuse(400, "The token's attemptId does not match the attempt", "ATTEMPT_MISMATCH");
  }
  return it->get<std::string>();
}

// Each ([^/]+) becomes param(1) and stops at a slash, so an id cannot swallow the "/start" or
// "/details" after it.
void add_exam_routes(Router& router) {
  router.post("/api/assessment-attempts", Access::Bearer, create_attempt);
  router.put("/api/assessment-attempts/([^/]+)/start", Access::Bearer, start_attempt);
  router.patch("/api/assessment-attempts/([^/]+)/details", Access::Bearer, patch_details);
  router.get("/api/assessment-attempts/([^/]+)/details", Access::Bearer, get_details);
  router.post("/api/assessment-attempt-answers/session", Access::Bearer, save_answers);
  router.patch("/api/assessment-attempt-answers/([^/]+)", Access::Bearer, replace_answer);
  add_submit_route(router);
}

}  // namespace ovaro::devservice
