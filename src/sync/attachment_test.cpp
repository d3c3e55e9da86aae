// The offline attachment upload: the two requests, the row marked for its own attempt only, and the
// file entry written into the answer.
#include "sync/attachment.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "db/statements.h"
#include "sync/sender_fixture.h"

namespace ovaro::sync::attachment {
namespace {

using base::json::Json;

struct Attachments : ::testing::Test, testing::SenderFixture {
  const std::filesystem::path file = db.dir.path() / "attachments" / "a1" / "x.pdf";
  Json upload_reply;
  int put_status = 200;
  std::string put_body, put_type, put_auth;

  void SetUp() override {
    server.routes().Post(R"(/api/assessment-attempt-answers/([^/]+)/resources/upload-url)",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.set_content(upload_reply.dump(), "application/json");
                         });
    server.routes().Put("/store/object", [this](const httplib::Request& req, httplib::Response& res) {
      put_body = req.body;
      put_type = req.get_header_value("Content-Type");
      put_auth = req.get_header_value("Authorization");
      res.status = put_status;
    });
    start_server();
    upload_reply = {
        {"upload_url", server.host() + "/store/object"}, {"file_url", "https://files/x.pdf"}, {"storage_key", "k/x"}};
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(base::write_file(file, "PDF-BYTES"));
    for (auto attempt : {"a1", "a2"})
      db.exec("INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata) VALUES ('q1', '" +
              std::string(attempt) + "', '" + file.string() + "', 'h1', '{}')");
  }
  ItemOutcome send(const std::string& data, const std::string& attempt = "a1") {
    auto sending = context();
    return sync_attachment(sending, data, attempt);
  }
  std::int64_t value(const std::string& sql) {
    auto conn = db.db->reader();
    return *db::query_int64(**conn, sql);
  }
  std::string answer(const std::string& question) {
    auto conn = db.db->reader();
    auto rows = db::query_rows(
        **conn, "SELECT data FROM answers WHERE question_id = ?1 AND attempt_id = 'a1'",
        [](const db::sql::Statement& row) { return row.text(0); }, question);
    return rows->empty() ? "" : rows->front();
  }
  void store_answer(const std::string& question, const std::string& data) {
    db.exec("INSERT INTO answers (attempt_id, question_id, data, timestamp, synced) VALUES ('a1', '" + question +
            "', '" + data + "', 1, 1)");
  }
};

constexpr const char* kItem = R"({"questionId":"q1","fileName":"x.pdf","contentType":"application/pdf"})";

TEST_F(Attachments, UploadsThroughThePresignedAddressAndMarksOnlyItsOwnAttempt) {
  store_answer("q1", R"({"student_answer":{"text":"see file"}})");
  ASSERT_TRUE(std::holds_alternative<outcome::Done>(send(kItem))) << failure(send(kItem));
  EXPECT_EQ(put_body, "PDF-BYTES");
  EXPECT_EQ(put_type, "application/pdf");
  EXPECT_EQ(put_auth, "");
  EXPECT_EQ(Json::parse(server.requests().front().body),
            Json::parse(R"({"content_type":"application/pdf","file_name":"x.pdf"})"));
  EXPECT_EQ(value("SELECT uploaded FROM attachments WHERE attempt_id = 'a1'"), 1);
  EXPECT_EQ(value("SELECT uploaded FROM attachments WHERE attempt_id = 'a2'"), 0);
  EXPECT_EQ(Json::parse(answer("q1"))["student_answer"]["url"], "https://files/x.pdf");
  EXPECT_EQ(value("SELECT synced FROM answers WHERE question_id = 'q1'"), 0);
}

TEST_F(Attachments, FailuresCarryTheirOwnTexts) {
  EXPECT_EQ(failure(send(R"({"questionId":"q1","fileName":"x.pdf"})")), "missing contentType");
  EXPECT_EQ(failure(send(kItem, "a9")), "Attachment not found for sync: Query returned no rows");
  EXPECT_TRUE(server.requests().empty());
  put_status = 403;
  EXPECT_EQ(failure(send(kItem)), "S3 upload failed with HTTP 403");
  upload_reply.erase("upload_url");
  EXPECT_EQ(failure(send(kItem)), "Missing upload_url in response");
  EXPECT_EQ(value("SELECT uploaded FROM attachments WHERE attempt_id = 'a1'"), 0);
}

TEST_F(Attachments, AFileSwappedForALinkSinceItWasSavedIsNotSent) {
  const auto outside = db.dir.path() / "outside.txt";
  ASSERT_TRUE(base::write_file(outside, "NOT-THE-STUDENTS"));
  using Link = void (*)(const std::filesystem::path&, const std::filesystem::path&);
  for (Link link : {Link(std::filesystem::create_symlink), Link(std::filesystem::create_hard_link)}) {
    std::filesystem::remove(file);
    link(outside, file);
    EXPECT_EQ(failure(send(kItem)), "Read attachment file: path outside data directory");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(put_body, "");
    EXPECT_EQ(value("SELECT uploaded FROM attachments WHERE attempt_id = 'a1'"), 0);
  }
}

TEST_F(Attachments, TheFileEntryOfTheAnswerGetsItsStorageKey) {
  store_answer(
      "q7",
      R"({"student_answer":{"url":"","metadata":{"files":[{"hash":"h1"},{"hash":"h2","storageKey":""},{"hash":"h1"}]}}})");
  auto conn = db.db->writer();
  ASSERT_TRUE(patch_file_entry(**conn, "q7", "a1", "h1", "k1", "https://f/1"));
  auto patched = Json::parse(answer("q7"));
  EXPECT_EQ(patched["student_answer"]["metadata"]["files"][0]["storageKey"], "k1");
  EXPECT_EQ(patched["student_answer"]["metadata"]["files"][2]["storageKey"], "k1");
  EXPECT_FALSE(patched["student_answer"]["metadata"].contains("uploadStatus"));
  EXPECT_EQ(patched["student_answer"]["url"], "https://f/1");
  ASSERT_TRUE(patch_file_entry(**conn, "q7", "a1", "h2", "k2", "https://f/2"));
  patched = Json::parse(answer("q7"));
  EXPECT_EQ(patched["student_answer"]["metadata"]["uploadStatus"], "uploaded");
  EXPECT_EQ(patched["student_answer"]["url"], "https://f/1");  // a set address stays
  const std::string before = answer("q7");
  ASSERT_TRUE(patch_file_entry(**conn, "q7", "a1", "h3", "k3", "https://f/3"));  // no entry matches
  ASSERT_TRUE(patch_file_entry(**conn, "q7", "a1", "", "k3", "https://f/3"));
  EXPECT_EQ(answer("q7"), before);
}

}  // namespace
}  // namespace ovaro::sync::attachment
