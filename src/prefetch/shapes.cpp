#include "prefetch/shapes.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "base/log.h"
#include "db/assessments.h"

namespace ovaro::prefetch::shapes {
namespace {

using base::json::Json;
using base::json::member;

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

bool given(const Json* value) { return value != nullptr && !value->is_null(); }

// What the pages show as it comes, in a list or a heading: React draws a text or a number, and a
// record or a list there ends the whole page.
bool shown_as_text(const Json& value) { return value.is_string() || value.is_number(); }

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
  if (!given(value) || list_of_objects(*value)) return std::nullopt;
  return quoted(key) + " is not a list of objects";
}

// ---- an assessment ----

// The names of an assessment that the lists, the assessment page and the dashboard show as they come.
constexpr std::string_view kShownNames[] = {"title", "course_code", "course_name"};

// The question kinds the exam shows as a list of choices, as it names them (in lower case).
constexpr std::string_view kChoiceKinds[] = {"multiple_choice", "single_choice", "true_false", "multiple_select",
                                             "multiple_answer"};

// The exam takes a question's kind from "type", or from "question_type" when "type" is null or absent.
bool is_choice_question(const Json& question) {
  const Json* kind = member(question, "type");
  if (!given(kind)) kind = member(question, "question_type");
  if (kind == nullptr || !kind->is_string()) return false;
  std::string lower = kind->get<std::string>();
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::ranges::find(kChoiceKinds, lower) != std::end(kChoiceKinds);
}

// An option as the exam names a choice (a text or a number, or a record named by one of these members)
// and as the marked submission shows a chosen one (its "text" as it comes).
bool readable_option(const Json& option) {
  if (shown_as_text(option)) return true;
  if (!option.is_object()) return false;
  bool named = false;
  for (auto key : {"id", "text", "label", "value"}) {
    const Json* value = member(option, key);
    if (!given(value)) continue;
    if (value->is_structured()) return false;
    named = named || shown_as_text(*value);
  }
  return named;
}

bool readable_options(const Json& list) {
  return list.is_array() && std::all_of(list.begin(), list.end(), readable_option);
}

Fault question_fault(const Json& question, std::string_view what) {
  return "question " + question.at("id").get<std::string>() + ": " + std::string(what);
}

// The marked submission walks any question's "options"; the exam shows a choice question's "options", or
// its "choices" when "options" is null or absent, and drops every choice it cannot name: a choice
// question must keep each of them, and have one at least.
Fault question_of(const Json& question) {
  const bool choice = is_choice_question(question);
  std::string_view key = "options";
  const Json* listed = member(question, key);
  if (!given(listed)) {
    if (!choice) return std::nullopt;
    key = "choices";
    listed = member(question, key);
    if (!given(listed)) return question_fault(question, "a choice question without options");
  }
  if (readable_options(*listed) && !(choice && listed->empty())) return std::nullopt;
  return question_fault(question, quoted(key) + " is not a list of choices");
}

Fault questions_of(const Json& document) {
  const Json* questions = member(document, "questions");
  if (!given(questions)) return std::nullopt;
  if (!questions->is_array() || !std::all_of(questions->begin(), questions->end(), has_text_id))
    return std::string("\"questions\" is not a list of questions with ids");
  for (const auto& question : *questions)
    if (auto fault = question_of(question)) return fault;
  return std::nullopt;
}

Fault shown_names_of(const Json& document) {
  for (auto key : kShownNames) {
    const Json* value = member(document, key);
    if (given(value) && !shown_as_text(*value)) return quoted(key) + " is not a text";
  }
  return std::nullopt;
}

// How many questions a document holds to answer: none unless "questions" is a list.
std::size_t question_list_size(const Json& document) {
  const Json* questions = member(document, "questions");
  return questions != nullptr && questions->is_array() ? questions->size() : 0;
}

// How a document without questions to answer says so, for a log line (a readable one holds no other type).
std::string_view questions_missing_as(const Json& document) {
  const Json* questions = member(document, "questions");
  if (questions == nullptr) return "absent";
  return questions->is_null() ? "null" : "empty";
}

void log_skipped(const Json& item, std::string_view cause) {
  const Json* id = member(item, "id");
  std::string named = id != nullptr && id->is_string() ? id->get<std::string>() : "without an id";
  base::log_line("Prefetch", "Skipped assessment " + named + ": " + std::string(cause));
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
  return shown_names_of(document);
}

void skip(Assessments& into, const Json& item, std::string_view cause) {
  log_skipped(item, cause);
  ++into.skipped;
}

void add_readable(Assessments& into, Json document) {
  if (auto fault = assessment(document)) return log_skipped(document, *fault);
  into.documents.push_back(std::move(document));
}

Fault re_read(const Json& document, const Json& stored) {
  const std::size_t kept = question_list_size(stored);
  if (kept == 0 || question_list_size(document) > 0) return std::nullopt;
  return quoted("questions") + " is " + std::string(questions_missing_as(document)) + " where the stored copy has " +
         std::to_string(kept);
}

void keep_stored_questions(db::DbState& db, Assessments& into) {
  for (auto& document : into.documents) {
    // Only a re-read without questions can take any away: the others need no stored copy read.
    if (question_list_size(document) > 0) continue;
    const std::string id = document.at("id").get<std::string>();
    auto stored = db::assessments::db_get_assessment_data(db, id);
    auto fault = stored ? re_read(document, *stored) : std::nullopt;
    if (!fault) continue;
    document["questions"] = std::move(stored->at("questions"));
    base::log_line("Prefetch", "Kept the stored questions of assessment " + id + ": " + *fault);
  }
}

Check for_cache_key(std::string_view key) {
  for (const auto& known : kCacheKeys)
    if (known.prefix ? key.starts_with(known.key) : key == known.key) return known.check;
  return nullptr;
}

}  // namespace ovaro::prefetch::shapes
