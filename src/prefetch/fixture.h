#pragma once
// The prefetch pieces against the local service on an ephemeral port, in process: a real database in a
// temp folder, the fake window shell (it records notifications and events), the demo student signed in
// and a manual clock for the worker's pauses and the breakers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/session.h"
#include "base/time.h"
#include "devservice/service.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "prefetch/course_data.h"
#include "service/services.h"
#include "testing/local_server.h"
#include "testing/temp_db.h"

namespace ovaro::prefetch::fixtures {

using base::json::Json;

inline constexpr const char* kStudent = "usr_student_demo";

struct PrefetchFixture : ::testing::Test {
  devservice::Service service;
  ovaro::testing::TempDb db;
  platform::Facilities facilities = platform::fake::facilities();
  platform::fake::FakeApp app;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<service::Services> services;
  std::optional<http::Client> client;
  http::HeaderMap headers;
  Breakers breakers{clock};
  std::unique_ptr<httplib::Client> admin;

  void SetUp() override {
    ASSERT_TRUE(service.start());
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                   facilities.keychain, clock);
    client = *http::Client::build(std::chrono::seconds(30));
    admin = std::make_unique<httplib::Client>("127.0.0.1", service.port());
    sign_in();
  }
  void TearDown() override {
    admin.reset();
    service.stop();
  }

  void sign_in() {
    auto tokens = service.issue_tokens(kStudent, 3600);
    ASSERT_TRUE(tokens);
    auto access = tokens->at("accessToken").get<std::string>();
    auth::AuthSession session{{kStudent, "student@ovaro.test", "Amara Okafor", "student", "inst_ovaro_demo", {}},
                              {access, tokens->at("refreshToken").get<std::string>()},
                              base::format_rfc3339_millis_z(base::now_unix_ms() + 3600'000),
                              std::nullopt};
    ASSERT_TRUE(auth::store_session_in_keychain(*facilities.keychain, session));
    headers = {{"Authorization", "Bearer " + access}};
  }

  Refresh refresh() { return Refresh{app, *db, *client, headers, *services, breakers}; }

  // A test-control call of the service; fails the test when it is refused.
  Json admin_post(const std::string& path, const Json& body) {
    auto reply = admin->Post(path.c_str(), body.dump(), "application/json");
    EXPECT_TRUE(reply && reply->status < 300) << path << ": " << (reply ? reply->body : "no reply");
    return reply ? Json::parse(reply->body, nullptr, false) : Json();
  }
  // The next `times` requests matching `path` (glob) answer `status` with `body` (0 times: until cleared).
  void fault(const std::string& path, int status, const std::string& body = "", int times = 0, bool drop = false) {
    admin_post("/__admin/faults",
               {{"path", path}, {"status", status}, {"body", body}, {"times", times}, {"drop", drop}});
  }

  std::vector<devservice::RecordedRequest> requests(const std::string& path) {
    std::vector<devservice::RecordedRequest> out;
    for (auto& request : service.requests())
      if (base::glob_match(path, request.path)) out.push_back(std::move(request));
    return out;
  }

  std::optional<std::string> cached(const std::string& key) {
    auto value = db.scalar("SELECT data FROM data_cache WHERE cache_key = '" + key + "'");
    return value == "<no row>" ? std::nullopt : std::optional(value);
  }

  std::vector<std::string> notices() {
    std::vector<std::string> bodies;
    for (const auto& shown : app.fake_notifier().shown()) bodies.push_back(shown.body);
    return bodies;
  }
};

// Where a test holds the requests of its own service: each waits until the test lets it through, and the
// gate counts how many wait at once.
class Gate {
 public:
  // Called by a request; returns once it is let through.
  void pass() {
    std::unique_lock lock(mutex_);
    if (open_) return;
    const auto round = round_;
    most_ = std::max(most_, ++waiting_);
    changed_.wait(lock, [&] { return round_ != round; });
  }
  // Lets through the requests waiting now; answers how many.
  std::size_t let_through() {
    std::lock_guard lock(mutex_);
    ++round_;
    changed_.notify_all();
    return std::exchange(waiting_, 0);
  }
  // Lets through every request, now and from now on.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    ++round_;
    waiting_ = 0;
    changed_.notify_all();
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::size_t most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t round_ = 0;
  std::size_t waiting_ = 0;
  std::size_t most_ = 0;
  bool open_ = false;
};

// A service for a refresh whose reads a test slows down: `courses` courses ("c000", "c001", ...), empty
// grade and comment lists and an empty object for every other read, each answered once `hold` has
// returned; the poll answers at once that nothing changed.
class SlowService {
 public:
  explicit SlowService(std::size_t courses) {
    Json listed = Json::array();
    for (std::size_t i = 0; i < courses; ++i) listed.push_back({{"id", course_id(i)}, {"name", "Course"}});
    server.routes().Get(
        ".*", [this, body = Json{{"courses", listed}}.dump()](const httplib::Request& req, httplib::Response& res) {
          held_by()(req.path);
          const bool list = req.path == "/api/grades/student" || req.path == "/api/grades/student/comment-summaries";
          res.set_content(req.path == "/api/courses/enrolled" ? body : list ? "[]" : "{}", "application/json");
        });
    server.routes().Post("/api/assessments/student-content", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"changed":false})", "application/json");
    });
    server.start();
  }
  ~SlowService() {
    gate.open();
    server.stop();
  }

  static std::string course_id(std::size_t i) {
    auto digits = std::to_string(i);
    return "c" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
  }
  // Each read calls `hold` with its path before it is answered; none holds them at first.
  void hold_reads(std::function<void(const std::string& path)> hold) {
    std::lock_guard lock(mutex_);
    hold_ = std::move(hold);
  }
  std::shared_ptr<service::Services> services(std::shared_ptr<platform::Keychain> keychain,
                                              std::shared_ptr<base::Clock> clock) const {
    return std::make_shared<service::Services>(service::ServiceBases::on_host(server.host()), std::move(keychain),
                                               std::move(clock));
  }

  ovaro::testing::LocalServer server;
  Gate gate;

 private:
  std::function<void(const std::string&)> held_by() {
    std::lock_guard lock(mutex_);
    return hold_;
  }

  std::mutex mutex_;
  std::function<void(const std::string&)> hold_ = [](const std::string&) {};
};

}  // namespace ovaro::prefetch::fixtures
