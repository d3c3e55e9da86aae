/*
 * Exercises the upload and asset routes over HTTP, checking replies and what the service kept. An
 * upload takes two steps: a JSON request returns a presigned address, then a PUT to it delivers
 * the bytes without a bearer token. The fixture has a helper for each step, so a test can alter
 * the address in between.
 */
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

class UploadTest : public ServiceTest {
 protected:
  Json upload_url(const std::string& attempt, const std::string& content_type, const std::string& file_name) {
    auto reply = post_json("/api/assessment-attempt-answers/" + attempt + "/resources/upload-url",
                           {{"content_type", content_type}, {"file_name", file_name}});
    // ASSERT_ macros need a void function, so a failure is only recorded here and parse_body still
    // runs.
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
    return parse_body(reply);
  }
  // PUT to an absolute address on this service, as the program does with the presigned address.
  httplib::Result put(const std::string& url, const std::string& bytes, const std::string& content_type,
                      httplib::Headers headers = {}) {
    // The URL must begin with the base URL; the rest keeps the query, where the expiry and
    // signature travel.
    auto path = url.substr(service.base_url().size());
    return client->Put(path.c_str(), headers, bytes, content_type.c_str());
  }
};

TEST_F(UploadTest, PresignedUploadStoresTheBytesUnderTheGivenKey) {
  auto attempt = create_attempt();
  // Characters outside the safe set become underscores, so the key ends in "my_sketch__1_.pdf" and
  // needs no URL encoding.
  auto reply = upload_url(attempt, "application/pdf", "my sketch (1).pdf");
  auto url = reply["upload_url"].get<std::string>();
  ASSERT_TRUE(url.starts_with(service.base_url() + "/objects/")) << url;
  EXPECT_EQ(reply["file_url"], service.base_url() + "/objects/" + reply["storage_key"].get<std::string>());

  std::string bytes = "%PDF-1.4 binary \x00\x01\xff end";
  bytes.push_back('\0');
  auto stored = put(url, bytes, "application/pdf");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
  // A GET cannot confirm the upload: an object with an owner answers 403 there.
  auto object = service.object(reply["storage_key"]);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->bytes, bytes);
  EXPECT_EQ(object->content_type, "application/pdf");
}

TEST_F(UploadTest, PresignedUploadRefusesWhatTheAddressWasNotSignedFor) {
  auto attempt = create_attempt();
  auto url = upload_url(attempt, "image/png", "a.png")["upload_url"].get<std::string>();
  struct Case {
    const char* name;
    std::string url;
    std::string content_type;
    httplib::Headers headers;
    int status;
    const char* code;
  };
  auto tampered = url;
  // The signature ends the address, so this always changes it: a final 7 becomes 0, a final 0
  // becomes 1.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  // The order of checks in put_object decides each code: an Authorization header is refused before
  // the valid signature is looked at, and an address cut at "?" fails before any signature is
  // compared.
  std::vector<Case> cases = {
      {"bearer token sent along", url, "image/png", bearer, 400, "InvalidArgument"},
      {"another content type", url, "image/jpeg", {}, 403, "SignatureDoesNotMatch"},
      {"altered signature", tampered, "image/png", {}, 403, "SignatureDoesNotMatch"},
      {"unsigned address", url.substr(0, url.find('?')), "image/png", {}, 403, "AccessDenied"},
  };
  for (const auto& c : cases) {
    auto reply = put(c.url, "png bytes", c.content_type, c.headers);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_NE(reply->body.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos) << c.name << reply->body;
  }
  // All cases share one key, so a single accepted PUT would make this 4.
  EXPECT_EQ(service.state()["objects"].size(), 3u) << "only the seeded files";
}

TEST_F(UploadTest, UploadAddressIsForTheStudentsOwnOpenAttempt) {
  auto attempt = create_attempt();
  auto missing_name = post_json("/api/assessment-attempt-answers/" + attempt + "/resources/upload-url",
                                {{"content_type", "image/png"}});
  // The body is complete because it is checked before the attempt; otherwise this would be 400
  // too.
  auto unknown = post_json("/api/assessment-attempt-answers/nope/resources/upload-url",
                           {{"content_type", "image/png"}, {"file_name", "a.png"}});
  ASSERT_TRUE(missing_name && unknown);
  EXPECT_EQ(missing_name->status, 400);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(UploadTest, RichTextAssetsAreServedByKeyWithTheBearerToken) {
  auto image = client->Get("/api/uploads/rich-text?key=rich-text%2Fbio101%2Fcell-diagram.png", bearer);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  // A PNG file starts with one non-text byte before these letters.
  EXPECT_EQ(image->body.substr(1, 3), "PNG");
  for (const auto& [path, headers, status] : std::vector<std::tuple<std::string, httplib::Headers, int>>{
           {"/api/uploads/rich-text?key=rich-text%2Fbio101%2Fcell-diagram.png", {}, 401},
           {"/api/uploads/rich-text", bearer, 400},
           {"/api/uploads/rich-text?key=a+b%26c", bearer, 404},
       }) {
    auto reply = client->Get(path.c_str(), headers);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, status) << path;
  }
  auto logged = service.requests();
  // Searching backwards finds the latest 404, the request for the unknown key.
  auto last = std::find_if(logged.rbegin(), logged.rend(), [](const RecordedRequest& r) { return r.status == 404; });
  ASSERT_NE(last, logged.rend());
  EXPECT_EQ(last->query, "key=a+b%26c") << "the query is logged as sent";
}

}  // namespace
}  // namespace ovaro::devservice::testing
