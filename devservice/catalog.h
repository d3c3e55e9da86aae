#pragma once
// Views of the seeded content for one student, in the shapes the APIs answer them: courses, assessments
// with the student's own counts, grades. Pure functions of the state; callers hold the store's lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/store.h"

namespace ovaro::devservice {

std::string display_name(const Json& user);
// The user as the sign-in and profile replies show it (no password).
Json public_user(const Json& user);

bool is_proctored(const Json& assessment);
// Past its close date, or not yet open, at `now_ms`.
bool is_closed(const Json& assessment, std::int64_t now_ms);
bool is_open(const Json& assessment, std::int64_t now_ms);

std::vector<const Json*> courses_of(const State& state, std::string_view user_id);
std::vector<const Json*> assessments_of(const State& state, std::string_view user_id);

std::int64_t submissions_count(const State& state, std::string_view user_id, std::string_view assessment_id);

// The student's attempt of the assessment that was started and not yet submitted, if any.
const Attempt* attempt_in_progress(const State& state, std::string_view user_id, std::string_view assessment_id);

// A course with its instructors named, for lists and the course page.
Json course_view(const State& state, const Json& course);
// An assessment as the exam API answers it to `user_id`: the document plus its course, the student's
// submission count and attempts left, and the id of the student's attempt in progress ("in_progress_attempt_id",
// null when none), so that a computer that never saw that attempt goes on with it. Nothing is encrypted here.
Json assessment_view(const State& state, const Json& assessment, std::string_view user_id);
// The student's grade entries, newest submission first.
Json grades_of(const State& state, std::string_view user_id);

}  // namespace ovaro::devservice
