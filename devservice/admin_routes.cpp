/*
 * Registers the /__admin routes, through which tests inspect and steer the running service.
 * Handlers for requests, faults, event streams, tokens and reset call the Service, while those
 * that change grades, comments, assessments and stored objects edit the State inside store.with. A
 * JSON body goes through body_of first, and its refusal is returned before anything is changed.
 * Content handlers check the members they require before they enter the store, then look up and
 * change the entry within one callback. The service is captured by reference, so it must outlive
 * the router's use of these handlers.
 */
#include "devservice/admin_routes.h"

#include "base/ids.h"
#include "base/time.h"
#include "devservice/event_hub.h"
#include "devservice/service.h"

namespace ovaro::devservice {
namespace {

// Admin calls may come from a shell without a content type; an empty body reads as {}.
Checked<Json> body_of(const Call& call) {
  if (call.request.body.empty()) return Json::object();
  auto body = base::json::parse(call.request.body);
  // Valid JSON such as [1] is refused as well, because the handlers look members up by name.
  if (!body || !body->is_object()) return refuse(400, "the body must be a JSON object");
  return *body;
}

std::string now_text() { return base::format_rfc3339_millis_z(base::now_unix_ms()); }

// A test's change of a grade: the members given replace the entry's ("graded_at": "now" stamps the
// current time); an id that is not there yet adds the grade.
Checked<Reply> put_grade(Call& call) {
  auto body = body_of(call);
  if (!body) return std::unexpected(body.error());
  // A member left out reads as null, so this one test covers both a missing id and one of another
  // type.
  if (!(*body)["id"].is_string()) return refuse(400, "id (a grade id) is required");
  // Done before the store is entered, so an added grade and a changed one both get the timestamp
  // and not the word.
  if ((*body)["graded_at"] == "now") (*body)["graded_at"] = now_text();
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto* grade = find_by_id(state.content["grades"], (*body)["id"].get<std::string>());
    // The status tells the caller which case it hit: 201 for an added grade, 200 for a changed
    // one.
    if (grade == nullptr) {
      state.content["grades"].push_back(*body);
      return json_reply(*body, 201);
    }
    // Replacement is by top-level member: a score of 9 overwrites the old score, and a member that
    // holds an object or array is replaced whole, not merged.
    for (const auto& [name, value] : body->items()) (*grade)[name] = value;
    return json_reply(*grade);
  });
}

// An instructor's comment on a grade, unread by the student.
Checked<Reply> add_grade_comment(Call& call) {
  auto body = body_of(call);
  if (!body) return std::unexpected(body.error());
  if (!(*body)["grade_id"].is_string() || !(*body)["body"].is_string())
    return refuse(400, "grade_id and body are required");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // The grade must exist before a comment is stored, so no comment is left pointing at an
    // unknown grade. A malformed body was already answered with 400; this is 404.
    if (find_by_id(state.content["grades"], (*body)["grade_id"].get<std::string>()) == nullptr)
      return refuse(404, "no such grade");
    // The id, the time and the empty read_by list are set here whatever the body says; only the
    // author's id and name may be given, with defaults when they are left out.
    Json comment = {{"id", "gcm_" + base::uuid_v4()},
                    {"grade_id", (*body)["grade_id"]},
                    {"author_id", body->value("author_id", "usr_instructor_bio")},
                    {"author_name", body->value("author_name", "Dr. Ngozi Adeyemi")},
                    {"body", (*body)["body"]},
                    {"created_at", now_text()},
                    {"read_by", Json::array()}};
    state.content["grade_comments"].push_back(comment);
    return json_reply(comment, 201);
  });
}

// Questions published on an assessment: appended to its list, the assessment marked as changed now.
Checked<Reply> publish_questions(Call& call) {
  auto body = body_of(call);
  if (!body) return std::unexpected(body.error());
  // An empty array passes: nothing is appended, but the assessment is still marked as changed.
  if (!(*body)["assessment_id"].is_string() || !(*body)["questions"].is_array())
    return refuse(400, "assessment_id and questions (an array) are required");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto* assessment = find_by_id(state.content["assessments"], (*body)["assessment_id"].get<std::string>());
    if (assessment == nullptr) return refuse(404, "no such assessment");
    auto& questions = (*assessment)["questions"];
    // An assessment without a question list yields null here, so it is made an array before the
    // append.
    if (!questions.is_array()) questions = Json::array();
    // Ids are not compared with those already listed, so posting the same question twice lists it
    // twice.
    for (const auto& question : (*body)["questions"]) questions.push_back(question);
    // A millisecond ahead, so that a poll answered in this same millisecond still sees the change.
    (*assessment)["updated_at"] = base::format_rfc3339_millis_z(base::now_unix_ms() + 1);
    // Answers the length of the whole list, not the number just added: one question published onto
    // five gives 6.
    return json_reply({{"assessment_id", (*body)["assessment_id"]}, {"questions", questions.size()}});
  });
}

// An assessment's members changed as a lecturer would change them (its description, its rules): the
// members given replace the assessment's, which is marked as changed now.
Checked<Reply> change_assessment(Call& call) {
  auto body = body_of(call);
  if (!body) return std::unexpected(body.error());
  if (!(*body)["id"].is_string()) return refuse(400, "id (an assessment id) is required");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto* assessment = find_by_id(state.content["assessments"], (*body)["id"].get<std::string>());
    if (assessment == nullptr) return refuse(404, "no such assessment");
    // Runs before the time is set, so an updated_at in the body is overwritten by the one below.
    for (const auto& [name, value] : body->items()) (*assessment)[name] = value;
    // A millisecond ahead, as for published questions.
    (*assessment)["updated_at"] = base::format_rfc3339_millis_z(base::now_unix_ms() + 1);
    return json_reply(*assessment);
  });
}

// A file of the upload area that every signed-in student may read (as the seeded ones), under the key in
// the path, with the request's bytes and Content-Type.
Checked<Reply> put_public_object(Call& call) {
  // The route's (.+) group also matches slashes, so /__admin/objects/rich-text/probe/one.png gives
  // the key rich-text/probe/one.png.
  auto key = call.param(1);
  auto type = call.request.get_header_value("Content-Type");
  auto size = call.request.body.size();
  call.context.store.with([&](State& state) {
    // The body is stored as it came, without body_of, since it need not be JSON. A second upload
    // under the same key replaces the first.
    state.objects[key] = {type, call.request.body, "", base::now_unix_ms()};
  });
  return json_reply({{"key", key}, {"bytes", size}}, 201);
}

}  // namespace

void add_admin_routes(Router& router, Service& service) {
  router.get("/__admin/requests", Access::Admin, [&service](Call& call) -> Checked<Reply> {
    // A query parameter that is not given reads as an empty string, which the loop takes as no
    // filter. When both are given, a request must match both.
    auto path = call.request.get_param_value("path");
    auto method = call.request.get_param_value("method");
    // Starts as an array so that no matches answer [] and not null.
    Json list = Json::array();
    for (const auto& request : service.requests()) {
      if (!path.empty() && !glob_match(path, request.path)) continue;
      // The method is compared exactly, so "get" does not match a recorded "GET"; the path above
      // is matched as a glob pattern.
      if (!method.empty() && request.method != method) continue;
      list.push_back(to_json(request));
    }
    return json_reply(list);
  });
  router.del("/__admin/requests", Access::Admin, [&service](Call&) -> Checked<Reply> {
    service.clear_requests();
    return json_reply({{"cleared", true}});
  });
  router.get("/__admin/faults", Access::Admin, [](Call& call) -> Checked<Reply> {
    Json list = Json::array();
    for (const auto& fault : call.context.faults.list()) list.push_back(to_json(fault));
    return json_reply(list);
  });
  router.post("/__admin/faults", Access::Admin, [&service](Call& call) -> Checked<Reply> {
    auto body = body_of(call);
    if (!body) return std::unexpected(body.error());
    auto fault = fault_from_json(*body);
    if (!fault) return std::unexpected(fault.error());
    service.inject_fault(*fault);
    // Echoes the fault as it was parsed, not the body as sent, so the caller sees what was really
    // injected.
    return json_reply(to_json(*fault), 201);
  });
  router.del("/__admin/faults", Access::Admin, [&service](Call&) -> Checked<Reply> {
    service.clear_faults();
    return json_reply({{"cleared", true}});
  });
  router.post("/__admin/reset", Access::Admin, [&service](Call&) -> Checked<Reply> {
    // A failed reset answers 500 with its reason, so a test does not carry on with a state it
    // believes is fresh.
    if (auto reset = service.reset(); !reset) return refuse(500, reset.error());
    return json_reply({{"reset", true}});
  });
  // {"event": name, "data": {...}} or {"raw": "bytes as they go on the wire"}, with an optional "userId".
  router.post("/__admin/sse", Access::Admin, [&service](Call& call) -> Checked<Reply> {
    auto body = body_of(call);
    if (!body) return std::unexpected(body.error());
    std::optional<std::string> user;
    // A userId that is missing or not a string leaves this empty, and the push is made without
    // naming a user.
    if ((*body)["userId"].is_string()) user = (*body)["userId"].get<std::string>();
    // Tested before event, so a body with both members sends only the raw bytes.
    if ((*body)["raw"].is_string()) return json_reply({{"delivered", service.push_raw((*body)["raw"], user)}});
    if (!(*body)["event"].is_string()) return refuse(400, "event (a string) or raw is required");
    return json_reply({{"delivered", service.push_event((*body)["event"], body->value("data", Json::object()), user)}});
  });
  router.post("/__admin/sse/close", Access::Admin, [&service](Call&) -> Checked<Reply> {
    return json_reply({{"closed", service.close_event_streams()}});
  });
  router.post("/__admin/tokens", Access::Admin, [&service](Call& call) -> Checked<Reply> {
    auto body = body_of(call);
    if (!body) return std::unexpected(body.error());
    // The null default turns a missing userId into the 400 below.
    auto user = body->value("userId", Json());
    if (!user.is_string()) return refuse(400, "userId is required");
    // Without a ttl the tokens get the service's usual access lifetime; a test can pass a short
    // one to see them expire.
    auto tokens = service.issue_tokens(user, body->value("ttl", call.context.access_ttl_secs));
    if (!tokens) return refuse(404, tokens.error());
    return json_reply(*tokens);
  });
  router.post("/__admin/encrypted-details", Access::Admin, [&service](Call& call) -> Checked<Reply> {
    auto body = body_of(call);
    if (!body) return std::unexpected(body.error());
    auto id = body->value("id", Json());
    if (!id.is_string()) return refuse(400, "id (an attempt or assessment id) is required");
    // An id alone switches encryption on, as the flag defaults to true; {"encrypted": false} has
    // to be sent to switch it off.
    service.set_encrypted_details(id, body->value("encrypted", true));
    return json_reply({{"id", id}, {"encrypted", body->value("encrypted", true)}});
  });
  // These handlers reach the store through the call's context, so they are plain functions and
  // capture no service.
  router.post("/__admin/grades", Access::Admin, put_grade);
  router.post("/__admin/grade-comments", Access::Admin, add_grade_comment);
  router.post("/__admin/questions", Access::Admin, publish_questions);
  router.post("/__admin/assessments", Access::Admin, change_assessment);
  router.post("/__admin/objects/(.+)", Access::Admin, put_public_object);
  router.get("/__admin/state", Access::Admin,
             [&service](Call&) -> Checked<Reply> { return json_reply(service.state()); });
  // Uses the same pattern as the upload route, so an object is read back under the key it was
  // stored with.
  router.get("/__admin/objects/(.+)", Access::Admin, [&service](Call& call) -> Checked<Reply> {
    auto object = service.object(call.param(1));
    if (!object) return refuse(404, "no such object");
    // Answers the stored bytes under their stored type, not wrapped in JSON, so a test can compare
    // them byte for byte.
    return bytes_reply(200, object->bytes, object->content_type);
  });
}

}  // namespace ovaro::devservice
