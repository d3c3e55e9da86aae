#include "devservice/tokens.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/digest.h"
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

const std::string kSecret = config::settings::payload_signing_secret();

std::int64_t now_secs() { return base::now_unix_ms() / 1000; }

struct TokenCase {
  const char* name;
  std::string token;
  TokenRules rules;
  int status;        // 0: accepted
  const char* code;  // the refusal's code
};

std::string with_header(std::string_view header, const Json& claims) {
  std::string text = base::base64url_encode(header) + "." + base::base64url_encode(base::json::dump(claims));
  return text + "." + base::base64url_encode(base::hmac_sha256_raw(kSecret, text));
}

TEST(PayloadTokens, AcceptOnlyWellSignedLiveTokensOfTheRightShape) {
  auto now = now_secs();
  Json untimed = {{"attemptId", "a1"}, {"nonce", "n"}, {"iat", now}, {"exp", now + 45}};
  std::vector<TokenCase> cases = {
      {"start token as the program signs it", start_token("a1", acceptance()), kStartOrSubmitToken, 0, ""},
      {"desktop token", desktop_token({{"attemptId", "a1"}}), kDesktopToken, 0, ""},
      {"signed with another secret", payload_token({{"attemptId", "a1"}}, 45, true, 0, std::string(44, 'x')),
       kStartOrSubmitToken, 401, "INVALID_SIGNATURE"},
      {"expired", submit_token(Json::array(), "a1", 46), kStartOrSubmitToken, 401, "TOKEN_EXPIRED"},
      {"expires this second", submit_token(Json::array(), "a1", 45), kStartOrSubmitToken, 401, "TOKEN_EXPIRED"},
      {"lives longer than a start token may", payload_token({{"attemptId", "a1"}}, 90, true), kStartOrSubmitToken, 400,
       "INVALID_TOKEN"},
      {"start token without timestamp", payload_token({{"attemptId", "a1"}}, 45, false), kStartOrSubmitToken, 400,
       "INVALID_TOKEN"},
      {"timestamp from another second than iat",
       sign_hs256(Json{{"nonce", "n"}, {"timestamp", (now - 10) * 1000}, {"iat", now}, {"exp", now + 45}}, kSecret),
       kStartOrSubmitToken, 400, "INVALID_TOKEN"},
      {"no nonce", sign_hs256(Json{{"iat", now}, {"exp", now + 90}}, kSecret), kDesktopToken, 400, "INVALID_TOKEN"},
      {"fractional exp", sign_hs256(Json{{"nonce", "n"}, {"iat", now}, {"exp", now + 30.5}}, kSecret), kDesktopToken,
       400, "INVALID_TOKEN"},
      {"two parts", "abc.def", kDesktopToken, 400, "INVALID_TOKEN"},
      {"padded Base64url", sign_hs256(untimed, kSecret) + "=", kDesktopToken, 400, "INVALID_TOKEN"},
      {"alg none", with_header(R"({"typ":"JWT","alg":"none"})", untimed), kDesktopToken, 400, "INVALID_TOKEN"},
      {"claims not an object", with_header(R"({"typ":"JWT","alg":"HS256"})", Json::array()), kDesktopToken, 400,
       "INVALID_TOKEN"},
  };
  for (const auto& c : cases) {
    auto claims = verify_payload_token(c.token, kSecret, now_secs(), c.rules);
    if (c.status == 0) {
      ASSERT_TRUE(claims) << c.name << ": " << base::json::dump(claims.error().body);
      EXPECT_EQ((*claims)["attemptId"], "a1") << c.name;
    } else {
      ASSERT_FALSE(claims) << c.name;
      EXPECT_EQ(claims.error().status, c.status) << c.name;
      EXPECT_EQ(claims.error().body["code"], c.code) << c.name;
    }
  }
}

TEST(PayloadTokens, HeaderIsTheFixedCompactText) {
  auto token = sign_hs256(Json{{"a", 1}}, kSecret);
  EXPECT_EQ(base::base64url_decode(token.substr(0, token.find('.'))).value(), R"({"typ":"JWT","alg":"HS256"})");
}

TEST(AccessTokens, NameTheirUserOnlyWhileLiveAndUnderTheIssuingKey) {
  auto now = now_secs();
  auto token = issue_access_token({"u1", "verified", now + 60}, "key-one", now);
  EXPECT_EQ(access_token_user(token, "key-one", now), "u1");
  EXPECT_EQ(access_token_user(token, "key-two", now), std::nullopt);
  EXPECT_EQ(access_token_user(token, "key-one", now + 60), std::nullopt);
  // A payload token signed with the same key is not a bearer token.
  EXPECT_EQ(access_token_user(sign_hs256(Json{{"sub", "u1"}, {"exp", now + 60}}, "key-one"), "key-one", now),
            std::nullopt);
  // The client reads the user and the identity status out of the token's claims.
  auto claims =
      base::json::parse(
          base::base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)).value())
          .value();
  EXPECT_EQ(claims["user_id"], "u1");
  EXPECT_EQ(claims["kyc_status"], "verified");
}

}  // namespace
}  // namespace ovaro::devservice::testing
