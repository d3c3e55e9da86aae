// A whole monitoring run on a manual clock, its snapshots queued and sent by the sync worker to the local
// service, which takes every item; the chain the service receives links from the baseline to the last.
#include <gtest/gtest.h>

#include <future>

#include "auth/session.h"
#include "base/time.h"
#include "db/crypto.h"
#include "devservice/service.h"
#include "environment/monitor.h"
#include "environment/snapshot.h"
#include "network/state.h"
#include "platform/fake/radio.h"
#include "sync/worker.h"
#include "testing/eventually.h"
#include "tests/session/core_fixture.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;

// Runs the monitoring and the sync pass each on its own thread, where they sleep on the shared
// manual clock, while the test thread advances that clock to move them on. Monitoring writes to
// the core's database, the sync pass reads its queue from there, and both use the same keychain.
// Monitoring must have let go of the radio before the queue is counted and sent. The chain is then
// rebuilt from the service's own records, not from the local rows.
constexpr const char* kStudent = "usr_student_demo";

TEST(EnvironmentServiceFlow, AMonitoredAttemptsChainReachesTheServiceWhole) {
  network::QUALITY = network::kOnline;
  network::SUBMIT_IN_PROGRESS = false;
  devservice::Service service;
  ASSERT_TRUE(service.start());
  testing::CoreFixture core;
  core.start_core(service.base_url());
  auto tokens = service.issue_tokens(kStudent, 3600);
  ASSERT_TRUE(tokens);
  auth::AuthSession signed_in;
  signed_in.user.id = kStudent;
  signed_in.tokens.access_token = tokens->at("accessToken");
  signed_in.tokens.refresh_token = tokens->at("refreshToken");
  // 3600'000 ms matches the 3600 asked of issue_tokens, so the stored session ends about when its
  // tokens do.
  signed_in.expires = base::format_rfc3339_millis_z(base::now_unix_ms() + 3600'000);
  ASSERT_TRUE(auth::store_session_in_keychain(*core.facilities.keychain, signed_in));

  auto radio = std::make_shared<platform::fake::FakeRadio>();
  radio->set_wifi({.adapter_on = true, .networks = {{"AA:BB:CC:DD:EE:01", "", "6", "-40", ""}}});
  radio->set_ble_devices({{"d1", {-50, {}}}, {"d2", {-70, {}}}});
  auto clock = std::make_shared<base::ManualClock>();
  // A constant draw gives the same value on every run, so the timing does not vary.
  environment::Context context{
      .radio = radio, .keychain = core.facilities.keychain, .clock = clock, .draw = [] { return 7'000ULL; }};
  db::crypto::CryptoState crypto{db::Key{}};
  const std::string attempt = "att_env_flow";
  auto count = [&] { return core.db.integer("SELECT COUNT(*) FROM environment_snapshots"); };

  auto started = std::async(std::launch::async, [&] {
    return environment::start_environment_monitoring(context, *core.db, crypto, core.app, attempt,
                                                     "asm_bio101_midterm");
  });
  // A real-time limit, because the manual clock stands still if the monitoring stalls.
  const auto give_up = std::chrono::steady_clock::now() + ovaro::testing::patience(120s);
  while (count() < 7 && std::chrono::steady_clock::now() < give_up)
    if (clock->wait_for_sleepers(started.wait_for(0s) == std::future_status::ready ? 2 : 1, 20ms)) clock->advance(1s);
  ASSERT_TRUE(started.get());
  ASSERT_EQ(count(), 7);
  auto stopped = core.call("stop_environment_monitoring", {{"attemptId", attempt}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  // The two owners left are `radio` and `context.radio`; advancing the clock wakes sleepers so
  // they can end and drop theirs.
  ASSERT_TRUE(testing::eventually([&] {
    if (clock->sleepers() > 0) clock->advance(1s);
    return radio.use_count() == 2;
  }));
  EXPECT_EQ(core.db.integer("SELECT COUNT(*) FROM sync_queue WHERE queue_type = 'environment_snapshot'"), 3);

  // The shared clock puts the worker's waits under the test's control.
  auto services = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                      core.facilities.keychain, clock);
  auto client = *http::Client::build(sync::kSyncRequestTimeout);
  sync::SyncRun run{core.app, *services, *core.db, client, {services->bases().exam, services->bases().proctoring}};
  sync::prepare_queue(*core.db);
  // Called on this thread, the pass could sleep with nobody left to advance the clock.
  auto pass = std::async(std::launch::async, [&] { return sync::process_queue(run); });
  while (pass.wait_for(1ms) != std::future_status::ready)
    if (clock->sleepers() > 0) clock->advance(sync::kItemSpacing);
  auto sent = pass.get();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 3U);

  // Every item taken, in order: the service saw the whole chain once, linked from the fixed start.
  std::vector<Json> snapshots;
  // Held in a named value because the loop below refers into it.
  const Json state = service.state();
  for (const auto& report : state["reports"]) {
    if (report["kind"] != "environment_snapshot") continue;
    EXPECT_EQ(report["attempt_id"], attempt);
    EXPECT_EQ(report["claims"]["userId"], kStudent);
    EXPECT_EQ(report["claims"]["examId"], "asm_bio101_midterm");
    // Three reports are flattened into one list, so links across report borders are checked too.
    for (const auto& s : report["claims"]["snapshots"]) snapshots.push_back(s);
  }
  ASSERT_EQ(snapshots.size(), 7U);
  std::string prev(environment::kChainStart);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    EXPECT_EQ(snapshots[i]["sequence"], i);
    EXPECT_EQ(snapshots[i]["prevHmac"], prev);
    EXPECT_EQ(snapshots[i]["bleSummary"]["deviceCount"], 2);
    // The radio gave the address in capitals; the hash must match that of the lower-case form.
    EXPECT_EQ(snapshots[i]["wifiNetworks"][0]["bssidHash"],
              environment::hash_bssid("asm_bio101_midterm", "aa:bb:cc:dd:ee:01"));
    // Snapshot 1 must name snapshot 0's hmac, and so on; a lost or swapped one fails at its index.
    prev = snapshots[i]["hmac"];
  }
  // Items the service took leave the queue.
  EXPECT_EQ(core.db.rows("SELECT queue_type, status, last_error FROM sync_queue"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovaro
