#include "prefetch/course_data.h"

#include <array>
#include <atomic>
#include <optional>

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

// A read that fills `key` from `url`; its failure is the line `label` + ": " + the cause.
Read cached_read(Refresh& refresh, std::string url, std::string key, std::string label) {
  auto run = [&refresh, url = std::move(url), key, label = std::move(label)](std::stop_token stop) -> Status {
    auto done = fetch_and_cache(refresh.client, url, refresh.headers, refresh.db, key, refresh.breakers, stop);
    if (!done) return fail(label + ": " + done.error());
    return {};
  };
  return {std::move(key), std::move(run)};
}

// The cached entry of `key`, parsed; none when it is missing or cannot be read within the reply bound.
std::optional<Json> cached_json(Refresh& refresh, std::string_view key) {
  auto text = cached_text(refresh.db, key);
  if (!text) return std::nullopt;
  auto parsed = base::json::parse_received(*text);
  return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
}

// What the steps after the lists need of them, taken from each reply as it is read.
struct ListsRead {
  std::optional<std::vector<CourseSummary>> courses;   // none when the courses request failed
  std::optional<std::vector<std::string>> graded_ids;  // none when the grades request failed
};

enum class ListKind { Grades, Courses, CommentSummaries, History, Other };

// The seven lists, in the order of their reads.
struct ListRead {
  const char* key;    // the data-cache key, or the history's
  const char* path;   // under the exam API base
  const char* label;  // in the failure line
  ListKind kind;
};
constexpr std::array<ListRead, 7> kLists{{
    {"grades", "/grades/student", "grades", ListKind::Grades},
    {"courses", "/courses/enrolled", "courses", ListKind::Courses},
    {"course_overview_stats", "/courses/student/overview-stats", "course_overview_stats", ListKind::Other},
    {"grade_stats", "/stats/student-grades", "grade_stats", ListKind::Other},
    {"grade_comment_summaries", "/grades/student/comment-summaries", "grade_comment_summaries",
     ListKind::CommentSummaries},
    {"assessment_history:1:20", "/assessments/student-history?page=1&limit=20", "assessment_history",
     ListKind::History},
    {"recent_materials:v1", "/courses/student/recent-materials", "recent_materials", ListKind::Other},
}};

// Reads one list and takes from its reply what the later steps need; the reply goes when this returns.
Status read_list(Refresh& refresh, const ListRead& list, ListsRead& into, std::stop_token stop) {
  auto url = refresh.services.bases().exam + list.path;
  if (list.kind == ListKind::History)
    return fetch_and_cache_history(refresh.client, url, refresh.headers, refresh.db, stop);
  // The change detectors compare with the entry as it was before this reply replaced it.
  std::optional<std::string> previous;
  if (list.kind == ListKind::Grades || list.kind == ListKind::CommentSummaries)
    previous = cached_text(refresh.db, list.key);
  auto reply = fetch_and_cache(refresh.client, url, refresh.headers, refresh.db, list.key, refresh.breakers, stop);
  if (!reply) return fail(reply.error());
  if (refresh.ended()) return {};  // a notice of the student before is not shown to the next one
  switch (list.kind) {
    case ListKind::Grades:
      detect_and_notify_grade_changes(refresh.app, refresh.db, previous, *reply);
      into.graded_ids = graded_entry_ids(*reply);
      break;
    case ListKind::CommentSummaries:
      detect_and_notify_comment_changes(refresh.app, refresh.db, previous, *reply);
      break;
    case ListKind::Courses: into.courses = course_summaries(*reply); break;
    default: break;
  }
  return {};
}

// The seven lists; each read writes only its own part of `into`.
std::vector<Read> list_reads(Refresh& refresh, ListsRead& into) {
  std::vector<Read> reads;
  reads.reserve(kLists.size());
  for (const auto& list : kLists)
    reads.push_back({list.key, [&refresh, &list, &into](std::stop_token stop) -> Status {
                       auto done = read_list(refresh, list, into, std::move(stop));
                       if (!done) return fail(std::string(list.label) + ": " + done.error());
                       return {};
                     }});
  return reads;
}

std::vector<Read> materials_reads(Refresh& refresh, const std::vector<CourseSummary>& courses) {
  const auto& base = refresh.services.bases().exam;
  std::vector<Read> reads;
  reads.reserve(courses.size());
  for (const auto& course : courses)
    reads.push_back(cached_read(refresh, http::url(base, {"courses", course.id, "materials"}),
                                "course_materials:" + course.cache_name() + ":all", "course_materials " + course.id));
  return reads;
}

// A course's submission statistics are read even when its list fails.
std::vector<Read> submissions_reads(Refresh& refresh, const std::vector<CourseSummary>& courses) {
  const auto& base = refresh.services.bases().exam;
  std::vector<Read> reads;
  reads.reserve(2 * courses.size());
  for (const auto& course : courses) {
    reads.push_back(cached_read(refresh, http::url(base, {"courses", "student", course.id, "submissions"}),
                                "course_submissions:" + course.cache_name(), "course_submissions " + course.id));
    reads.push_back(cached_read(refresh, http::url(base, {"courses", "student", course.id, "submissions", "stats"}),
                                "course_submission_stats:v1:" + course.cache_name(),
                                "course_submission_stats " + course.id));
  }
  return reads;
}

// How the grade details of a refresh went, for the line that sums them up. A read ended by the deadline or
// by the end of the session neither failed nor was read, as in run_reads; after the session ended there is
// no sum.
struct DetailTally {
  std::atomic<std::size_t> read{0};
  std::atomic<std::size_t> failed{0};

  void log_sum(const Refresh& refresh) const {
    if (refresh.ended()) return;
    if (failed > 0 && failed < read)
      log("grade_details: " + std::to_string(failed) + "/" + std::to_string(read) + " failed");
  }
};

std::vector<Read> detail_reads(Refresh& refresh, const std::vector<std::string>& ids, DetailTally& tally) {
  std::vector<Read> reads;
  reads.reserve(ids.size());
  for (const auto& id : ids) {
    auto read = cached_read(refresh, http::url(refresh.services.bases().exam, {"grades", id, "student-details"}),
                            "submission_detail_" + id, "grade_detail " + id + " failed");
    read.run = [&tally, run = std::move(read.run)](std::stop_token stop) {
      auto done = run(stop);
      if (!done && stop.stop_requested()) return done;
      ++tally.read;
      if (!done) ++tally.failed;
      return done;
    };
    reads.push_back(std::move(read));
  }
  return reads;
}

template <class T>
std::vector<T> joined(std::vector<T> first, std::vector<T> more) {
  std::move(more.begin(), more.end(), std::back_inserter(first));
  return first;
}

// Runs `reads` until `deadline`, those the last refresh left undone first, and writes their failure lines
// in that order once all have run; after a stop, whose reads failed for it, none. Answers the keys left
// undone.
std::vector<std::string> read_until(Refresh& refresh, std::vector<Read> reads, base::SteadyTime deadline) {
  if (refresh.undone) reads = undone_first(std::move(reads), *refresh.undone);
  auto results = run_reads(reads, {refresh.services.clock(), deadline, refresh.stop, refresh.while_reading});
  if (refresh.ended()) return {};
  for (const auto& result : results)
    if (result && !*result) log(result->error());
  return undone_keys(reads, results);
}

// One line for what the deadline left undone, and the keys the next refresh reads first.
void leave_for_next(Refresh& refresh, std::vector<std::string> undone, std::size_t planned) {
  if (refresh.ended()) return;  // the stop, not the time, left them undone
  if (!undone.empty())
    log("reads: " + std::to_string(kCourseReadTime.count()) + " s passed; left " + std::to_string(undone.size()) +
        " of " + std::to_string(planned) + " for the next pass");
  if (refresh.undone) *refresh.undone = std::move(undone);
}

// Reads `reads` within a refresh's time of its own; what is left undone is named and kept as a whole
// refresh's would be.
void read_in_time(Refresh& refresh, std::vector<Read> reads) {
  const auto planned = reads.size();
  auto undone = read_until(refresh, std::move(reads), refresh.services.clock().now() + kCourseReadTime);
  leave_for_next(refresh, std::move(undone), planned);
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

// The graded entries of the cached "grades" entry; none when it is missing or unreadable.
std::optional<std::vector<std::string>> cached_graded_ids(Refresh& refresh) {
  auto grades = cached_json(refresh, "grades");
  if (!grades) return std::nullopt;
  return graded_entry_ids(*grades);
}

bool counts_as_graded(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto* graded = base::json::member(entry, "is_graded");
  const auto* graded_at = base::json::member(entry, "graded_at");
  return (graded && graded->is_boolean() && graded->get<bool>()) || (graded_at && graded_at->is_string());
}

}  // namespace

std::vector<CourseSummary> extract_course_summaries(std::string_view text) {
  auto parsed = base::json::parse_received(text);
  return parsed ? course_summaries(*parsed) : std::vector<CourseSummary>{};
}

std::vector<CourseSummary> course_summaries(const Json& reply) {
  std::vector<CourseSummary> courses;
  const auto* list = reply.is_object() ? base::json::member(reply, "courses") : nullptr;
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

std::vector<CourseSummary> capped_courses(std::vector<CourseSummary> courses) {
  if (courses.size() <= kMaxCourses) return courses;
  // The first few ids left out name them; each is written as JSON text, clipped, so that an id of any
  // length or byte cannot break the line.
  constexpr std::size_t kNamed = 3;
  constexpr std::size_t kIdBytes = 64;
  const auto left_out = courses.size() - kMaxCourses;
  std::string named;
  for (std::size_t i = kMaxCourses; i < courses.size() && i < kMaxCourses + kNamed; ++i) {
    if (!named.empty()) named += ", ";
    named += base::json::dump(Json(courses[i].id.substr(0, kIdBytes)));
  }
  if (left_out > kNamed) named += " and " + std::to_string(left_out - kNamed) + " more";
  log("courses: kept the first " + std::to_string(kMaxCourses) + " of " + std::to_string(courses.size()) +
      "; left out " + std::to_string(left_out) + ": " + named);
  courses.resize(kMaxCourses);
  return courses;
}

void prefetch_course_materials(Refresh& refresh, const std::vector<CourseSummary>& courses) {
  read_in_time(refresh, materials_reads(refresh, courses));
}

std::vector<std::string> graded_entry_ids(const Json& grades) {
  std::vector<std::string> ids;
  if (!grades.is_array()) return ids;
  std::size_t taken = 0;
  for (const auto& entry : grades) {
    if (taken == kMaxGradeDetails) break;
    if (!counts_as_graded(entry)) continue;
    ++taken;  // an entry without an id still uses up its place
    const auto* id = base::json::member(entry, "id");
    if (id && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

void prefetch_grade_details(Refresh& refresh) {
  auto graded = cached_graded_ids(refresh);
  if (!graded) return;
  DetailTally tally;
  read_in_time(refresh, detail_reads(refresh, *graded, tally));
  tally.log_sum(refresh);
}

void prefetch_general_data(Refresh& refresh) {
  const auto deadline = refresh.services.clock().now() + kCourseReadTime;
  ListsRead lists;
  auto undone = read_until(refresh, list_reads(refresh, lists), deadline);
  if (refresh.ended()) return;
  // A failed courses or grades request leaves the older entry, which the later steps then read.
  auto courses = lists.courses ? std::move(*lists.courses)
                               : extract_course_summaries(cached_text(refresh.db, "courses").value_or(""));
  courses = capped_courses(std::move(courses));
  auto reads = joined(materials_reads(refresh, courses), submissions_reads(refresh, courses));
  if (auto id = student_id(refresh))
    reads.push_back(cached_read(refresh,
                                http::url(refresh.services.bases().auth, {"users", "students", *id, "profile"}),
                                "student_profile", "student_profile"));
  DetailTally tally;
  auto graded = lists.graded_ids ? std::move(lists.graded_ids) : cached_graded_ids(refresh);
  reads = joined(std::move(reads), detail_reads(refresh, graded.value_or(std::vector<std::string>{}), tally));

  const auto planned = kLists.size() + reads.size();
  undone = joined(std::move(undone), read_until(refresh, std::move(reads), deadline));
  tally.log_sum(refresh);
  leave_for_next(refresh, std::move(undone), planned);
}

}  // namespace ovaro::prefetch
