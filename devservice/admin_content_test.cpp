// The test-control routes that change what the demo student sees: a grade released, a comment added,
// questions published, each visible in the student's own reads afterwards.
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

// Pairs each admin change with a read made as the student, so a test passes only when the change
// shows in the routes a student reads. The client, the bearer header and post_json come from
// ServiceTest.
class AdminContent : public ServiceTest {
 protected:
  // Passes no bearer header, unlike get, which reads as the student. The result is false when no
  // reply came, so callers test it before they touch status or body.
  httplib::Result admin(const std::string& path, const Json& body) {
    return client->Post(path.c_str(), body.dump(), "application/json");
  }
  Json get(const std::string& path) { return parse_body(client->Get(path.c_str(), bearer)); }
};

TEST_F(AdminContent, AReleasedGradeAndACommentReachTheStudentsLists) {
  // This id is already seeded, so put_grade changes the entry and answers 200, not 201, and the
  // list read next still holds one grade.
  auto released = admin("/__admin/grades", {{"id", "grd_bio101_quiz1_demo"}, {"score", 9}, {"graded_at", "now"}});
  ASSERT_TRUE(released && released->status == 200) << (released ? released->body : "");
  auto grades = get("/api/grades/student");
  ASSERT_EQ(grades.size(), 1u);
  EXPECT_EQ(grades[0]["score"], 9);
  EXPECT_EQ(grades[0]["total_marks"], 10) << "members not given stay";
  ASSERT_TRUE(grades[0]["graded_at"].is_string());
  // The plain text "now" would pass the string check above; only parsing shows that the route put
  // a timestamp in its place.
  EXPECT_TRUE(base::parse_rfc3339(grades[0]["graded_at"].get<std::string>())) << grades[0]["graded_at"];

  // An id the store does not hold adds a grade, hence 201. The user_id puts it in this student's
  // list, which grows from one to two, and the course_id ties it to the course whose submissions
  // are read next.
  auto added = admin(
      "/__admin/grades",
      {{"id", "grd_new"}, {"user_id", kStudentId}, {"assessment_title", "Lab Report"}, {"course_id", "crs_bio101"}});
  ASSERT_TRUE(added && added->status == 201);
  EXPECT_EQ(get("/api/grades/student").size(), 2u);
  // A grade without the submission's own members still lists as a submission of its course.
  auto submissions = get("/api/courses/student/BIO101/submissions")["submissions"];
  ASSERT_EQ(submissions.size(), 2u);
  EXPECT_EQ(submissions[1]["grade_id"], "grd_new");
  EXPECT_TRUE(submissions[1]["id"].is_null());

  // Picks the seeded grade's summary by id, not by position. With no match it returns null, which
  // the is_object check on the first read catches.
  auto unread = [&](const Json& summaries) -> Json {
    for (const auto& summary : summaries)
      if (summary["grade_id"] == "grd_bio101_quiz1_demo") return summary;
    return Json();
  };
  auto before = unread(get("/api/grades/student/comment-summaries"));
  ASSERT_TRUE(before.is_object());
  auto commented =
      admin("/__admin/grade-comments", {{"grade_id", "grd_bio101_quiz1_demo"}, {"body", "See me after class."}});
  ASSERT_TRUE(commented && commented->status == 201);
  auto after = unread(get("/api/grades/student/comment-summaries"));
  EXPECT_EQ(after["last_comment_preview"], "See me after class.");
  // Compared with the count read before the comment, so the test does not depend on how many
  // unread comments are seeded.
  EXPECT_EQ(after["unread_comments"], before["unread_comments"].get<int>() + 1);
}

TEST_F(AdminContent, PublishedQuestionsMakeTheNextPollAChange) {
  // A first poll with nothing known and no earlier sync; its ids and serverTs are what the later
  // polls send back.
  auto first = parse_body(post_json("/api/assessments/student-content",
                                    {{"knownAssessmentIds", Json::array()}, {"lastSyncedAt", nullptr}}));
  Json known = Json::array();
  for (const auto& assessment : first["assessments"]) known.push_back(assessment["id"]);
  // The control: with every id known and nothing published yet, the poll must report no change, or
  // the true further down would prove nothing.
  auto quiet = parse_body(post_json("/api/assessments/student-content",
                                    {{"knownAssessmentIds", known}, {"lastSyncedAt", first["serverTs"]}}));
  EXPECT_EQ(quiet["changed"], false);

  auto published =
      admin("/__admin/questions",
            {{"assessment_id", kMidterm}, {"questions", {{{"id", "q_new"}, {"type", "short_answer"}, {"marks", 1}}}}});
  ASSERT_TRUE(published && published->status == 200);
  // The count is of the whole list after the append: five questions already there and the one
  // published make 6.
  EXPECT_EQ(parse_body(published)["questions"], 6);
  auto next = parse_body(post_json("/api/assessments/student-content",
                                   {{"knownAssessmentIds", known}, {"lastSyncedAt", first["serverTs"]}}));
  EXPECT_EQ(next["changed"], true);
  EXPECT_EQ(next["assessments"][0]["question_count"], 6);
}

TEST_F(AdminContent, AChangedDescriptionAndAnAddedImageReachTheStudent) {
  auto first = parse_body(post_json("/api/assessments/student-content",
                                    {{"knownAssessmentIds", Json::array()}, {"lastSyncedAt", nullptr}}));
  // 3 << 20 is 3,145,728 bytes, each 0x89, which is not valid UTF-8 on its own.
  const std::string image(3 << 20, '\x89');  // larger than a JSON reply, and not text
  auto stored = client->Post("/__admin/objects/rich-text/probe/one.png", image, "image/png");
  ASSERT_TRUE(stored && stored->status == 201) << (stored ? stored->body : "");
  auto changed = admin("/__admin/assessments", {{"id", kMidterm}, {"description", "<p>See <img src=\"x\"></p>"}});
  ASSERT_TRUE(changed && changed->status == 200) << (changed ? changed->body : "");

  auto next = parse_body(post_json("/api/assessments/student-content",
                                   {{"knownAssessmentIds", Json::array()}, {"lastSyncedAt", first["serverTs"]}}));
  EXPECT_EQ(next["changed"], true);
  Json midterm;
  // If the midterm is not in the reply, the variable stays null and the description comparison
  // fails.
  for (const auto& assessment : next["assessments"])
    if (assessment["id"] == kMidterm) midterm = assessment;
  EXPECT_EQ(midterm["description"], "<p>See <img src=\"x\"></p>");
  // The key travels in a query here, so its slashes are written %2F; decoded, it is the path that
  // followed /__admin/objects/ in the upload.
  auto read = client->Get("/api/uploads/rich-text?key=rich-text%2Fprobe%2Fone.png", bearer);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  EXPECT_EQ(read->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(read->body, image);
}

TEST_F(AdminContent, UnknownTargetsAndMissingMembersAreRefused) {
  // Each row breaks one rule: a required member left out (400 in the handlers) or an id that no
  // entry has (404). The loop accepts either, as it asks only for 400 or more.
  const std::pair<std::string, Json> refused[] = {
      {"/__admin/grades", {{"score", 1}}},
      {"/__admin/grade-comments", {{"grade_id", "nope"}, {"body", "x"}}},
      {"/__admin/grade-comments", {{"grade_id", "grd_bio101_quiz1_demo"}}},
      {"/__admin/questions", {{"assessment_id", "nope"}, {"questions", Json::array()}}},
      {"/__admin/questions", {{"assessment_id", kMidterm}}},
      {"/__admin/assessments", {{"description", "x"}}},
      {"/__admin/assessments", {{"id", "nope"}}},
  };
  for (const auto& [path, body] : refused) {
    auto reply = admin(path, body);
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->status, 400) << path << " " << body.dump();
  }
}

}  // namespace
}  // namespace ovaro::devservice::testing
