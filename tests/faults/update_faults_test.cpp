// The look for a newer release against a feed that fails in every way it can: a failed look is a line in
// the log and nothing else (no notice, no "update-status"), and the next look, once the fault has cleared,
// finds the release. The feed is served over HTTPS, as the updater requires, with the local service's
// fault table deciding what each request meets.
#include <gtest/gtest.h>

#include "base/log.h"
#include "devservice/faults.h"
#include "fault_kinds.h"
#include "platform/fake/app.h"
#include "testing/temp_dir.h"
#include "updater/settings.h"
#include "updater/update_fixture.h"
#include "updater/updates.h"

namespace ovaro {
namespace {

using base::json::Json;
using testing::faults::Kind;

// A certificate for 127.0.0.1 written into `dir`; the path of its file.
std::string certificate(const std::filesystem::path& dir) {
  updater::testing::make_self_signed(dir / "cert.pem", dir / "key.pem");
  return (dir / "cert.pem").string();
}

// A release feed on an ephemeral HTTPS port whose answers go through a fault table.
class FaultyFeed {
 public:
  explicit FaultyFeed(const std::filesystem::path& dir)
      : cert_(certificate(dir)), key_((dir / "key.pem").string()), server_(cert_.c_str(), key_.c_str()) {
    server_.Get("/latest.json", [this](const httplib::Request& request, httplib::Response& response) {
      auto fault = faults.take(request.method, request.path);
      if (fault && devservice::apply_fault(*fault, request, response, log_)) return;
      response.set_content(feed_, "application/json");
      if (fault) devservice::apply_fault_to_reply(*fault, request, response, log_);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FaultyFeed() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }
  const std::string& ca_file() const { return cert_; }

  devservice::FaultTable faults;

 private:
  std::string cert_, key_;
  httplib::SSLServer server_;
  devservice::RequestLog log_;  // the fault notes' place; nothing reads it
  std::string feed_ =
      Json{{"version", "99.0.0"},
           {"notes", "Faster start"},
           {"pub_date", "2026-12-13T10:00:00Z"},
           {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1/release.tar.gz"}, {"signature", "c2ln"}}}}}}
          .dump();
  int port_ = 0;
  std::thread thread_;
};

TEST(UpdateFaults, AFailedLookIsALogLineOnlyAndTheNextLookFindsTheRelease) {
  ovaro::testing::TempDir dir;
  FaultyFeed feed(dir.path());
  auto settings = updater::built_in();
  settings.endpoint = feed.url();
  settings.ca_file = feed.ca_file();

  auto faults = testing::faults::transient_faults();
  std::erase_if(faults, [](const auto& fault) { return fault.kind == Kind::Stall; });  // the feed's 60 s limit
  for (int code : {400, 401, 403, 404}) faults.push_back(testing::faults::status(code));
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    platform::fake::FakeApp app;
    feed.faults.add(testing::faults::spec(fault, "GET", "/latest.json"));
    {
      base::LogCapture log;
      updater::look_and_report(app, settings);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.lines()[0].starts_with("[Updater] Background check failed: ")) << log.lines()[0];
    }
    EXPECT_TRUE(app.events().empty()) << "no notice and no update-status after a failed look";

    updater::look_and_report(app, settings);  // the next look, 30 minutes on
    auto events = app.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "update-status");
    auto status = Json::parse(events.back().payload);
    EXPECT_EQ(status["update_available"], true);
    EXPECT_EQ(status["latest_version"], "99.0.0");
  }
}

}  // namespace
}  // namespace ovaro
