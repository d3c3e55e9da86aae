// Replies that are small in bytes and huge once parsed: every reader of a service reply refuses one that
// holds more values than base::json::kMaxReceivedValues before building it, and says so, whatever the
// route. An 8 MiB reply of empty objects (the largest a route takes) would cost some 300 MB parsed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assessment/answer_replace.h"
#include "assessment/details_fetch.h"
#include "auth/refresh.h"
#include "base/log.h"
#include "platform/fake/facilities.h"
#include "service/services.h"
#include "sync/attachment.h"
#include "testing/local_server.h"
#include "testing/temp_db.h"

namespace ovaro {
namespace {

using base::json::Json;

constexpr std::string_view kRefusal = "JSON holds more than 250000 values";

// "[{},{},...]" just below the client's 8 MiB limit for one reply.
const std::string& empty_objects() {
  static const std::string text = [] {
    std::string list = "[{}";
    while (list.size() + 4 <= 8'388'595) list += ",{}";
    return list + "]";
  }();
  return text;
}

struct HostileService : ::testing::Test {
  testing::LocalServer server;
  platform::Facilities facilities = platform::fake::facilities();

  void SetUp() override {
    auto hostile = [](const httplib::Request&, httplib::Response& res) {
      res.status = 409;  // a refusal whose reply the answer replacement reads for its message
      res.set_content(empty_objects(), "application/json");
    };
    auto presigned = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(empty_objects(), "application/json");
    };
    server.routes().Post(R"(/api/assessment-attempt-answers/[^/]+/resources/upload-url)", presigned);
    server.routes().Patch(".*", hostile);
    server.start();
  }
};

TEST_F(HostileService, EveryReaderRefusesAReplyOfTooManyValuesWithTheBoundInItsText) {
  service::Services services(service::ServiceBases::on_host(server.host()), facilities.keychain);
  auto client = *http::Client::build(std::chrono::seconds(30));
  struct Case {
    std::string reader;
    std::function<std::string()> refusal;  // where the reader tells what it refused
  };
  const std::vector<Case> cases = {
      {"attempt details",
       [] { return testing::error_of(assessment::details::parse_attempt_response(empty_objects())); }},
      {"attempt details sent as the text of data",
       [] {
         return testing::error_of(
             assessment::details::parse_attempt_response(R"({"data":")" + empty_objects() + R"("})"));
       }},
      {"token renewal", [] { return testing::error_of(auth::parse_refresh_reply(empty_objects())); }},
      {"upload address",
       [&] {
         return testing::error_of(sync::attachment::request_upload_url(client, services.bases().exam, {}, "att_1",
                                                                       "application/pdf", "x.pdf"));
       }},
      {"answer replacement",
       [&] {
         base::LogCapture log;
         auto record = assessment::answer_replace::replace_answer(services, "ans_1", "att_1", Json::object());
         EXPECT_TRUE(record && (*record)["message"].is_null()) << "answer replacement";
         std::string lines;
         for (const auto& line : log.lines()) lines += line + "\n";
         return lines;
       }},
  };
  for (const auto& [reader, refusal] : cases) EXPECT_NE(refusal().find(kRefusal), std::string::npos) << reader;
}

}  // namespace
}  // namespace ovaro
