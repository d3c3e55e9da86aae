/*
 * Drives the client over real connections to servers on this machine and pins down the values and
 * failure texts its callers rely on. A LocalServer is given its routes, then started, and requests
 * go to its `host()`; where the wire matters, its recorded `requests()` are read afterwards.
 * RawListener plays the peer that hangs up without a reply or must not be contacted at all.
 * Handlers run beside the test, so the flags they share with it are atomic. The last tests check
 * the error-text and URL helpers, nearly all without a server.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/unreachable.h"
#include "testing/hostile.h"
#include "testing/local_server.h"
#include "testing/raw_listener.h"

namespace ovaro::http {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// Each test gets a fresh server and client, so `requests()` starts empty. The server is declared
// first and thus destroyed last: the client's kept connections are closed before the server goes
// away.
struct JsonServer : ::testing::Test {
  LocalServer server;
  Client client = *Client::build(30s);

  // Runs before each test. The routes are registered before `start()`, so no request can meet a
  // half-filled table.
  void SetUp() override {
    auto& r = server.routes();
    r.Post("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    r.Post("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(R"({"id":"a1"})", "application/json");
    });
    r.Post("/limit", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_content(R"({"code":"SUBMISSION_LIMIT"})", "application/json");
    });
    // An error body that is no JSON, as a proxy or a maintenance page gives: its status can be
    // read back but it has no code.
    r.Post("/down", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("<html><body>maintenance</body></html>", "text/html");
    });
    // The echo routes return the request's body, so one comparison of the reply shows that the
    // body went out with that method and came back whole.
    r.Put("/echo",
          [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    r.Patch("/echo",
            [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    server.start();
  }
  std::string at(const std::string& path) const { return server.host() + path; }
};

TEST_F(JsonServer, SuccessIsTheBodyAndEveryOtherStatusTheHttpText) {
  // A 204 carries no body, and that is a success with the empty text, not a failure.
  EXPECT_EQ(post_json(client, at("/no-content"), {}, "{}"), "");
  EXPECT_EQ(post_json(client, at("/created"), {}, "{}"), R"({"id":"a1"})");

  auto limited = post_json(client, at("/limit"), {}, "{}");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), R"(HTTP 400: {"code":"SUBMISSION_LIMIT"})");
  // Both helpers work on the failure text alone: the three characters after "HTTP " give 400, and
  // the JSON after the first ": " gives the code.
  EXPECT_EQ(error_status(limited.error()), 400);
  EXPECT_EQ(error_code(limited.error()), "SUBMISSION_LIMIT");

  auto down = post_json(client, at("/down"), {}, "{}");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "HTTP 503: <html><body>maintenance</body></html>");
  EXPECT_EQ(error_status(down.error()), 503);
  // What follows the first ": " here begins with "<html>", which does not parse as JSON, so there
  // is no code although the status was readable.
  EXPECT_EQ(error_code(down.error()), std::nullopt);
}

TEST_F(JsonServer, SendsContentTypeThenTheGivenHeadersAndTheBodyWithEachMethod) {
  ASSERT_TRUE(post_json(client, at("/created"), {{"Authorization", "Bearer t1"}, {"Idempotency-Key", "desktop:a:1"}},
                        R"({"a":1})"));
  EXPECT_EQ(put_json(client, at("/echo"), {}, R"({"put":true})"), R"({"put":true})");
  EXPECT_EQ(send_json(client, Method::Patch, at("/echo"), {}, R"({"patch":true})"), R"({"patch":true})");

  auto seen = server.requests();
  // The checks below index into `seen`, so a wrong count must end the test here. The order is that
  // of the calls: POST, PUT, PATCH.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t1");
  EXPECT_EQ(seen[0].header("Idempotency-Key"), "desktop:a:1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[2].method, "PATCH");
  // Headers belong to one call: the token of the first request must not stay on the shared client
  // and go out with the second.
  EXPECT_FALSE(seen[1].has_header("Authorization"));
}

TEST(HttpClient, NoAnswerGivesTheTransportTextWithoutAStatus) {
  std::string host;
  {
    // A started server yields a port that was really in use; leaving the scope closes it, so the
    // address is well formed but nothing answers there.
    LocalServer gone;
    gone.start();
    host = gone.host();
  }  // stopped: the port is closed again
  auto client = Client::build(5s);
  auto failed = post_json(*client, host + "/x", {}, "{}");
  ASSERT_FALSE(failed);
  // Callers tell an answer from a transport failure by this prefix, so a transport text that began
  // with it could be taken for a status.
  EXPECT_FALSE(failed.error().starts_with("HTTP ")) << failed.error();
  EXPECT_EQ(error_status(failed.error()), std::nullopt);
}

// A request that got no reply from its server is reported as one that could not reach it, however the
// connection went: nothing listening, or a connection taken and then closed or reset without a word, in
// plain http or in the TLS handshake of https (as a service's address answers when what listens there
// drops every connection). A reply, an error status included, and a request the caller cancelled are not.
TEST(HttpClient, ARequestWithoutAReplyIsReportedAsUnreachable) {
  std::string gone;
  {
    LocalServer stopped;
    stopped.start();
    gone = stopped.host();
  }
  testing::RawListener closing;
  testing::RawListener resetting(testing::RawListener::HangUp::Reset);
  LocalServer server;
  server.routes().Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server.start();
  std::stop_source cancelled;
  // Requested before any request is made, so the case that uses this token is never sent and must
  // not count as an unreachable server.
  cancelled.request_stop();
  // `reported` is whether the request should leave the unreachable mark set. The default `stop`
  // has no stop state and so never cancels.
  struct Case {
    std::string url;
    bool reported;
    std::stop_token stop = {};
  };
  const Case cases[] = {
      {gone + "/health", true},
      {"http://" + closing.host_port() + "/health", true},
      {"https://" + closing.host_port() + "/health", true},
      {"http://" + resetting.host_port() + "/health", true},
      {"https://" + resetting.host_port() + "/health", true},
      {server.host() + "/busy", false},
      {"https://" + closing.host_port() + "/health", false, cancelled.get_token()},
  };
  auto client = Client::build(5s);
  for (const auto& c : cases) {
    for (Method method : {Method::Head, Method::Post}) {
      SCOPED_TRACE(c.url + (method == Method::Head ? " HEAD" : " POST"));
      // Discards a mark left by an earlier request, so that the `take()` after the send tells of
      // this request alone.
      UNREACHABLE.take();
      auto sent = client->send({.method = method, .url = c.url, .body = "{}"}, c.stop);
      EXPECT_EQ(UNREACHABLE.take(), c.reported) << (sent ? "HTTP " + std::to_string(sent->status) : sent.error());
    }
  }
}

TEST(HttpClient, TimeLimitsAndStopRequestsEndARequestThatHangs) {
  LocalServer server;
  // Holds every "/slow" reply back until the end of the test, so neither request below can finish
  // by being answered.
  std::atomic<bool> release{false};
  server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(5ms);
    res.set_content("late", "text/plain");
  });
  server.start();
  auto client = Client::build(30s);

  // The request's own 100 ms replaces the client's 30 s. Running out of time is a transport
  // failure, hence no status in its text.
  auto timed_out = client->send({.url = server.host() + "/slow", .timeout = 100ms});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(error_status(timed_out.error()), std::nullopt);

  std::stop_source stop;
  // The stop comes from another thread because `send` blocks this one. The 100 ms delay lets the
  // request get under way: one stopped earlier would fail with "stopped before it was sent"
  // instead.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto stopped = client->send({.url = server.host() + "/slow"}, stop.get_token());
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "request cancelled");
  // Ends the loops of the handlers still waiting in "/slow"; nothing else makes them return.
  release = true;
}

TEST(HttpClient, ABodyThatBreaksOffKeepsTheStatusAndCountsAsUnreadable) {
  LocalServer server;
  server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes but delivers the 11 of `{"partial":`, so the client has a complete head
    // and a body it knows to be short.
    res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"partial\":", 11);
      return false;  // the connection ends 89 bytes short
    });
  });
  server.start();
  auto client = Client::build(5s);
  auto response = client->send({.url = server.host() + "/cut"});
  // The request itself counts as answered because its head arrived; the broken body shows only in
  // `body_error`.
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  // The 11 bytes that did arrive are dropped, so no caller can mistake a fragment for the whole
  // reply.
  EXPECT_EQ(response->body, "");
  EXPECT_TRUE(response->body_error.has_value());
  // A success whose body could not be read is a success with the empty text.
  EXPECT_EQ(send_json(*client, Method::Get, server.host() + "/cut", {}, ""), "");
}

TEST(HttpClient, StreamsTheBodyInPiecesUntilAHandlerHasEnough) {
  LocalServer server;
  server.routes().Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // `offset` is the number of bytes written so far: the calls at 0, 3 and 6 each send "abc",
      // and the one at 9 ends the body.
      if (offset >= 9) {
        sink.done();
        return true;
      }
      // The pause keeps the pieces apart on the wire. Without it several could arrive together,
      // and `first` below might hold more than one "abc".
      std::this_thread::sleep_for(20ms);
      return sink.write("abc", 3);
    });
  });
  server.start();
  // No total time limit, as for any client whose responses stay open.
  auto client = Client::build(std::nullopt);

  std::string all;
  int status = 0;
  // The comma expressions store the value and then return true, which lets the transfer go on.
  StreamHandlers collect{.on_head = [&](const Response& head) { return (status = head.status), true; },
                         .on_body = [&](std::string_view piece) { return all.append(piece), true; }};
  ASSERT_TRUE(client->stream({.url = server.host() + "/pieces"}, collect));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(all, "abcabcabc");

  std::string first;
  // Returns false after the first piece. The stream ends there and still counts as a success, with
  // the remaining six bytes never handed over.
  StreamHandlers enough{.on_head = [](const Response&) { return true; },
                        .on_body = [&](std::string_view piece) { return first.append(piece), false; }};
  EXPECT_TRUE(client->stream({.url = server.host() + "/pieces"}, enough));
  EXPECT_EQ(first, "abc");

  // A handler that throws ends the transfer with a failure instead of unwinding through libcurl.
  StreamHandlers throwing{.on_head = [](const Response&) { return true; },
                          .on_body = [](std::string_view) -> bool { throw std::runtime_error("no room"); }};
  auto failed = client->stream({.url = server.host() + "/pieces"}, throwing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "response handler failed: no room");
}

// A stream that stays quiet sleeps until bytes come: its handler is asked at its own pace, not at libcurl's
// once a second, and a stop request still ends the quiet stream at once.
TEST(HttpClient, AQuietStreamSleepsUntilBytesComeOrItIsStopped) {
  LocalServer server;
  // The stream is quiet for three seconds after its head: the last two of them, nothing may wake the client.
  std::atomic<bool> settled{false};
  // Set just before the bytes are written, so that a wake-up caused by their arrival is not
  // counted as one during the quiet.
  std::atomic<bool> writing{false};
  std::atomic<bool> stopped{false};
  server.routes().Get("/quiet", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t offset, httplib::DataSink& sink) {
      // The body is a single write of 9 bytes, so any later call finds `offset` at 9 and closes
      // the stream.
      if (offset > 0) {
        sink.done();
        return true;
      }
      // Sixty slices of 50 ms make the three seconds. Slicing the sleep lets `stopped` end it
      // within one slice.
      for (int slice = 0; slice < 60 && !stopped; ++slice) {
        // Twenty slices are one second: wake-ups from opening the connection and reading the head
        // fall before this and are not counted.
        if (slice == 20) settled = true;
        std::this_thread::sleep_for(50ms);
      }
      writing = true;
      return sink.write("data: x\n\n", 9);
    });
  });
  server.start();
  auto client = Client::build(std::nullopt);

  int woken_while_quiet = 0;
  std::string body;
  // `on_wait` adds one only when asked between `settled` and `writing`. With `wait_every` at an
  // hour, any count above 0 means something other than the handler's own pace woke the stream.
  StreamHandlers quiet{.on_head = [](const Response&) { return true; },
                       .on_body = [&](std::string_view piece) { return body.append(piece), true; },
                       .on_wait = [&] { return woken_while_quiet += settled && !writing ? 1 : 0, true; },
                       .wait_every = 1h};
  ASSERT_TRUE(client->stream({.url = server.host() + "/quiet"}, quiet));
  EXPECT_EQ(body, "data: x\n\n");
  EXPECT_EQ(woken_while_quiet, 0);

  // A handler that says when it next needs asking is asked then, whatever its `wait_every`.
  settled = writing = false;
  // The second stream appends to the same string, so the first one's event has to go.
  body.clear();
  int asked_for_next = 0;
  // The two waits contradict each other on purpose: if the 10 ms were still followed, the two
  // counted seconds would bring about 200 wake-ups, while `next_wait` asks for an hour.
  StreamHandlers paced{.on_head = [](const Response&) { return true; },
                       .on_body = [&](std::string_view piece) { return body.append(piece), true; },
                       .on_wait = [&] { return woken_while_quiet += settled && !writing ? 1 : 0, true; },
                       .wait_every = 10ms,
                       .next_wait = [&] { return ++asked_for_next, std::chrono::milliseconds(1h); }};
  ASSERT_TRUE(client->stream({.url = server.host() + "/quiet"}, paced));
  EXPECT_EQ(body, "data: x\n\n");
  EXPECT_EQ(woken_while_quiet, 0);
  // Shows that `next_wait` was really consulted. Only a lower bound holds, as the number of sleeps
  // around the head is not fixed.
  EXPECT_GE(asked_for_next, 1);

  std::stop_source stop;
  // Fulfilled by `on_head`, it tells this thread that the stream is open.
  std::promise<void> opened;
  StreamHandlers held{.on_head = [&](const Response&) { return opened.set_value(), true; },
                      .on_body = [](std::string_view) { return true; },
                      .wait_every = 1h};
  // Runs on a thread of its own, since `stream` does not return while the server stays quiet.
  auto streaming = std::async(
      std::launch::async, [&] { return client->stream({.url = server.host() + "/quiet"}, held, stop.get_token()); });
  // Without this wait the stop could come before the request began, which fails with another text
  // and would not test a sleeping stream.
  opened.get_future().wait();
  stop.request_stop();
  // A stop that did not wake the sleeper would let the stream run on to its event and end as a
  // success, which the check on `ended` catches.
  auto ended = streaming.get();
  // Lets the server's handler leave its quiet loop early. It is set before the assertions, so a
  // failing one cannot skip it.
  stopped = true;
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "request cancelled");
}

// Replies far past their limit: reading stops there with the limit's text, the process's memory stays
// within 100 MiB of where it stood, and no request outlives its deadline.
TEST(HttpClient, ARouteAnsweringPastItsLimitIsCutOffThere) {
  // 200 MiB is 25 times the default limit of 8 MiB and twice the memory growth allowed below, so a
  // client that kept the whole reply would fail on both counts.
  constexpr std::size_t kHuge = std::size_t{200} << 20;
  const std::string bomb = testing::gzip_bomb(std::size_t{1} << 30);
  LocalServer server;
  auto& r = server.routes();
  r.Get("/grades", [](const httplib::Request&, httplib::Response& res) { testing::serve_huge_json(res, kHuge); });
  r.Get("/announced",
        [](const httplib::Request&, httplib::Response& res) { testing::serve_announced(res, std::size_t{10} << 30); });
  // The bomb is captured by reference: it outlives the server, being declared before it, and the
  // handler needs no copy of its own.
  r.Get("/bomb", [&bomb](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  r.Get("/small",
        [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(1000, 'x'), "text/plain"); });
  server.start();
  // Longer than the 60 s waited for each reply below, so a read that does not stop at its limit
  // fails there and not through the client's own timeout.
  auto client = Client::build(120s);

  struct Case {
    const char* name;
    Request request;
    std::string body_error;  // empty: the body is read
    std::size_t body_size = 0;
  };
  // The expected 8388608 is the default limit, 8 << 20. The two "/small" cases pin the boundary: a
  // body of 1000 bytes passes a limit of 1000 and fails one of 999.
  const Case cases[] = {
      {"a 200 MB JSON array, chunked", {.url = server.host() + "/grades"}, "reply larger than 8388608 bytes"},
      {"a length of 10 GB announced, then silence",
       {.url = server.host() + "/announced"},
       "reply larger than 8388608 bytes"},
      // Nothing asks for compression, so nothing is inflated: the bomb stays its own small size.
      {"a gzip bomb of 1 GB", {.url = server.host() + "/bomb"}, "", bomb.size()},
      {"a route's own smaller limit",
       {.url = server.host() + "/small", .max_body = 999},
       "reply larger than 999 bytes"},
      {"exactly at the limit", {.url = server.host() + "/small", .max_body = 1000}, "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and before its request, so growth is measured from where that case
    // began.
    testing::MemoryGrowth memory;
    // Run asynchronously so that the wait can be bounded; a direct call would hang the test along
    // with the request.
    auto reply = std::async(std::launch::async, [&] { return client->send(c.request); });
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "the reply was still being read after 60 s";
    auto response = reply.get();
    // Passing the limit is no failed request here: the head had arrived, so the status is kept and
    // the limit's text goes to `body_error`.
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_error.value_or(""), c.body_error);
    EXPECT_EQ(response->body.size(), c.body_size);
    EXPECT_LT(memory.mib(), 100);
  }

  // A stream is held to its limit as well.
  std::size_t streamed = 0;
  StreamHandlers count{.on_head = [](const Response&) { return true; },
                       .on_body = [&](std::string_view piece) { return (streamed += piece.size()), true; }};
  // Unlike `send`, a stream has no response to carry a body error, so passing the limit makes the
  // call itself fail.
  auto stream = client->stream({.url = server.host() + "/grades", .max_body = 1 << 20}, count);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "reply larger than 1048576 bytes");
  // The bound covers what the handler was given, not just the verdict: no piece may take the sum
  // past 1 MiB before the failure is reported.
  EXPECT_LE(streamed, std::size_t{1} << 20);
}

TEST(HttpClient, AHeaderValueWithAControlCharacterIsNeverSent) {
  LocalServer server;
  server.routes().Get("/x",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  auto client = Client::build(30s);
  // A CR LF pair that would start a second header, a NUL, a DEL and a bare LF. The NUL value needs
  // its length of 10 spelled out, as a plain literal would end after "Bearer t".
  for (const std::string& value :
       std::vector<std::string>{"Bearer t\r\nX-Injected: 1", std::string("Bearer t\0x", 10), "Bearer \x7f", "a\nb"}) {
    auto sent = client->send({.url = server.host() + "/x", .headers = {{"Authorization", value}}});
    ASSERT_FALSE(sent);
    // The text names the header and leaves out its value, so a token does not end up wherever the
    // failure is shown.
    EXPECT_EQ(sent.error(), "invalid header value: Authorization");
  }
  // Checked before the next line, whose valid request would be recorded too. The tab in that one
  // is the single control character a value may hold.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(client->send({.url = server.host() + "/x", .headers = {{"Authorization", "Bearer a\tb"}}}));
}

// Whatever address a caller passes (the service hands some out), a request speaks http or https only:
// libcurl would otherwise send a gopher selector or a dict command to any server named, or read a file.
TEST(HttpClient, AnAddressOfAnotherProtocolIsRefusedBeforeAnyConnection) {
  // Most of the addresses below point here, so a connection that sent anything despite the refusal
  // would leave its bytes in `received()`.
  testing::RawListener listener;
  const std::string at = listener.host_port();
  LocalServer server;  // made before the client, so that the client's kept connection closes first
  server.routes().Get("/x",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  auto client = Client::build(30s);
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"gopher://" + at + "/_HELLO%0D%0AFROM-GOPHER%0D%0A", "unsupported protocol: gopher"},
      {"dict://" + at + "/d:word", "unsupported protocol: dict"},
      {"telnet://" + at, "unsupported protocol: telnet"},
      {"ftp://" + at + "/f", "unsupported protocol: ftp"},
      {"smtp://" + at, "unsupported protocol: smtp"},
      {"file:///etc/hostname", "unsupported protocol: file"},
      {"GOPHER://" + at + "/_HELLO", "unsupported protocol: gopher"},
  };
  const StreamHandlers handlers{.on_head = [](const Response&) { return true; },
                                .on_body = [](std::string_view) { return true; }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // PUT carries a body and GET does not; the refusal must not depend on the method.
    for (Method method : {Method::Get, Method::Put}) {
      auto sent = client->send({.method = method, .url = c.address, .body = "HELLO"});
      EXPECT_EQ(sent ? "<sent>" : sent.error(), c.error);
    }
    // Streaming is a separate entry point and has to refuse the same addresses with the same text.
    auto streamed = client->stream({.url = c.address}, handlers);
    EXPECT_EQ(streamed ? "<streamed>" : streamed.error(), c.error);
  }
  // Compared with an empty list rather than tested for emptiness, so that a failure prints what
  // was sent.
  EXPECT_EQ(listener.received(), std::vector<std::string>{});

  auto upper_case = client->send({.url = "HTTP://" + server.host().substr(7) + "/x"});
  ASSERT_TRUE(upper_case) << upper_case.error();
  EXPECT_EQ(upper_case->body, "ok");
}

TEST(HttpErrorText, StatusAndCodeAreReadOnlyFromTheHttpForm) {
  // Exactly three characters are read after "HTTP ". So "4000" gives 400, "40:" is no number, and
  // "+40" is 40 while "-40" and " 40" are refused. The two cases with bytes above 0x7F give
  // nothing, even where three digits stand before the byte.
  const std::pair<std::string, std::optional<std::uint16_t>> statuses[] = {
      {"HTTP 409: {}", 409},
      {"HTTP 500: ", 500},
      {"HTTP 404", 404},
      {"HTTP 40", std::nullopt},  // shorter than 8 bytes
      {"HTTP 4000: x", 400},
      {"HTTP 40: x", std::nullopt},
      {"HTTP +40: x", 40},
      {"HTTP +4: x", std::nullopt},
      {"HTTP -40: x", std::nullopt},
      {"HTTP  40: x", std::nullopt},
      {"HTTP ++4: x", std::nullopt},
      {"HTTP +: x", std::nullopt},
      {"HTTP 40\xC3\xA9", std::nullopt},
      {"HTTP 404\x80", std::nullopt},
      {"HTTP 4x4: x", std::nullopt},
      {"http 400: x", std::nullopt},
      {"Couldn't connect to server", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, status] : statuses) EXPECT_EQ(error_status(text), status) << text;

  // A code needs a ": " in the text, valid JSON after it and a string member: the number 7, a
  // missing member and plain text all give none.
  const std::pair<std::string, std::optional<std::string>> codes[] = {
      {R"(HTTP 400: {"code":"LATE_NOT_ALLOWED"})", "LATE_NOT_ALLOWED"},
      {R"(HTTP 400: {"code":7})", std::nullopt},
      {R"(HTTP 400: {"error":"x"})", std::nullopt},
      {"HTTP 400: not json", std::nullopt},
      {"no separator", std::nullopt}};
  for (const auto& [text, code] : codes) EXPECT_EQ(error_code(text), code) << text;
}

TEST(HttpUrl, EachPathSegmentIsPercentEncodedSoAnIdStaysOneSegment) {
  // Dots stay inside a longer segment, but a segment that is only "." or ".." is encoded, since it
  // would otherwise name the current or the parent path level. Characters outside ASCII are
  // encoded byte by byte, so the two bytes of "\xC3\xA9" give two escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"a1b2-c_d.e~f", "a1b2-c_d.e~f"}, {"a/b", "a%2Fb"},       {"x?y#z", "x%3Fy%23z"}, {"..", "%2E%2E"}, {".", "%2E"},
      {"sp ace%", "sp%20ace%25"},       {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [id, encoded] : cases)
    EXPECT_EQ(url("http://h/api", {"assessment-attempts", id, "start"}),
              "http://h/api/assessment-attempts/" + encoded + "/start");
}

TEST(HttpUrl, PathSegmentsReachTheServerAsOneEncodedSegment) {
  LocalServer server;
  // The group `(.+)` also matches slashes, so the handler can echo the whole id once the server
  // has decoded it.
  server.routes().Put(
      R"(/api/assessment-attempts/(.+)/start)",
      [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.matches[1], "text/plain"); });
  server.start();
  auto client = Client::build(5s);
  // An id that would climb a level, add another and start a query if it were pasted in unencoded.
  auto answer = put_json(*client, url(server.api(), {"assessment-attempts", "../x/y?z", "start"}), {}, "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "../x/y?z");
  // The target is the path as it was sent, still encoded. The dots stay plain here because the
  // segment holds more than dots.
  EXPECT_EQ(server.requests().at(0).target, "/api/assessment-attempts/..%2Fx%2Fy%3Fz/start");
}

TEST(HttpUrl, QueryValuesAreFormEncoded) {
  // Form encoding differs from that of path segments: a blank becomes "+" instead of "%20", and
  // "~" is escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"a b&c", "a+b%26c"}, {"k=v/x", "k%3Dv%2Fx"}, {"*-._~", "*-._%7E"}, {" lead", "+lead"}, {"", ""}};
  for (const auto& [value, encoded] : cases) EXPECT_EQ(form_encode(value), encoded) << value;

  EXPECT_EQ(with_query("http://h/api/uploads/rich-text", {{"key", "a b&c"}}),
            "http://h/api/uploads/rich-text?key=a+b%26c");
  // The address is parsed before anything is added, so text that is no URL fails instead of
  // gaining a query.
  EXPECT_FALSE(with_query("not a url", {{"key", "k"}}));
}

}  // namespace
}  // namespace ovaro::http
