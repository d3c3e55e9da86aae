#include "environment/monitor.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "environment/store.h"
#include "environment/test_fakes.h"
#include "testing/eventually.h"

namespace ovaro::environment {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using platform::BleSighting;

std::vector<BleSighting> devices(int count) {
  std::vector<BleSighting> out;
  for (int i = 0; i < count; ++i) out.push_back({"dev" + std::to_string(i), {-50, {}}});
  return out;
}

std::vector<std::string> split_log(const std::vector<std::string>& lines, std::string_view containing) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find(containing) != std::string::npos) out.push_back(line);
  return out;
}

struct MonitorTest : ::testing::Test, FakeSurroundings {
  MonitorTest() { radio->set_wifi({.adapter_on = true, .networks = {{"AA:BB:CC:DD:EE:01", "", "6", "-40", ""}}}); }

  // Moves the clock on by `step` each time `waiting` pauses are asleep on it, until `done` holds. Waiting
  // for the sleepers keeps the tasks in step with the clock; the real-time limit only ends a broken test.
  template <class Done>
  bool drive(Done done, std::size_t waiting = 2, base::SteadyDuration step = 1s) {
    const auto give_up = std::chrono::steady_clock::now() + ovaro::testing::patience(120s);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (clock->wait_for_sleepers(waiting, 50ms)) clock->advance(step);
    }
    return true;
  }

  Status start() {
    auto started = std::async(std::launch::async, [this] {
      return start_environment_monitoring(context, *db, crypto, app, attempt, "exam-salt");
    });
    // A missing baseline is scanned before the start answers; its pauses are the only ones then. Once it
    // is stored the clock stands still, so the tasks begin at the moment the start answers.
    drive([&] { return started.wait_for(0s) == std::future_status::ready || rows() > 0; }, 1, 250ms);
    return started.get();
  }

  Result<std::uint32_t> stop() { return stop_environment_monitoring(*keychain, *db, attempt); }

  // Waits until both tasks have ended: each holds the monitor, and with it the radio, to its last step.
  // They wake at once on a stop; a snapshot being taken still needs its pauses to pass.
  bool ended() {
    return drive([&] { return radio.use_count() == 2 && !is_monitored(attempt); }, 1);
  }

  std::int64_t rows() {
    return db.integer("SELECT COUNT(*) FROM environment_snapshots WHERE attempt_id = '" + attempt + "'");
  }

  std::vector<Json> items() {
    std::vector<Json> out;
    for (const auto& text :
         db.rows("SELECT data FROM sync_queue WHERE queue_type = 'environment_snapshot' ORDER BY id"))
      out.push_back(*base::json::parse(text));
    return out;
  }

  std::string attempt = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  base::LogCapture log;
};

TEST_F(MonitorTest, AWholeRunChainsSmoothsAndQueuesEveryThirdSnapshot) {
  // Each snapshot's two passes see the same devices; the baseline sees 2, the periodic ones the raw
  // counts below.
  const std::vector<int> raw{2, 5, 9, 1, 7, 3, 3, 3, 3, 3};
  for (int count : raw) {
    radio->queue_ble_pass(devices(count));
    radio->queue_ble_pass(devices(count));
  }
  ASSERT_TRUE(start());
  EXPECT_EQ(rows(), 1);  // the baseline is stored before the start answers
  EXPECT_EQ(split_log(log.lines(), "No baseline found").size(), 1U);
  EXPECT_EQ(db.scalar("SELECT prev_hmac FROM environment_snapshots WHERE sequence = 0"), kChainStart);

  ASSERT_TRUE(drive([&] { return rows() == 10; }));
  auto stopped = stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, 10U);
  ASSERT_TRUE(ended());

  // Stored counts are smoothed over the last three; each hmac covers the raw count and chains on.
  const std::vector<std::uint32_t> stored{2, 5, 9, 5, 7, 3, 3, 3, 3, 3};
  ASSERT_EQ(rows(), 10);
  std::string prev(kChainStart);
  for (std::uint32_t seq = 0; seq < 10; ++seq) {
    auto ble = *base::json::parse(
        db.scalar("SELECT ble_json FROM environment_snapshots WHERE sequence = " + std::to_string(seq)));
    EXPECT_EQ(ble["deviceCount"], stored[seq]) << seq;
    auto ts = db.integer("SELECT timestamp FROM environment_snapshots WHERE sequence = " + std::to_string(seq));
    std::vector<WifiNetwork> wifi{make_network("exam-salt", {"AA:BB:CC:DD:EE:01", "", "6", "-40", ""})};
    auto expected =
        compute_hmac(db::Key{}, prev, canonical_text(attempt, static_cast<std::uint32_t>(raw[seq]), seq, ts, wifi));
    EXPECT_EQ(db.scalar("SELECT prev_hmac FROM environment_snapshots WHERE sequence = " + std::to_string(seq)), prev)
        << seq;
    EXPECT_EQ(db.scalar("SELECT hmac FROM environment_snapshots WHERE sequence = " + std::to_string(seq)), expected)
        << seq;
    prev = expected;
  }

  // Items after sequences 2, 5 and 8, then the rest at the stop; every row once.
  auto queued = items();
  ASSERT_EQ(queued.size(), 4U);
  const std::vector<std::vector<int>> groups{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::vector<int> sequences;
    for (const auto& s : queued[i]["snapshots"]) sequences.push_back(s["sequence"].get<int>());
    EXPECT_EQ(sequences, groups[i]) << "item " << i;
    EXPECT_EQ(queued[i]["examId"], "exam-salt");
    EXPECT_EQ(queued[i]["sessionId"], attempt);
  }
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM environment_snapshots WHERE synced = 0"), 0);
  EXPECT_EQ(
      split_log(log.lines(), "stop_environment_monitoring: attempt_id=" + attempt + " active=true snapshots=10").size(),
      1U);
  EXPECT_EQ(split_log(log.lines(), "Scan loop exited for attempt " + attempt).size(), 1U);
  EXPECT_EQ(split_log(log.lines(), "[ENV] Snapshot #10 — 1 Wi-Fi nets, 3 BLE devices (quality=stable)").size(), 1U);
}

TEST_F(MonitorTest, ASnapshotWithoutSignalIsDroppedFromTheSecondOnAndItsSequenceTakenAgain) {
  radio->set_wifi({.adapter_on = true, .networks = {}});
  radio->set_ble_devices({});
  ASSERT_TRUE(start());
  // Baseline and sequence 1 are stored though empty; sequence 2 is not.
  ASSERT_TRUE(drive([&] { return rows() == 2; }));
  ASSERT_TRUE(drive([&] { return !app.events().empty(); }));
  radio->set_ble_devices(devices(1));
  ASSERT_TRUE(drive([&] { return rows() == 3; }));
  ASSERT_TRUE(stop());
  ASSERT_TRUE(ended());

  auto events = app.events();
  ASSERT_GE(events.size(), 1U);
  EXPECT_EQ(events[0].name, "adapter-warning");
  EXPECT_EQ(
      events[0].payload,
      R"({"message":"No Wi-Fi or Bluetooth signals detected. Environment monitoring paused.","sequence":2,"type":"empty_scan"})");
  EXPECT_EQ(db.rows("SELECT sequence FROM environment_snapshots ORDER BY sequence"),
            (std::vector<std::string>{"0", "1", "2"}));
  // The stored sequence 2 chains to sequence 1, not to the dropped snapshot.
  EXPECT_EQ(db.scalar("SELECT prev_hmac FROM environment_snapshots WHERE sequence = 2"),
            db.scalar("SELECT hmac FROM environment_snapshots WHERE sequence = 1"));
}

TEST_F(MonitorTest, AStartWithAStoredBaselineGoesOnFromItAndASecondStartIsIgnored) {
  EnvironmentSnapshot baseline{.attempt_id = attempt,
                               .sequence = 0,
                               .timestamp = 5,
                               .wifi = {},
                               .ble = {},
                               .hmac = std::string(64, 'b'),
                               .prev_hmac = std::string(kChainStart)};
  ASSERT_TRUE(persist_snapshot(*db, baseline));
  ASSERT_TRUE(start_environment_monitoring(context, *db, crypto, app, attempt, "exam-salt"));
  EXPECT_TRUE(start_environment_monitoring(context, *db, crypto, app, attempt, "other"));
  EXPECT_EQ(split_log(log.lines(), "ignored duplicate start for attempt " + attempt).size(), 1U);
  EXPECT_TRUE(split_log(log.lines(), "No baseline found").empty());
  EXPECT_EQ(radio->wifi_scans(), 0);

  // The first periodic snapshot comes 52.5 s after the start at the earliest, 67.5 s at the latest.
  draw_value = 14'999;
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(67'498ms);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  EXPECT_EQ(rows(), 1);
  ASSERT_TRUE(drive([&] { return rows() == 2; }, 2, 1ms));
  EXPECT_EQ(db.scalar("SELECT prev_hmac FROM environment_snapshots WHERE sequence = 1"), std::string(64, 'b'));
  auto stopped = stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, 2U);
  ASSERT_TRUE(ended());
  EXPECT_EQ(items().at(0)["examId"], "exam-salt");  // the salt of the start that ran
}

TEST_F(MonitorTest, StoppingAnAttemptNeverStartedAnswersItsCountAndQueuesNothing) {
  auto none = stop();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0U);
  EnvironmentSnapshot row{.attempt_id = attempt,
                          .sequence = 0,
                          .timestamp = 5,
                          .wifi = {},
                          .ble = {},
                          .hmac = std::string(64, 'b'),
                          .prev_hmac = std::string(kChainStart)};
  persist_snapshot(*db, row);
  EXPECT_EQ(*stop(), 1U);
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(split_log(log.lines(), "attempt_id=" + attempt + " active=false snapshots=1").size(), 1U);
}

TEST_F(MonitorTest, AFailedStartWithdrawsItsEntrySoTheNextStartRuns) {
  // The monitor's own handle cannot be opened where the data folder was.
  std::filesystem::remove_all(db.dir.path());
  ASSERT_TRUE(base::write_file(db.dir.path(), "not a folder"));
  auto failed = start_environment_monitoring(context, *db, crypto, app, attempt, "s");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(is_monitored(attempt));
  std::filesystem::remove(db.dir.path());
  std::filesystem::create_directories(db.dir.path());
  EXPECT_TRUE(start());
  EXPECT_TRUE(is_monitored(attempt));
  EXPECT_TRUE(split_log(log.lines(), "ignored duplicate start").empty());
  ASSERT_TRUE(stop());
  ASSERT_TRUE(ended());
}

TEST_F(MonitorTest, AfterFourHoursTheScanLoopEndsBothTasksAndALaterStopFindsNoMonitor) {
  radio->set_ble_devices(devices(1));
  ASSERT_TRUE(start());
  const auto started = clock->now();
  ASSERT_TRUE(drive([&] { return !is_monitored(attempt); }, 2, 10s));
  ASSERT_TRUE(ended());
  EXPECT_EQ(
      split_log(log.lines(), "Scan loop self-terminating for attempt " + attempt + " — max duration reached").size(),
      1U);
  // The loop ends at the first check past four hours (a cycle here is at most 90 s of the clock), and
  // the watchdog with it, without the clock moving on.
  EXPECT_GE(clock->now() - started, 4h);
  EXPECT_LT(clock->now() - started, 4h + 2min);
  EXPECT_GT(rows(), 100);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM environment_snapshots WHERE synced = 0"), 0);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM environment_snapshots WHERE synced = 0"), 0);
  auto queued_before = items().size();
  auto stopped = stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, static_cast<std::uint32_t>(rows()));
  EXPECT_EQ(items().size(), queued_before);
  EXPECT_EQ(split_log(log.lines(), "active=false").size(), 1U);
}

TEST_F(MonitorTest, TheWatchdogReportsEachChangeFromOnToOffOnce) {
  EnvironmentSnapshot baseline{.attempt_id = attempt,
                               .sequence = 0,
                               .timestamp = 5,
                               .wifi = {},
                               .ble = {},
                               .hmac = std::string(64, 'b'),
                               .prev_hmac = std::string(kChainStart)};
  persist_snapshot(*db, baseline);
  draw_value = 14'999;        // no periodic snapshot (and no scan of its own) before 67.5 s
  radio->set_wifi_on(false);  // already off at the start: reported at the first check
  ASSERT_TRUE(start_environment_monitoring(context, *db, crypto, app, attempt, "s"));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(14'999ms);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  EXPECT_EQ(radio->wifi_scans(), 0);  // the first check comes 15 s after the start

  auto disabled = [&] {
    return db.integer("SELECT COUNT(*) FROM activity_events WHERE event_type = 'adapter_disabled'");
  };
  ASSERT_TRUE(drive([&] { return radio->wifi_scans() == 1; }, 2, 1ms));
  ASSERT_TRUE(drive([&] { return disabled() == 1; }));
  radio->set_wifi_on(true);
  ASSERT_TRUE(drive([&] { return radio->wifi_scans() == 2; }));
  radio->set_wifi_on(false);
  ASSERT_TRUE(drive([&] { return radio->wifi_scans() >= 4; }));  // off at the third check and still at the fourth
  ASSERT_TRUE(stop());
  ASSERT_TRUE(ended());

  EXPECT_EQ(disabled(), 2);
  EXPECT_EQ(db.scalar("SELECT metadata FROM activity_events WHERE event_type = 'adapter_disabled' LIMIT 1"),
            R"({"adapter":"wifi","detail":"Network adapter disabled: wifi."})");
  std::vector<std::string> payloads;
  for (const auto& e : app.events()) payloads.push_back(e.name + " " + e.payload);
  const std::string warning =
      R"(adapter-warning {"adapter":"wifi","message":"Wi-Fi has been disabled. Please re-enable it to continue.","type":"adapter_disabled"})";
  EXPECT_EQ(payloads, (std::vector<std::string>{warning, warning}));
  EXPECT_EQ(split_log(log.lines(), "[ENV] Watchdog: Wi-Fi adapter disabled mid-exam!").size(), 2U);
}

TEST_F(MonitorTest, ABluetoothCheckIsReportedWhenOffButNotWhenItDoesNotAnswer) {
  Monitor monitor{.lease = {},
                  .context = context,
                  .app = &app,
                  .attempt_id = attempt,
                  .salt = "s",
                  .key = {},
                  .db = db.db,
                  .flags = std::make_shared<MonitorFlags>(),
                  .stop_at_fence = {}};
  AdapterStates last;
  radio->set_ble_adapter(false);
  check_adapters(monitor, last);
  check_adapters(monitor, last);  // still off: no second report
  EXPECT_FALSE(last.ble);
  radio->set_ble_adapter(true);
  check_adapters(monitor, last);
  EXPECT_TRUE(last.ble);

  // Switched off, but the stack does not answer within 4 s: counted as on, nothing reported.
  radio->set_ble_adapter(false);
  radio->hold_ble_listing(true);
  auto check = std::async(std::launch::async, [&] { check_adapters(monitor, last); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(4s);
  check.get();
  radio->hold_ble_listing(false);
  EXPECT_TRUE(last.ble);

  EXPECT_EQ(db.rows("SELECT metadata FROM activity_events WHERE event_type = 'adapter_disabled'"),
            std::vector<std::string>{R"({"adapter":"ble","detail":"Network adapter disabled: ble."})"});
  ASSERT_EQ(app.events().size(), 1U);
  EXPECT_EQ(
      app.events()[0].payload,
      R"({"adapter":"ble","message":"Bluetooth has been disabled. Please re-enable it to continue.","type":"adapter_disabled"})");
  EXPECT_TRUE(split_log(log.lines(), "Watchdog").empty());
}

}  // namespace
}  // namespace ovaro::environment
