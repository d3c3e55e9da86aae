// The pages' origin may read the service's answers; another origin gets no permission to.
#include "devservice/cors.h"
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

using CorsTest = ServiceTest;

// PATCH and the authorization header both make a browser ask first, so this request imitates that
// question. It carries no bearer token, as a browser sends no credentials with a preflight, and
// the service must answer it without a sign-in.
TEST_F(CorsTest, PreflightOfThePagesOriginAllowsCredentialsAndTheirHeaders) {
  httplib::Headers headers{{"Origin", kPagesOrigin},
                           {"Access-Control-Request-Method", "PATCH"},
                           {"Access-Control-Request-Headers", "authorization, content-type"}};
  auto answer = client->Options("/api/users/me/password", headers);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  // Each once: a browser refuses an answer that allows two origins.
  EXPECT_EQ(answer->get_header_value_count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), kPagesOrigin);
  // A browser accepts only the literal "true" here, and only beside a named origin, not "*".
  EXPECT_EQ(answer->get_header_value_count("Access-Control-Allow-Credentials"), 1u);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Credentials"), "true");
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
  // The search is case-sensitive: the request spells the name in lower case, but the answer must
  // hold the spelling "Authorization".
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  // A preflight is not a request of the client's: the log stays empty.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CorsTest, AnswersAndRefusalsToThePagesOriginAreReadableOthersAreNot) {
  struct Case {
    const char* origin;
    const char* password;
    int status;
    std::string allowed;
  };
  // The origin alone decides the header and the password alone the status. The third case still
  // gets 200, because CORS governs who may read an answer, not whether the request is served.
  for (const auto& c :
       {Case{kPagesOrigin, "ovaro-demo", 200, kPagesOrigin}, Case{kPagesOrigin, "wrong", 401, kPagesOrigin},
        Case{"https://elsewhere.example", "ovaro-demo", 200, ""}}) {
    httplib::Headers headers{{"Origin", c.origin}};
    auto answer = post_json("/api/auth/login", {{"email", "student@ovaro.test"}, {"password", c.password}}, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.origin;
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), c.allowed) << c.origin << " " << c.password;
    // An absent header also reads as "", so the count is what proves that the foreign origin got
    // none.
    EXPECT_EQ(answer->get_header_value_count("Access-Control-Allow-Origin"), c.allowed.empty() ? 0u : 1u);
  }
  auto other = client->Options("/api/auth/login", httplib::Headers{{"Origin", "https://elsewhere.example"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->get_header_value("Access-Control-Allow-Origin"), "");
}

}  // namespace
}  // namespace ovaro::devservice::testing
