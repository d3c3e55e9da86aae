/*
 * Builds the JSON shown to one student by filtering the state by user id and by copying documents
 * before members are added or removed, so the seeded content stays as it is. The course and
 * assessment lists, like the attempt lookup, return pointers into the state, which are good only
 * while the caller holds the store's lock. assessment_view joins the document with its course and
 * the student's submissions and open attempt.
 */
#include "devservice/catalog.h"

#include <algorithm>

#include "base/time.h"

namespace ovaro::devservice {
namespace {

// An absent date, one that is not text and one that does not parse all give `missing`, which the
// callers choose so that no date means no limit.
std::int64_t date_ms(const Json& document, const char* key, std::int64_t missing) {
  auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return missing;
  return base::parse_rfc3339(it->get<std::string>()).value_or(missing);
}

}  // namespace

// identity_enroll compares the name on the card with this text, so a new format here changes which
// names it accepts.
std::string display_name(const Json& user) { return user.value("first_name", "") + " " + user.value("last_name", ""); }

Json public_user(const Json& user) {
  Json shown = user;
  shown.erase("password");
  shown["name"] = display_name(user);
  return shown;
}

// One setting that is the boolean true is enough; the number 1 or the text "true" does not count.
// Without settings the assessment is not proctored.
bool is_proctored(const Json& assessment) {
  auto settings = assessment.value("proctoring_settings", Json::object());
  return std::any_of(settings.begin(), settings.end(), [](const Json& on) { return on == true; });
}

bool is_open(const Json& assessment, std::int64_t now_ms) { return date_ms(assessment, "open_date", 0) <= now_ms; }

// The close date itself is already closed and the open date already open: opening at 1000 and
// closing at 2000 leaves 1000 to 1999. INT64_MAX stands for no close date.
bool is_closed(const Json& assessment, std::int64_t now_ms) {
  return date_ms(assessment, "close_date", INT64_MAX) <= now_ms;
}

std::vector<const Json*> courses_of(const State& state, std::string_view user_id) {
  std::vector<const Json*> courses;
  for (const auto& course : state.content.at("courses")) {
    if (is_enrolled(state, user_id, course.value("id", ""))) courses.push_back(&course);
  }
  return courses;
}

std::vector<const Json*> assessments_of(const State& state, std::string_view user_id) {
  std::vector<const Json*> assessments;
  for (const auto& assessment : state.content.at("assessments")) {
    if (is_enrolled(state, user_id, assessment.value("course_id", ""))) assessments.push_back(&assessment);
  }
  return assessments;
}

std::int64_t submissions_count(const State& state, std::string_view user_id, std::string_view assessment_id) {
  return std::count_if(state.submissions.begin(), state.submissions.end(), [&](const Submission& submission) {
    return submission.user_id == user_id && submission.assessment_id == assessment_id;
  });
}

const Attempt* attempt_in_progress(const State& state, std::string_view user_id, std::string_view assessment_id) {
  for (const auto& [id, attempt] : state.attempts) {
    if (attempt.user_id == user_id && attempt.assessment_id == assessment_id && attempt.status == "in_progress")
      return &attempt;
  }
  return nullptr;
}

Json course_view(const State& state, const Json& course) {
  Json view = course;
  // The reply gives the number of students, not their ids.
  view.erase("student_ids");
  Json instructors = Json::array();
  for (const auto& id : course.value("instructor_ids", Json::array())) {
    // An id without a user is skipped, so the list may be shorter than instructor_ids.
    if (const auto* user = find_user(state, id.get<std::string>())) {
      instructors.push_back({{"id", id},
                             {"name", user->value("title", "") + " " + display_name(*user)},
                             {"email", user->value("email", "")}});
    }
  }
  view["instructors"] = instructors;
  // Read from `course`, because `view` has lost the list by now.
  view["student_count"] = course.value("student_ids", Json::array()).size();
  return view;
}

Json assessment_view(const State& state, const Json& assessment, std::string_view user_id) {
  Json view = assessment;
  view.erase("transport_encrypted");
  // When the course is not found, these three members are left out and the rest is still answered.
  if (const auto* course = find_by_id(state.content.at("courses"), assessment.value("course_id", ""))) {
    view["course_code"] = course->value("code", "");
    view["course_name"] = course->value("name", "");
    view["course"] = {
        {"id", course->value("id", "")}, {"code", course->value("code", "")}, {"title", course->value("title", "")}};
  }
  auto used = submissions_count(state, user_id, assessment.value("id", ""));
  view["question_count"] = assessment.value("questions", Json::array()).size();
  view["submissions_count"] = used;
  // Submissions alone use up attempts, not one in progress: max_attempts 3 with one submission
  // leaves 2. A missing max_attempts counts as 1.
  view["attempts_left"] = assessment.value("max_attempts", 1) - used;
  const auto* open = attempt_in_progress(state, user_id, assessment.value("id", ""));
  view["in_progress_attempt_id"] = open != nullptr ? Json(open->id) : Json();
  return view;
}

Json grades_of(const State& state, std::string_view user_id) {
  Json grades = Json::array();
  for (const auto& grade : state.content.at("grades")) {
    if (grade.value("user_id", "") == user_id) grades.push_back(grade);
  }
  // Compares the dates as text, which gives time order as long as they share one format and
  // offset. Equal dates keep their seeded order, and entries without a date come last.
  std::stable_sort(grades.begin(), grades.end(), [](const Json& a, const Json& b) {
    return a.value("submitted_at", "") > b.value("submitted_at", "");
  });
  return grades;
}

}  // namespace ovaro::devservice
