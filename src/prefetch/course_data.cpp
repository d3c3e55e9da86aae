#include "prefetch/course_data.h"

#include <array>
#include <future>

#include "auth/session.h"
#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "prefetch/changes.h"
#include "prefetch/fetch.h"

namespace ovaro::prefetch {
namespace {

using base::json::Json;

void log(std::string_view message) { base::log_line("Prefetch", message); }

std::vector<CourseSummary> cached_courses(Refresh& refresh) {
  auto text = cached_text(refresh.db, "courses");
  return text ? extract_course_summaries(*text) : std::vector<CourseSummary>{};
}

Status fetch(Refresh& refresh, const std::string& url, std::string_view key) {
  return fetch_and_cache(refresh.client, url, refresh.headers, refresh.db, key, refresh.breakers, refresh.stop);
}

// The seven lists read together; their lines are written afterwards, always in this order.
struct ListRead {
  const char* key;    // the data-cache key, or the history's
  const char* path;   // under the exam API base
  const char* label;  // in the failure line
};
constexpr std::array<ListRead, 7> kLists{{
    {"grades", "/grades/student", "grades"},
    {"courses", "/courses/enrolled", "courses"},
    {"course_overview_stats", "/courses/student/overview-stats", "course_overview_stats"},
    {"grade_stats", "/stats/student-grades", "grade_stats"},
    {"grade_comment_summaries", "/grades/student/comment-summaries", "grade_comment_summaries"},
    {"assessment_history:1:20", "/assessments/student-history?page=1&limit=20", "assessment_history"},
    {"recent_materials:v1", "/courses/student/recent-materials", "recent_materials"},
}};

std::array<Status, 7> read_lists(Refresh& refresh) {
  std::array<std::future<Status>, 7> pending;
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    auto url = refresh.services.bases().exam + kLists[i].path;
    pending[i] = std::async(std::launch::async, [&refresh, url, i] {
      if (kLists[i].key == kHistoryKey)
        return fetch_and_cache_history(refresh.client, url, refresh.headers, refresh.db, refresh.stop);
      return fetch(refresh, url, kLists[i].key);
    });
  }
  std::array<Status, 7> results;
  for (std::size_t i = 0; i < kLists.size(); ++i) results[i] = pending[i].get();
  return results;
}

// The signed-in student's id from the stored session; none when there is no readable one.
std::optional<std::string> student_id(Refresh& refresh) {
  auto text = auth::get_session(refresh.services.keychain()).value_or(std::nullopt);
  if (!text) return std::nullopt;
  auto session = base::json::parse(*text);
  if (!session || !session->is_object()) return std::nullopt;
  const auto* user = base::json::member(*session, "user");
  const auto* id = user && user->is_object() ? base::json::member(*user, "id") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

bool counts_as_graded(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto* graded = base::json::member(entry, "is_graded");
  const auto* graded_at = base::json::member(entry, "graded_at");
  return (graded && graded->is_boolean() && graded->get<bool>()) || (graded_at && graded_at->is_string());
}

}  // namespace

std::vector<CourseSummary> extract_course_summaries(std::string_view text) {
  std::vector<CourseSummary> courses;
  auto parsed = base::json::parse(text);
  const auto* list = parsed && parsed->is_object() ? base::json::member(*parsed, "courses") : nullptr;
  if (!list || !list->is_array()) return courses;
  for (const auto& course : *list) {
    const auto* id = course.is_object() ? base::json::member(course, "id") : nullptr;
    if (!id || !id->is_string()) continue;
    auto clean = std::string(base::trim_space(id->get<std::string>()));
    if (clean.empty()) continue;
    const auto* name = base::json::member(course, "name");
    bool named = name && name->is_string() && !base::trim_space(name->get<std::string>()).empty();
    const auto* code = base::json::member(course, "code");
    auto coded = code && code->is_string() ? std::string(base::trim_space(code->get<std::string>())) : std::string();
    if (coded.empty()) coded = clean;
    courses.push_back({std::move(clean), named ? name->get<std::string>() : "Course Materials", std::move(coded)});
  }
  return courses;
}

void prefetch_course_materials(Refresh& refresh) {
  const auto& base = refresh.services.bases().exam;
  for (const auto& course : cached_courses(refresh)) {
    auto done = fetch(refresh, http::url(base, {"courses", course.id, "materials"}),
                      "course_materials:" + course.cache_name() + ":all");
    if (!done) log("course_materials " + course.id + ": " + done.error());
  }
}

void prefetch_course_submissions(Refresh& refresh) {
  const auto& base = refresh.services.bases().exam;
  for (const auto& course : cached_courses(refresh)) {
    auto list = fetch(refresh, http::url(base, {"courses", "student", course.id, "submissions"}),
                      "course_submissions:" + course.cache_name());
    if (!list) log("course_submissions " + course.id + ": " + list.error());
    auto stats = fetch(refresh, http::url(base, {"courses", "student", course.id, "submissions", "stats"}),
                       "course_submission_stats:v1:" + course.cache_name());
    if (!stats) log("course_submission_stats " + course.id + ": " + stats.error());
  }
}

void prefetch_grade_details(Refresh& refresh) {
  auto text = cached_text(refresh.db, "grades");
  auto grades = text ? base::json::parse(*text) : Result<Json>(fail(""));
  if (!grades || !grades->is_array()) return;
  std::vector<std::string> ids;
  std::size_t taken = 0;
  for (const auto& entry : *grades) {
    if (taken == kMaxGradeDetails) break;
    if (!counts_as_graded(entry)) continue;
    ++taken;  // an entry without an id still uses up its place
    const auto* id = base::json::member(entry, "id");
    if (id && id->is_string()) ids.push_back(id->get<std::string>());
  }
  std::size_t failed = 0;
  for (const auto& id : ids) {
    auto done = fetch(refresh, http::url(refresh.services.bases().exam, {"grades", id, "student-details"}),
                      "submission_detail_" + id);
    if (done) continue;
    ++failed;
    log("grade_detail " + id + " failed: " + done.error());
  }
  if (failed > 0 && failed < ids.size())
    log("grade_details: " + std::to_string(failed) + "/" + std::to_string(ids.size()) + " failed");
}

void prefetch_general_data(Refresh& refresh) {
  auto previous_grades = cached_text(refresh.db, "grades");
  auto previous_summaries = cached_text(refresh.db, "grade_comment_summaries");

  auto results = read_lists(refresh);
  for (std::size_t i = 0; i < kLists.size(); ++i)
    if (!results[i]) log(std::string(kLists[i].label) + ": " + results[i].error());

  prefetch_course_materials(refresh);
  prefetch_course_submissions(refresh);

  if (results[0]) {
    if (auto grades = cached_text(refresh.db, "grades"))
      detect_and_notify_grade_changes(refresh.app, refresh.db, previous_grades, *grades);
  }
  if (results[4]) {
    if (auto summaries = cached_text(refresh.db, "grade_comment_summaries"))
      detect_and_notify_comment_changes(refresh.app, refresh.db, previous_summaries, *summaries);
  }

  if (auto id = student_id(refresh)) {
    auto done = fetch(refresh, http::url(refresh.services.bases().auth, {"users", "students", *id, "profile"}),
                      "student_profile");
    if (!done) log("student_profile: " + done.error());
  }
  prefetch_grade_details(refresh);
}

}  // namespace ovaro::prefetch
