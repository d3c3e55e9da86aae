#include "network/monitor.h"

#include <gtest/gtest.h>

#include <atomic>

#include "http/client.h"
#include "http/unreachable.h"
#include "network/state.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "platform/fake/system_info.h"
#include "testing/deadline_clock.h"
#include "testing/eventually.h"
#include "testing/local_server.h"
#include "testing/raw_listener.h"
#include "testing/student_session.h"

namespace ovaro::network {
namespace {

using namespace std::chrono_literals;

// Runs ticks against a scripted probe; records which ticks probed.
struct Ticks {
  MonitorState state;
  std::vector<int> probed;
  int tick = 0;

  MonitorState::Tick next(bool usable, bool reachable = true, bool request_failed = false, bool probe_asked = false) {
    auto result = state.tick(
        usable,
        [&] {
          probed.push_back(tick);
          return reachable;
        },
        request_failed, probe_asked);
    ++tick;
    return result;
  }
};

TEST(MonitorRhythm, ASteadyConnectionIsProbedAtOnceThenEveryTwelfthTick) {
  Ticks t;
  auto first = t.next(true);
  EXPECT_EQ(first.quality, kOnline);
  EXPECT_FALSE(first.announce);  // online is the starting value
  while (t.tick < 25) t.next(true);
  EXPECT_EQ(t.probed, (std::vector<int>{0, 12, 24}));
}

TEST(MonitorRhythm, AfterAnUnstableResultEveryEvenTickProbesUntilTheWindowIsClean) {
  Ticks t;
  for (int i = 0; i < 12; ++i) t.next(true);
  auto failed = t.next(true, false);  // tick 12: [ok, fail]
  EXPECT_EQ(failed.quality, kUnstable);
  EXPECT_TRUE(failed.announce);
  std::vector<MonitorState::Tick> later;
  while (t.tick < 23) later.push_back(t.next(true, true));  // ticks 13 to 22
  // Ticks 14, 16, 18, 20 probe; only four good results after it push the failure out, at tick 20.
  EXPECT_EQ(t.probed, (std::vector<int>{0, 12, 14, 16, 18, 20}));
  EXPECT_EQ(later[6].quality, kUnstable);  // tick 19
  EXPECT_EQ(later[7].quality, kOnline);    // tick 20
  EXPECT_TRUE(later[7].announce);
  int announced = 0;
  for (const auto& tick : later) announced += tick.announce ? 1 : 0;
  EXPECT_EQ(announced, 1);
}

TEST(MonitorRhythm, OnlyAWindowWithoutAnyGoodResultIsOffline) {
  Ticks t;
  t.next(true);                                       // [ok]
  for (int i = 1; i <= 12; ++i) t.next(true, false);  // tick 12: [ok, f]
  EXPECT_EQ(t.next(true, false).quality, kUnstable);  // 13
  EXPECT_EQ(t.next(true, false).quality, kUnstable);  // 14: [ok, f, f]
  t.next(true, false);                                // 15
  EXPECT_EQ(t.next(true, false).quality, kUnstable);  // 16: [ok, f, f, f]
  t.next(true, false);                                // 17
  auto offline = t.next(true, false);                 // 18: [f, f, f, f]
  EXPECT_EQ(offline.quality, kOffline);
  EXPECT_TRUE(offline.announce);
}

TEST(MonitorRhythm, ALostConnectionIsOfflineAtOnceAndProbedAgainWhenItReturns) {
  Ticks t;
  t.next(true);
  for (int i = 1; i < 7; ++i) {
    auto tick = t.next(false);
    EXPECT_EQ(tick.quality, kOffline);
    EXPECT_EQ(tick.announce, i == 1);
  }
  auto back = t.next(true);  // tick 7: the emptied window holds only this probe
  EXPECT_EQ(back.quality, kOnline);
  EXPECT_TRUE(back.announce);
  while (t.tick < 13) t.next(true);
  EXPECT_EQ(t.probed, (std::vector<int>{0, 7, 12}));
}

// A request that could not reach the service makes the next tick probe; a failed probe then means offline
// at once, and the tick after it probes again, its answer alone deciding. While offline every second tick
// probes and the first good answer is online. A good probe after a failed request changes nothing.
TEST(MonitorRhythm, AFailedRequestIsCheckedByAProbeAtOnce) {
  struct Step {
    bool reachable;
    bool request_failed;
    bool probes;
    std::uint8_t quality;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // from tick 1, after a good probe on tick 0
  };
  const Case cases[] = {
      {"the service is gone",
       {{false, true, true, kOffline},
        {false, false, true, kOffline},
        {false, false, false, kOffline},
        {true, false, true, kOnline},
        {true, false, false, kOnline}}},
      {"the service comes back",
       {{false, true, true, kOffline}, {true, false, true, kOnline}, {true, false, false, kOnline}}},
      {"only the request failed", {{true, true, true, kOnline}, {true, false, false, kOnline}}},
      {"a failed probe without a failed request", {{false, false, false, kOnline}}},
  };
  for (const auto& c : cases) {
    Ticks t;
    t.next(true);
    for (const auto& step : c.steps) {
      const auto probes_before = t.probed.size();
      const int at = t.tick;
      auto tick = t.next(true, step.reachable, step.request_failed);
      EXPECT_EQ(t.probed.size() > probes_before, step.probes) << c.name << ", tick " << at;
      EXPECT_EQ(tick.quality, step.quality) << c.name << ", tick " << at;
    }
  }
}

// A probe asked for (by a sign-in) comes on the next tick whatever the rhythm: offline, its good answer is
// online at once; online, its failure alone is unstable, as a scheduled one's.
TEST(MonitorRhythm, AProbeAskedForComesOnTheNextTick) {
  Ticks t;
  t.next(true);
  t.next(true, false, true);  // tick 1: the service is gone, offline
  t.next(true, false);        // tick 2 probes (every second tick while offline)
  ASSERT_EQ(t.probed, (std::vector<int>{0, 1, 2}));
  auto back = t.next(true, true, false, true);  // tick 3, off the offline rhythm
  EXPECT_EQ(t.probed.back(), 3);
  EXPECT_EQ(back.quality, kOnline);
  EXPECT_TRUE(back.announce);
  t.next(true);  // tick 4: online again, no probe due before tick 12
  EXPECT_EQ(t.probed.back(), 3);
  EXPECT_EQ(t.next(true, false, false, true).quality, kUnstable);  // tick 5
  EXPECT_EQ(t.probed.back(), 5);
}

// The ticks between two probes can be slept through: counted as passed, they leave each probe on its tick,
// online and unstable, and never pass over a probe.
TEST(MonitorRhythm, TicksSleptThroughKeepTheProbesOnTheirTicks) {
  Ticks t;
  EXPECT_EQ(t.state.quiet_ticks(), 0u) << "no connection counted yet: the next tick probes";
  t.next(true);  // tick 0 probes
  EXPECT_EQ(t.state.quiet_ticks(), 11u);
  t.state.pass_quiet_ticks(4);  // woken at tick 5 by a change of the interfaces
  t.tick += 4;
  t.next(true);  // tick 5
  EXPECT_EQ(t.state.quiet_ticks(), 6u);
  t.state.pass_quiet_ticks(100);  // no more than were quiet
  t.tick += 6;
  t.next(true, false);  // tick 12 probes: unstable
  EXPECT_EQ(t.probed, (std::vector<int>{0, 12}));
  EXPECT_EQ(t.state.quiet_ticks(), 1u) << "unstable, every second tick probes";
  t.state.pass_quiet_ticks(1);
  t.tick += 1;
  t.next(true);
  EXPECT_EQ(t.probed, (std::vector<int>{0, 12, 14}));
  t.next(false);  // the interfaces gone: the next tick probes when they return
  EXPECT_EQ(t.state.quiet_ticks(), 0u);
}

// The monitor on its own thread against a health endpoint whose answer the test sets.
struct Monitor : ::testing::Test {
  testing::LocalServer server;
  std::atomic<int> health{200};
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<platform::fake::FakeSystemInfo> system = std::make_shared<platform::fake::FakeSystemInfo>();
  platform::fake::FakeApp app;
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::shared_ptr<ovaro::testing::DeadlineClock> deadlines = std::make_shared<ovaro::testing::DeadlineClock>(clock);
  std::shared_ptr<service::Services> services;
  std::jthread monitor;

  void SetUp() override {
    server.routes().Get("/api/health",
                        [this](const httplib::Request&, httplib::Response& res) { res.status = health; });
    // Each answer closes its connection: a stop then ends at once, as a service that goes away leaves no
    // connection open, instead of waiting out the keep-alive of the monitor's idle one.
    server.routes().set_keep_alive_max_count(1);
    server.start();
  }
  void store_session() { ASSERT_TRUE(ovaro::testing::store_student_session(*keychain, clock->system_ms())); }
  // A monitor that starts with a student signed in, unless told otherwise.
  void start(bool signed_in = true) {
    if (signed_in) store_session();
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(server.host()), keychain, deadlines);
    monitor = start_network_monitor(app, services, system);
  }
  void TearDown() override {
    monitor = {};
    QUALITY = kOnline;
    if (auto held = CONNECTION_TYPE.lock()) **held = std::nullopt;
  }

  // Lets the monitor finish its tick, then moves the clock to the next one.
  void tick() {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(5s);
  }
  void finish_tick() { ASSERT_TRUE(clock->wait_for_sleepers(1)); }
  std::vector<std::string> qualities() const {
    std::vector<std::string> seen;
    for (const auto& event : app.events()) {
      EXPECT_EQ(event.name, "network-state-changed");
      seen.push_back(base::json::parse(event.payload)->at("quality").get<std::string>());
    }
    return seen;
  }
};

TEST_F(Monitor, MovesOnlineToUnstableToOfflineWithOneEventEach) {
  const auto changes_before = QUALITY_CHANGES.count();
  const auto returns_before = QUALITY_CHANGES.returns();
  start();
  finish_tick();  // tick 0 probes: online, nothing to announce
  EXPECT_EQ(server.count("/api/health"), 1u);
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  EXPECT_FALSE(server.requests().at(0).has_header("Authorization"));
  EXPECT_EQ(get_network_state().connection_type, "ethernet");
  EXPECT_TRUE(app.events().empty());

  health = 503;
  for (int i = 0; i < 12; ++i) tick();  // tick 12 probes: unstable
  finish_tick();
  EXPECT_EQ(QUALITY.load(), kUnstable);
  for (int i = 0; i < 6; ++i) tick();  // ticks 14, 16, 18 probe; at 18 no good result is left
  finish_tick();
  EXPECT_EQ(QUALITY.load(), kOffline);
  EXPECT_EQ(server.count("/api/health"), 5u);
  EXPECT_EQ(qualities(), (std::vector<std::string>{"unstable", "offline"}));
  // The page receives the record's members in their declared order.
  EXPECT_EQ(app.events().back().payload, R"({"is_online":false,"connection_type":"ethernet","quality":"offline"})");

  // The interfaces go: still offline, no probe, no event. They return: probed at once.
  system->set_interfaces({});
  tick();
  finish_tick();
  EXPECT_EQ(get_network_state().connection_type, "none");
  health = 200;
  system->set_interfaces({{"wlan0", 1, 1}});
  tick();
  finish_tick();
  EXPECT_EQ(server.count("/api/health"), 6u);
  EXPECT_EQ(qualities(), (std::vector<std::string>{"unstable", "offline", "online"}));
  EXPECT_EQ(app.events().back().payload, R"({"is_online":true,"connection_type":"wifi","quality":"online"})");
  EXPECT_EQ(get_network_state().connection_type, "wifi");
  // Each announcement is counted for what waits for the network to come back.
  EXPECT_EQ(QUALITY_CHANGES.count() - changes_before, 3u);
  // Only the last brought the network back, which sends again what failed while it was away.
  EXPECT_EQ(QUALITY_CHANGES.returns() - returns_before, 1u);
}

// How the service's address fails a request once the service went away: nothing listens there, or what
// listens takes each connection and drops it, closed or reset without a reply, in plain http or in the TLS
// handshake of https.
struct FirstFailure {
  const char* name;
  const char* scheme;  // none: the stopped service's own address, where nothing listens
  testing::RawListener::HangUp hang_up = testing::RawListener::HangUp::Close;
};

void PrintTo(const FirstFailure& failure, std::ostream* out) { *out << failure.name; }

struct MonitorWhenTheServiceGoes : Monitor, ::testing::WithParamInterface<FirstFailure> {};

// The service goes away between two scheduled probes: the first request that cannot reach it brings the
// next tick forward, and its failed probe makes the program offline without waiting for the window to
// fill with failures.
TEST_P(MonitorWhenTheServiceGoes, ItIsOfflineAtTheFirstFailedRequest) {
  testing::RawListener dropping(GetParam().hang_up);
  start();
  finish_tick();
  ASSERT_EQ(server.count("/api/health"), 1u);
  server.stop();
  const std::string address =
      GetParam().scheme == nullptr ? server.host() : std::string(GetParam().scheme) + dropping.host_port();
  auto client = *http::Client::build(std::chrono::seconds(5));
  auto failed = client.send({.url = address + "/api/courses/enrolled"});
  ASSERT_FALSE(failed) << "the service cannot answer any more";
  // The woken tick keeps its second's distance from the last one; moving the clock that second is all
  // it takes, far short of the 60 s until the next scheduled probe.
  finish_tick();
  clock->advance(1s);
  EXPECT_TRUE(ovaro::testing::eventually([] { return QUALITY.load() == kOffline; }))
      << "offline a second after a request failed with \"" << failed.error() << "\"";
  finish_tick();
  EXPECT_EQ(qualities(), std::vector<std::string>{"offline"});
}

INSTANTIATE_TEST_SUITE_P(
    HowTheFirstRequestFails, MonitorWhenTheServiceGoes,
    ::testing::Values(FirstFailure{"NothingListens", nullptr}, FirstFailure{"ClosedOverHttp", "http://"},
                      FirstFailure{"ResetOverHttp", "http://", testing::RawListener::HangUp::Reset},
                      FirstFailure{"ClosedInTheTlsHandshake", "https://"},
                      FirstFailure{"ResetInTheTlsHandshake", "https://", testing::RawListener::HangUp::Reset}),
    [](const ::testing::TestParamInfo<FirstFailure>& info) { return std::string(info.param.name); });

// The service stops answering connections while nothing else asks it anything: the scheduled probe is the
// first request that cannot reach it, and a second probe a second later, not the window's four, makes the
// program offline.
TEST_F(Monitor, AScheduledProbeThatCannotReachTheServiceIsCheckedAgainAtOnce) {
  start();
  finish_tick();
  server.stop();
  for (int i = 0; i < 12; ++i) tick();  // tick 12 probes and cannot connect
  finish_tick();
  EXPECT_EQ(QUALITY.load(), kUnstable);
  clock->advance(1s);
  EXPECT_TRUE(ovaro::testing::eventually([] { return QUALITY.load() == kOffline; }))
      << "offline a second after the failed scheduled probe";
  finish_tick();
  EXPECT_EQ(qualities(), (std::vector<std::string>{"unstable", "offline"}));
}

// A sign-in asks for a probe: it comes a second after the last tick, not at the next scheduled one.
TEST_F(Monitor, AProbeAskedForEndsThePause) {
  start();
  finish_tick();
  ASSERT_EQ(server.count("/api/health"), 1u);
  PROBE_NOW.request();
  finish_tick();
  clock->advance(1s);
  EXPECT_TRUE(ovaro::testing::eventually([this] { return server.count("/api/health") == 2u; }));
  finish_tick();
  EXPECT_FALSE(PROBE_NOW.pending());
}

// Nobody signed in, nothing reads the quality: after its tick at start the monitor sets itself no time for
// the next, and a sign-in wakes it; signed in, it ticks every 5 s.
TEST_F(Monitor, SignedOutItSleepsUntilASignInWakesIt) {
  start(/*signed_in=*/false);
  finish_tick();
  EXPECT_EQ(server.count("/api/health"), 1u) << "the tick at start probes";
  EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the monitor set itself a time to look again";
  clock->advance(24h);
  finish_tick();
  EXPECT_EQ(server.count("/api/health"), 1u);

  store_session();
  services->session_fence().close().finish(true);
  // Tick 1, then asleep until tick 12 probes.
  EXPECT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() == clock->now() + 55s; }))
      << "signed in, the monitor looks again when its next probe is due";
}

// Signed in and online on a machine that tells of its interfaces changing, the monitor sleeps from one probe
// to the next, a minute, instead of looking every 5 s at interfaces that have not changed.
TEST_F(Monitor, WithItsInterfacesWatchedItSleepsFromProbeToProbe) {
  start();
  finish_tick();
  EXPECT_EQ(system->watches(), 1u);
  EXPECT_EQ(deadlines->last_deadline(), clock->now() + 60s);
  clock->advance(55s);
  EXPECT_EQ(clock->sleepers(), 1u) << "a tick before the probe was due";
  clock->advance(5s);
  EXPECT_TRUE(ovaro::testing::eventually([this] { return server.count("/api/health") == 2u; }));
  finish_tick();
  EXPECT_EQ(deadlines->last_deadline(), clock->now() + 60s);
  EXPECT_TRUE(app.events().empty());
  monitor = {};
  EXPECT_EQ(system->watches(), 0u) << "the watch ends with the monitor";
}

// A change of the interfaces wakes the monitor at once: a new interface in use, its type read at once, the
// probes still on every 12th tick; the interfaces gone, offline a second after the tick began, not at the
// next probe.
TEST_F(Monitor, AChangeOfTheInterfacesWakesItAndTheProbesKeepTheirTimes) {
  start();
  finish_tick();
  const auto first_probe = clock->now();
  clock->advance(12s);
  system->set_interfaces({{"lo", 1, 1}, {"eth0", 5, 4}, {"wlp2s0", 7, 7}});
  EXPECT_TRUE(ovaro::testing::eventually([] { return get_network_state().connection_type == "wifi"; }));
  finish_tick();
  EXPECT_EQ(server.count("/api/health"), 1u) << "no probe before its time";
  // Ticks 1 and 2 (at 5 and 10 s) passed asleep, the woken one is tick 3: tick 12 probes 45 s after it,
  // as it would with a tick every 5 s.
  EXPECT_EQ(deadlines->last_deadline(), first_probe + 12s + 45s);

  system->set_interfaces({{"lo", 1, 1}});
  finish_tick();
  clock->advance(1s);
  EXPECT_TRUE(ovaro::testing::eventually([] { return QUALITY.load() == kOffline; }));
  finish_tick();
  EXPECT_EQ(qualities(), std::vector<std::string>{"offline"});
  EXPECT_EQ(deadlines->last_deadline(), clock->now() + 5s) << "without an interface in use, every tick looks";
}

// A machine that cannot tell of its interfaces changing is looked at every 5 s, as nothing else would tell.
TEST_F(Monitor, AMachineThatCannotTellIsLookedAtEveryTick) {
  system->set_watchable(false);
  start();
  finish_tick();
  EXPECT_EQ(deadlines->last_deadline(), clock->now() + 5s);
  system->set_interfaces({{"lo", 1, 1}});
  tick();
  EXPECT_TRUE(ovaro::testing::eventually([] { return QUALITY.load() == kOffline; }));
}

TEST_F(Monitor, StartingWithoutAnInterfaceAnnouncesOfflineWithoutAProbe) {
  system->set_interfaces({{"lo", 9, 9}});
  start();
  finish_tick();
  EXPECT_EQ(server.count("/api/health"), 0u);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload, R"({"is_online":false,"connection_type":"none","quality":"offline"})");
}

}  // namespace
}  // namespace ovaro::network
