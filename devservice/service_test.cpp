#include <atomic>
#include <future>
#include <thread>

#include "devservice/faults.h"
#include "devservice/request_log.h"
#include "devservice/test_support.h"
#include "testing/eventually.h"

namespace ovaro::devservice::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class ServiceControlTest : public ServiceTest {
 protected:
  struct StreamRead {
    std::string received;
    httplib::Error end = httplib::Error::Success;  // Success: the service ended the stream
  };
  // Opens the event stream on its own connection and collects its bytes until `until` returns true or the
  // stream ends; answers everything received and how the stream ended.
  std::future<StreamRead> read_stream(httplib::Headers headers, std::function<bool(const std::string&)> until) {
    return std::async(std::launch::async, [this, headers = std::move(headers), until = std::move(until)] {
      httplib::Client stream("127.0.0.1", service.port());
      stream.set_read_timeout(5, 0);
      StreamRead read;
      read.end = stream
                     .Get("/api/assessments/student-events", headers,
                          [&](const char* data, std::size_t size) {
                            read.received.append(data, size);
                            return !until(read.received);
                          })
                     .error();
      return read;
    });
  }
  void wait_for_streams(std::size_t count) {
    ASSERT_TRUE(ovaro::testing::eventually([&] { return service.open_event_streams() == count; }))
        << service.open_event_streams() << " streams open";
  }
  httplib::Headers stream_headers(httplib::Headers headers) {
    headers.emplace("Accept", "text/event-stream");
    return headers;
  }
};

TEST(GlobMatch, StarMatchesAnyRunIncludingSlashes) {
  EXPECT_TRUE(glob_match("*", "/api/x"));
  EXPECT_TRUE(glob_match("/api/assessment-attempts/*/submit", "/api/assessment-attempts/a-1/submit"));
  EXPECT_TRUE(glob_match("/api/*/submit", "/api/assessment-attempts/a/b/submit"));
  EXPECT_FALSE(glob_match("/api/assessment-attempts/*/submit", "/api/assessment-attempts/a-1/start"));
  EXPECT_FALSE(glob_match("/api/health", "/api/health/x"));
  EXPECT_TRUE(glob_match("/api/*s*s", "/api/sessions"));
}

// A service stopped right after it started must end: the stop may come before the server thread has
// begun to listen, and a stop that finds nothing listening yet would leave that thread in accept() for ever.
// The log is cleared between the cases of a test while a route of the last case may still be running
// (a dropped connection's handler ends after the client saw the drop): such a request must not come back
// as a new entry when it ends, least of all as one still open (status 0, a dropped request's status).
TEST(RequestLog, ARequestClearedAwayWhileItsRouteRanStaysGoneWhenItEnds) {
  auto request = [](std::string method, std::string path) {
    RecordedRequest entry;
    entry.method = std::move(method);
    entry.path = std::move(path);
    return entry;
  };
  for (int status : {0, 200}) {
    SCOPED_TRACE(status);
    RequestLog log;
    const int key = 0;
    log.open(&key, request("POST", "/api/auth/refresh-token"));
    log.clear();
    log.finish(&key, status);
    (void)log.close(&key, request("POST", "/api/auth/refresh-token"), status);
    EXPECT_TRUE(log.entries().empty());
  }
  RequestLog log;
  const int unrouted = 0;
  (void)log.close(&unrouted, request("GET", "/nowhere"), 404);
  ASSERT_EQ(log.entries().size(), 1u) << "a request no route took is logged when it ends";
  EXPECT_EQ(log.entries()[0].status, 404);
}

TEST(ServiceLifetime, AServiceStoppedAtOnceAfterItsStartEnds) {
  std::promise<bool> done;
  auto ended = done.get_future();
  // Detached: a stop that hangs must not hang the test binary with it.
  std::thread([&done] {
    bool started = true;
    for (int i = 0; i < 200 && started; ++i) {
      Service quick;
      started = quick.start().has_value();
      quick.stop();
    }
    done.set_value(started);
  }).detach();
  ASSERT_EQ(ended.wait_for(ovaro::testing::patience(60s)), std::future_status::ready)
      << "a stop left the server thread listening";
  EXPECT_TRUE(ended.get());
}

TEST_F(ServiceControlTest, FaultAnswersItsStatusForItsCountThenTheRouteAnswers) {
  service.inject_fault(
      {.method = "GET", .path = "/api/grades/*", .status = 503, .body = R"({"error":"maintenance"})", .times = 2});
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(client->Get("/api/grades/student", bearer)->status);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));
  // Another method on the same path is not touched.
  service.inject_fault({.method = "POST", .path = "/api/auth/login", .status = 500});
  EXPECT_EQ(client->Get("/api/grades/student", bearer)->status, 200);
  auto logged = service.requests();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].fault, "status");
  EXPECT_EQ(logged[0].status, 503);
  EXPECT_EQ(logged[2].fault, "");
}

TEST_F(ServiceControlTest, DroppedConnectionGetsNoReplyAtAll) {
  service.inject_fault({.path = "/api/assessment-attempts/*/submit", .drop = true, .times = 1});
  auto attempt = create_attempt();
  auto headers = bearer;
  headers.emplace("Idempotency-Key", "k1");
  Json body = {{"client_submission_key", "k1"}, {"token", submit_token(Json::array(), attempt)}};
  auto dropped = post_json("/api/assessment-attempts/" + attempt + "/submit", body, headers);
  EXPECT_FALSE(dropped) << "status " << (dropped ? dropped->status : 0);
  EXPECT_TRUE(service.state()["submissions"].size() == 1) << "only the seeded submission: the route never ran";
  auto retried = post_json("/api/assessment-attempts/" + attempt + "/submit", body, headers);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 200);
}

// The route runs and keeps what it did; only the reply is lost, wholly or after half its body.
TEST_F(ServiceControlTest, ALostReplyLeavesTheRoutesWorkDone) {
  auto attempt = create_attempt();
  auto headers = bearer;
  headers.emplace("Idempotency-Key", "k1");
  Json body = {{"client_submission_key", "k1"}, {"token", submit_token(Json::array(), attempt)}};
  const std::string path = "/api/assessment-attempts/" + attempt + "/submit";

  service.inject_fault({.path = path, .drop_reply = true, .times = 1});
  auto dropped = post_json(path, body, headers);
  EXPECT_FALSE(dropped) << "status " << (dropped ? dropped->status : 0);
  EXPECT_EQ(service.state()["submissions"].size(), 2u) << "the route ran: the submission is recorded";

  service.inject_fault({.path = path, .truncate = true, .times = 1});
  httplib::Client raw("127.0.0.1", service.port());
  std::string received;
  auto cut = raw.Post(path, headers, base::json::dump(body), "application/json");
  EXPECT_FALSE(cut) << "a body shorter than its Content-Length is an error";
  EXPECT_EQ(cut.error(), httplib::Error::Read);

  auto whole = post_json(path, body, headers);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(service.state()["submissions"].size(), 2u) << "every try of one key is one submission";
  // The service notes a lost reply's status after the connection is gone, which can be after the client
  // has moved on.
  ASSERT_TRUE(ovaro::testing::eventually([&] {
    auto logged = service.requests();
    return logged.size() == 4 && logged[1].status != 0 && logged[2].status != 0;
  }));
  auto logged = service.requests();  // the attempt, then the three tries
  EXPECT_EQ(logged[1].fault, "drop_reply");
  EXPECT_EQ(logged[1].status, 200);
  EXPECT_EQ(logged[2].fault, "truncate");
  EXPECT_EQ(logged[3].fault, "");
}

TEST_F(ServiceControlTest, ATruncatedBodyArrivesAsItsFirstHalf) {
  service.inject_fault({.method = "GET", .path = "/api/health", .truncate = true, .times = 1});
  httplib::Client raw("127.0.0.1", service.port());
  std::string received;
  std::size_t announced = 0;
  auto cut = raw.Get(
      "/api/health",
      [&](const httplib::Response& head) {
        announced = std::stoul(head.get_header_value("Content-Length"));
        return true;
      },
      [&](const char* data, std::size_t size) {
        received.append(data, size);
        return true;
      });
  EXPECT_FALSE(cut);
  EXPECT_EQ(announced, R"({"status":"ok"})"s.size());
  EXPECT_EQ(received, R"({"statu)");
}

TEST_F(ServiceControlTest, DelayHoldsTheReplyBack) {
  service.inject_fault({.path = "/api/health", .delay_ms = 300, .times = 1});
  auto started = std::chrono::steady_clock::now();
  auto slow = client->Head("/api/health");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200) << "a delay alone lets the route answer";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(ServiceControlTest, RequestLogKeepsWhatTheClientSentAndTheClaims) {
  auto attempt = create_attempt();
  auto headers = bearer;
  headers.emplace("Idempotency-Key", "desktop:" + attempt + ":1");
  Json data = Json::array({{{"question_id", "q_mid_1"}, {"student_answer", "b"}}});
  post_json("/api/assessment-attempts/" + attempt + "/submit",
            {{"client_submission_key", "desktop:" + attempt + ":1"}, {"token", submit_token(data, attempt)}}, headers);
  auto logged = service.requests();
  ASSERT_EQ(logged.size(), 2u);
  const auto& submit = logged[1];
  EXPECT_EQ(submit.method, "POST");
  EXPECT_EQ(submit.path, "/api/assessment-attempts/" + attempt + "/submit");
  EXPECT_EQ(submit.headers.at("Idempotency-Key"), "desktop:" + attempt + ":1");
  EXPECT_EQ(submit.headers.at("Authorization"), bearer.begin()->second);
  EXPECT_EQ(submit.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(base::json::parse(submit.body).value()["client_submission_key"], "desktop:" + attempt + ":1");
  EXPECT_EQ(submit.claims["data"], data);
  EXPECT_EQ(submit.claims["attemptId"], attempt);
  EXPECT_EQ(submit.status, 200);
  EXPECT_FALSE(submit.headers.contains("REMOTE_ADDR"));
}

TEST_F(ServiceControlTest, EventStreamDeliversPushedFramesToTheirStudent) {
  auto frames = read_stream(stream_headers(bearer),
                            [](const std::string& got) { return got.find("entityId") != std::string::npos; });
  wait_for_streams(1);
  EXPECT_EQ(service.push_event("grade.posted", {{"courseId", "crs_bio101"}, {"entityId", "g1"}}, kOtherStudentId), 0u);
  EXPECT_EQ(service.push_event("grade.posted", {{"courseId", "crs_bio101"}, {"entityId", "g1"}}, kStudentId), 1u);
  ASSERT_EQ(frames.wait_for(5s), std::future_status::ready);
  auto received = frames.get().received;
  EXPECT_TRUE(received.starts_with(": connected\n\n")) << received;
  EXPECT_TRUE(received.ends_with("event: grade.posted\ndata: {\"courseId\":\"crs_bio101\",\"entityId\":\"g1\"}\n\n"))
      << received;
}

TEST_F(ServiceControlTest, EventStreamSendsRawBytesAndEndsCleanlyOnClose) {
  auto all = read_stream(stream_headers(bearer), [](const std::string&) { return false; });
  wait_for_streams(1);
  service.push_raw("event: a\r\ndata: {}\r\n");
  std::this_thread::sleep_for(50ms);
  service.push_raw("\r\n\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(service.close_event_streams(), 1u);
  ASSERT_EQ(all.wait_for(5s), std::future_status::ready) << "the stream ends when the service closes it";
  auto read = all.get();
  EXPECT_EQ(read.received, ": connected\n\nevent: a\r\ndata: {}\r\n\r\n\n");
  EXPECT_EQ(read.end, httplib::Error::Success);
  wait_for_streams(0);
}

// A service that drops every connection drops the open event streams too, as the reader sees a connection
// lost (no end of the stream); a fault that leaves some connection alone leaves the stream open.
TEST_F(ServiceControlTest, AFaultThatDropsEveryConnectionBreaksOffTheOpenEventStreams) {
  struct Case {
    const char* what;
    FaultSpec fault;
    bool dropped;
  };
  const Case cases[] = {
      {"every request dropped", {.path = "/api/*", .drop = true}, true},
      {"every GET of the stream dropped", {.method = "GET", .path = "*/student-events", .drop = true}, true},
      {"the next request dropped", {.path = "/api/*", .drop = true, .times = 1}, false},
      {"other routes dropped", {.path = "/api/courses/*", .drop = true}, false},
      {"POSTs dropped", {.method = "POST", .path = "/api/*", .drop = true}, false},
      {"every request refused", {.path = "/api/*", .status = 503}, false},
      {"every reply lost", {.path = "/api/*", .drop_reply = true}, false},
  };
  for (const auto& [what, fault, dropped] : cases) {
    SCOPED_TRACE(what);
    auto stream =
        read_stream(stream_headers(bearer), [](const std::string& got) { return got.ends_with("data: {}\n\n"); });
    wait_for_streams(1);
    service.inject_fault(fault);
    service.push_raw("event: still\ndata: {}\n\n");
    ASSERT_EQ(stream.wait_for(5s), std::future_status::ready);
    auto read = stream.get();
    // A stream left open sees the next frame and is let go by the reader; a dropped one breaks off first.
    EXPECT_EQ(read.end, dropped ? httplib::Error::Read : httplib::Error::Canceled) << read.received;
    EXPECT_EQ(read.received.ends_with("data: {}\n\n"), !dropped) << read.received;
    service.clear_faults();
    // A stream its reader let go of is found closed only at its next write: it is ended here instead.
    service.close_event_streams();
    wait_for_streams(0);
  }
}

TEST_F(ServiceControlTest, EventStreamNeedsABearerAndTheEventStreamType) {
  auto no_accept = client->Get("/api/assessments/student-events", bearer);
  auto no_bearer = client->Get("/api/assessments/student-events", stream_headers({}));
  ASSERT_TRUE(no_accept && no_bearer);
  EXPECT_EQ(no_accept->status, 406);
  EXPECT_EQ(no_bearer->status, 401);
  EXPECT_EQ(service.open_event_streams(), 0u);
}

TEST_F(ServiceControlTest, AdminApiControlsTheServiceOverHttp) {
  auto admin = [&](const char* method, const std::string& path, const Json& body = Json()) {
    std::string text = body.is_null() ? "" : base::json::dump(body);
    if (std::string(method) == "GET") return client->Get(path.c_str());
    if (std::string(method) == "DELETE") return client->Delete(path.c_str());
    return client->Post(path.c_str(), text, "application/json");
  };
  auto added = admin("POST", "/__admin/faults", {{"path", "/api/courses/enrolled"}, {"status", 502}, {"times", 1}});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 201);
  EXPECT_EQ(admin("POST", "/__admin/faults", {{"path", "/x"}})->status, 400) << "a fault must do something";
  EXPECT_EQ(admin("POST", "/__admin/faults", {{"path", "/x"}, {"truncate", true}, {"drop_reply", true}})->status, 400)
      << "a reply is lost in one way only";
  EXPECT_EQ(admin("POST", "/__admin/faults", {{"path", "/x"}, {"truncate", true}, {"times", 1}})->status, 201);
  ASSERT_EQ(admin("DELETE", "/__admin/faults")->status, 200);
  ASSERT_EQ(
      admin("POST", "/__admin/faults", {{"path", "/api/courses/enrolled"}, {"status", 502}, {"times", 1}})->status,
      201);
  EXPECT_EQ(client->Get("/api/courses/enrolled", bearer)->status, 502);
  EXPECT_EQ(client->Get("/api/courses/enrolled", bearer)->status, 200);

  auto requests = parse_body(admin("GET", "/__admin/requests?path=/api/courses/*"));
  ASSERT_EQ(requests.size(), 2u) << "admin calls are not recorded";
  EXPECT_EQ(requests[0]["fault"], "status");
  EXPECT_EQ(requests[1]["status"], 200);

  auto tokens = parse_body(admin("POST", "/__admin/tokens", {{"userId", kOtherStudentId}, {"ttl", 60}}));
  EXPECT_EQ(
      client->Get("/api/grades/student", {{"Authorization", "Bearer " + tokens["accessToken"].get<std::string>()}})
          ->status,
      200);

  create_attempt();
  EXPECT_EQ(parse_body(admin("GET", "/__admin/state"))["attempts"].size(), 2u);
  EXPECT_EQ(admin("POST", "/__admin/reset")->status, 200);
  EXPECT_EQ(parse_body(admin("GET", "/__admin/state"))["attempts"].size(), 1u) << "back to the seeded attempt";
  EXPECT_TRUE(parse_body(admin("GET", "/__admin/requests")).empty());
  auto object = admin("GET", "/__admin/objects/materials/bio101-week1.pdf");
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->body.starts_with("%PDF"));
}

TEST(ServiceLifecycle, TwoServicesRunSideBySideOnTheirOwnPorts) {
  Service first;
  Service second;
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());
  EXPECT_NE(first.port(), second.port());
  EXPECT_FALSE(first.start()) << "a started service refuses a second start";
  auto token = first.issue_tokens(kStudentId, 60).value()["accessToken"].get<std::string>();
  httplib::Client other("127.0.0.1", second.port());
  auto refused = other.Get("/api/grades/student", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401) << "one service's tokens do not open the other";
  first.stop();
  second.stop();
}

// The window tests and the demo call the service on one fixed port: a second service there must fail to
// start, so that nobody's calls are split between two services that do not know each other.
TEST(ServiceLifecycle, ASecondServiceCannotTakeAPortInUse) {
  Service first;
  ASSERT_TRUE(first.start());
  Service second(Options{.port = first.port()});
  auto started = second.start();
  ASSERT_FALSE(started) << "two services listened on port " << first.port();
  EXPECT_EQ(started.error(), "devservice: cannot listen on 127.0.0.1:" + std::to_string(first.port()));
  first.stop();
}

}  // namespace
}  // namespace ovaro::devservice::testing
