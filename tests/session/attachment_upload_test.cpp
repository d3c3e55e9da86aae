// The attachment upload against a service that hands out a hostile address and a data directory whose
// files were swapped for links: nothing is sent anywhere but an http(s) object store, and nothing is read
// from outside the data directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "sync_fixture.h"
#include "testing/raw_listener.h"
#include "testing/temp_dir.h"

namespace ovaro {
namespace {

using base::json::Json;
namespace fs = std::filesystem;

constexpr const char* kUploadUrlRoute = "/api/assessment-attempt-answers/*/resources/upload-url";

struct AttachmentUpload : testing::SyncFlow {
  std::string attempt;

  void SetUp() override {
    SyncFlow::SetUp();
    auto opened = call("start_assessment", {{"assessmentId", testing::kAssessment}});
    ASSERT_TRUE(opened.ok) << opened.text;
    attempt = Json::parse(opened.text).at("attempt_id");
    ASSERT_EQ(pass(), 1u);  // the attempt exists at the service
    auto saved = call("save_attachment", {{"questionId", "q3"},
                                          {"attemptId", attempt},
                                          {"fileBase64", "JVBERi0xLjc="},
                                          {"fileHash", "h1"},
                                          {"metadata", "{}"}});
    ASSERT_TRUE(saved.ok) << saved.text;
  }
  Outcome upload() {
    return call("upload_attachment", {{"questionId", "q3"},
                                      {"attemptId", attempt},
                                      {"assessmentId", testing::kAssessment},
                                      {"fileName", "cell.pdf"},
                                      {"contentType", "application/pdf"}});
  }
  // The service answers the next request for an upload address with `address`.
  void hand_out(const std::string& address) {
    service.inject_fault({.method = "POST",
                          .path = kUploadUrlRoute,
                          .status = 200,
                          .body = Json{{"upload_url", address}, {"file_url", "f"}, {"storage_key", "k"}}.dump(),
                          .times = 1});
  }
  fs::path attempt_folder() const { return db.dir.path() / "attachments" / attempt; }
  std::size_t objects_put() {
    std::size_t puts = 0;
    for (const auto& request : service.requests()) puts += request.method == "PUT" ? 1 : 0;
    return puts;
  }
};

// A service once made the client speak gopher and dict to a server of its choosing, and read a local file
// through file://.
TEST_F(AttachmentUpload, AnUploadAddressOfAnotherProtocolIsRefusedBeforeAnyConnection) {
  testing::RawListener listener;
  testing::TempDir elsewhere;
  const fs::path local_file = elsewhere.path() / "hostname";
  ASSERT_TRUE(base::write_file(local_file, "secret-host\n"));
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"gopher://" + listener.host_port() + "/_HELLO%0D%0AFROM-GOPHER%0D%0A",
       "Get upload URL: upload_url: unsupported protocol: gopher"},
      {"dict://" + listener.host_port() + "/d:word", "Get upload URL: upload_url: unsupported protocol: dict"},
      {"file://" + local_file.string(), "Get upload URL: upload_url: unsupported protocol: file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    hand_out(c.address);
    auto refused = upload();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, c.error);
  }
  EXPECT_EQ(listener.received(), std::vector<std::string>{});
  EXPECT_EQ(base::read_file(local_file), "secret-host\n");
  EXPECT_EQ(db.scalar("SELECT uploaded FROM attachments WHERE question_id = 'q3'"), "0");

  // The queued upload of the sync worker takes its address from the same reply.
  network::QUALITY = network::kOffline;
  auto queued = upload();
  ASSERT_TRUE(queued.ok) << queued.text;
  network::QUALITY = network::kOnline;
  hand_out(cases[0].address);
  pass();
  EXPECT_EQ(db.scalar("SELECT last_error FROM sync_queue WHERE queue_type = 'attachment_upload'"), cases[0].error);
  EXPECT_EQ(listener.received(), std::vector<std::string>{});
  EXPECT_EQ(objects_put(), 0u);
}

// The file, or its attempt's folder, swapped for a link to something outside the data directory: the
// student's own upload must never carry another file to the service.
TEST_F(AttachmentUpload, AFileReachedThroughALinkIsRefusedAndNothingIsSent) {
  testing::TempDir outside;
  ASSERT_TRUE(base::write_file(outside.path() / "q3", "OUTSIDE-THE-DATA-DIRECTORY"));
  const fs::path folder = attempt_folder();
  const fs::path moved_folder = db.dir.path() / "moved";
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"the file is a link",
       [&] {
         fs::remove(folder / "q3");
         fs::create_symlink(outside.path() / "q3", folder / "q3");
       }},
      {"the attempt's folder is a link",
       [&] {
         fs::rename(folder, moved_folder);
         fs::create_directory_symlink(outside.path(), folder);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    auto refused = upload();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Read file: path outside data directory");
  }
  EXPECT_TRUE(requests_to(std::string("/api/assessment-attempt-answers/") + attempt + "/resources/upload-url").empty());
  EXPECT_EQ(objects_put(), 0u);
  EXPECT_EQ(db.scalar("SELECT uploaded FROM attachments WHERE question_id = 'q3'"), "0");
}

}  // namespace
}  // namespace ovaro
