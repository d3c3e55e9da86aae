// The session, network and rich-text commands through the dispatcher, as the pages call them: a real
// database in a temp folder, the in-memory keychain, and a local service on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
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
  std::atomic<int> asset_status = 200;

  void SetUp() override {
    server.routes().Get("/api/uploads/rich-text", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content("key=" + req.get_param_value("key"), "text/plain");
      res.status = asset_status;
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

// The service has just answered a sign-in: what ran out of tries while it did not goes back in line.
TEST_F(Commands, ASignInSendsAgainWhatRanOutOfTries) {
  ASSERT_TRUE(call("store_session", {{"sessionJson", session("u1")}}).ok);
  db.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status, retries) VALUES "
      "('t1', 'answer', '{}', 1, 'failed', 3), ('t1', 'answer', '{}', 1, 'refused', 1)");
  for (int retry : {5, 99})
    db.exec(
        "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, "
        "uploaded, retry_count) VALUES ('t1', 0, " +
        std::to_string(retry) + ", '/x', 1, 'screen', 1, 0, " + std::to_string(retry) + ")");
  ASSERT_TRUE(call("store_session", {{"sessionJson", session("u1")}}).ok);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sync_queue WHERE status = 'pending' AND retries = 0"), 1);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sync_queue WHERE status = 'refused'"), 1);
  // The piece that ran out of tries gets them back; the one whose file is gone stays.
  EXPECT_EQ(db.scalar("SELECT group_concat(retry_count) FROM (SELECT retry_count FROM video_chunks ORDER BY id)"),
            "0,99");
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

// The network state of the test, put back however the test ends.
struct NetworkQuality {
  explicit NetworkQuality(std::uint8_t quality) { network::QUALITY = quality; }
  ~NetworkQuality() { network::QUALITY = network::kOnline; }
  NetworkQuality(const NetworkQuality&) = delete;
  NetworkQuality& operator=(const NetworkQuality&) = delete;
};

TEST_F(Commands, AKeptImageIsAnsweredWhileTheServiceCannotGiveIt) {
  ASSERT_TRUE(call("store_session", {{"sessionJson", session()}}).ok);
  auto kept = call("keep_rich_text_assets", {{"keys", Json::array({"q/1.png", "q/2.png"})}});
  ASSERT_TRUE(kept.ok) << kept.text;
  EXPECT_EQ(kept.text, "2");
  // Kept ones are not fetched again.
  EXPECT_EQ(call("keep_rich_text_assets", {{"keys", Json::array({"q/1.png"})}}).text, "1");
  EXPECT_EQ(server.count("/api/uploads/rich-text"), 2u);
  const std::string first = call("fetch_rich_text_asset", {{"key", "q/1.png"}}).text;
  EXPECT_EQ(first,
            R"({"dataUrl":"data:text/plain;base64,a2V5PXEvMS5wbmc=","contentType":"text/plain","byteLength":11})");

  // The service fails: the kept copy is answered; a key never kept keeps the service's failure.
  asset_status = 503;
  EXPECT_EQ(call("fetch_rich_text_asset", {{"key", "q/1.png"}}).text, first);
  EXPECT_EQ(call("fetch_rich_text_asset", {{"key", "q/3.png"}}).text, "rich-text asset HTTP 503 \u2014 key=q/3.png");
  // A key that cannot be had is named; the others are kept all the same.
  auto partly = call("keep_rich_text_assets", {{"keys", Json::array({"q/3.png", "q/2.png"})}});
  EXPECT_FALSE(partly.ok);
  EXPECT_EQ(partly.text, "keep_rich_text_assets: q/3.png: rich-text asset HTTP 503 \u2014 key=q/3.png");

  // The pages read the image as bytes: the kept copy comes back as its own type and bytes.
  auto bytes = [this](const std::string& key) {
    return testing::call_command_body(*core, app, "fetch_rich_text_asset", platform::CallBody(Json{{"key", key}}),
                                      std::nullopt, true);
  };
  auto kept_bytes = bytes("q/1.png");
  ASSERT_TRUE(kept_bytes.ok) << kept_bytes.text;
  EXPECT_EQ(std::pair(kept_bytes.content_type, kept_bytes.text),
            std::pair(std::string("text/plain"), std::string("key=q/1.png")));
  EXPECT_FALSE(bytes("q/3.png").ok);

  // Offline, the kept copy is answered without asking the service at all, as text and as bytes.
  const auto asked = server.count("/api/uploads/rich-text");
  {
    NetworkQuality offline(network::kOffline);
    auto second = call("fetch_rich_text_asset", {{"key", "q/2.png"}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_NE(second.text.find(R"("byteLength":11)"), std::string::npos) << second.text;
    EXPECT_EQ(bytes("q/2.png").text, "key=q/2.png");
  }
  EXPECT_EQ(server.count("/api/uploads/rich-text"), asked);

  // The kept images are the student's: they go at sign-out.
  base::LogCapture log;
  ASSERT_TRUE(call("clear_session").ok);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM kept_assets"), 0);
}

}  // namespace
}  // namespace ovaro
