#pragma once
// What the service's tests share: a started service on an ephemeral port, a client for it, the demo
// student's sign-in, and payload tokens signed the way the program signs them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "base/ids.h"
#include "base/time.h"
#include "config/settings.h"
#include "devservice/service.h"
#include "devservice/tokens.h"

namespace ovaro::devservice::testing {

inline constexpr const char* kStudentId = "usr_student_demo";
inline constexpr const char* kOtherStudentId = "usr_student_pending";
inline constexpr const char* kMidterm = "asm_bio101_midterm";

inline Json parse_body(const httplib::Result& result) {
  return result ? base::json::parse(result->body).value_or(Json()) : Json();
}

// A payload token as the program signs it, with `iat` moved by `age_secs` into the past.
inline std::string payload_token(Json claims, std::int64_t lifetime_secs, bool with_timestamp,
                                 std::int64_t age_secs = 0,
                                 const std::string& secret = config::settings::payload_signing_secret()) {
  auto now_ms = base::now_unix_ms() - age_secs * 1000;
  claims["nonce"] = base::uuid_v4();
  if (with_timestamp) claims["timestamp"] = now_ms;
  claims["iat"] = now_ms / 1000;
  claims["exp"] = now_ms / 1000 + lifetime_secs;
  return sign_hs256(claims, secret);
}
inline std::string submit_token(Json data, const std::string& attempt_id, std::int64_t age_secs = 0) {
  return payload_token({{"data", std::move(data)}, {"attemptId", attempt_id}}, 45, true, age_secs);
}
inline std::string start_token(const std::string& attempt_id, Json acceptance) {
  Json claims = {{"attemptId", attempt_id}};
  if (!acceptance.is_null()) claims["integrityAcceptance"] = std::move(acceptance);
  return payload_token(claims, 45, true);
}
inline std::string desktop_token(Json claims, std::int64_t age_secs = 0) {
  return payload_token(std::move(claims), 90, false, age_secs);
}
inline Json acceptance() {
  return {{"accepted", true},
          {"acceptedAt", "2026-12-13T14:10:38+00:00"},
          {"declarationHash", nullptr},
          {"source", "student_desktop"}};
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start()) << "the service did not start";
    client = std::make_unique<httplib::Client>("127.0.0.1", service.port());
    client->set_url_encode(false);  // paths and queries go out exactly as the tests write them
    auto tokens = service.issue_tokens(kStudentId, 3600);
    ASSERT_TRUE(tokens);
    bearer = {{"Authorization", "Bearer " + (*tokens)["accessToken"].get<std::string>()}};
  }
  void TearDown() override {
    client.reset();  // close the connection first so that stop() does not wait for it
    service.stop();
  }

  httplib::Result post_json(const std::string& path, const Json& body, httplib::Headers headers) {
    return client->Post(path.c_str(), headers, base::json::dump(body), "application/json");
  }
  httplib::Result post_json(const std::string& path, const Json& body) { return post_json(path, body, bearer); }

  // Creates an attempt of `assessment` for the demo student and answers its id.
  std::string create_attempt(const std::string& assessment = kMidterm) {
    auto id = base::uuid_v4();
    auto created = post_json("/api/assessment-attempts", {{"assessment_id", assessment}, {"client_id", id}});
    EXPECT_TRUE(created && created->status == 201) << (created ? created->body : "no reply");
    return id;
  }

  Service service;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers bearer;
};

}  // namespace ovaro::devservice::testing
