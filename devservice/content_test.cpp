/*
 * Runs the content routes over HTTP as the seeded student and checks both the values and what must
 * stay hidden. The poll test feeds the first answer's ids and serverTs into later polls, while the
 * other tests read lists, try a second student's token and follow read marks. The expected counts
 * and ids come from the seed, so a change there must be matched here.
 */
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

// The helpers use EXPECT because ASSERT only works in functions that return void. After a failed
// connection get() hands back null, so the calling test goes on to its own checks.
class ContentTest : public ServiceTest {
 protected:
  Json get(const std::string& path, int status = 200) {
    auto reply = client->Get(path.c_str(), bearer);
    EXPECT_TRUE(reply) << path;
    if (!reply) return Json();
    EXPECT_EQ(reply->status, status) << path << ": " << reply->body;
    return parse_body(reply);
  }
  // Passing nullptr as last sends a JSON null, which is how a program that has never synced polls.
  Json poll(const Json& known, const Json& last) {
    auto reply = post_json("/api/assessments/student-content", {{"knownAssessmentIds", known}, {"lastSyncedAt", last}});
    EXPECT_TRUE(reply && reply->status == 200);
    return parse_body(reply);
  }
};

// Each later poll changes one input: first nothing, then the known ids, then the stored data.
TEST_F(ContentTest, StudentContentSendsTheAssessmentsOnlyWhenSomethingChanged) {
  auto first = poll(Json::array(), nullptr);
  ASSERT_TRUE(first["serverTs"].is_string());
  EXPECT_EQ(first["changed"], true);
  ASSERT_EQ(first["assessments"].size(), 4u);
  // Sending back every id rules out a difference in the id sets, so only timestamps can decide the
  // polls that use this list.
  Json known = Json::array();
  for (const auto& assessment : first["assessments"]) known.push_back(assessment["id"]);
  // The checks rely on the order of the feed: the midterm comes first and the encrypted quiz
  // fourth.
  const auto& midterm = first["assessments"][0];
  EXPECT_EQ(midterm["id"], kMidterm);
  EXPECT_EQ(midterm["max_attempts"], 2);
  EXPECT_EQ(midterm["attempts_left"], 2);
  EXPECT_EQ(midterm["question_count"], 5);
  EXPECT_EQ(midterm["course_code"], "BIO101");
  // The encrypted quiz keeps its questions inside "data".
  const auto& sealed = first["assessments"][3];
  EXPECT_FALSE(sealed.contains("questions"));
  EXPECT_TRUE(sealed["data"].is_string());
  EXPECT_EQ(sealed["question_count"], 2);

  auto quiet = poll(known, first["serverTs"]);
  EXPECT_EQ(quiet["changed"], false);
  EXPECT_TRUE(quiet["assessments"].empty());
  // The time is the same as in the quiet poll, so the shorter id list alone must cause the full
  // answer.
  auto missing_one = poll(Json::array({kMidterm}), first["serverTs"]);
  EXPECT_EQ(missing_one["changed"], true) << "the program lacks assessments";

  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the submission comes after serverTs
  auto attempt = create_attempt();
  auto headers = bearer;
  headers.emplace("Idempotency-Key", "k");
  post_json("/api/assessment-attempts/" + attempt + "/submit",
            {{"client_submission_key", "k"}, {"token", submit_token(Json::array(), attempt)}}, headers);
  // Polls with the first serverTs again, so the attempt and its submission are both newer. One of
  // the midterm's 2 attempts is used, which leaves 1.
  auto after = poll(known, first["serverTs"]);
  EXPECT_EQ(after["changed"], true);
  EXPECT_EQ(after["assessments"][0]["submissions_count"], 1);
  EXPECT_EQ(after["assessments"][0]["attempts_left"], 1);
}

TEST_F(ContentTest, PrefetchedListsHaveTheMembersTheProgramReads) {
  auto grades = get("/api/grades/student");
  ASSERT_TRUE(grades.is_array());
  ASSERT_EQ(grades.size(), 1u);
  EXPECT_EQ(grades[0]["is_graded"], true);
  EXPECT_TRUE(grades[0]["graded_at"].is_string());
  EXPECT_EQ(grades[0]["score"], 5);
  EXPECT_EQ(grades[0]["total_marks"], 10);
  EXPECT_EQ(grades[0]["assessment_title"], "Cell Structure Quiz");

  auto courses = get("/api/courses/enrolled")["courses"];
  ASSERT_EQ(courses.size(), 2u);
  EXPECT_EQ(courses[0]["id"], "crs_bio101");
  EXPECT_EQ(courses[0]["name"], "Introduction to Biology");
  // The stored course holds the ids of its students; the view sent to a student must not.
  EXPECT_FALSE(courses[0].contains("student_ids"));

  auto summaries = get("/api/grades/student/comment-summaries");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["grade_id"], grades[0]["id"]);
  EXPECT_EQ(summaries[0]["unread_comments"], 1);
  EXPECT_TRUE(summaries[0]["last_comment_preview"].is_string());

  auto history = get("/api/assessments/student-history?page=1&limit=20")["assessments"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], "asm_bio101_quiz1");

  auto materials = get("/api/courses/crs_bio101/materials")["materials"];
  ASSERT_EQ(materials.size(), 2u);
  // The stored address carries a host placeholder, so this shows that it was replaced by the
  // running service's address. The file is then fetched without the bearer header.
  EXPECT_EQ(materials[0]["file_url"], service.base_url() + "/objects/materials/bio101-week1.pdf");
  auto pdf = client->Get("/objects/materials/bio101-week1.pdf");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->status, 200);
  // Covers two things at once: the course is named by its code instead of its id, and the filter
  // cuts the 2 materials to 1.
  EXPECT_EQ(get("/api/courses/BIO101/materials?assessment_id=asm_bio101_midterm")["materials"].size(), 1u);

  // Only the outer shape is checked for these: each must answer 200 with an object, not a bare
  // array.
  for (const auto* path :
       {"/api/courses/student/overview-stats", "/api/stats/student-grades", "/api/courses/student/recent-materials",
        "/api/courses/student/crs_bio101/submissions", "/api/courses/student/crs_bio101/submissions/stats"}) {
    EXPECT_TRUE(get(path).is_object()) << path;
  }
  auto profile = get(std::string("/api/users/students/") + kStudentId + "/profile");
  EXPECT_EQ(profile["student_number"], "ODU/2025/0142");
  EXPECT_FALSE(profile.contains("password"));
  auto details = get("/api/grades/" + grades[0]["id"].get<std::string>() + "/student-details");
  EXPECT_EQ(details["answers"].size(), 2u);
}

// Uses a second student's token on the first student's data. Lists come back shorter or empty,
// single grades and courses give 404, and the profile gives 403.
TEST_F(ContentTest, AStudentSeesOnlyTheirOwnCoursesAndGrades) {
  auto stranger = service.issue_tokens(kOtherStudentId, 600).value()["accessToken"].get<std::string>();
  httplib::Headers theirs = {{"Authorization", "Bearer " + stranger}};
  EXPECT_EQ(parse_body(client->Get("/api/courses/enrolled", theirs))["courses"].size(), 1u);
  EXPECT_TRUE(parse_body(client->Get("/api/grades/student", theirs)).empty());
  EXPECT_EQ(client->Get("/api/grades/grd_bio101_quiz1_demo/student-details", theirs)->status, 404);
  EXPECT_EQ(client->Get("/api/courses/crs_cs102/materials", theirs)->status, 404);
  EXPECT_EQ(client->Get((std::string("/api/users/students/") + kStudentId + "/profile").c_str(), theirs)->status, 403);
}

// Reading the counters before and after each mark-read call shows that the call itself clears
// them, from 1 to 0.
TEST_F(ContentTest, CommentsAndMessagesTrackWhatTheStudentRead) {
  auto grade = "/api/grades/grd_bio101_quiz1_demo/comments";
  auto posted = post_json(grade, {{"body", "Thank you, I will."}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  // One seeded comment plus the one just posted.
  EXPECT_EQ(get(grade)["comments"].size(), 2u);
  EXPECT_EQ(get("/api/grades/student/comment-summaries")[0]["unread_comments"], 1) << "one's own comment is read";
  post_json(std::string(grade) + "/mark-read", Json::object());
  EXPECT_EQ(get("/api/grades/student/comment-summaries")[0]["unread_comments"], 0);

  EXPECT_EQ(get("/api/messages/unread-count")["count"], 1);
  post_json("/api/messages/threads/thr_demo_bio/mark-read", Json::object());
  EXPECT_EQ(get("/api/messages/unread-count")["count"], 0);
  // The request leaves out materialId, so finding it in the reply shows that the service took it
  // from the path.
  auto progress = client->Put("/api/courses/crs_bio101/materials/mat_bio101_week1/progress", bearer,
                              R"({"progressPercent":95,"openCount":2})", "application/json");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->status, 200);
  EXPECT_EQ(parse_body(progress)["progress"]["materialId"], "mat_bio101_week1");
}

}  // namespace
}  // namespace ovaro::devservice::testing
