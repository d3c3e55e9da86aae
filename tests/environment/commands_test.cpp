// The radio environment commands as the pages call them, with the radios read over D-Bus from scripted
// services, and the watchdog seeing an adapter switched off on the bus.
#include <gtest/gtest.h>

#include <thread>

#include "app/core.h"
#include "base/json.h"
#include "db/crypto.h"
#include "environment/adapters.h"
#include "environment/monitor.h"
#include "environment/store.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "platform/linux/dbus_radio.h"
#include "testing/commands.h"
#include "testing/eventually.h"
#include "testing/temp_db.h"
#include "tests/environment/dbus_mock.h"

namespace ovaro::environment {
namespace {

using namespace std::chrono_literals;

using ovaro::testing::kNm;
using ovaro::testing::kNmMock;

struct EnvironmentCommands : ::testing::Test {
  EnvironmentCommands() {
    bus.start(std::string(OVARO_DBUS_TEMPLATES) + "/strict_networkmanager.py", kNm);
    device = bus.must(kNm, "/org/freedesktop", kNmMock, "AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 100));
    for (const char* ap : {"AA:00:00:00:00:01", "AA:00:00:00:00:02"})
      bus.must(kNm, "/org/freedesktop", kNmMock, "AddAccessPoint",
               g_variant_new("(ssssuuuyu)", device.c_str(), ap + 15, "net", ap, 2, 2412, 54000, 60, 0));
    core.state().manage(store.db);
    core.state().manage(crypto);
  }

  platform::Facilities facilities() {
    auto f = platform::fake::facilities();
    f.radio = radio;
    return f;
  }

  testing::Outcome call(const std::string& name, const std::string& args) {
    return testing::call_command(core, app, name, args);
  }

  testing::MockBus bus;
  std::string device;
  std::shared_ptr<platform::Radio> radio = platform::linux_::make_dbus_radio(bus.address);
  testing::TempDb store;
  std::shared_ptr<db::crypto::CryptoState> crypto = std::make_shared<db::crypto::CryptoState>(db::Key{});
  app::Core core{facilities()};
  platform::fake::FakeApp app{store.dir.path()};
};

TEST_F(EnvironmentCommands, WithoutBluetoothTheCheckSaysSoAndMonitoringStillRuns) {
  auto checked = call("verify_environment_adapters", R"({"attemptId":"A","examSalt":"S"})");
  ASSERT_TRUE(checked.ok) << checked.text;
  EXPECT_EQ(checked.text, R"({"wifi_on":true,"ble_on":false,"can_proceed":false,"wifi_network_count":2,)"
                          R"("ble_device_count":0,"error_message":"Bluetooth adapter not detected or disabled. )"
                          R"(Please turn on Bluetooth to continue.","baseline_saved":false})");
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM environment_snapshots"), 0);

  auto started = call("start_environment_monitoring", R"({"attemptId":"A","examSalt":"S"})");
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, "null");
  // The baseline the start took, from the two networks on the bus and no Bluetooth.
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM environment_snapshots WHERE sequence = 0"), 1);
  auto wifi = *base::json::parse(store.scalar("SELECT wifi_json FROM environment_snapshots"));
  ASSERT_EQ(wifi.size(), 2U);
  EXPECT_EQ(wifi[0]["bssidHash"], hash_bssid("S", "aa:00:00:00:00:01"));
  EXPECT_EQ(wifi[0]["channel"], 1);

  auto stopped = call("stop_environment_monitoring", R"({"attemptId":"A"})");
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, "1");
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM sync_queue WHERE queue_type = 'environment_snapshot'"), 1);
  EXPECT_EQ(call("flush_environment_snapshots", R"({"attemptId":"A","examId":"S"})").text, "null");
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM sync_queue"), 1);
  // The stopped tasks end on their own; each holds the radio to its last step.
  EXPECT_TRUE(testing::eventually([&] { return radio.use_count() == 2; }));

  auto refused = call("flush_environment_snapshots", R"({"attemptId":"A"})");
  EXPECT_FALSE(refused.ok);
}

// A monitor whose page went away without stopping it (a crash, a reload) acts for the student whose sign-in
// started it: a change of student stops it and waits for it, and nothing of it is written after the change's
// fence, into the next student's data.
TEST_F(EnvironmentCommands, AChangeOfStudentStopsTheMonitorBeforeItGoesOn) {
  ASSERT_TRUE(call("start_environment_monitoring", R"({"attemptId":"A","examSalt":"S"})").ok);
  ASSERT_TRUE(is_monitored("A"));
  auto change = core.dispatcher().fence().close();
  EXPECT_FALSE(is_monitored("A")) << "the change went on while the monitor ran";
  const auto written =
      store.integer("SELECT COUNT(*) FROM environment_snapshots") + store.integer("SELECT COUNT(*) FROM sync_queue");
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM sync_queue WHERE queue_type = 'environment_snapshot'"), 1)
      << "what the monitor held was queued before the change";
  change.finish(false);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(
      store.integer("SELECT COUNT(*) FROM environment_snapshots") + store.integer("SELECT COUNT(*) FROM sync_queue"),
      written);
  // The next sign-in's monitor starts afresh.
  ASSERT_TRUE(call("start_environment_monitoring", R"({"attemptId":"A","examSalt":"S"})").ok);
  EXPECT_TRUE(is_monitored("A"));
  ASSERT_TRUE(call("stop_environment_monitoring", R"({"attemptId":"A"})").ok);
}

TEST_F(EnvironmentCommands, TheCheckAnswersByItsDeadlineWithTheNetworksReadByThen) {
  // Thirty access points, each answering after a second: read one by one, two scans would take a minute.
  for (int i = 3; i <= 30; ++i) {
    auto bssid = "AA:00:00:00:00:" + std::to_string(10 + i);
    bus.must(kNm, "/org/freedesktop", kNmMock, "AddAccessPoint",
             g_variant_new("(ssssuuuyu)", device.c_str(), ("ap" + std::to_string(i)).c_str(), "net", bssid.c_str(), 2,
                           2412, 54000, 60, 0));
  }
  bus.must(kNm, "/org/freedesktop", kNmMock, "SlowAccessPoints", g_variant_new("(su)", device.c_str(), 1000));

  const auto started = std::chrono::steady_clock::now();
  auto checked = call("verify_environment_adapters", R"({"attemptId":"A","examSalt":"S"})");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(checked.ok) << checked.text;
  EXPECT_LT(took, kAdapterCheckLimit);
  auto answer = *base::json::parse(checked.text);
  EXPECT_EQ(answer["wifi_on"], true);
  EXPECT_GT(answer["wifi_network_count"], 0) << "what was read before the deadline is kept";
  EXPECT_LT(answer["wifi_network_count"], 30);
}

TEST_F(EnvironmentCommands, WifiSwitchedOffOnTheBusIsReportedOncePerChange) {
  auto clock = std::make_shared<base::ManualClock>();
  auto keychain = std::make_shared<platform::fake::MemoryKeychain>();
  Context context{.radio = radio, .keychain = keychain, .clock = clock, .draw = [] { return 14'999ULL; }};
  EnvironmentSnapshot baseline{.attempt_id = "W",
                               .sequence = 0,
                               .timestamp = 1,
                               .wifi = {},
                               .ble = {},
                               .hmac = std::string(64, 'a'),
                               .prev_hmac = std::string(kChainStart)};
  ASSERT_TRUE(persist_snapshot(*store.db, baseline));
  const auto holders = radio.use_count();
  ASSERT_TRUE(start_environment_monitoring(context, *store.db, *crypto, app, "W", "S"));

  // Wi-Fi rows only: no Bluetooth service runs on this bus, so Bluetooth reads as off too.
  auto rows = [&] {
    return store.integer(
        "SELECT COUNT(*) FROM activity_events WHERE event_type = 'adapter_disabled' AND metadata LIKE '%\"wifi\"%'");
  };
  auto wireless = [&](bool on) {
    bus.set(kNm, "/org/freedesktop/NetworkManager", kNm, "WirelessEnabled", g_variant_new_boolean(on));
  };
  // The clock moves on a second at a time, and only while both tasks wait on it, so every watchdog
  // check that falls into a stretch has read Wi-Fi by the time the stretch is over.
  auto drive_until = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + ovaro::testing::patience(60s);
    while (!done() && std::chrono::steady_clock::now() < give_up)
      if (clock->wait_for_sleepers(2, 50ms)) clock->advance(1s);
    return done();
  };
  auto drive_for = [&](base::SteadyDuration span) {
    const auto until = clock->now() + span;
    return drive_until([&] { return clock->now() >= until; });
  };
  ASSERT_TRUE(drive_for(20s));
  EXPECT_EQ(rows(), 0);
  wireless(false);
  ASSERT_TRUE(drive_until([&] { return rows() == 1; }));
  ASSERT_TRUE(drive_for(20s));  // still off at the next check: nothing new
  EXPECT_EQ(rows(), 1);
  wireless(true);
  ASSERT_TRUE(drive_for(20s));
  wireless(false);
  ASSERT_TRUE(drive_until([&] { return rows() == 2; }));

  auto stopped = stop_environment_monitoring(*keychain, *store.db, "W");
  ASSERT_TRUE(stopped);
  // Both tasks end (a snapshot being taken still needs its pauses to pass); each holds the radio to its
  // last step, and so does a Bluetooth check still under way.
  ASSERT_TRUE(testing::eventually([&] {
    if (clock->sleepers() > 0) clock->advance(1s);
    return radio.use_count() == holders;
  }));
  EXPECT_EQ(rows(), 2);
  int warnings = 0;
  for (const auto& e : app.events())
    if (e.name == "adapter-warning" && e.payload.find("\"adapter\":\"wifi\"") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 2);
}

}  // namespace
}  // namespace ovaro::environment
