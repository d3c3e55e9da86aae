/*
 * Drives the authentication API over HTTP through the ServiceTest fixture and checks statuses,
 * bodies and what the issued tokens open afterwards. Refusals run from tables whose case names are
 * printed on failure. Tokens that a normal sign-in would not give, expired or signed with another
 * key, are made directly with service.issue_tokens and issue_access_token. An ASSERT on each reply
 * comes before it is read, because a failed connection leaves no response to dereference.
 */
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

class AuthTest : public ServiceTest {};

TEST_F(AuthTest, DemoStudentSignsInAndGetsWhatTheSessionRecordNeeds) {
  auto reply = post_json("/api/auth/login",
                         {{"email", "student@ovaro.test"}, {"password", "ovaro-demo"}, {"clientType", "desktop"}}, {});
  ASSERT_TRUE(reply);
  // Stops here on a refusal, since the lines below read the body as a signed-in user; the printed
  // body shows the reason.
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
  // login passes on the context's access_ttl_secs, so this number has to follow the fixture's
  // setting.
  EXPECT_EQ(body["tokens"]["expiresIn"], 3600);
  // Presence is all that is checked: no fingerprint was sent, so login includes the member with a
  // null value.
  EXPECT_TRUE(body.contains("deviceId"));

  // The bearer token it hands out opens the student's routes.
  auto courses = client->Get("/api/courses/enrolled",
                             {{"Authorization", "Bearer " + body["tokens"]["accessToken"].get<std::string>()}});
  ASSERT_TRUE(courses);
  EXPECT_EQ(courses->status, 200);
}

}  // namespace
}  // namespace ovaro::devservice::testing

namespace ovaro::devservice::testing {
namespace {

TEST_F(AuthTest, SignInRefusals) {
  struct Case {
    const char* name;
    Json body;
    int status;
    const char* error;
  };
  // The wrong password differs in its last character, a zero for the letter o. The first two rows
  // expect the same error although different parts are wrong; in the last row a number counts as
  // missing, because text_member takes strings only.
  std::vector<Case> cases = {
      {"wrong password", {{"email", "student@ovaro.test"}, {"password", "ovaro-dem0"}}, 401, "Invalid credentials"},
      {"unknown address", {{"email", "nobody@ovaro.test"}, {"password", "ovaro-demo"}}, 401, "Invalid credentials"},
      {"no password", {{"email", "student@ovaro.test"}}, 400, "email and password are required"},
      {"password not text", {{"email", "student@ovaro.test"}, {"password", 5}}, 400, "email and password are required"},
  };
  for (const auto& c : cases) {
    auto reply = post_json("/api/auth/login", c.body, {});
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(parse_body(reply)["error"], c.error) << c.name;
  }
  // The lone brace is labelled as JSON but does not parse, hence 400. The next body is valid JSON
  // with good credentials under text/plain, so the content type alone must cause the 415.
  auto not_json = client->Post("/api/auth/login", "{", "application/json");
  auto form =
      client->Post("/api/auth/login", R"({"email":"student@ovaro.test","password":"ovaro-demo"})", "text/plain");
  ASSERT_TRUE(not_json && form);
  EXPECT_EQ(not_json->status, 400);
  EXPECT_EQ(form->status, 415);
}

TEST_F(AuthTest, BearerTokenIsCheckedOnEveryStudentRoute) {
  // A lifetime of -10 puts the expiry ten seconds into the past, so the test need not wait.
  auto expired = service.issue_tokens(kStudentId, -10);
  ASSERT_TRUE(expired);
  auto now = base::now_unix_ms() / 1000;
  // Names the right user and is good for 600 seconds more, which leaves the key as the reason for
  // the refusal.
  auto foreign = issue_access_token({kStudentId, "verified", now + 600}, "another service's key", now);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // The valid row shows that the paths answer 200, so the 401 rows fail because of their headers.
  // substr(7) cuts "Bearer " off the fixture's header, to send the same token under a lower-case
  // scheme. The last row sends a token of another kind that names the same student.
  std::vector<Case> cases = {
      {"valid", bearer, 200},
      {"missing", {}, 401},
      {"other scheme", {{"Authorization", "Basic dXNlcjpwYXNz"}}, 401},
      {"lower-case scheme", {{"Authorization", "bearer " + bearer.begin()->second.substr(7)}}, 401},
      {"expired", {{"Authorization", "Bearer " + (*expired)["accessToken"].get<std::string>()}}, 401},
      {"signed by another key", {{"Authorization", "Bearer " + foreign}}, 401},
      {"a payload token", {{"Authorization", "Bearer " + desktop_token({{"sub", kStudentId}})}}, 401},
  };
  for (const auto* path : {"/api/grades/student", "/api/assessments/student-history"}) {
    for (const auto& c : cases) {
      auto reply = client->Get(path, c.headers);
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, c.status) << path << ": " << c.name;
    }
  }
  // The health probe and the sign-in need none.
  auto health = client->Head("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(AuthTest, RefreshRenewsOnceAndRefusesUnknownTokensWith401) {
  auto first = service.issue_tokens(kStudentId, 3600);
  ASSERT_TRUE(first);
  auto refresh_token = (*first)["refreshToken"].get<std::string>();
  auto renewed = post_json("/api/auth/refresh-token", {{"refreshToken", refresh_token}}, {});
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  auto tokens = parse_body(renewed)["tokens"];
  ASSERT_TRUE(tokens["accessToken"].is_string() && tokens["refreshToken"].is_string());
  EXPECT_EQ(tokens["expiresIn"], 3600);
  // The old token is spent by now, so handing it back would leave the client unable to renew
  // again.
  EXPECT_NE(tokens["refreshToken"], refresh_token);
  auto works =
      client->Get("/api/grades/student", {{"Authorization", "Bearer " + tokens["accessToken"].get<std::string>()}});
  ASSERT_TRUE(works);
  EXPECT_EQ(works->status, 200);

  // A refresh token is good for one renewal only.
  auto again = post_json("/api/auth/refresh-token", {{"refreshToken", refresh_token}}, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  auto unknown = post_json("/api/auth/refresh-token", {{"refreshToken", "rt_unknown"}}, {});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);
  // Unlike change_password, this route takes one spelling. The snake-case member counts as
  // missing, so the answer is 400 and not the 401 for a spent token.
  auto missing = post_json("/api/auth/refresh-token", {{"refresh_token", refresh_token}}, {});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
}

TEST_F(AuthTest, DeviceFingerprintMustCarryTheProgramsSignature) {
  Json raw = {{"cpuCount", 8}, {"memoryMb", 16384}, {"osName", "Debian GNU/Linux 12"}, {"machineId", "m-1"}};
  // The text device_id rebuilds from `raw`; a change to its order or separators there has to be
  // made here too.
  auto signature = tag_hex(config::settings::fingerprint_key(), "8:16384:Debian GNU/Linux 12:m-1");
  Json login = {{"email", "student@ovaro.test"}, {"password", "ovaro-demo"}, {"clientType", "desktop"}};

  login["deviceFingerprint"] = {{"raw", raw}, {"signature", signature}};
  auto signed_in = post_json("/api/auth/login", login, {});
  auto again = post_json("/api/auth/login", login, {});
  ASSERT_TRUE(signed_in && again);
  ASSERT_EQ(signed_in->status, 200);
  auto device = parse_body(signed_in)["deviceId"];
  EXPECT_TRUE(device.is_string());
  EXPECT_EQ(device, parse_body(again)["deviceId"]) << "one machine, one device id";

  // The signed text would now begin "8:32768:", which the old signature does not cover. The
  // credentials are still right, so the 400 comes from the fingerprint.
  raw["memoryMb"] = 32768;
  login["deviceFingerprint"] = {{"raw", raw}, {"signature", signature}};
  auto tampered = post_json("/api/auth/login", login, {});
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->status, 400);
  EXPECT_EQ(parse_body(tampered)["code"], "INVALID_FINGERPRINT");
}

TEST_F(AuthTest, ChangedPasswordReplacesTheOldOne) {
  // A wrong current password must change nothing: the next request relies on "ovaro-demo" still
  // being in force.
  auto wrong = client->Patch("/api/users/me/password", bearer,
                             R"({"currentPassword":"nope","newPassword":"a-new-password"})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  auto changed =
      client->Patch("/api/users/me/password", bearer,
                    R"({"currentPassword":"ovaro-demo","newPassword":"a-new-password"})", "application/json");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  // Both sign-ins are needed: one shows that the old password stopped working, the other that the
  // new one was stored.
  auto old = post_json("/api/auth/login", {{"email", "student@ovaro.test"}, {"password", "ovaro-demo"}}, {});
  auto fresh = post_json("/api/auth/login", {{"email", "student@ovaro.test"}, {"password", "a-new-password"}}, {});
  ASSERT_TRUE(old && fresh);
  EXPECT_EQ(old->status, 401);
  EXPECT_EQ(fresh->status, 200);
}

}  // namespace
}  // namespace ovaro::devservice::testing
