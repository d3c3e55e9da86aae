#include "assessment/submit_cache.h"

#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "db/answers.h"
#include "db/assessments.h"
#include "db/cache.h"

namespace ovaro::assessment::submit_cache {
namespace {

using base::json::Json;

struct Assessment {
  std::string title = "Unknown Assessment";
  std::string course_id;
  std::string course_name = "Unknown Course";
  std::string course_code;
  double total_marks = 0;
  std::string type = "exam";
  Json questions = Json::array();
};

std::optional<std::string> string_member(const Json& object, const char* key) {
  return base::json::text_of(base::json::member(object, key));
}

Assessment read_assessment(db::sql::Connection& conn, std::string_view assessment_id) {
  Assessment out;
  auto text = db::assessments::stored_text(conn, assessment_id);
  auto record = text ? base::json::parse(*text) : Result<Json>(fail(""));
  if (!record || !record->is_object()) return out;
  out.title = string_member(*record, "title").value_or(out.title);
  if (auto course = record->find("course"); course != record->end() && course->is_object()) {
    out.course_id = string_member(*course, "id").value_or("");
    out.course_name = string_member(*course, "title").value_or(out.course_name);
    out.course_code = string_member(*course, "code").value_or("");
  }
  if (auto marks = record->find("total_marks"); marks != record->end() && marks->is_number())
    out.total_marks = marks->get<double>();
  out.type = string_member(*record, "type").value_or(out.type);
  if (auto questions = record->find("questions"); questions != record->end() && questions->is_array())
    out.questions = *questions;
  return out;
}

// The first of two members that is present, whatever it holds; null when neither is.
Json first_present(const Json& object, const char* first, const char* second = nullptr) {
  const Json* found = second ? base::json::member_or(object, first, second) : base::json::member(object, first);
  return found ? *found : Json(nullptr);
}

std::int64_t incremented(const Json& object, const char* key) {
  if (!object.is_object()) return 1;
  auto it = object.find(key);
  if (it == object.end()) return 1;
  auto n = base::json::read_i64(*it);
  return n ? *n + 1 : 1;
}

// Replaces the attempt's entry at the front of a cached list; text that is not an array stays as it is.
Status update_list(db::sql::Connection& conn, const std::string& key, const char* id_member,
                   std::string_view attempt_id, const Json& entry) {
  auto stored = get_cached_json_with_conn(conn, key);
  Json list = Json::array();
  if (stored) {
    auto parsed = base::json::parse(*stored);
    if (!parsed || !parsed->is_array()) return {};
    for (auto& element : *parsed)
      if (string_member(element, id_member) != std::string(attempt_id)) list.push_back(std::move(element));
  }
  list.insert(list.begin(), entry);
  return save_cached_json_with_conn(conn, key, base::json::dump(list));
}

// Applies `update` to the stored object (null counting as an empty one), or stores `fresh` when the key is
// missing; text that is not JSON, and JSON that is neither an object nor null, stays as it is.
template <class Update>
Status update_stats(db::sql::Connection& conn, const std::string& key, const Json& fresh, Update update) {
  auto stored = get_cached_json_with_conn(conn, key);
  if (!stored) return save_cached_json_with_conn(conn, key, base::json::dump(fresh));
  auto parsed = base::json::parse(*stored);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return {};
  Json stats = parsed->is_null() ? Json::object() : *parsed;
  update(stats);
  return save_cached_json_with_conn(conn, key, base::json::dump(stats));
}

// The attempt's answers by question, the first stored one of each: looked up once per question of the
// assessment, which holds as many questions as the attempt has answers.
using AnswersByQuestion = std::unordered_map<std::string, const Json*>;

AnswersByQuestion answers_by_question(const std::vector<Json>& answers) {
  AnswersByQuestion by_question;
  for (const auto& answer : answers)
    if (auto question = string_member(answer, "question_id")) by_question.try_emplace(std::move(*question), &answer);
  return by_question;
}

Json question_item(const Json& question, std::size_t ordinal, const AnswersByQuestion& answers,
                   std::string_view attempt_id, std::int64_t submission_number, std::int64_t now) {
  Json q = question.is_object() ? question : Json::object();
  std::string id = string_member(q, "id").value_or("");
  Json item;
  item["question_id"] = id;
  item["question_text"] = first_present(q, "question", "question_text");
  item["question_type"] = first_present(q, "type", "question_type");
  auto position = q.contains("position") ? base::json::read_i64(q["position"]) : Result<std::int64_t>(fail(""));
  item["question_position"] = position ? *position : static_cast<std::int64_t>(ordinal);
  item["options"] = first_present(q, "options");
  item["matching_options"] = first_present(q, "matching_options");
  item["settings"] = first_present(q, "settings");
  double max_score = 1.0;
  if (q.contains("points") && q["points"].is_number())
    max_score = q["points"].get<double>();
  else if (q.contains("score") && q["score"].is_number())
    max_score = q["score"].get<double>();
  item["max_score"] = max_score;
  item["score"] = nullptr;
  item["student_attempt"] = nullptr;
  if (auto found = answers.find(id); found != answers.end()) {
    const Json& answer = *found->second;
    Json record;
    record["id"] = std::string(attempt_id) + ":" + id;
    record["attempt_id"] = attempt_id;
    record["question_id"] = id;
    record["answer_id"] = nullptr;
    record["submission_number"] = submission_number;
    record["student_answer"] = first_present(answer, "student_answer");
    for (const char* key : {"is_correct", "allocated_marks", "awarded_marks", "review_status", "teacher_comment"})
      record[key] = nullptr;
    record["created_at"] = now;
    record["updated_at"] = now;
    item["student_attempt"] = std::move(record);
  }
  return item;
}

}  // namespace

std::optional<std::string> get_cached_json_with_conn(db::sql::Connection& conn, std::string_view key) {
  auto entry = db::cache::read_entry(conn, key);
  if (!entry || !*entry) return std::nullopt;
  return std::move((*entry)->data);
}

Status save_cached_json_with_conn(db::sql::Connection& conn, std::string_view key, std::string_view json_text) {
  auto saved = db::cache::write_entry(conn, key, json_text, db::now_ms());
  if (!saved) return fail("save_cached_json_with_conn", saved.error());
  return {};
}

Status inject_offline_grade_cache(db::DbState& db, std::string_view attempt_id, std::string_view assessment_id,
                                  std::int64_t submission_number) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto& c = **conn;
  Assessment assessment = read_assessment(c, assessment_id);
  auto now = db::now_ms();

  Json grade;
  grade["id"] = attempt_id;
  grade["attempt_id"] = attempt_id;
  grade["assessment_id"] = assessment_id;
  grade["submission_number"] = submission_number;
  grade["score"] = nullptr;
  grade["submitted_at"] = now;
  grade["graded_at"] = nullptr;
  grade["is_graded"] = false;
  grade["assessment_title"] = assessment.title;
  grade["assessment_type"] = assessment.type;
  grade["total_marks"] = assessment.total_marks;
  grade["course_id"] = assessment.course_id;
  grade["course_name"] = assessment.course_name;
  grade["course_code"] = assessment.course_code;
  if (auto ok = update_list(c, "grades", "id", attempt_id, grade); !ok) return ok;

  std::vector<Json> answers;
  // Only the questions show the answers: an assessment stored without them needs none read.
  if (!assessment.questions.empty()) {
    auto stored = db::answers::documents(c, attempt_id);
    if (!stored) return fail(stored.error());
    answers = std::move(*stored);
  }
  const AnswersByQuestion by_question = answers_by_question(answers);

  Json detail;
  detail["id"] = attempt_id;
  detail["assessment_id"] = assessment_id;
  detail["assessment_title"] = assessment.title;
  detail["course_name"] = assessment.course_name;
  detail["submission_number"] = submission_number;
  detail["score"] = nullptr;
  detail["total_marks"] = assessment.total_marks;
  detail["submitted_at"] = now;
  detail["graded_at"] = nullptr;
  detail["graded_by"] = nullptr;
  detail["questions"] = Json::array();
  for (std::size_t i = 0; i < assessment.questions.size(); ++i)
    detail["questions"].push_back(
        question_item(assessment.questions[i], i + 1, by_question, attempt_id, submission_number, now));
  detail["attachments"] = Json::array();
  if (auto ok = save_cached_json_with_conn(c, "submission_detail_" + std::string(attempt_id), base::json::dump(detail));
      !ok)
    return ok;

  if (assessment.course_id.empty()) return {};
  // The course-level views are a convenience; a failed write there does not undo the entries above.
  Json course_entry;
  course_entry["gradeId"] = attempt_id;
  course_entry["courseId"] = assessment.course_id;
  course_entry["courseCode"] = assessment.course_code;
  course_entry["assessmentTitle"] = assessment.title;
  course_entry["submittedAt"] = now;
  course_entry["grade"] = nullptr;
  course_entry["maxGrade"] = assessment.total_marks;
  course_entry["percentage"] = nullptr;
  course_entry["status"] = "pending";
  (void)update_list(c, "course_submissions:" + assessment.course_id, "gradeId", attempt_id, course_entry);

  Json fresh_course = {{"totalSubmissions", 1},
                       {"gradedSubmissions", 0},
                       {"pendingSubmissions", 1},
                       {"averageScore", nullptr},
                       {"statusDistribution", {{"pending", 1}, {"graded", 0}}}};
  (void)update_stats(c, "course_submission_stats:v1:" + assessment.course_id, fresh_course, [](Json& stats) {
    stats["totalSubmissions"] = incremented(stats, "totalSubmissions");
    stats["pendingSubmissions"] = incremented(stats, "pendingSubmissions");
    if (auto it = stats.find("statusDistribution"); it != stats.end()) {
      if (it->is_null()) *it = Json::object();
      if (it->is_object()) (*it)["pending"] = incremented(*it, "pending");
    }
  });

  Json fresh_grades = {{"total_submissions", 1},
                       {"graded_submissions", 0},
                       {"pending_submissions", 1},
                       {"total_grades", 0},
                       {"average_score", 0},
                       {"grades_by_assessment_type", Json::object()},
                       {"recent_grades", 0},
                       {"grade_distribution", Json::object()},
                       {"submissions_by_course", Json::array({{{"label", assessment.course_name}, {"count", 1}}})}};
  (void)update_stats(c, "grade_stats:v1", fresh_grades, [&](Json& stats) {
    stats["total_submissions"] = incremented(stats, "total_submissions");
    stats["pending_submissions"] = incremented(stats, "pending_submissions");
    auto courses = stats.find("submissions_by_course");
    if (courses == stats.end() || !courses->is_array()) return;
    for (auto& element : *courses)
      if (string_member(element, "label") == assessment.course_name) {
        element["count"] = incremented(element, "count");
        return;
      }
    courses->push_back({{"label", assessment.course_name}, {"count", 1}});
  });
  return {};
}

}  // namespace ovaro::assessment::submit_cache
