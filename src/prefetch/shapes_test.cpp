// What the pages can read: every shape the service and the assessments' examples send is accepted, and
// only the types that would empty or break a page are refused.
#include "prefetch/shapes.h"

#include <gtest/gtest.h>

namespace ovaro::prefetch::shapes {
namespace {

using base::json::Json;

TEST(AssessmentShape, OnlyWhatThePagesCannotReadIsRefused) {
  struct Case {
    const char* document;
    const char* fault;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"id":"a"})", nullptr},
      {R"({"id":"a","questions":[{"id":"q1","type":"essay"}],"duration":3600,"title":"Midterm"})", nullptr},
      {R"({"id":"a","questions":[],"duration":90.5})", nullptr},
      {R"({"id":"a","questions":null,"duration":null,"title":null,"rules_text":null,"proctoring_settings":null})",
       nullptr},
      {R"({"id":"a","proctoring_settings":"{\"video\":true}","close_date":1797171038000,"openDate":"2026-12-01"})",
       nullptr},
      {R"({"id":"a","data":"sealed","instructors":["x"],"attempts_left":"2","course":7})", nullptr},
      {R"("text")", "not an object"},
      {R"({"title":"no id"})", R"("id" is not a text)"},
      {R"({"id":5})", R"("id" is not a text)"},
      {R"({"id":"a","questions":"garbage"})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":{"q1":{}}})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":[{"id":"q1"},5]})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":[{"text":"no id"}]})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","questions":[{"id":1}]})", R"("questions" is not a list of questions with ids)"},
      {R"({"id":"a","duration":"x"})", R"("duration" is not a number)"},
      {R"({"id":"a","duration":"3600"})", R"("duration" is not a number)"},
      {R"({"id":"a","rules_display_interval_seconds":true})", R"("rules_display_interval_seconds" is not a number)"},
      {R"({"id":"a","title":{"en":"Midterm"}})", R"("title" is not a text)"},
      {R"({"id":"a","course_code":["BIO101"]})", R"("course_code" is not a text)"},
      {R"({"id":"a","rules_text":7})", R"("rules_text" is not a text)"},
      {R"({"id":"a","close_date":[]})", R"("close_date" is not a date)"},
      {R"({"id":"a","closeDate":{}})", R"("closeDate" is not a date)"},
      {R"({"id":"a","proctoring_settings":5})", R"("proctoring_settings" is not an object)"},
  };
  for (const auto& c : cases) {
    auto fault = assessment(Json::parse(c.document));
    if (c.fault == nullptr)
      EXPECT_EQ(fault, std::nullopt) << c.document;
    else
      EXPECT_EQ(fault.value_or("accepted"), c.fault) << c.document;
  }
}

TEST(CacheShape, EachKeyOfTheRefreshHasTheShapeItsPagesRead) {
  struct Case {
    const char* key;
    const char* reply;
    const char* fault;  // nullptr: accepted
  };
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
    ASSERT_NE(check, nullptr) << c.key;
    auto fault = check(Json::parse(c.reply));
    if (c.fault == nullptr)
      EXPECT_EQ(fault, std::nullopt) << c.key << " " << c.reply;
    else
      EXPECT_EQ(fault.value_or("accepted"), c.fault) << c.key << " " << c.reply;
  }
  EXPECT_EQ(for_cache_key("my_institution"), nullptr) << "a key the refresh does not write";
}

}  // namespace
}  // namespace ovaro::prefetch::shapes
