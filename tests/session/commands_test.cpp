// The session, network and rich-text commands through the dispatcher, as the pages call them: a real
// database in a temp folder, the in-memory keychain, and a local service on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "base/time.h"
#include "core_fixture.h"
#include "network/state.h"
#include "testing/local_server.h"

namespace ovaro {
namespace {

using base::json::Json;

struct Commands : ::testing::Test, testing::CoreFixture {
  testing::LocalServer server;
  platform::fake::MemoryKeychain& keychain = static_cast<platform::fake::MemoryKeychain&>(*facilities.keychain);
  int refresh_status = 401;

  void SetUp() override {
    server.routes().Get("/api/uploads/rich-text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("key=" + req.get_param_value("key"), "text/plain");
    });
    server.routes().Post("/api/auth/refresh-token",
                         [this](const httplib::Request&, httplib::Response& res) { res.status = refresh_status; });
    server.start();
    start_core(server.host());
  }

  std::string session(const std::string& user = "u1", std::int64_t expires_in_ms = 3'600'000) const {
    return R"({"user":{"id":")" + user +
           R"(","email":"e","name":"n","role":"student","institution_id":"i1",)"
           R"("kyc_status":"verified","extra":1},"tokens":{"accessToken":"a1","refreshToken":"r1"},"expires":")" +
           base::format_rfc3339_millis_z(base::now_unix_ms() + expires_in_ms) + R"("})";
  }
};

TEST_F(Commands, TheSessionIsStoredAnsweredAsTextAndCleared) {
  EXPECT_EQ(call("get_session").text, "null");
  auto stored = call("store_session", {{"sessionJson", session()}});
  ASSERT_TRUE(stored.ok) << stored.text;
  EXPECT_EQ(stored.text, "null");

  auto got = call("get_session");
  ASSERT_TRUE(got.ok);
  auto text = Json::parse(got.text);  // a JSON string holding the session
  ASSERT_TRUE(text.is_string());
  const std::string user =
      R"({"user":{"id":"u1","email":"e","name":"n","role":"student","institutionId":"i1","kycStatus":"verified"},)";
  EXPECT_EQ(text.get<std::string>().substr(0, user.size()), user);
  EXPECT_NE(text.get<std::string>().find(R"(,"deviceId":null})"), std::string::npos);

  EXPECT_EQ(app.website_data_clears, 0);
  base::LogCapture log;
  EXPECT_EQ(call("clear_session").text, "null");
  EXPECT_EQ(call("get_session").text, "null");
  // Sign-out leaves nothing in the web view's storage for the next student.
  EXPECT_EQ(app.website_data_clears, 1);
}

TEST_F(Commands, SigningInAsAnotherUserWipesTheFirstUsersData) {
  ASSERT_TRUE(call("store_session", {{"sessionJson", session("u1")}}).ok);
  db.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('t1', 'a1', '{}');");
  base::LogCapture log;
  EXPECT_EQ(app.website_data_clears, 0);
  ASSERT_TRUE(call("store_session", {{"sessionJson", session("u2")}}).ok);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM attempts"), 0);
  EXPECT_EQ(app.website_data_clears, 1);

  auto invalid = call("store_session", {{"sessionJson", R"({"user":{}})"}});
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.text, "invalid session JSON: missing field `id`");
  auto missing = call("store_session");
  EXPECT_EQ(
      missing.text,
      "invalid args `sessionJson` for command `store_session`: command store_session missing required key sessionJson");
}

TEST_F(Commands, HeadersAreEmptySignedOutAndARejectedTokenEndsTheSignInWithAnEvent) {
  EXPECT_EQ(call("get_auth_headers").text, "{}");
  ASSERT_TRUE(call("store_session", {{"sessionJson", session()}}).ok);
  EXPECT_EQ(call("get_auth_headers", {{"failedToken", nullptr}}).text, R"({"Authorization":"Bearer a1"})");
  EXPECT_EQ(server.count("/api/auth/refresh-token"), 0u);

  auto rejected = call("get_auth_headers", {{"failedToken", "a1"}});
  EXPECT_EQ(rejected.text, "{}");
  EXPECT_EQ(server.count("/api/auth/refresh-token"), 1u);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "auth-expired");
  EXPECT_EQ(call("get_session").text, "null");

  auto mistyped = call("get_auth_headers", {{"failedToken", 5}});
  EXPECT_FALSE(mistyped.ok);
}

TEST_F(Commands, TheFingerprintIsSignedWithTheKeySetInTheEnvironment) {
  ASSERT_TRUE(keychain.set("ovaro-student", "machine_id", "machine-1"));
  ::setenv("OVARO_FINGERPRINT_KEY", "test-key-of-exactly-44-ascii-bytes-00000000", 1);
  auto answer = call("get_device_fingerprint");
  ::unsetenv("OVARO_FINGERPRINT_KEY");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            R"({"raw":{"cpuCount":8,"memoryMb":16384,"osName":"Debian GNU/Linux 12","machineId":"machine-1"},)"
            R"("signature":"76aaf8a4c199c086f1e0bb2a93e994c505c6b03f29516bb85b93749f68d7ec07"})");
  // Without the setting the built-in key signs.
  EXPECT_NE(Json::parse(call("get_device_fingerprint").text).at("signature"), Json::parse(answer.text).at("signature"));
}

TEST_F(Commands, TheNetworkStateIsAnsweredInItsDeclaredOrder) {
  EXPECT_EQ(call("get_network_state").text, R"({"is_online":true,"connection_type":"unknown","quality":"online"})");
  network::QUALITY = network::kUnstable;
  EXPECT_EQ(call("get_network_state").text, R"({"is_online":true,"connection_type":"unknown","quality":"unstable"})");
  network::QUALITY = network::kOnline;
}

TEST_F(Commands, ARichTextAssetComesBackAsADataUrl) {
  EXPECT_EQ(call("fetch_rich_text_asset", {{"key", "a b&c"}}).text, "not authenticated");
  ASSERT_TRUE(call("store_session", {{"sessionJson", session()}}).ok);
  auto answer = call("fetch_rich_text_asset", {{"key", "a b&c"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            R"({"dataUrl":"data:text/plain;base64,a2V5PWEgYiZj","contentType":"text/plain","byteLength":9})");
  EXPECT_EQ(server.requests().back().target, "/api/uploads/rich-text?key=a+b%26c");
  EXPECT_EQ(call("fetch_rich_text_asset", {{"key", "  "}}).text, "missing asset key");
}

}  // namespace
}  // namespace ovaro
