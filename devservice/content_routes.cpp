/*
 * Answers the signed-in student's requests for courses, assessments, materials and grades, and
 * records progress and activity on materials. Handlers take the caller from call.user_id, narrow
 * the shared State to that user, build a fresh Json and return it as a Reply, or else a refusal.
 * Those that need no body are wrapped by with_state, which runs them under the store's lock; the
 * three that take one parse it first and enter the store themselves. Pointers found in State are
 * used only within that locked call. add_content_routes binds the handlers to their paths.
 */
#include "devservice/content_routes.h"

#include <algorithm>
#include <set>

#include "base/time.h"
#include "devservice/catalog.h"
#include "devservice/seed.h"
#include "devservice/transport.h"

namespace ovaro::devservice {
namespace {

// Members of an encrypted assessment that travel only inside its sealed "data".
constexpr const char* kSealedMembers[] = {"questions", "rules_text", "instructions"};

// Turns one member into a time that can be compared. A missing, non-string or unparsable value
// gives 0, so such a document never looks newer than a poll time after 1970.
std::int64_t time_of(const Json& document, const char* key) {
  auto value = document.value(key, Json());
  return value.is_string() ? base::parse_rfc3339(value.get<std::string>()).value_or(0) : 0;
}

// Accepts either form of course key, then checks enrolment with the course's own id, because the
// path may have carried the code. The result is a pointer and not a copy, so use it only while the
// store is held.
Checked<const Json*> enrolled_course(const Call& call, const State& state, const std::string& id_or_code) {
  const auto* course = find_course(state, id_or_code);
  // An unknown course and one the student is not enrolled in get the same 404, so the reply does
  // not reveal which of the two it was.
  if (course == nullptr || !is_enrolled(state, call.user_id, course->value("id", ""))) {
    return refuse(404, "Course not found", "NOT_FOUND");
  }
  return course;
}

// Returns copies in stored order, so callers can sort, filter or trim the list without touching
// the store.
Json materials_of(const State& state, const std::string& course_id) {
  Json materials = Json::array();
  // The state is const here, so a missing "materials" cannot be created on access; at() throws
  // instead.
  for (const auto& material : state.content.at("materials")) {
    if (material.value("course_id", "") == course_id) materials.push_back(material);
  }
  return materials;
}

// Derives the submissions from the student's grade records, not from state.submissions, so the
// list also holds work that is still ungraded. An empty course_id turns the course filter off.
Json submissions_of(const State& state, std::string_view user_id, std::string_view course_id) {
  Json list = Json::array();
  for (const auto& grade : grades_of(state, user_id)) {
    if (course_id.empty() || grade.value("course_id", "") == course_id) {
      // Read with defaults: a grade added through the admin routes may leave out what the seed has.
      auto member = [&grade](const char* key) { return grade.value(key, Json()); };
      // The ids change names: the grade's submission_id becomes "id", and the grade's own id moves
      // to "grade_id". A missing is_graded reads as null, which is not equal to true, so the
      // status is then "submitted".
      list.push_back({{"id", member("submission_id")},
                      {"assessment_id", member("assessment_id")},
                      {"assessment_title", member("assessment_title")},
                      {"attempt_id", member("attempt_id")},
                      {"submission_number", member("submission_number")},
                      {"submitted_at", member("submitted_at")},
                      {"status", member("is_graded") == true ? "graded" : "submitted"},
                      {"grade_id", member("id")},
                      {"score", member("score")},
                      {"total_marks", member("total_marks")},
                      {"graded_at", member("graded_at")}});
    }
  }
  return list;
}

// Works on whatever list it is given, so the caller decides the scope: all of a student's grades
// or those of one course.
Json grade_stats(const Json& grades) {
  std::int64_t graded = 0;
  // The extremes start at the opposite ends of 0 to 100, so the first percentage inside that range
  // sets both.
  double total = 0, highest = 0, lowest = 100;
  for (const auto& grade : grades) {
    // A grade marked as graded but without numeric marks is skipped too, and so ends up in
    // pending_count.
    if (grade["is_graded"] != true || !grade["score"].is_number() || !grade["total_marks"].is_number()) continue;
    // A score of 5 out of 10 gives 50.0. The divisor is at least 1, which keeps a total of 0 from
    // dividing by zero.
    double percent = 100.0 * grade["score"].get<double>() / std::max(1.0, grade["total_marks"].get<double>());
    ++graded;
    total += percent;
    highest = std::max(highest, percent);
    lowest = std::min(lowest, percent);
  }
  // With nothing graded the three percentages are null, so the starting values 0 and 100 never
  // show up as results. Pending is the remainder: 3 grades with 2 counted leave 1.
  return {{"graded_count", graded},
          {"pending_count", static_cast<std::int64_t>(grades.size()) - graded},
          {"average_percentage", graded ? Json(total / graded) : Json()},
          {"highest_percentage", graded ? Json(highest) : Json()},
          {"lowest_percentage", graded ? Json(lowest) : Json()}};
}

// Takes the view by value and edits that copy. Members outside kSealedMembers, such as
// question_count, stay readable, so an assessment can be listed without opening "data".
Json sealed_view(const Context& context, Json view) {
  Json hidden = Json::object();
  for (const auto* member : kSealedMembers) {
    if (view.contains(member)) {
      // Copy first, then erase: after the erase the value is gone from the view.
      hidden[member] = view[member];
      view.erase(member);
    }
  }
  // The members have already left the view here, so if sealing fails the reply lacks "data" but
  // still does not show them in the clear. An assessment with none of them gets a sealed empty
  // object.
  if (auto sealed = seal_for_transport(base::json::dump(hidden), context.transport_key)) view["data"] = *sealed;
  return view;
}

// The feed the program polls: every assessment of the student's courses whenever anything changed since
// "lastSyncedAt" (or the program's list of known ids differs), with "serverTs" for the next poll.
Checked<Reply> student_content(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  // Absent members default to an empty list and null, so an empty object is a valid first poll.
  auto known = body->value("knownAssessmentIds", Json::array());
  auto last = body->value("lastSyncedAt", Json());
  if (!known.is_array() || !(last.is_null() || last.is_string())) {
    return refuse(400, "knownAssessmentIds must be an array and lastSyncedAt a string or null", "INVALID_BODY");
  }
  // The body is checked before this point, so a malformed request is refused without taking the
  // store's lock.
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // Read inside the lock, so a request that had to wait reports the moment its scan began and
    // not the moment it arrived.
    auto now = base::now_unix_ms();
    // No time and an unparsable time both become a failed Result. Neither is refused; the program
    // simply gets the full list.
    auto since = last.is_string() ? base::parse_rfc3339(last.get<std::string>()) : Result<std::int64_t>(fail(""));
    std::set<std::string> known_ids;
    // An entry that is not a string becomes an empty string instead of throwing. It then normally
    // makes the id sets differ, which leads to a full answer.
    for (const auto& id : known) known_ids.insert(id.is_string() ? id.get<std::string>() : "");
    std::set<std::string> current_ids;
    // Starts as true when there is no usable time. The later checks test since before reading it
    // and can only turn the flag on, never off.
    bool changed = !since;
    Json assessments = Json::array();
    for (const auto* assessment : assessments_of(state, call.user_id)) {
      auto id = assessment->value("id", "");
      current_ids.insert(id);
      // Strictly newer: an assessment updated exactly at the time of the last poll does not count.
      if (since && time_of(*assessment, "updated_at") > *since) changed = true;
      auto shown = assessment_view(state, *assessment, call.user_id);
      // Sealing applies per assessment, so one answer can mix plain and sealed views. The plain
      // view is built first either way.
      assessments.push_back(state.encrypted_details.contains(id) ? sealed_view(call.context, shown) : shown);
    }
    // A submission changes the counts inside the student's views without touching the assessment's
    // updated_at, so it needs its own check.
    for (const auto& submission : state.submissions) {
      if (since && submission.user_id == call.user_id && submission.submitted_ms > *since) changed = true;
    }
    // An attempt started since, on whichever computer: the others learn that it is in progress.
    for (const auto& [id, attempt] : state.attempts) {
      // An attempt without a start time counts as 0 and so does not trigger a change.
      if (since && attempt.user_id == call.user_id && attempt.started_ms.value_or(0) > *since) changed = true;
    }
    // The sets are compared both ways: an id the program lacks counts, and so does one it still
    // holds after the assessment left the student's list. Order and duplicates in the request do
    // not matter.
    changed = changed || known_ids != current_ids;
    // The list is complete only after the whole scan, as the last assessment may be the one that
    // changed. It is dropped here when nothing did.
    return content_reply(call.context, {{"serverTs", base::format_rfc3339_millis_z(now)},
                                        {"changed", changed},
                                        {"assessments", changed ? assessments : Json::array()}});
  });
}

// An assessment is past when its time is over or when no attempts are left, so one that is still
// open moves here once its attempts are used up.
Checked<Reply> history(Call& call, State& state) {
  auto now = base::now_unix_ms();
  Json past = Json::array();
  for (const auto* assessment : assessments_of(state, call.user_id)) {
    auto shown = assessment_view(state, *assessment, call.user_id);
    if (is_closed(*assessment, now) || shown["attempts_left"].get<std::int64_t>() <= 0) past.push_back(shown);
  }
  return content_reply(call.context, {{"assessments", past}, {"page", 1}, {"limit", 20}, {"total", past.size()}});
}

Checked<Reply> enrolled_courses(Call& call, State& state) {
  Json courses = Json::array();
  for (const auto* course : courses_of(state, call.user_id)) courses.push_back(course_view(state, *course));
  return content_reply(call.context, {{"courses", courses}});
}

Checked<Reply> one_course(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  // The first star unwraps the checked result, the second follows the pointer to the course.
  return content_reply(call.context, {{"course", course_view(state, **course)}});
}

Checked<Reply> overview_stats(Call& call, State& state) {
  auto now = base::now_unix_ms();
  std::int64_t open = 0;
  // Each comparison yields a bool that adds 0 or 1. Both tests are needed, since having opened
  // does not exclude having closed.
  for (const auto* assessment : assessments_of(state, call.user_id))
    open += is_open(*assessment, now) && !is_closed(*assessment, now);
  // Fetched once and used twice: the size serves as the submission count, graded or not, and the
  // list feeds the percentages.
  auto grades = grades_of(state, call.user_id);
  return content_reply(call.context, {{"total_courses", courses_of(state, call.user_id).size()},
                                      {"open_assessments", open},
                                      {"submissions", grades.size()},
                                      {"grades", grade_stats(grades)}});
}

Checked<Reply> recent_materials(Call& call, State& state) {
  Json materials = Json::array();
  for (const auto* course : courses_of(state, call.user_id)) {
    for (const auto& material : materials_of(state, course->value("id", ""))) materials.push_back(material);
  }
  // Compares the timestamps as text, newest first, which follows time as long as they share one
  // format. Equal stamps keep course order, and a missing one sorts last.
  std::stable_sort(materials.begin(), materials.end(),
                   [](const Json& a, const Json& b) { return a.value("created_at", "") > b.value("created_at", ""); });
  // Text that is not a number becomes 0, and a limit of 0 or less leaves the list whole. With
  // limit=3 and 7 materials, the last 4 are erased.
  auto limit = call.request.has_param("limit") ? std::atoi(call.request.get_param_value("limit").c_str()) : 10;
  if (limit > 0 && materials.size() > static_cast<std::size_t>(limit))
    materials.erase(materials.begin() + limit, materials.end());
  return content_reply(call.context, {{"materials", materials}});
}

Checked<Reply> course_materials(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  auto materials = materials_of(state, (*course)->value("id", ""));
  if (call.request.has_param("assessment_id")) {
    auto wanted = call.request.get_param_value("assessment_id");
    Json matching = Json::array();
    for (const auto& material : materials) {
      // A material tied to no assessment yields null, which equals no string, so the filter leaves
      // it out.
      if (material.value("assessment_id", Json()) == wanted) matching.push_back(material);
    }
    materials = std::move(matching);
  }
  return content_reply(call.context, {{"materials", materials}});
}

Checked<Reply> course_assessments(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  Json list = Json::array();
  for (const auto* assessment : assessments_of(state, call.user_id)) {
    if ((*assessment)["course_id"] == (*course)->value("id", ""))
      list.push_back(assessment_view(state, *assessment, call.user_id));
  }
  return content_reply(call.context, {{"assessments", list}});
}

// The figures overlap: an assessment that is open and already submitted once counts in all three.
// Several submissions to one assessment still add only 1 to completed.
Checked<Reply> course_assessment_stats(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  auto now = base::now_unix_ms();
  std::int64_t total = 0, open = 0, completed = 0;
  for (const auto* assessment : assessments_of(state, call.user_id)) {
    if ((*assessment)["course_id"] != (*course)->value("id", "")) continue;
    ++total;
    open += is_open(*assessment, now) && !is_closed(*assessment, now);
    completed += submissions_count(state, call.user_id, assessment->value("id", "")) > 0;
  }
  return content_reply(call.context, {{"total", total}, {"open", open}, {"completed", completed}});
}

Checked<Reply> course_submissions(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  return content_reply(call.context,
                       {{"submissions", submissions_of(state, call.user_id, (*course)->value("id", ""))}});
}

// Filters before computing, so the percentages cover this course alone. total_submissions equals
// graded_count plus pending_count.
Checked<Reply> course_submission_stats(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  Json grades = Json::array();
  for (const auto& grade : grades_of(state, call.user_id)) {
    if (grade["course_id"] == (*course)->value("id", "")) grades.push_back(grade);
  }
  auto stats = grade_stats(grades);
  stats["total_submissions"] = grades.size();
  return content_reply(call.context, stats);
}

Checked<Reply> course_stats(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  auto id = (*course)->value("id", "");
  return content_reply(call.context, {{"course_id", id},
                                      {"materials", materials_of(state, id).size()},
                                      {"submissions", submissions_of(state, call.user_id, id).size()}});
}

// Lists instructors before students. The search is a case-sensitive substring match on the display
// name; without the parameter it is empty and everyone is kept.
Checked<Reply> course_people(Call& call, State& state) {
  auto course = enrolled_course(call, state, call.param(1));
  if (!course) return std::unexpected(course.error());
  auto search = call.request.get_param_value("search");
  Json people = Json::array();
  for (const auto* role : {"instructor_ids", "student_ids"}) {
    for (const auto& id : (*course)->value(role, Json::array())) {
      const auto* user = find_user(state, id.get<std::string>());
      // An id on the course with no matching user is passed over, so total counts the people
      // shown, not the ids stored.
      if (user == nullptr) continue;
      auto name = display_name(*user);
      if (!search.empty() && name.find(search) == std::string::npos) continue;
      people.push_back({{"id", id}, {"name", name}, {"email", (*user)["email"]}, {"role", (*user)["role"]}});
    }
  }
  return content_reply(call.context, {{"people", people}, {"total", people.size()}});
}

// Serves two routes. The loop covers only the student's own courses, so a course they are not in
// gives an empty list instead of a 404. Someone teaching two of the courses appears twice, each
// time with that course's course_id.
Checked<Reply> contacts(Call& call, State& state) {
  Json list = Json::array();
  for (const auto* course : courses_of(state, call.user_id)) {
    if (call.param(1) != "" && (*course)["id"] != call.param(1) && (*course)["code"] != call.param(1)) continue;
    // The view is kept in a variable: a loop over a member of a temporary reads freed memory.
    const Json view = course_view(state, *course);
    for (const auto& instructor : view["instructors"]) {
      Json contact = instructor;
      contact["course_id"] = (*course)["id"];
      list.push_back(contact);
    }
  }
  return content_reply(call.context, {{"contacts", list}});
}

Checked<Reply> material_progress(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto percent = body->value("progressPercent", Json());
  // An absent value is null and fails the number test first, so the range comparisons only see
  // numbers. Both 0 and 100 are accepted.
  if (!percent.is_number() || percent < 0 || percent > 100) {
    return refuse(400, "progressPercent must be a number from 0 to 100", "INVALID_BODY");
  }
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto course = enrolled_course(call, state, call.param(1));
    if (!course) return std::unexpected(course.error());
    if (find_by_id(state.content["materials"], call.param(2)) == nullptr)
      return refuse(404, "Material not found", "NOT_FOUND");
    // Indexing creates the missing levels, so a first report needs no setup. There is one record
    // per student and material.
    auto& record = state.content["material_progress"][call.user_id][call.param(2)];
    // Replaces the whole record, so members left out of this request are lost. The two lines below
    // must follow it: they override any materialId or updatedAt the client sent.
    record = *body;
    record["materialId"] = call.param(2);
    record["updatedAt"] = base::format_rfc3339_millis_z(base::now_unix_ms());
    return json_reply({{"progress", record}});
  });
}

Checked<Reply> material_activity(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto course = enrolled_course(call, state, call.param(1));
    if (!course) return std::unexpected(course.error());
    if (find_by_id(state.content["materials"], call.param(2)) == nullptr)
      return refuse(404, "Material not found", "NOT_FOUND");
    // Unlike progress, activity accumulates: the first push turns the new null entry into an
    // array, and later ones append to it.
    state.content["material_activity"][call.user_id][call.param(2)].push_back(*body);
    return json_reply({{"recorded", true}}, 201);
  });
}

Checked<Reply> student_grades(Call& call, State& state) {
  return content_reply(call.context, grades_of(state, call.user_id));
}

Checked<Reply> student_grade_stats(Call& call, State& state) {
  return content_reply(call.context, grade_stats(grades_of(state, call.user_id)));
}

// Another student's grade is answered like an unknown one. The answers come from the attempt the
// grade names; if that attempt is gone the list is empty, and a missing assessment becomes null.
Checked<Reply> grade_details(Call& call, State& state) {
  const auto* grade = find_by_id(state.content["grades"], call.param(1));
  if (grade == nullptr || grade->value("user_id", "") != call.user_id)
    return refuse(404, "Grade not found", "NOT_FOUND");
  Json answers = Json::array();
  if (auto it = state.attempts.find(grade->value("attempt_id", "")); it != state.attempts.end()) {
    for (const auto& answer : it->second.answers) {
      answers.push_back(
          {{"id", answer.id}, {"question_id", answer.question_id}, {"student_answer", answer.student_answer}});
    }
  }
  const auto* assessment = find_assessment(state, grade->value("assessment_id", ""));
  return content_reply(call.context,
                       {{"grade", *grade},
                        {"assessment", assessment ? assessment_view(state, *assessment, call.user_id) : Json()},
                        {"answers", answers}});
}

}  // namespace

// Takes a plain function pointer, so the handler can copy it and keep it for as long as the route
// exists. Only lambdas without captures convert to it.
Handler with_state(Checked<Reply> (*work)(Call& call, State& state)) {
  return [work](Call& call) { return call.context.store.with([&](State& state) { return work(call, state); }); };
}

// The placeholder is filled in per reply, because the address is known only once the port is
// bound.
Reply content_reply(const Context& context, Json body, int status) {
  return json_reply(with_host(std::move(body), context.base_url), status);
}

// Each capture matches a single path segment: param(1) is the course or grade, param(2) the
// material. Handlers registered without with_state lock the store themselves, so wrapping them as
// well would enter it twice.
void add_content_routes(Router& router) {
  router.post("/api/assessments/student-content", Access::Bearer, student_content);
  router.get("/api/assessments/student-history", Access::Bearer, with_state(history));
  router.get("/api/courses/enrolled", Access::Bearer, with_state(enrolled_courses));
  router.get("/api/courses/enrolled/([^/]+)", Access::Bearer, with_state(one_course));
  router.get("/api/courses/student/overview-stats", Access::Bearer, with_state(overview_stats));
  router.get("/api/courses/student/recent-materials", Access::Bearer, with_state(recent_materials));
  router.get("/api/courses/student/([^/]+)/stats", Access::Bearer, with_state(course_stats));
  router.get("/api/courses/student/([^/]+)/assessments/stats", Access::Bearer, with_state(course_assessment_stats));
  router.get("/api/courses/student/([^/]+)/assessments", Access::Bearer, with_state(course_assessments));
  router.get("/api/courses/student/([^/]+)/submissions/stats", Access::Bearer, with_state(course_submission_stats));
  router.get("/api/courses/student/([^/]+)/submissions", Access::Bearer, with_state(course_submissions));
  router.get("/api/courses/contacts", Access::Bearer, with_state(contacts));  // every course: no capture
  router.get("/api/courses/([^/]+)/contacts", Access::Bearer, with_state(contacts));
  router.get("/api/courses/([^/]+)/people", Access::Bearer, with_state(course_people));
  router.get("/api/courses/([^/]+)/materials", Access::Bearer, with_state(course_materials));
  router.put("/api/courses/([^/]+)/materials/([^/]+)/progress", Access::Bearer, material_progress);
  router.post("/api/courses/([^/]+)/materials/([^/]+)/activity", Access::Bearer, material_activity);
  router.get("/api/academic-periods/current", Access::Bearer,
             with_state([](Call& call, State& state) -> Checked<Reply> {
               return content_reply(call.context, state.content["academic_period"]);
             }));
  router.get("/api/grades/student", Access::Bearer, with_state(student_grades));
  router.get("/api/stats/student-grades", Access::Bearer, with_state(student_grade_stats));
  router.get("/api/grades/([^/]+)/student-details", Access::Bearer, with_state(grade_details));
  router.get("/api/grades/([^/]+)/annotated-copies", Access::Bearer,
             with_state([](Call& call, State&) -> Checked<Reply> {
               return content_reply(call.context, {{"copies", Json::array()}});
             }));
}

}  // namespace ovaro::devservice
