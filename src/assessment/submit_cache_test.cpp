#include "assessment/submit_cache.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/temp_db.h"

namespace ovaro::assessment::submit_cache {
namespace {

using base::json::Json;

class GradeCacheTest : public ::testing::Test {
 protected:
  void assessment(const std::string& data) {
    auto conn = t.db->writer();
    ASSERT_TRUE((*conn)->execute("INSERT OR REPLACE INTO assessments (id, data) VALUES ('S', ?1)", data));
  }
  void cache(const std::string& key, const std::string& data) {
    auto conn = t.db->writer();
    ASSERT_TRUE(save_cached_json_with_conn(**conn, key, data));
  }
  Json cached(const std::string& key) {
    auto conn = t.db->writer();
    auto text = get_cached_json_with_conn(**conn, key);
    if (!text) return "<missing>";
    auto parsed = base::json::parse(*text);
    return parsed ? *parsed : Json("<not json> " + *text);
  }
  testing::TempDb t;
};

TEST_F(GradeCacheTest, EmptyCacheGetsEveryPendingView) {
  assessment(R"({"title":"Midterm","type":"quiz","total_marks":20,"course":{"id":"C1","title":"Physics","code":"PH1"},
      "questions":[{"id":"q1","question":"Why?","type":"essay","points":5},
                   {"id":"q2","question_text":"How?","question_type":"mcq","position":2.5,"score":"3","options":["a"]},
                   {"id":7}]})");
  t.exec(R"(INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES
      ('q1', 'A', '{"question_id":"q1","student_answer":"Because"}', 1), ('q2', 'A', 'broken', 2);)");
  ASSERT_TRUE(inject_offline_grade_cache(*t.db, "A", "S", 2));

  auto grades = cached("grades");
  ASSERT_EQ(grades.size(), 1u);
  auto g = grades[0];
  g.erase("submitted_at");
  EXPECT_EQ(
      base::json::dump(g),
      R"({"assessment_id":"S","assessment_title":"Midterm","assessment_type":"quiz","attempt_id":"A","course_code":"PH1","course_id":"C1","course_name":"Physics","graded_at":null,"id":"A","is_graded":false,"score":null,"submission_number":2,"total_marks":20.0})");

  auto detail = cached("submission_detail_A");
  ASSERT_EQ(detail["questions"].size(), 3u);
  EXPECT_EQ(detail["questions"][0]["max_score"], 5.0);
  EXPECT_EQ(detail["questions"][0]["student_attempt"]["id"], "A:q1");
  EXPECT_EQ(detail["questions"][0]["student_attempt"]["student_answer"], "Because");
  EXPECT_EQ(detail["questions"][1]["question_text"], "How?");
  EXPECT_EQ(detail["questions"][1]["question_type"], "mcq");
  EXPECT_EQ(detail["questions"][1]["question_position"], 2);
  EXPECT_EQ(detail["questions"][1]["max_score"], 1.0);
  EXPECT_EQ(detail["questions"][1]["student_attempt"], nullptr);
  EXPECT_EQ(detail["questions"][2]["question_id"], "");
  EXPECT_EQ(detail["attachments"], Json::array());

  EXPECT_EQ(cached("course_submissions:C1")[0]["status"], "pending");
  EXPECT_EQ(cached("course_submissions:C1")[0]["maxGrade"], 20.0);
  EXPECT_EQ(
      base::json::dump(cached("course_submission_stats:v1:C1")),
      R"({"averageScore":null,"gradedSubmissions":0,"pendingSubmissions":1,"statusDistribution":{"graded":0,"pending":1},"totalSubmissions":1})");
  EXPECT_EQ(cached("grade_stats:v1")["submissions_by_course"], Json::parse(R"([{"count":1,"label":"Physics"}])"));
}

TEST_F(GradeCacheTest, RepeatsReplaceEntriesAndRaiseCounters) {
  assessment(R"({"title":"T","course":{"id":"C1","title":"Physics"}})");
  cache("grades", R"([{"id":"other"},{"id":"A","old":true},"not an object"])");
  cache("course_submission_stats:v1:C1",
        R"({"totalSubmissions":3.0,"pendingSubmissions":"3","statusDistribution":null,"gradedSubmissions":9})");
  cache("grade_stats:v1", R"({"total_submissions":3,"submissions_by_course":[{"label":"physics","count":4}]})");
  ASSERT_TRUE(inject_offline_grade_cache(*t.db, "A", "S", 1));
  ASSERT_TRUE(inject_offline_grade_cache(*t.db, "A", "S", 1));

  auto grades = cached("grades");
  ASSERT_EQ(grades.size(), 3u);
  EXPECT_EQ(grades[0]["id"], "A");
  EXPECT_FALSE(grades[0].contains("old"));
  EXPECT_EQ(grades[1]["id"], "other");
  EXPECT_EQ(cached("course_submissions:C1").size(), 1u);
  EXPECT_EQ(
      base::json::dump(cached("course_submission_stats:v1:C1")),
      R"({"gradedSubmissions":9,"pendingSubmissions":2,"statusDistribution":{"pending":2},"totalSubmissions":2})");
  auto stats = cached("grade_stats:v1");
  EXPECT_EQ(stats["total_submissions"], 5);
  EXPECT_EQ(stats["pending_submissions"], 2);
  EXPECT_EQ(stats["submissions_by_course"],
            Json::parse(R"([{"count":4,"label":"physics"},{"count":2,"label":"Physics"}])"));
}

TEST_F(GradeCacheTest, WithoutACourseOrAssessmentOnlyTheAttemptViewsChange) {
  for (const char* data : {R"({"course":{"id":5}})", R"({"course":{"id":""}})", ""}) {
    t.exec("DELETE FROM data_cache; DELETE FROM assessments;");
    if (*data) assessment(data);
    cache("grades", "{not json");
    ASSERT_TRUE(inject_offline_grade_cache(*t.db, "A", "S", 1));
    EXPECT_EQ(cached("grades"), "<not json> {not json") << data;
    EXPECT_EQ(cached("submission_detail_A")["assessment_title"], "Unknown Assessment") << data;
    EXPECT_EQ(cached("grade_stats:v1"), "<missing>") << data;
  }
  t.exec("DELETE FROM data_cache;");
  ASSERT_TRUE(inject_offline_grade_cache(*t.db, "A", "S", 1));
  EXPECT_EQ(base::json::dump(cached("grades")[0]["total_marks"]), "0.0");
  EXPECT_EQ(cached("grades")[0]["course_name"], "Unknown Course");
}

}  // namespace
}  // namespace ovaro::assessment::submit_cache
