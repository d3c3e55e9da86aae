// The worker's loop on a manual clock against the local service: the pauses and their back-off, a
// burst of hints folded into one pass, and no request at all while a pass may not run.
#include "prefetch/worker.h"

#include <gmock/gmock.h>

#include "base/log.h"
#include "network/state.h"
#include "platform/fake/keychain.h"
#include "prefetch/fixture.h"
#include "testing/deadline_clock.h"
#include "testing/eventually.h"
#include "testing/local_server.h"

#include <algorithm>
#include <functional>
#include <future>

namespace ovaro::prefetch {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsEmpty;

TEST(PauseBeforePass, DoublesWithFailuresUpTo300Seconds) {
  struct Case {
    std::uint32_t failures;
    bool connected;
    std::chrono::seconds pause;
  };
  for (const auto& c :
       {Case{0, false, 45s}, Case{1, false, 90s}, Case{2, false, 180s}, Case{3, false, 300s}, Case{4, false, 300s},
        Case{UINT32_MAX, false, 300s}, Case{0, true, 180s}, Case{1, true, 300s}, Case{2, true, 300s}})
    EXPECT_EQ(pause_before_pass(c.failures, c.connected), c.pause) << c.failures << " " << c.connected;
}

struct Worker : fixtures::PrefetchFixture {
  sse::HintChannel hints{64};
  PassRequest sign_ins;
  // A test's own service, declared before the worker so that it outlives it: a server stopped under a
  // running worker waits out the keep-alive of the connection the worker still holds.
  ovaro::testing::LocalServer held_server;
  std::optional<std::jthread> worker;

  void SetUp() override {
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
    sse::set_connected(false);
    fixtures::PrefetchFixture::SetUp();
  }
  void TearDown() override {
    worker.reset();  // asks the loop to stop and waits for it
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
    fixtures::PrefetchFixture::TearDown();
  }

  void start() { start(services); }
  void start(std::shared_ptr<service::Services> against) {
    worker.emplace([this, against](std::stop_token stop) {
      run_worker(WorkerDeps{app, against, db.db, hints, breakers, sign_ins}, stop);
    });
    advance(kStartPause);
  }
  // Starts the worker against `held_server`, whose content route answers only once `released` is ready.
  void start_against_held_server(std::shared_future<void> released) {
    held_server.routes().Post("/api/assessments/student-content",
                              [released](const httplib::Request&, httplib::Response& res) {
                                released.wait();
                                res.set_content(R"({"changed":false})", "application/json");
                              });
    held_server.start();
    start(std::make_shared<service::Services>(service::ServiceBases::on_host(held_server.host()), facilities.keychain,
                                              clock));
  }
  // Moves the clock once the worker is paused again.
  void advance(base::SteadyDuration by) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(by);
  }
  std::size_t polls() { return requests("/api/assessments/student-content").size(); }
  void expect_polls(std::size_t n) {
    EXPECT_TRUE(ovaro::testing::eventually([&] { return polls() == n; })) << polls() << " polls, expected " << n;
  }
  // How often the worker told the pages that it stored something: at the end of each pass that did not
  // fail, and after a poll made during a pass.
  std::size_t updates() {
    return std::ranges::count(app.events(), std::string("prefetch-updated"), &platform::fake::EmittedEvent::name);
  }
  // A pass pauses on the clock while its reads go on: a test that moves the clock to time a pause between
  // passes first waits for the pass before it to end.
  void expect_updates(std::size_t n) {
    EXPECT_TRUE(ovaro::testing::eventually([&] { return updates() == n; })) << updates() << " updates, expected " << n;
  }
};

TEST_F(Worker, FailedPassesLengthenThePauseAndOneSuccessShortensIt) {
  fault("/api/assessments/student-content", 503);
  base::LogCapture log;
  start();
  expect_polls(1);
  for (auto [pause, polls_after] : {std::pair{90s, 2u}, {180s, 3u}, {300s, 4u}, {300s, 5u}}) {
    advance(pause - 1s);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(polls(), polls_after - 1) << "still pausing for " << pause.count() << " s";
    advance(1s);
    expect_polls(polls_after);
  }
  EXPECT_THAT(log.lines(), Contains("[Prefetch] Error: student-content HTTP 503"));

  admin->Delete("/__admin/faults");
  advance(300s);
  expect_polls(6);
  expect_updates(1);
  advance(44s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(polls(), 6u);
  advance(1s);
  expect_polls(7);
}

// Hints that arrive while a pass is running are held; the first pause after it ends at once and names the
// oldest hint, and the pass waits out the spacing after the last one and takes the rest with it: ten hints
// make one pass. The pass is held open by the test's own server until the hints are in.
TEST_F(Worker, TenHintsMakeOnePass) {
  std::promise<void> release;
  base::LogCapture log;
  start_against_held_server(release.get_future().share());
  ASSERT_TRUE(held_server.wait_for("/api/assessments/student-content", 1)) << "the first pass follows the start pause";
  hints.send({"grade.posted", std::nullopt, std::string("grd_1")});
  for (int i = 0; i < 9; ++i) hints.send({"comment.new", std::nullopt, std::nullopt});
  release.set_value();
  advance(kHintPassSpacing);
  ASSERT_TRUE(held_server.wait_for("/api/assessments/student-content", 2)) << "the held hints make one pass";
  expect_updates(2);
  advance(44s);  // the pause after that pass is a whole one: nothing of the burst is left
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(held_server.count("/api/assessments/student-content"), 2u);
  std::vector<std::string> woken;
  for (const auto& line : log.out_lines())
    if (line.starts_with("[Prefetch] woken")) woken.push_back(line);
  EXPECT_EQ(woken, std::vector<std::string>{"[Prefetch] woken by server hint: grade.posted"});
  advance(1s);
  EXPECT_TRUE(held_server.wait_for("/api/assessments/student-content", 3));
}

// More hints than the channel holds arrive during a pass: the lag is reported and makes one pass, which
// takes every hint still held.
TEST_F(Worker, AHintLagMakesOnePass) {
  std::promise<void> release;
  base::LogCapture log;
  start_against_held_server(release.get_future().share());
  ASSERT_TRUE(held_server.wait_for("/api/assessments/student-content", 1));
  for (int i = 0; i < 70; ++i) hints.send({"h" + std::to_string(i), std::nullopt, std::nullopt});
  release.set_value();
  advance(kHintPassSpacing);
  ASSERT_TRUE(held_server.wait_for("/api/assessments/student-content", 2));
  advance(44s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(held_server.count("/api/assessments/student-content"), 2u);
  std::vector<std::string> woken;
  for (const auto& line : log.out_lines())
    if (!line.starts_with("[Prefetch] Polling") && !line.starts_with("[Prefetch] No changes")) woken.push_back(line);
  EXPECT_EQ(woken, (std::vector<std::string>{"[Prefetch] lagged 6 server hints — refreshing anyway"}));
}

// A service sending a hint every second for 30 s gets a pass every 10 s, not one per hint.
TEST_F(Worker, AFloodOfHintsKeepsPassesApart) {
  start();
  expect_polls(1);
  for (int second = 0; second < 30; ++second) {
    hints.send({"assessment.updated", std::nullopt, std::nullopt});
    advance(1s);
  }
  // The worker may notice a hint a moment after the clock moved on (it runs on its own thread), so the
  // passes are counted against the spacing, not against exact seconds: hints did wake passes, and never
  // more than one in 10 s.
  EXPECT_TRUE(ovaro::testing::eventually([&] { return polls() >= 3; })) << polls() << " polls";
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_LE(polls(), 4u) << "at most the first pass and one each 10 s";
}

// A sign-in ends the worker's pause at once, the start pause included, and its pass keeps no spacing.
TEST_F(Worker, ASignInMakesAPassAtOnce) {
  struct Case {
    const char* name;
    bool wait_out_start;  // signed out through the first pass, then signed in during the next pause
  };
  for (const auto& c : {Case{"during the start pause", false}, Case{"during a pause between passes", true}}) {
    ASSERT_TRUE(auth::delete_keychain_session(*facilities.keychain));
    const auto before = polls();
    worker.emplace([this](std::stop_token stop) {
      run_worker(WorkerDeps{app, services, db.db, hints, breakers, sign_ins}, stop);
    });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    if (c.wait_out_start) {
      clock->advance(kStartPause);
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      EXPECT_EQ(polls(), before) << c.name << ": nobody signed in yet";
    }
    sign_in();
    sign_ins.request();
    expect_polls(before + 1);
    ASSERT_TRUE(clock->wait_for_sleepers(1)) << c.name;
    worker.reset();
  }
}

// Signed out, no pass is due: the worker sleeps until a sign-in wakes it rather than looking again on a
// timer; signed in, it keeps its pause between passes.
TEST_F(Worker, SignedOutItSleepsUntilASignInWakesIt) {
  ASSERT_TRUE(auth::delete_keychain_session(*facilities.keychain));
  auto deadlines = std::make_shared<ovaro::testing::DeadlineClock>(clock);
  auto on_deadlines = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                          facilities.keychain, deadlines);
  start(on_deadlines);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the worker set itself a time to look again";
  clock->advance(24h);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(polls(), 0u);

  // As the sign-in command does: the session stored, the change of student finished, a pass asked for.
  sign_in();
  on_deadlines->session_fence().close().finish(true);
  sign_ins.request();
  expect_polls(1);
  // The pass itself may pause while its reads go on; the pause after it is the one asked about.
  EXPECT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() == clock->now() + 45s; }));
}

// A pass that cannot act for the student signed in (it began while a change of student ran, which then
// failed and left the same sign-in going; the keychain could not be read for a moment) is no sign-out: the
// worker keeps its pause and passes again after it, with no sign-in to wake it.
TEST_F(Worker, AFailedPassWhileSignedInKeepsThePause) {
  auto& keychain = static_cast<platform::fake::MemoryKeychain&>(*facilities.keychain);
  struct Case {
    const char* name;
    std::function<std::function<void()>(service::SessionFence&)> fail;  // answers what ends the failure
  };
  const Case cases[] = {
      {"a change of student under way, then failed",
       [](service::SessionFence& fence) -> std::function<void()> {
         auto change = std::make_shared<std::optional<service::SessionFence::Change>>(fence.close());
         return [change] { change->reset(); };
       }},
      {"a keychain that cannot be read for a moment",
       [&keychain](service::SessionFence&) -> std::function<void()> {
         keychain.fail_with(platform::KeychainError{platform::KeychainFailure::Other, "bus gone"});
         return [&keychain] { keychain.fail_with(std::nullopt); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto deadlines = std::make_shared<ovaro::testing::DeadlineClock>(clock);
    auto on_deadlines = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                            facilities.keychain, deadlines);
    const auto before = polls();
    auto end_failure = c.fail(on_deadlines->session_fence());
    base::LogCapture log;
    start(on_deadlines);  // the first pass comes now and cannot act for the student
    EXPECT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() == clock->now() + 45s; }))
        << "the worker did not keep its pause";
    end_failure();
    EXPECT_EQ(polls(), before);
    advance(45s);
    expect_polls(before + 1);
    worker.reset();
  }
}

// A hint that comes while a long pass reads the course data is answered by a poll of its own within 10 s,
// while the reads go on; a poll still keeps the spacing after the one before (the pass's own). The
// pass's reads are held by the service until the test ends.
TEST_F(Worker, AHintDuringALongPassBringsAPollWithinTenSeconds) {
  struct Case {
    std::chrono::seconds hint_at;  // after the pass's start
    std::chrono::seconds poll_at;
  };
  for (const auto& c : {Case{30s, 30s}, Case{3s, kHintPassSpacing}}) {
    fixtures::SlowService slow(2);
    slow.hold_reads([&slow](const std::string&) { slow.gate.pass(); });
    auto deadlines = std::make_shared<ovaro::testing::DeadlineClock>(clock);
    start(slow.services(facilities.keychain, deadlines));
    const auto polls_here = [&] { return slow.server.count("/api/assessments/student-content"); };
    const auto updates_before = updates();
    ASSERT_TRUE(ovaro::testing::eventually([&] { return slow.gate.waiting() == kReadsAtOnce; }));
    const auto pass_start = clock->now();
    ASSERT_TRUE(clock->wait_for_sleepers(1)) << "the pass waits for its reads";
    clock->advance(c.hint_at);
    hints.send({"assessment.published", std::nullopt, std::nullopt});
    if (c.poll_at > c.hint_at) {
      EXPECT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() == pass_start + c.poll_at; }))
          << "the pass did not wait for the spacing";
      EXPECT_EQ(polls_here(), 1u) << "a poll " << c.hint_at.count() << " s after the last";
      clock->advance(c.poll_at - c.hint_at);
    }
    EXPECT_TRUE(ovaro::testing::eventually([&] { return polls_here() == 2; }))
        << "no poll " << c.poll_at.count() << " s into the pass";
    EXPECT_EQ(slow.gate.waiting(), kReadsAtOnce) << "the reads no longer go on";
    expect_updates(updates_before + 1);
    worker.reset();
  }
}

// A sign-out during a pass stops its reads in flight: the sign-out returns without their answers, no
// request leaves after it, and what the held answers bring afterwards is not stored.
TEST_F(Worker, ASignOutStopsTheReadsInFlight) {
  fixtures::SlowService slow(2);
  slow.hold_reads([&slow](const std::string&) { slow.gate.pass(); });
  auto on_slow = slow.services(facilities.keychain, clock);
  start(on_slow);
  ASSERT_TRUE(ovaro::testing::eventually([&] { return slow.gate.waiting() == kReadsAtOnce; }));

  auto signed_out = std::async(std::launch::async, [&] { on_slow->session_fence().close().finish(false); });
  const auto returned = signed_out.wait_for(ovaro::testing::patience(30s));
  const auto asked = slow.server.requests().size();
  slow.gate.open();  // the held answers come now
  ASSERT_EQ(returned, std::future_status::ready) << "the sign-out waited for the reads' answers";
  ASSERT_TRUE(clock->wait_for_sleepers(1)) << "the worker pauses again";
  EXPECT_EQ(slow.server.requests().size(), asked) << "a read left after the sign-out";
  EXPECT_EQ(db.integer("SELECT count(*) FROM data_cache"), 0) << "a held answer was stored";
  for (const auto& event : app.events()) EXPECT_NE(event.name, "prefetch-updated");
  worker.reset();  // before its service goes
}

TEST_F(Worker, NoRequestWhileOfflineSubmittingOrSignedOut) {
  struct Case {
    const char* name;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"offline", [] { network::QUALITY = network::kOffline; }},
      {"unstable", [] { network::QUALITY = network::kUnstable; }},
      {"submitting", [] { network::SUBMIT_IN_PROGRESS = true; }},
      {"signed out", [this] { ASSERT_TRUE(auth::delete_keychain_session(*facilities.keychain)); }},
  };
  for (const auto& c : cases) {
    c.set();
    base::LogCapture log;
    start();
    advance(45s);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    hints.send({"assessment.updated", std::nullopt, std::nullopt});
    ASSERT_TRUE(ovaro::testing::eventually([&] { return !log.out_lines().empty(); }));
    advance(45s);  // the hint did not change the pause: still the base one
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(polls(), 0u) << c.name;
    EXPECT_EQ(log.out_lines(), std::vector<std::string>{"[Prefetch] woken by server hint: assessment.updated"})
        << c.name;
    EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
    worker.reset();
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
    sign_in();
  }
}

}  // namespace
}  // namespace ovaro::prefetch
