#pragma once
// Whether the readers of a record can read it before the prefetch stores it. A re-read in the background
// replaces what a page shows, possibly in the middle of an exam: a reply that would empty or break a page
// (questions as text, a choice question without its choices, a title that is a record) must not take the
// place of a good copy. Only such faults are refused: a member that every reader takes as absent when it
// holds another type is accepted as it is, so that a new assessment is not withheld over it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "db/handle.h"

namespace ovaro::prefetch::shapes {

// What makes a record unreadable, worded for a log line; none when its readers can read it.
using Fault = std::optional<std::string>;
using Check = Fault (*)(const base::json::Json&);

// An assessment document as the pages (the lists, the assessment page, the set-up, the exam and its
// questions, the assignment and the marked submission) and the core (the attempt details, the start, the
// recovery list, the submission, the save's notices) read it. Refused, as each breaks a page:
//   "id"                        not a text (the row's key; every link and list key)
//   "questions"                 not a list of records with text ids (the exam keys answers by them)
//   a question's "options"      given but not a list of options: a text, a number, or a record named by
//                               "id", "text", "label" or "value" as a text or a number, none of them a
//                               record or a list (the exam names its choices so, the marked submission
//                               walks any question's options and shows a chosen one's "text" as it is)
//   a choice question           ("type", else "question_type": multiple_choice, single_choice, true_false,
//                               multiple_select, multiple_answer) whose "options" (or "choices" when
//                               options are null) are missing or empty: the exam shows no choice to pick
//   "title", "course_code",     neither a text nor a number: the lists and headings show them as they
//   "course_name"               come, and a record or a list there ends the page
// Accepted whatever they hold, as every reader takes another type as absent: "duration" (0, no time limit),
// "rules_display_interval_seconds" (900), "rules_text", "description", "instructions" (none), the dates
// (no date), "proctoring_settings" (none on), "type" (an exam), the attempt counts ("question_count" 0
// included, which the start reads as no questions yet), and any member no reader reads.
Fault assessment(const base::json::Json& document);

// The assessments of a reply that are to be stored, in their order, and how many were left out for a
// cause that a later read of the same reply may not have (a failed decryption).
struct Assessments {
  std::vector<base::json::Json> documents;
  std::size_t skipped = 0;
};

// Leaves an item out with the line "[Prefetch] Skipped assessment {id}: {cause}", counted as skipped.
void skip(Assessments& into, const base::json::Json& item, std::string_view cause);
// Keeps `document` when its readers can read it; leaves it out with the same line otherwise, not counted:
// the same reply would be refused again.
void add_readable(Assessments& into, base::json::Json document);

// A re-read against the copy stored before it. One that comes without questions ("questions" null, an
// empty list, or absent) for an assessment stored with them would take them away: it would empty the exam,
// which may be running on the stored questions. Any other re-read, and a new assessment, is left to
// `assessment`.
Fault re_read(const base::json::Json& document, const base::json::Json& stored);

// Gives each document that re_read faults against its copy stored in `db` that copy's questions, with the
// line "[Prefetch] Kept the stored questions of assessment {id}: {fault}". The rest of the re-read is kept
// as it came: a service that leaves the questions out of a list still moves a deadline, a status or an
// access with it.
void keep_stored_questions(db::DbState& db, Assessments& into);

// The check of the reply kept under a data-cache key of the refresh (a course's or a grade's part
// included); none for a key the refresh does not write.
Check for_cache_key(std::string_view key);

}  // namespace ovaro::prefetch::shapes
