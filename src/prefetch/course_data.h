#pragma once
// The course data the pages show offline, refreshed into the data cache: seven lists, then each enrolled
// course's materials, submissions and submission statistics (for at most 100 courses), the profile and
// the details of at most 20 graded entries. Every failure is one line on stderr ("[Prefetch] ...") and
// the refresh goes on. The reads run kReadsAtOnce at a time within kCourseReadTime; what that time leaves
// undone is named in one line and read first by the next refresh. A refresh holds one reply for each read
// in flight, so kReadsAtOnce at most (and the poll's, when its pass answers a change notice meanwhile),
// and parses each reply once: what the later steps need of a list (its courses, its graded entries, its
// changes) is taken from it as it is read.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "db/handle.h"
#include "http/client.h"
#include "platform/shell.h"
#include "prefetch/bounded_reads.h"
#include "prefetch/breaker.h"
#include "service/services.h"

namespace ovaro::prefetch {

inline constexpr std::size_t kMaxGradeDetails = 20;
// Each course costs three requests a refresh. A student takes a few dozen courses over a whole degree;
// a list of more is a service gone wrong, whose courses past these are left out with a line.
inline constexpr std::size_t kMaxCourses = 100;
// The time a refresh gives its reads. A real student's refresh is some 40 to 60 reads (the seven lists,
// three for each of 5 to 10 courses, the profile, up to 20 grade details); on a slow service answering
// each in 5 s, three at a time read them all in 70 to 100 s. At the 30 s request limit it still reads the
// lists and a few courses, and the next refreshes read the rest first. It stays under the 180 s pause
// between passes, so a pass ends before the next is due.
inline constexpr auto kCourseReadTime = std::chrono::seconds(120);

struct CourseSummary {
  std::string id;    // trimmed, never empty
  std::string name;  // "Course Materials" when blank
  std::string code;  // trimmed; the id when the course has none

  // The course's part of its data-cache keys ("course_materials:<code>:all"): the pages find a course by
  // its code, so the refresh keeps what it fetches under the code too.
  const std::string& cache_name() const { return code; }

  bool operator==(const CourseSummary&) const = default;
};

// What one refresh works with: the worker's own handle, client and headers.
struct Refresh {
  platform::App& app;
  db::DbState& db;
  http::Client& client;
  const http::HeaderMap& headers;
  service::Services& services;  // the bases, and the keychain that holds the session
  Breakers& breakers = prefetch::breakers();
  // Ends requests in flight when the worker is asked to stop or the student's session ends; from then
  // on nothing the refresh fetched is stored, announced or told to the pages.
  std::stop_token stop = {};
  // What the pass's own thread does while the reads go on (none: it only waits for them).
  WhileReading* while_reading = nullptr;
  // The keys the last refresh's time left undone, read first; replaced by this refresh's (none: not kept).
  std::vector<std::string>* undone = nullptr;

  bool ended() const { return stop.stop_requested(); }
};

// The courses of a cached "courses" reply, in its order; empty when it is not JSON or has no array.
std::vector<CourseSummary> extract_course_summaries(std::string_view text);
// The same of a reply as read.
std::vector<CourseSummary> course_summaries(const base::json::Json& reply);
// The first kMaxCourses of `courses`; the others are left out with the line "[Prefetch] courses: kept the
// first 100 of <n>; left out <n - 100>: <their first ids> ...".
std::vector<CourseSummary> capped_courses(std::vector<CourseSummary> courses);

void prefetch_course_materials(Refresh& refresh, const std::vector<CourseSummary>& courses);
// The ids of the first kMaxGradeDetails graded entries of a grade list, in its order (an entry without an
// id still uses up its place); none when it is not a list.
std::vector<std::string> graded_entry_ids(const base::json::Json& grades);
// The details of the cached "grades" entry's graded entries.
void prefetch_grade_details(Refresh& refresh);
// One whole refresh; nothing fails towards the caller.
void prefetch_general_data(Refresh& refresh);

}  // namespace ovaro::prefetch
