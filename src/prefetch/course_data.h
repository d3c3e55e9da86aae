#pragma once
// The course data the pages show offline, refreshed into the data cache: seven lists at once, then each
// enrolled course's materials, submissions and submission statistics, the profile and the details of at
// most 20 graded entries. Every failure is one line on stderr ("[Prefetch] ...") and the refresh goes on.
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"
#include "http/client.h"
#include "platform/shell.h"
#include "prefetch/breaker.h"
#include "sync/services.h"

namespace ovaro::prefetch {

inline constexpr std::size_t kMaxGradeDetails = 20;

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
  sync::Services& services;  // the bases, and the keychain that holds the session
  Breakers& breakers = prefetch::breakers();
  std::stop_token stop = {};  // ends requests in flight when the worker is asked to stop
};

// The courses of a cached "courses" reply, in its order; empty when it is not JSON or has no array.
std::vector<CourseSummary> extract_course_summaries(std::string_view text);

void prefetch_course_materials(Refresh& refresh);
void prefetch_course_submissions(Refresh& refresh);
void prefetch_grade_details(Refresh& refresh);
// One whole refresh; nothing fails towards the caller.
void prefetch_general_data(Refresh& refresh);

}  // namespace ovaro::prefetch
