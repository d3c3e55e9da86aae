#include "prefetch/shapes.h"

#include <algorithm>
#include <initializer_list>

#include "base/log.h"

namespace ovaro::prefetch::shapes {
namespace {

using base::json::Json;
using base::json::member;

// The kinds a member may hold besides null.
enum Holds : unsigned { kText = 1U, kNumber = 2U, kObject = 4U };

bool holds(const Json& value, unsigned kinds) {
  return ((kinds & kText) != 0U && value.is_string()) || ((kinds & kNumber) != 0U && value.is_number()) ||
         ((kinds & kObject) != 0U && value.is_object());
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// A member of a record the pages read as one kind.
struct Typed {
  std::string_view key;
  unsigned kinds;
  std::string_view what;
};

Fault typed_member(const Json& record, const Typed& typed) {
  const Json* value = member(record, typed.key);
  if (value == nullptr || value->is_null() || holds(*value, typed.kinds)) return std::nullopt;
  return quoted(typed.key) + " is not " + std::string(typed.what);
}

bool has_text_id(const Json& value) {
  const Json* id = member(value, "id");
  return id != nullptr && id->is_string();
}

bool list_of_objects(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

// A member the pages walk as a list of records, when it is there.
Fault list_member(const Json& record, std::string_view key) {
  const Json* value = member(record, key);
  if (value == nullptr || value->is_null() || list_of_objects(*value)) return std::nullopt;
  return quoted(key) + " is not a list of objects";
}

// The members the exam pages and the attempt details read of an assessment, by the kinds they read.
constexpr Typed kAssessmentMembers[] = {
    {"duration", kNumber, "a number"},
    {"rules_display_interval_seconds", kNumber, "a number"},
    {"title", kText, "a text"},
    {"type", kText, "a text"},
    {"course_code", kText, "a text"},
    {"course_name", kText, "a text"},
    {"rules_text", kText, "a text"},
    {"open_date", kText | kNumber, "a date"},
    {"openDate", kText | kNumber, "a date"},
    {"close_date", kText | kNumber, "a date"},
    {"closeDate", kText | kNumber, "a date"},
    {"proctoring_settings", kObject | kText, "an object"},
};

Fault questions_of(const Json& document) {
  const Json* questions = member(document, "questions");
  if (questions == nullptr || questions->is_null()) return std::nullopt;
  if (questions->is_array() && std::all_of(questions->begin(), questions->end(), has_text_id)) return std::nullopt;
  return std::string("\"questions\" is not a list of questions with ids");
}

// ---- the replies of the course-data refresh ----

Fault list_reply(const Json& reply) {
  if (list_of_objects(reply)) return std::nullopt;
  return std::string("the reply is not a list of objects");
}

// An object whose `lists`, when present, are lists of records.
Fault object_reply(const Json& reply, std::initializer_list<std::string_view> lists) {
  if (!reply.is_object()) return std::string("the reply is not an object");
  for (auto key : lists)
    if (auto fault = list_member(reply, key)) return fault;
  return std::nullopt;
}

Fault figures(const Json& reply) { return object_reply(reply, {}); }
Fault courses(const Json& reply) { return object_reply(reply, {"courses"}); }
Fault materials(const Json& reply) { return object_reply(reply, {"materials"}); }
Fault submissions(const Json& reply) { return object_reply(reply, {"submissions"}); }
Fault history(const Json& reply) { return object_reply(reply, {"assessments"}); }
Fault grade_detail(const Json& reply) { return object_reply(reply, {"answers"}); }

struct KeyCheck {
  std::string_view key;
  bool prefix;  // the key's start, before a course's or a grade's part
  Check check;
};

constexpr KeyCheck kCacheKeys[] = {
    {"grades", false, list_reply},
    {"grade_comment_summaries", false, list_reply},
    {"courses", false, courses},
    {"course_overview_stats", false, figures},
    {"grade_stats", false, figures},
    {"assessment_history:1:20", false, history},
    {"recent_materials:v1", false, materials},
    {"student_profile", false, figures},
    {"course_materials:", true, materials},
    {"course_submissions:", true, submissions},
    {"course_submission_stats:v1:", true, figures},
    {"submission_detail_", true, grade_detail},
};

}  // namespace

Fault assessment(const Json& document) {
  if (!document.is_object()) return std::string("not an object");
  if (!has_text_id(document)) return std::string("\"id\" is not a text");
  if (auto fault = questions_of(document)) return fault;
  for (const auto& typed : kAssessmentMembers)
    if (auto fault = typed_member(document, typed)) return fault;
  return std::nullopt;
}

void skip(Assessments& into, const Json& item, std::string_view cause) {
  const Json* id = member(item, "id");
  std::string named = id != nullptr && id->is_string() ? id->get<std::string>() : "without an id";
  base::log_line("Prefetch", "Skipped assessment " + named + ": " + std::string(cause));
  ++into.skipped;
}

void add_readable(Assessments& into, Json document) {
  if (auto fault = assessment(document)) return skip(into, document, *fault);
  into.documents.push_back(std::move(document));
}

Check for_cache_key(std::string_view key) {
  for (const auto& known : kCacheKeys)
    if (known.prefix ? key.starts_with(known.key) : key == known.key) return known.check;
  return nullptr;
}

}  // namespace ovaro::prefetch::shapes
