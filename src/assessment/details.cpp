/*
 * Builds the exam page's document from four local reads: the assessment's text, its attempt
 * counts, the attempt record and the saved answers. The assessment must be there and parse, and
 * the answers must be readable as a query; the counts and the attempt fall back to defaults. The
 * small helpers above the main function settle what a missing, null or wrongly typed member turns
 * into. All reads use one connection, held until the text is returned.
 */
#include "assessment/details.h"

#include <cstdint>
#include <utility>

#include "base/json.h"
#include "db/answers.h"
#include "db/assessments.h"
#include "db/attempts.h"

namespace ovaro::assessment::details {
namespace {

using base::json::Json;
using base::json::member;
using base::json::member_or;

// A value copied as stored, whatever it holds; null when the key (or both keys) is absent.
Json stored_or_null(const Json* value) { return value ? *value : Json(nullptr); }

// Attempts left may be zero or negative once the count has reached the limit; the difference of two
// stored 64-bit values wraps rather than overflowing.
std::int64_t attempts_left(std::int64_t max_attempts, std::int64_t submissions_count) {
  // With 2 allowed and 3 submitted the unsigned difference is 2^64 - 1, which reads back as -1.
  // INT64_MIN less 1 becomes INT64_MAX.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(max_attempts) -
                                   static_cast<std::uint64_t>(submissions_count));
}

// The assessment's own member, or the course's when the assessment lacks the key altogether.
const Json* own_or_course(const Json& assessment, const Json& course, std::string_view own,
                          std::string_view of_course) {
  // A member that is present but null still counts as found: "course_name": null gives an empty
  // name, not the course's title.
  if (const Json* found = member(assessment, own)) return found;
  return member(course, of_course);
}

// Used only when the key is absent, and then as a whole. A stored object is not filled up from it:
// one with just "video" and "screen" keeps those two members.
Json default_proctoring_settings() {
  return Json{{"audio", false}, {"location", false}, {"screen", false}, {"tab_activity", false}, {"video", false}};
}

}  // namespace

Result<std::string> compose_attempt_details(db::DbState& db, std::string_view assessment_id,
                                            std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  db::sql::Connection& c = **conn;

  auto stored = db::assessments::stored_text(c, assessment_id);
  // The cause of a failed read is not passed on: a row whose data is a BLOB gives this same text.
  if (!stored) return fail("Assessment " + std::string(assessment_id) + " not found locally");
  auto parsed = base::json::parse(*stored);
  if (!parsed) return fail("assessment parse", parsed.error());
  const Json& assessment = *parsed;

  using Counts = std::pair<std::int64_t, std::int64_t>;
  // The fallback replaces the pair, never one half: if either count is unreadable the attempt is
  // composed with 1 allowed, 0 submitted and so 1 left.
  const auto [max_attempts, submissions_count] =
      db::assessments::db_get_assessment_counts_with_conn(c, assessment_id).value_or(Counts{1, 0});

  auto stored_attempt = db::attempts::document(c, attempt_id);
  // A failed read and an absent record both become an empty object, so the attempt's members below
  // take their defaults: status "prefetched", elapsed time 0, no start.
  const Json attempt = stored_attempt ? std::move(*stored_attempt).value_or(Json::object()) : Json::object();

  // Unlike the attempt, a failed query ends the composition, because an empty list would look like
  // an attempt with nothing answered.
  auto answers = db::answers::documents(c, attempt_id);
  if (!answers) return fail(answers.error());

  // Lookups in a course that is absent or not an object find nothing.
  static const Json kNoCourse;
  const Json* course_member = member(assessment, "course");
  const Json& course = course_member ? *course_member : kNoCourse;
  const Json* questions = member(assessment, "questions");
  // Guards both "questions" and "total_questions", so that they agree: an object such as {"q":1}
  // gives an empty list and 0, not its size of 1.
  const bool has_questions = questions && questions->is_array();
  const Json* proctoring = member(assessment, "proctoring_settings");
  const Json* rules_text = member(assessment, "rules_text");
  auto text = [](const Json* value) { return base::json::text_of(value).value_or(""); };

  Json details;
  details["answers"] = Json(std::move(*answers));
  // Only whole numbers within signed 64 bits are taken: 90.5, 90.0 and "90" all give 0, while -5
  // passes unchanged.
  details["assessment_duration"] = base::json::i64_of(member(assessment, "duration")).value_or(0);
  details["assessment_id"] = std::string(assessment_id);
  details["assessment_title"] = text(member(assessment, "title"));
  details["attempts_left"] = attempts_left(max_attempts, submissions_count);
  // The second spelling is looked at only when the first key is absent; a null "close_date" stays
  // null even beside a filled "closeDate".
  details["close_date"] = stored_or_null(member_or(assessment, "close_date", "closeDate"));
  details["course_code"] = text(own_or_course(assessment, course, "course_code", "code"));
  details["course_id"] = text(own_or_course(assessment, course, "course_id", "id"));
  details["course_name"] = text(own_or_course(assessment, course, "course_name", "title"));
  details["elapsed_time"] = base::json::i64_of(member_or(attempt, "elapsed_time", "elapsedTime")).value_or(0);
  details["id"] = std::string(attempt_id);
  details["instructors"] = text(member(assessment, "instructors"));
  details["max_attempts"] = max_attempts;
  details["open_date"] = stored_or_null(member_or(assessment, "open_date", "openDate"));
  details["proctoring_settings"] = proctoring ? *proctoring : default_proctoring_settings();
  details["questions"] = has_questions ? *questions : Json::array();
  // A stored 0 is kept; 900 stands in only for an absent value or one that is not a whole number.
  details["rules_display_interval_seconds"] =
      base::json::i64_of(member(assessment, "rules_display_interval_seconds")).value_or(900);
  // Null marks missing or non-text rules, while an empty string is kept as one; the `text` helper
  // would make the two alike.
  details["rules_text"] = rules_text && rules_text->is_string() ? *rules_text : Json(nullptr);
  details["started_at"] = stored_or_null(member_or(attempt, "started_at", "startedAt"));
  details["status"] = base::json::text_of(member(attempt, "status")).value_or("prefetched");
  details["submissions_count"] = submissions_count;
  details["total_questions"] = has_questions ? questions->size() : 0;
  return base::json::dump(details);
}

}  // namespace ovaro::assessment::details
