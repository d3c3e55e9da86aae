#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

class AuthTest : public ServiceTest {};

TEST_F(AuthTest, DemoStudentSignsInAndGetsWhatTheSessionRecordNeeds) {
  auto reply = post_json("/api/auth/login",
                         {{"email", "student@ovaro.test"}, {"password", "ovaro-demo"}, {"clientType", "desktop"}}, {});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto body = parse_body(reply);
  const auto& user = body["user"];
  EXPECT_EQ(user["id"], kStudentId);
  EXPECT_EQ(user["email"], "student@ovaro.test");
  EXPECT_EQ(user["role"], "student");
  EXPECT_EQ(user["first_name"], "Amara");
  EXPECT_EQ(user["last_name"], "Okafor");
  EXPECT_EQ(user["institution_id"], "inst_ovaro_demo");
  EXPECT_EQ(user["kyc_status"], "verified");
  EXPECT_FALSE(user.contains("password"));
  EXPECT_TRUE(body["tokens"]["accessToken"].is_string());
  EXPECT_TRUE(body["tokens"]["refreshToken"].is_string());
  EXPECT_EQ(body["tokens"]["expiresIn"], 3600);
  EXPECT_TRUE(body.contains("deviceId"));

  // The bearer token it hands out opens the student's routes.
  auto courses = client->Get("/api/courses/enrolled",
                             {{"Authorization", "Bearer " + body["tokens"]["accessToken"].get<std::string>()}});
  ASSERT_TRUE(courses);
  EXPECT_EQ(courses->status, 200);
}

}  // namespace
}  // namespace ovaro::devservice::testing
