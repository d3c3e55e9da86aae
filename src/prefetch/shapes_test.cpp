// What the readers of a stored reply can read: every shape the service and the assessments' examples send
// is accepted, so is a type every reader takes as absent, and only what would empty or break a page is
// refused.
#include "prefetch/shapes.h"

#include <gtest/gtest.h>

namespace ovaro::prefetch::shapes {
namespace {

using base::json::Json;

// Runs assessment() over a table and pins its verdict on both sides: loosening a check fails the
// refused rows, tightening one fails the accepted rows. Only "id" has to be present. An optional
// member may be missing or null, and whether a wrong type is refused depends on the member:
// "title" passes as 2026 but not as true, while "rules_text" passes even as 7.
TEST(AssessmentShape, OnlyWhatBreaksAReaderIsRefused) {
  struct Case {
    // JSON text, written as a raw string so that backslashes reach the parser untouched. In the
    // "proctoring_settings" row the parser therefore sees a text that itself holds JSON,
    // {"video":true}, and not an object.
    const char* document;
    // Compared in full, with the question's id and the member's name, so rewording a message in
    // the checks means changing it here too.
    const char* fault;  // nullptr: accepted
  };
  // The choice rows fix which member is read and how a fault is worded. With "options" null and
  // "choices" ["yes","no"] the question passes on its "choices", and a bad "choices" is named as
  // such in the fault. A null "type" gives way to "question_type", whose case does not matter:
  // "Multiple_Answer" counts as a choice question. Null or missing options there give "a choice
  // question without options", whereas an empty list gives "not a list of choices". An essay may
  // have an empty list, but [null] is refused, and the q2 row shows that a good first question
  // does not end the search.
  const Case cases[] = {
      {R"({"id":"a"})", nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":"essay"}],"duration":3600,"title":"Midterm"})", nullptr},
      {R"({"id":"a","questions":[],"duration":90.5})", nullptr},
      {R"({"id":"a","questions":null,"duration":null,"title":null,"rules_text":null,"proctoring_settings":null})",
       nullptr},
      {R"({"id":"a","proctoring_settings":"{\"video\":true}","close_date":1797171038000,"openDate":"2026-12-01"})",
       nullptr},
      {R"({"id":"a","data":"sealed","instructors":["x"],"attempts_left":"2","course":7})", nullptr},
      // What every reader takes as absent, no date, no time limit or the default interval.
      {R"({"id":"a","duration":"3600"})", nullptr},
      {R"({"id":"a","duration":"x","rules_display_interval_seconds":true})", nullptr},
      {R"({"id":"a","rules_text":7,"description":{},"instructions":[1]})", nullptr},
      {R"({"id":"a","close_date":[],"closeDate":{},"open_date":true})", nullptr},
      {R"({"id":"a","proctoring_settings":5,"type":{"kind":"exam"},"question_count":"4"})", nullptr},
      {R"({"id":"a","title":2026,"course_code":101})", nullptr},
      // The choices as the exam names them: texts, numbers, records named by a text or a number.
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice","options":[{"id":"a","text":"Nucleus"},{"label":"B"},{"value":3}]}]})",
       nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":"TRUE_FALSE","options":["True","False"]},{"id":"q2","question_type":"multiple_select","options":[1,2.5]}]})",
       nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":"single_choice","options":null,"choices":["yes","no"]}]})", nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice","options":[{"id":"a","text":"x","correct":{"why":1}}]}]})",
       nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":"short_answer","options":null},{"id":"q2","type":"essay","options":[]}]})",
       nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":7,"options":null},{"id":"q2","type":"matching","choices":5}]})",
       nullptr},
      {R"("text")", "not an object"},
      {R"({"title":"no id"})", R"("id" is not a text)"},
      {R"({"id":5})", R"("id" is not a text)"},
      {R"({"id":"a","questions":"garbage"})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":{"q1":{}}})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":[{"id":"q1"},5]})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":[{"text":"no id"}]})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":[{"id":1}]})", R"("questions" is not a list of questions with ids)"},
      // Shown as they are by the lists and the assessment page: a record or a list there breaks the page.
      {R"({"id":"a","title":{"en":"Midterm"}})", R"("title" is not a text)"},
      {R"({"id":"a","title":true})", R"("title" is not a text)"},
      {R"({"id":"a","course_code":["BIO101"]})", R"("course_code" is not a text)"},
      {R"({"id":"a","course_name":{}})", R"("course_name" is not a text)"},
      // A choice question the exam would show without (some of) its choices.
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice","options":null}]})",
       "question q1: a choice question without options"},
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice"}]})",
       "question q1: a choice question without options"},
      {R"({"id":"a","questions":[{"id":"q1","type":null,"question_type":"Multiple_Answer","options":[]}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"true_false","options":"True,False"}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice","options":[{"id":"a","text":"x"},true]}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_select","options":[{"id":"a"},null]}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice","options":[{},{"correct":true}]}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"single_choice","choices":{"a":"yes"}}]})",
       R"(question q1: "choices" is not a list of choices)"},
      // The marked submission shows a chosen option's "text" and walks "options" of any question.
      {R"({"id":"a","questions":[{"id":"q1","type":"multiple_choice","options":[{"id":"a","text":{"en":"x"}}]}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"short_answer","options":"garbage"}]})",
       R"(question q1: "options" is not a list of choices)"},
      {R"({"id":"a","questions":[{"id":"q1","type":"essay"},{"id":"q2","type":"essay","options":[null]}]})",
       R"(question q2: "options" is not a list of choices)"},
  };
  for (const auto& c : cases) {
    // Parsing comes first, so the table tests shape and not syntax: the row holding just "text" is
    // valid JSON whose root is a text, and its fault is "not an object".
    auto fault = assessment(Json::parse(c.document));
    // A null c.fault marks acceptance and is no text to compare, so it has to be told apart before
    // the else branch. There, value_or makes a wrongly accepted document show up as "accepted"
    // against the expected message.
    if (c.fault == nullptr)
      EXPECT_EQ(fault, std::nullopt) << c.document;
    else
      EXPECT_EQ(fault.value_or("accepted"), c.fault) << c.document;
  }
}

// Goes through for_cache_key() rather than naming the checks, so both the choice of check by key
// and the check itself are tested. Keys that carry a course code, a version or page numbers, such
// as "course_materials:BIO101:all", must still find theirs.
TEST(CacheShape, EachKeyOfTheRefreshHasTheShapeItsPagesRead) {
  struct Case {
    const char* key;
    const char* reply;
    // The wording tells where the fault lies: "the reply is not ..." is about the root of the
    // reply, while a quoted name such as "courses" is about the list inside it.
    const char* fault;  // nullptr: accepted
  };
  // A bare list needs objects but no ids in them: [{"id":"g1"},{}] passes and [null] does not.
  // Where the list sits inside an object it may be null, as in {"courses":null}, or missing, as in
  // {"page":1} for the history; only a present value of another type is refused, such as "answers"
  // given as {"q1":"a"}.
  const Case cases[] = {
      {"grades", R"([{"id":"g1"},{}])", nullptr},
      {"grades", "[]", nullptr},
      {"grades", R"({"grades":[]})", "the reply is not a list of objects"},
      {"grades", "[null]", "the reply is not a list of objects"},
      {"grade_comment_summaries", "{}", "the reply is not a list of objects"},
      {"courses", R"({"courses":[{"id":"c1"}]})", nullptr},
      {"courses", R"({"courses":null})", nullptr},
      {"courses", R"({"courses":"none"})", R"("courses" is not a list of objects)"},
      {"courses", "[]", "the reply is not an object"},
      {"recent_materials:v1", R"({"materials":[1]})", R"("materials" is not a list of objects)"},
      {"course_materials:BIO101:all", R"({"materials":[]})", nullptr},
      {"course_materials:BIO101:all", R"({"materials":{}})", R"("materials" is not a list of objects)"},
      {"course_submissions:BIO101", R"({"submissions":[{"id":"s1"}]})", nullptr},
      {"course_submissions:BIO101", R"({"submissions":"x"})", R"("submissions" is not a list of objects)"},
      {"course_submission_stats:v1:BIO101", R"({"total_submissions":2})", nullptr},
      {"course_submission_stats:v1:BIO101", "2", "the reply is not an object"},
      {"course_overview_stats", "[]", "the reply is not an object"},
      {"grade_stats", R"({"graded_count":1})", nullptr},
      {"student_profile", R"("x")", "the reply is not an object"},
      {"submission_detail_g1", R"({"grade":{},"assessment":null,"answers":[]})", nullptr},
      {"submission_detail_g1", R"({"answers":{"q1":"a"}})", R"("answers" is not a list of objects)"},
      {"assessment_history:1:20", R"({"page":1})", nullptr},
      {"assessment_history:1:20", R"({"assessments":"x"})", R"("assessments" is not a list of objects)"},
  };
  for (const auto& c : cases) {
    auto check = for_cache_key(c.key);
    // ASSERT and not EXPECT, because the next line calls the check: a key without one ends the
    // test here, with the key in the message, instead of calling null.
    ASSERT_NE(check, nullptr) << c.key;
    auto fault = check(Json::parse(c.reply));
    if (c.fault == nullptr)
      EXPECT_EQ(fault, std::nullopt) << c.key << " " << c.reply;
    else
      EXPECT_EQ(fault.value_or("accepted"), c.fault) << c.key << " " << c.reply;
  }
  // Null means that there is no check for the key, which differs from a check that ran and
  // returned nullopt. A caller has to test for null before calling, as the loop above does.
  EXPECT_EQ(for_cache_key("my_institution"), nullptr) << "a key the refresh does not write";
}

}  // namespace
}  // namespace ovaro::prefetch::shapes
