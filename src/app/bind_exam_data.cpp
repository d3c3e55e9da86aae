/*
 * Exposes the stored exam work to the pages: answers, question flags, attempts and submissions.
 * Each handler takes its arguments from the call, runs one function of the matching db module on
 * the managed handle and wraps the result, holding no state of its own. Results go through answer,
 * except for the two lists of answers, which the module writes as finished JSON. The commands are
 * split into one binding function per module, and bind_exam_data runs them all.
 */
#include "app/bind_exam_data.h"

#include "app/answer.h"

#include "db/answers.h"
#include "db/attempts.h"
#include "db/flags.h"
#include "db/submissions.h"

namespace ovaro::app {
namespace {

using base::json::Ordered;

// Every command here takes the managed handle, which the dispatcher found registered before the
// handler runs.

void bind_answers(Dispatcher& dispatcher) {
  dispatcher.bind("save_answer", [](const Invocation& call) {
    const auto& a = call.args;
    // The url and the metadata are read as optional, so a call without them still reaches the
    // module, which then gets empty values.
    return answer(db::answers::save_answer(call.db(), a.text("attemptId"), a.text("questionId"), a.text("answerText"),
                                           a.opt_text("answerUrl"), a.opt_text("metadata")));
  });
  dispatcher.bind("bulk_save_answers", [](const Invocation& call) {
    // The answers arrive as a single text for the module to read, unlike the questionIds of
    // mark_answers_synced, which are a real list of texts.
    return answer(db::answers::bulk_save_answers(call.db(), call.args.text("attemptId"), call.args.text("answers")));
  });
  dispatcher.bind("mark_answers_synced", [](const Invocation& call) {
    return answer(
        db::answers::mark_answers_synced(call.db(), call.args.text("attemptId"), call.args.texts("questionIds")));
  });
  dispatcher.bind("get_unsynced_answers", [](const Invocation& call) {
    // written_answer passes the module's text on as the answer's JSON, whereas answer would quote
    // and escape it once more: a text [1] would go out as "[1]". The list form asked of the module
    // and the wrapper used here belong together, so change neither alone.
    return written_answer(
        db::answers::get_unsynced_answers(call.db(), call.args.text("attemptId"), db::ListForm::String));
  });
  dispatcher.bind("get_answers_for_attempt", [](const Invocation& call) {
    return written_answer(
        db::answers::get_answers_for_attempt(call.db(), call.args.text("attemptId"), db::ListForm::String));
  });
  dispatcher.bind("clear_answers_for_attempt", [](const Invocation& call) {
    return answer(db::answers::clear_answers_for_attempt(call.db(), call.args.text("attemptId")));
  });
  dispatcher.bind("clear_attempt_data", [](const Invocation& call) {
    return answer(db::answers::clear_attempt_data(call.db(), call.args.text("attemptId")));
  });
}

void bind_flags(Dispatcher& dispatcher) {
  dispatcher.bind("toggle_question_flag", [](const Invocation& call) {
    return answer(
        db::flags::toggle_question_flag(call.db(), call.args.text("attemptId"), call.args.text("questionId")));
  });
  dispatcher.bind("get_flags_for_attempt", [](const Invocation& call) {
    return answer(db::flags::get_flags_for_attempt(call.db(), call.args.text("attemptId")));
  });
}

void bind_attempts(Dispatcher& dispatcher) {
  dispatcher.bind("get_attempt", [](const Invocation& call) {
    return answer(db::attempts::get_attempt(call.db(), call.args.text("attemptId")));
  });
  dispatcher.bind("save_attempt", [](const Invocation& call) {
    // The attempt comes as one text and is handed over unparsed, so any complaint about its
    // content comes from the module and not from the argument reader. The same holds for
    // save_attempts.
    return answer(db::attempts::save_attempt(call.db(), call.args.text("attempt")));
  });
  dispatcher.bind("save_attempts", [](const Invocation& call) {
    return answer(db::attempts::save_attempts(call.db(), call.args.text("attempts")));
  });
  dispatcher.bind("delete_attempt", [](const Invocation& call) {
    return answer(db::attempts::delete_attempt(call.db(), call.args.text("attemptId")));
  });
  dispatcher.bind("get_all_attempts",
                  [](const Invocation& call) { return answer(db::attempts::get_all_attempts(call.db())); });
  dispatcher.bind("get_attempt_by_assessment_id", [](const Invocation& call) {
    return answer(db::attempts::get_attempt_by_assessment_id(call.db(), call.args.text("assessmentId")));
  });
}

void bind_submissions(Dispatcher& dispatcher) {
  dispatcher.bind("track_submission", [](const Invocation& call) {
    const auto& a = call.args;
    // The number is read as a 64-bit integer, the one argument among these commands that is not
    // text. The grade and the assessment may be left out.
    return answer(db::submissions::track_submission(call.db(), a.text("attemptId"), a.i64("submissionNumber"),
                                                    a.opt_text("gradeId"), a.opt_text("assessmentId")));
  });
  dispatcher.bind("get_local_submissions", [](const Invocation& call) {
    // Here the attempt is optional, and a call without one goes on to the module with an empty
    // value. The count below requires it.
    return answer(db::submissions::get_local_submissions(call.db(), call.args.opt_text("attemptId")));
  });
  dispatcher.bind("get_local_submission_count", [](const Invocation& call) {
    return answer(db::submissions::get_local_submission_count(call.db(), call.args.text("attemptId")));
  });
  dispatcher.bind("get_submissions_for_assessment", [](const Invocation& call) {
    return answer(db::submissions::get_submissions_for_assessment(call.db(), call.args.text("assessmentId")));
  });
}

}  // namespace

// The binding functions are private to this file, so a new group's commands exist for the pages
// only once it is called here. The groups share no command name and do not depend on each other's
// order.
void bind_exam_data(Dispatcher& dispatcher) {
  bind_answers(dispatcher);
  bind_flags(dispatcher);
  bind_attempts(dispatcher);
  bind_submissions(dispatcher);
}

}  // namespace ovaro::app
