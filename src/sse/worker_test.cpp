#include "sse/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>

#include "auth/session.h"
#include "base/log.h"
#include "base/time.h"
#include "http/unreachable.h"
#include "network/state.h"
#include "platform/fake/keychain.h"
#include "sse/hints.h"
#include "testing/deadline_clock.h"
#include "testing/eventually.h"
#include "testing/hostile.h"
#include "testing/local_server.h"
#include "testing/student_session.h"

namespace ovaro::sse {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEventsPath = "/api/assessments/student-events";

// The event stream of a local service: each connection answers the next scripted reply, and 503 once
// the script has run out.
struct EventStream : ::testing::Test {
  struct Reply {
    int status = 503;
    std::vector<std::string> pieces;  // written one at a time, a little apart
    bool held = false;    // the stream stays open after its pieces until end_held(), writing what push() gives
    bool broken = false;  // the connection is closed after the pieces (or once held, at end_held()), unfinished
  };

  testing::LocalServer server;
  std::mutex mutex;
  std::deque<Reply> replies;
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  // The manual clock moves without waking a quiet stream's reader, which would sleep until the limit ran out.
  const StreamLimits limits{.longest_sleep = 20ms};
  std::shared_ptr<service::Services> services;
  std::jthread worker;
  std::condition_variable held_ended;
  bool end_held_streams = false;
  std::deque<std::string> pushed;  // for a held stream to write

  void SetUp() override {
    server.routes().Get(kEventsPath, [this](const httplib::Request&, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mutex);
        if (!replies.empty()) {
          reply = std::move(replies.front());
          replies.pop_front();
        }
      }
      res.status = reply.status;
      if (reply.status != 200) return;
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
      res.set_chunked_content_provider(
          "text/event-stream", [this, pieces, held = reply.held, broken = reply.broken, next = std::size_t{0}](
                                   size_t, httplib::DataSink& sink) mutable {
            if (next == pieces->size()) {
              if (held) {
                std::unique_lock lock(mutex);
                held_ended.wait(lock, [this] { return end_held_streams || !pushed.empty(); });
                if (!end_held_streams) {
                  std::string piece = std::move(pushed.front());
                  pushed.pop_front();
                  return sink.write(piece.data(), piece.size());
                }
              }
              if (broken) return false;  // the server then closes the connection mid-stream
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(10ms);  // separate reads on the client's side
            const std::string& piece = (*pieces)[next++];
            return sink.write(piece.data(), piece.size());
          });
    });
    server.start();
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(server.host()), keychain, clock);
    auth::AuthSession session{{"u1", "e", "n", "student", "i1", std::nullopt},
                              {"tok", "ref"},
                              base::format_rfc3339_millis_z(clock->system_ms() + 3'600'000),
                              std::nullopt};
    ASSERT_TRUE(auth::store_session_in_keychain(*keychain, session));
    network::QUALITY = network::kOnline;
  }
  void TearDown() override {
    end_held();
    worker = {};
    network::QUALITY = network::kOnline;
    set_connected(false);
  }

  void script(Reply reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
  }
  void end_held() {
    std::lock_guard lock(mutex);
    end_held_streams = true;
    held_ended.notify_all();
  }
  void push(std::string piece) {
    std::lock_guard lock(mutex);
    pushed.push_back(std::move(piece));
    held_ended.notify_all();
  }
  // Lets the stream's reader look at the clock a few times, so that what it does at this time is done.
  void let_reader_look() {
    const auto before = clock->reads();
    ASSERT_TRUE(::ovaro::testing::eventually([&] { return clock->reads() >= before + 3; }));
  }
  std::size_t connections() const { return server.count(kEventsPath); }
  // The worker sleeps `pause` before its next connection: none 1 s before, one right at it.
  void expect_pause_then_connection(std::chrono::seconds pause) {
    const auto before = connections();
    after(pause - 1s);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(connections(), before) << "a connection before the " << pause.count() << " s pause ran out";
    clock->advance(1s);
    ASSERT_TRUE(server.wait_for(kEventsPath, before + 1)) << "no connection after the " << pause.count() << " s pause";
  }
  // Lets the worker reach its next pause, then ends it after `by`.
  void after(std::chrono::seconds by) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(by);
  }
};

TEST_F(EventStream, FramesSplitAcrossReadsBecomeHintsInOrder) {
  auto receiver = HINTS.subscribe();
  script({200,
          {"event: gra", "de\ndata: {\"courseId\":\"c1\"", "}\n", "\n: keep-alive\n\nevent: mat", "erial\n\n",
           "data: {\"courseId\":\"c2\"}\n\n", "event: unfinished\n"}});
  auto client = http::Client::build(std::nullopt);
  base::LogCapture log;
  ASSERT_TRUE(connect_and_consume(*client, *services, {{"Authorization", "Bearer tok"}}));

  std::vector<ServerHint> hints;
  while (auto item = receiver.try_receive()) hints.push_back(std::get<ServerHint>(*item));
  EXPECT_EQ(hints, (std::vector<ServerHint>{{"grade", "c1", std::nullopt}, {"material", std::nullopt, std::nullopt}}));
  EXPECT_TRUE(is_connected());  // a stream closed by the service leaves the flag to the next connection
  EXPECT_EQ(log.out_lines(),
            (std::vector<std::string>{"[SSE] connected to " + server.api() + "/assessments/student-events"}));

  auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST_F(EventStream, CarriageReturnFramingKeepsAccumulatingUntilTwoLineFeedsMeet) {
  auto receiver = HINTS.subscribe();
  script({200, {"event: a\r\n\r\n", "event: b\r\n\r\n", "\n"}});
  auto client = http::Client::build(std::nullopt);
  base::LogCapture log;
  ASSERT_TRUE(connect_and_consume(*client, *services, {}));
  auto only = receiver.try_receive();
  ASSERT_TRUE(only);
  EXPECT_EQ(std::get<ServerHint>(*only).event, "b");  // one frame holding both event lines
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// A stream has no overall size: only one unfinished frame is bounded, at 1 MiB.
TEST_F(EventStream, AStreamMayRunLongButOneFrameStaysUnder1MiB) {
  std::string keep_alives;
  while (keep_alives.size() < (1u << 20)) keep_alives += ": keep-alive\n\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string error;  // empty: the stream ends normally
  } cases[] = {
      {"12 MiB of small frames", std::vector<std::string>(12, keep_alives), ""},
      {"one frame of 2 MiB",
       {"event: x\ndata: ", std::string(1u << 20, 'a'), std::string(1u << 20, 'a')},
       "stream: frame larger than 1048576 bytes"},
  };
  auto client = http::Client::build(std::nullopt);
  base::LogCapture log;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = HINTS.subscribe();
    c.pieces.emplace_back("event: last\n\n");
    script({200, c.pieces});
    testing::MemoryGrowth memory;
    // Read as fast as the bytes come: at the worker's rate the 12 MiB would take minutes.
    auto ended = connect_and_consume(*client, *services, {}, {}, {.bytes_per_second = std::nullopt});
    EXPECT_EQ(ended ? "" : ended.error(), c.error);
    EXPECT_LT(memory.mib(), 100);
    auto last = receiver.try_receive();
    EXPECT_EQ(last.has_value(), c.error.empty())
        << "the frame after the long run arrives only when the stream was kept";
  }
}

TEST_F(EventStream, StatusFailuresAreNamedAndA404FirstWaitsTwoMinutes) {
  auto client = http::Client::build(std::nullopt);
  script({401, {}});
  EXPECT_EQ(connect_and_consume(*client, *services, {}).error(), "HTTP 401");

  script({404, {}});
  Result<StreamEnd> ended;
  std::thread consume([&] { ended = connect_and_consume(*client, *services, {}); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(119s);
  EXPECT_EQ(clock->sleepers(), 1u) << "still quiet after 119 s";
  clock->advance(1s);
  consume.join();
  EXPECT_EQ(ended.error(), "HTTP 404");
  EXPECT_FALSE(is_connected());
}

TEST_F(EventStream, TheWorkerWaitsThenConnectsAndBacksOffAfterFailuresAndAfterQuickCleanCloses) {
  base::LogCapture log;
  script({500, {}});
  script({500, {}});
  script({200, {"event: x\n\n"}});  // then closed cleanly at once; every later connection answers 503
  for (int i = 0; i < 8; ++i) script({503, {}});
  worker = start_sse_worker(services, limits);

  after(5s);  // the first try comes 5 s after the start
  ASSERT_TRUE(server.wait_for(kEventsPath, 1));
  // 5 and 10 s after the two failures; the close after an event was a working stream: the pauses start
  // afresh at 5 s, without a line, and grow again with the failures after it.
  for (std::int64_t pause : {5, 10, 5, 5, 10, 20, 40, 60}) expect_pause_then_connection(std::chrono::seconds(pause));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  const std::vector<std::string> expected = {
      "[SSE] disconnected: HTTP 500 (retry in 5s)",  "[SSE] disconnected: HTTP 500 (retry in 10s)",
      "[SSE] disconnected: HTTP 503 (retry in 5s)",  "[SSE] disconnected: HTTP 503 (retry in 10s)",
      "[SSE] disconnected: HTTP 503 (retry in 20s)", "[SSE] disconnected: HTTP 503 (retry in 40s)",
      "[SSE] disconnected: HTTP 503 (retry in 60s)", "[SSE] disconnected: HTTP 503 (retry in 60s)"};
  EXPECT_EQ(log.lines(), expected);
}

// A service that answers 200 and closes at once, again and again: every reconnect waits a growing pause
// (it once made 187,712 connections in 40 s), and nothing is logged for a clean close.
TEST_F(EventStream, ServiceClosingAtOnceIsAskedAgainOnlyAfterAGrowingPause) {
  base::LogCapture log;
  for (int i = 0; i < 8; ++i) script({200, {}});
  worker = start_sse_worker(services, limits);
  after(5s);
  ASSERT_TRUE(server.wait_for(kEventsPath, 1));
  for (std::int64_t pause : {5, 10, 20, 40, 60, 60}) expect_pause_then_connection(std::chrono::seconds(pause));
  EXPECT_EQ(connections(), 7u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EventStream, ACleanCloseAfterASteadyStreamStartsThePausesAfresh) {
  base::LogCapture log;
  script({500, {}});
  script({500, {}});
  script({200, {"event: x\n\n"}, true});
  script({503, {}});
  worker = start_sse_worker(services, limits);
  after(5s);
  ASSERT_TRUE(server.wait_for(kEventsPath, 1));
  expect_pause_then_connection(5s);
  expect_pause_then_connection(10s);
  ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); })) << "the third connection streams";
  clock->advance(60s);  // a minute of streaming
  end_held();
  expect_pause_then_connection(5s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(log.lines().back(), "[SSE] disconnected: HTTP 503 (retry in 5s)");
}

// A stream that sent its head and then nothing, or nothing for a while after its last bytes, counted as
// connected for ever while every later event was lost: 120 s without a byte is a connection silently lost.
// A service that sends no keep-alives does that on every stream, so the cut is no failure: the stream is
// opened again after the first pause each time, never after a pause grown to a minute.
TEST_F(EventStream, AStreamSilentFor120sIsOpenedAgainAfterTheFirstPauseEveryTime) {
  base::LogCapture log;
  auto receiver = HINTS.subscribe();
  for (int i = 0; i < 4; ++i) script({200, {}, true});  // the head, then only what the test pushes
  worker = start_sse_worker(services, limits);
  after(5s);
  ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));

  clock->advance(100s);
  push("event: grade\n\n");  // 100 s after the head: the silence starts again here
  ASSERT_TRUE(::ovaro::testing::eventually([&] { return receiver.try_receive().has_value(); }));
  clock->advance(119s);
  let_reader_look();
  EXPECT_TRUE(is_connected()) << "119 s after the last bytes the stream still counts";
  EXPECT_EQ(connections(), 1u);

  clock->advance(1s);
  ASSERT_TRUE(::ovaro::testing::eventually([] { return !is_connected(); })) << "120 s of silence";
  for (int quiet = 0; quiet < 3; ++quiet) {
    SCOPED_TRACE(quiet);
    expect_pause_then_connection(5s);
    ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));
    clock->advance(120s);  // this stream never sends a byte after its head
    ASSERT_TRUE(::ovaro::testing::eventually([] { return !is_connected(); }));
  }
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(log.lines(), std::vector<std::string>(4, "[SSE] nothing received for 120 s, reconnecting"));
}

// A stream whose connection broke off or fell silent may be a service gone: the network monitor is told, so
// that it looks at the service at once. A stream the service ended or refused, or the program ended itself
// (a sign-out), tells it nothing.
TEST_F(EventStream, AStreamWhoseConnectionIsLostTellsTheNetworkMonitor) {
  struct Case {
    const char* what;
    Reply reply;
    bool lost;
    bool signed_out = false;  // the program ends the held stream; otherwise it falls silent
  };
  const Case cases[] = {
      {"broken off after a frame", {.status = 200, .pieces = {"event: x\n\n"}, .broken = true}, true},
      {"silent for 120 s", {.status = 200, .pieces = {}, .held = true}, true},
      {"ended by the service", {.status = 200, .pieces = {"event: x\n\n"}}, false},
      {"refused", {.status = 503, .pieces = {}}, false},
      {"ended by a sign-out", {.status = 200, .pieces = {}, .held = true}, false, true},
  };
  auto client = http::Client::build(std::nullopt);
  ASSERT_TRUE(client);
  for (const auto& [what, reply, lost, signed_out] : cases) {
    SCOPED_TRACE(what);
    http::UNREACHABLE.take();
    script(reply);
    std::stop_source session;
    auto ended = std::async(std::launch::async,
                            [&] { return connect_and_consume(*client, *services, {}, session.get_token(), limits); });
    if (reply.held) {
      ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));
      if (signed_out)
        session.request_stop();
      else
        clock->advance(120s);
    }
    ASSERT_EQ(ended.wait_for(::ovaro::testing::patience(30s)), std::future_status::ready);
    ended.get();
    EXPECT_EQ(http::UNREACHABLE.take(), lost);
    set_connected(false);
  }
}

// A quiet stream's reader sleeps until the stream would have been quiet too long, not a tenth of that: an
// idle student's stream wakes the computer only for what the service sends.
TEST(EventStreamReader, AQuietStreamIsLookedAtWhenItsLimitRunsOut) {
  struct Case {
    const char* what;
    base::SteadyDuration since_frame;
    StreamLimits limits;
    std::chrono::milliseconds sleep;
  };
  const Case cases[] = {
      {"a frame just came", 0s, {}, 120s},
      {"100 s after the last frame", 100s, {}, 20s},
      {"a moment before the limit", 120s - 1us, {}, 1ms},
      {"past the limit", 130s, {}, 1ms},
      {"a shorter sleep asked for", 0s, {.longest_sleep = 50ms}, 50ms},
      {"a limit of a minute", 45s, {.idle = 60s}, 15s},
  };
  for (const auto& [what, since_frame, limits, sleep] : cases)
    EXPECT_EQ(quiet_sleep(since_frame, limits), sleep) << what;
}

// Bytes that never end a frame (one every 119 s) kept the stream "connected" for ever with no event.
TEST_F(EventStream, BytesThatNeverMakeAFrameEndTheStreamAfter120s) {
  base::LogCapture log;
  script({200, {}, true});
  worker = start_sse_worker(services, limits);
  after(5s);
  ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));
  for (const char* piece : {"eve", "nt: gr"}) {
    clock->advance(59s);
    push(piece);
    let_reader_look();
  }
  EXPECT_TRUE(is_connected()) << "118 s after the head";
  clock->advance(2s);  // 120 s after the head, 2 s after the last byte
  ASSERT_TRUE(::ovaro::testing::eventually([] { return !is_connected(); }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Open for two minutes, the stream is opened again at once (the service's script has run out by then).
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[SSE] disconnected: stream: no whole frame for 120 s (reconnecting at once)",
                                      "[SSE] disconnected: HTTP 503 (retry in 5s)"}));
}

// The stream is the signed-in student's: a sign-out ends it before it returns, and nothing is asked for
// until the next sign-in opens a session.
TEST_F(EventStream, ASignOutEndsTheStreamAndTheNextSignInOpensAnother) {
  script({200, {}, true});
  script({200, {}, true});
  worker = start_sse_worker(services, limits);
  after(5s);
  ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));
  auto signed_out = services->session_fence().close();  // returns once the stream has ended
  signed_out.finish(false);
  ASSERT_TRUE(::ovaro::testing::eventually([] { return !is_connected(); }));
  clock->advance(24h);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(connections(), 1u) << "a stream opened while nobody is signed in";
  services->session_fence().close().finish(true);  // the next student signs in: their stream opens at once
  ASSERT_TRUE(server.wait_for(kEventsPath, 2));
  ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));
}

TEST_F(EventStream, NothingIsRequestedWhileOfflineOrSignedOut) {
  base::LogCapture log;
  network::QUALITY = network::kOffline;
  worker = start_sse_worker(services, limits);
  after(5s);
  after(10s);
  after(10s);
  // The worker's last look is over before the test changes what it would see.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(connections(), 0u);

  network::QUALITY = network::kOnline;
  ASSERT_TRUE(auth::delete_keychain_session(*keychain));
  after(10s);  // the worker looks again: online now, but nobody is signed in
  after(10s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(connections(), 0u);

  auth::AuthSession session{{"u1", "e", "n", "student", "i1", std::nullopt},
                            {"tok", "ref"},
                            base::format_rfc3339_millis_z(clock->system_ms() + 3'600'000),
                            std::nullopt};
  ASSERT_TRUE(auth::store_session_in_keychain(*keychain, session));
  after(10s);
  EXPECT_TRUE(server.wait_for(kEventsPath, 1));
}

// Nobody signed in, the worker sets itself no time to look again, online or not: a sign-in wakes it. Signed
// in and offline, it looks again every 10 s.
TEST_F(EventStream, SignedOutItSleepsUntilASignInWakesIt) {
  for (auto quality : {network::kOffline, network::kOnline}) {
    SCOPED_TRACE(quality == network::kOnline ? "online" : "offline");
    network::QUALITY = network::kOffline;
    ASSERT_TRUE(auth::delete_keychain_session(*keychain));  // a start with nobody signed in
    auto deadlines = std::make_shared<testing::DeadlineClock>(clock);
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(server.host()), keychain, deadlines);
    worker = start_sse_worker(services, limits);
    after(5s);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the worker set itself a time to look again";
    network::QUALITY = quality;
    clock->advance(24h);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(connections(), 0u);

    network::QUALITY = network::kOffline;
    ASSERT_TRUE(testing::store_student_session(*keychain, clock->system_ms()));
    services->session_fence().close().finish(true);
    EXPECT_TRUE(::ovaro::testing::eventually([&] { return deadlines->last_deadline() == clock->now() + 10s; }))
        << "signed in and offline, the worker looks again every 10 s";
    worker = {};
  }
}

// A stream that breaks off may be a service gone or only a cut stream: opened again at once, it either
// streams on or fails its connection, which tells the network monitor at once, instead of leaving the program
// without a connection to notice the service going through its pause. A stream that breaks off sooner after
// it opened waits its pause, so that a service that cuts every stream is not asked without end.
TEST_F(EventStream, AStreamThatBreaksOffAfterAWhileIsOpenedAgainAtOnce) {
  struct Case {
    std::chrono::seconds open;
    bool at_once;
  };
  for (const auto& [open, at_once] : {Case{5s, true}, Case{60s, true}, Case{4s, false}}) {
    SCOPED_TRACE(open.count());
    {
      std::lock_guard lock(mutex);
      end_held_streams = false;
    }
    script({.status = 200, .pieces = {}, .held = true, .broken = true});
    script({.status = 200, .pieces = {}, .held = true});
    worker = start_sse_worker(services, limits);
    after(5s);
    ASSERT_TRUE(::ovaro::testing::eventually([] { return is_connected(); }));
    const auto before = connections();
    clock->advance(open);
    end_held();  // the first stream breaks off; the second, if it opens, ends at once
    if (at_once) {
      EXPECT_TRUE(server.wait_for(kEventsPath, before + 1)) << "the stream waited before it was opened again";
    } else {
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      EXPECT_EQ(connections(), before);
      clock->advance(5s);
      EXPECT_TRUE(server.wait_for(kEventsPath, before + 1));
    }
    worker = {};
    set_connected(false);
    std::lock_guard lock(mutex);
    replies.clear();
  }
}

// The stream opens as soon as the network monitor says online again, whatever it was waiting for: its look
// while offline, or the pause after a stream lost with the network, whose pauses then start afresh. While it
// waited, the program had no connection that a service going away again would break.
TEST_F(EventStream, TheStreamOpensAtOnceWhenTheNetworkIsBack) {
  const auto announce = [](std::uint8_t quality) {
    network::QUALITY = quality;
    network::QUALITY_CHANGES.announce();
  };
  base::LogCapture log;
  network::QUALITY = network::kOffline;
  script({500, {}});
  script({503, {}});
  worker = start_sse_worker(services, limits);
  after(5s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // offline: it waits
  announce(network::kOnline);
  ASSERT_TRUE(server.wait_for(kEventsPath, 1)) << "the stream waited its look while offline";

  // The first connection fails; its pause holds while nothing changes...
  after(4s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(connections(), 1u) << "the pause after a failure was cut short";
  // ...and while the network is lost; back online, the stream opens at once.
  announce(network::kOffline);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(connections(), 1u) << "a stream opened offline";
  announce(network::kOnline);
  ASSERT_TRUE(server.wait_for(kEventsPath, 2)) << "the stream waited out its pause once online again";
  // It failed again, and waits the first pause, not a grown one; failing on, it waits longer again.
  expect_pause_then_connection(5s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[SSE] disconnected: HTTP 500 (retry in 5s)",
                                                   "[SSE] disconnected: HTTP 503 (retry in 5s)",
                                                   "[SSE] disconnected: HTTP 503 (retry in 10s)"}));
}

}  // namespace
}  // namespace ovaro::sse
