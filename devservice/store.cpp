/*
 * Rebuilds the store's state and looks records up in it. Of the code here only reset() takes the
 * lock: the free functions work on the state or list they are given, so a caller that shares it
 * must keep it locked while using the result. The find functions answer pointers into that data,
 * not copies, and null when nothing matches. state_summary goes the other way and copies the
 * records out into plain JSON.
 */
#include "devservice/store.h"

#include <algorithm>

#include "base/ids.h"
#include "base/time.h"

namespace ovaro::devservice {

// The new state is built before the lock is taken, so others wait only for the move, and a failed
// build leaves the old state untouched. Pointers found in the old state are no longer good
// afterwards.
Status Store::reset() {
  auto state = build_(base::now_unix_ms());
  if (!state) return std::unexpected(state.error());
  std::lock_guard lock(mutex_);
  state_ = std::move(*state);
  return {};
}

// Anything but an array, null included, has no match, and the first of several equal ids wins. An
// item without an id counts as having an empty one, so an empty `id` finds it.
const Json* find_by_id(const Json& list, std::string_view id) {
  if (!list.is_array()) return nullptr;
  auto it = std::find_if(list.begin(), list.end(), [&](const Json& item) { return item.value("id", "") == id; });
  return it == list.end() ? nullptr : &*it;
}

// Casting const away is sound here because the list itself came in as non-const. The pointer is
// good only until the array grows or is replaced.
Json* find_by_id(Json& list, std::string_view id) {
  return const_cast<Json*>(find_by_id(static_cast<const Json&>(list), id));
}

// Null means an unknown user; content without a "users" entry makes at() throw instead.
const Json* find_user(const State& state, std::string_view user_id) {
  return find_by_id(state.content.at("users"), user_id);
}

const Json* find_assessment(const State& state, std::string_view assessment_id) {
  return find_by_id(state.content.at("assessments"), assessment_id);
}

// All ids are tried before any code, so a course whose id matches wins over an earlier one whose
// code does.
const Json* find_course(const State& state, std::string_view id_or_code) {
  const auto& courses = state.content.at("courses");
  if (const auto* course = find_by_id(courses, id_or_code)) return course;
  auto it = std::find_if(courses.begin(), courses.end(),
                         [&](const Json& course) { return course.value("code", "") == id_or_code; });
  return it == courses.end() ? nullptr : &*it;
}

// Finds the answer to a question or appends an empty one, so a second call for the same question
// gets the same slot with the same id. Use the reference before asking for another question's
// slot, as appending may move the answers.
Answer& answer_slot(Attempt& attempt, const std::string& question_id) {
  auto it = std::find_if(attempt.answers.begin(), attempt.answers.end(),
                         [&](const Answer& answer) { return answer.question_id == question_id; });
  if (it != attempt.answers.end()) return *it;
  attempt.answers.push_back({"ans_" + base::uuid_v4(), question_id, Json(), 0});
  return attempt.answers.back();
}

// Instructors count as well as students. Unlike find_course this takes the id alone, not the code;
// an unknown course gives false, and a missing role list counts as empty.
bool is_enrolled(const State& state, std::string_view user_id, std::string_view course_id) {
  const auto* course = find_by_id(state.content.at("courses"), course_id);
  if (course == nullptr) return false;
  for (const auto* role : {"student_ids", "instructor_ids"}) {
    for (const auto& id : course->value(role, Json::array())) {
      if (id == user_id) return true;
    }
  }
  return false;
}

Json state_summary(const State& state) {
  Json attempts = Json::array();
  for (const auto& [id, attempt] : state.attempts) {
    Json answers = Json::array();
    for (const auto& answer : attempt.answers) {
      // A braced list becomes a JSON object only while each item is a pair led by a string; one
      // item of another shape would turn the whole entry into an array.
      answers.push_back(
          {{"id", answer.id}, {"question_id", answer.question_id}, {"student_answer", answer.student_answer}});
    }
    attempts.push_back({{"id", id},
                        {"assessment_id", attempt.assessment_id},
                        {"user_id", attempt.user_id},
                        {"status", attempt.status},
                        {"integrity_acceptance", attempt.integrity_acceptance},
                        {"metadata", attempt.metadata},
                        {"answers", answers}});
  }
  Json submissions = Json::array();
  for (const auto& submission : state.submissions) {
    // A submission without an elapsed time gets null there, so the key is present in every entry.
    submissions.push_back({{"id", submission.id},
                           {"attempt_id", submission.attempt_id},
                           {"assessment_id", submission.assessment_id},
                           {"user_id", submission.user_id},
                           {"idempotency_key", submission.idempotency_key},
                           {"submission_number", submission.number},
                           {"grade_id", submission.grade_id},
                           {"elapsed_time", submission.elapsed_time ? Json(*submission.elapsed_time) : Json()},
                           {"answers", submission.answers}});
  }
  Json objects = Json::array();
  for (const auto& [key, object] : state.objects) {
    // Gives the size in place of the content: an object of 3 bytes shows as "size": 3.
    objects.push_back({{"key", key}, {"content_type", object.content_type}, {"size", object.bytes.size()}});
  }
  Json sessions = Json::array();
  for (const auto& [id, session] : state.sessions) {
    sessions.push_back({{"id", id},
                        {"user_id", session.user_id},
                        {"status", session.status},
                        {"claims", session.claims},
                        {"ended_at", session.ended_at}});
  }
  Json chunks = Json::array();
  for (const auto& chunk : state.chunks) {
    chunks.push_back({{"session_id", chunk.session_id},
                      {"type", chunk.type},
                      {"index", chunk.index},
                      {"file_name", chunk.file_name},
                      {"content_type", chunk.content_type},
                      {"sha256", chunk.sha256},
                      {"size", chunk.size},
                      {"manifest_id", chunk.manifest_id},
                      {"storage_key", chunk.storage_key}});
  }
  Json reports = Json::array();
  for (const auto& report : state.reports) {
    reports.push_back({{"kind", report.kind}, {"attempt_id", report.attempt_id}, {"claims", report.claims}});
  }
  return {{"attempts", attempts}, {"submissions", submissions}, {"objects", objects},
          {"sessions", sessions}, {"chunks", chunks},           {"reports", reports}};
}

}  // namespace ovaro::devservice
