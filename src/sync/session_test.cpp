// The proctoring session items against a scripted service: the manifest tokens the start stores, the
// counts and end time the end sends, and the chunks a reply names as missing.
#include "sync/session.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/file.h"
#include "base/log.h"
#include "db/manifest_tokens.h"
#include "db/statements.h"
#include "sync/sender_fixture.h"

namespace ovaro::sync::session {
namespace {

using base::json::Json;

constexpr std::int64_t kNow = 1'800'000'000'000;

struct Sessions : ::testing::Test, testing::SenderFixture {
  int status = 200;
  std::string reply = "{}";

  void SetUp() override {
    server.routes().Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(reply, "application/json");
    });
    start_server();
  }
  ItemOutcome start() {
    auto sending = context();
    return sync_start_session(sending, R"({"examId":"S","sessionId":"a1","userId":"u1"})", "a1");
  }
  ItemOutcome stop(const std::string& data, std::int64_t queued_ms_ago = 0) {
    auto sending = context();
    return sync_stop_session(sending, data, "a1", kNow - queued_ms_ago, kNow);
  }
  Json claims() { return claims_of_last("data"); }
  std::int64_t value(const std::string& sql) {
    auto conn = db.db->reader();
    return *db::query_int64(**conn, sql);
  }
  void chunk(const std::string& type, int index, const std::string& path, int uploaded) {
    db.exec(
        "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, "
        "uploaded, retry_count) VALUES ('a1', 1, " +
        std::to_string(index) + ", '" + path + "', 1, '" + type + "', 0, " + std::to_string(uploaded) + ", 5)");
  }
};

TEST_F(Sessions, TheStartStoresOneManifestPerTypeAndA409StoresNone) {
  status = 409;
  EXPECT_TRUE(std::holds_alternative<outcome::Done>(start()));
  EXPECT_TRUE(db::recordings::get_manifest_tokens(*db, "a1")->empty());
  status = 401;
  EXPECT_TRUE(std::holds_alternative<outcome::Failed>(start()));

  status = 200;
  reply = R"({"sessionId":"S1","manifestTokens":{"screen":"ts","camera":7}})";
  ASSERT_TRUE(std::holds_alternative<outcome::Done>(start()));
  EXPECT_EQ(claims().at("recordings"), Json::parse(R"(["screen","camera","audio"])"));
  EXPECT_EQ(claims().at("platform"), "desktop");
  auto manifests = *db::recordings::get_manifest_tokens(*db, "a1");
  ASSERT_EQ(manifests.size(), 2u);
  for (const auto& manifest : manifests) {
    EXPECT_EQ(manifest.at("manifestId"), "S1-" + manifest.at("type").get<std::string>());
    EXPECT_EQ(manifest.at("token"), manifest.at("type") == "screen" ? Json("ts") : Json(nullptr));
  }
}

TEST_F(Sessions, TheEndSendsTheLocalCountsAndTheEndTime) {
  ASSERT_TRUE(db::recordings::upsert_manifest_token(*db, "a1", "screen", "S1-screen", std::string("ts"), std::nullopt));
  ASSERT_TRUE(db::recordings::upsert_manifest_token(*db, "a1", "camera", "S1-camera", std::nullopt, 7));
  for (int n = 0; n < 3; ++n) chunk("screen", n, "/none", 1);
  ASSERT_TRUE(std::holds_alternative<outcome::Done>(stop(R"({"sessionId":"a/1","timestamp":0})")));
  EXPECT_EQ(server.requests().back().target, "/api/proctoring/desktop/sessions/a%2F1/end");
  auto sent = claims();
  EXPECT_EQ(sent.at("endedAt"), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(sent.at("recordings"), Json::parse(R"({"camera":{"manifestId":"S1-camera","totalChunks":7},
                                                   "screen":{"manifestId":"S1-screen","manifestToken":"ts","totalChunks":3}})"));
  EXPECT_EQ(value("SELECT total_chunks FROM manifest_tokens WHERE type = 'screen'"), 3);

  ASSERT_TRUE(std::holds_alternative<outcome::Done>(stop(R"({"sessionId":"a1","timestamp":1.5})")));
  EXPECT_FALSE(claims().contains("endedAt"));
  EXPECT_EQ(failure(stop(R"({"timestamp":1})")), "missing sessionId");
  status = 404;
  EXPECT_TRUE(std::holds_alternative<outcome::Done>(stop(R"({"sessionId":"a1"})")));
}

TEST_F(Sessions, MissingChunksWithTheirFilesAreResetAndTheEndIsSentAgainWithinEightMinutes) {
  const auto folder = db.dir.path() / "chunks" / "a1" / "camera";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(base::write_file(folder / "c1.mp4", "x"));
  chunk("camera", 1, (folder / "c1.mp4").string(), 1);
  chunk("camera", 2, (folder / "gone.mp4").string(), 1);
  // A link in a chunk's place, even to a file that exists, is no chunk file of ours.
  ASSERT_TRUE(base::write_file(db.dir.path() / "elsewhere.mp4", "x"));
  std::filesystem::create_symlink(db.dir.path() / "elsewhere.mp4", folder / "c3.mp4");
  chunk("camera", 3, (folder / "c3.mp4").string(), 1);
  reply = R"({"missingChunks":{"camera":[1,2,3,"x"],"microphone":[1]}})";
  base::LogCapture log;
  EXPECT_TRUE(std::holds_alternative<outcome::Defer>(stop(R"({"sessionId":"a1"})", 60'000)));
  EXPECT_EQ(value("SELECT uploaded + retry_count FROM video_chunks WHERE chunk_index = 1"), 0);
  EXPECT_EQ(value("SELECT uploaded FROM video_chunks WHERE chunk_index = 2"), 1);
  EXPECT_EQ(value("SELECT uploaded FROM video_chunks WHERE chunk_index = 3"), 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[StopSession] skip reset camera[2]: file gone, backend likely has it",
                             "[StopSession] skip reset camera[3]: file gone, backend likely has it",
                             "[StopSession] skip reset microphone[1]: file gone, backend likely has it",
                             "[StopSession] missingChunks received for a1: reset chunks and deferring for re-upload"}));
  EXPECT_TRUE(std::holds_alternative<outcome::Done>(stop(R"({"sessionId":"a1"})", 600'000)));
  EXPECT_EQ(log.lines().back(),
            "[StopSession] missingChunks for a1 but item aged 600s: giving up, recovery worker will handle");
}

}  // namespace
}  // namespace ovaro::sync::session
