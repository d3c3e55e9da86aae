#include "environment/adapters.h"

#include <gtest/gtest.h>

#include <future>

#include "base/json.h"
#include "environment/store.h"
#include "environment/test_fakes.h"
#include "testing/eventually.h"

namespace ovaro::environment {
namespace {

using namespace std::chrono_literals;

struct AdapterCheck : ::testing::Test, FakeSurroundings {
  // Runs the check, moving the clock on by one pass whenever a Bluetooth pass and the scan's time limit
  // both wait on it (without Bluetooth nothing waits).
  Result<AdapterCheckResult> check(std::string attempt = "att-1") {
    auto result = std::async(std::launch::async, [&, attempt] {
      return verify_environment_adapters(context, *db, crypto, app, attempt, "salt-1");
    });
    while (result.wait_for(0s) != std::future_status::ready)
      if (clock->wait_for_sleepers(2, 20ms)) clock->advance(2s);
    return result.get();
  }

  std::string json(const AdapterCheckResult& r) { return base::json::dump(to_json(r)); }
};

TEST_F(AdapterCheck, WithoutBluetoothTheStudentMayNotProceedAndNothingIsStored) {
  radio->set_wifi({.adapter_on = true, .networks = {{"aa:01", "", "1", "-40", ""}, {"aa:02", "", "6", "-60", ""}}});
  radio->set_ble_adapter(false);
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json(*r), R"({"wifi_on":true,"ble_on":false,"can_proceed":false,"wifi_network_count":2,)"
                      R"("ble_device_count":0,"error_message":"Bluetooth adapter not detected or disabled. Please )"
                      R"(turn on Bluetooth to continue.","baseline_saved":false})");
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM environment_snapshots"), 0);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(radio->ble_passes(), 0);
}

TEST_F(AdapterCheck, WifiOffIsReportedFirst) {
  radio->set_wifi_on(false);
  radio->set_ble_adapter(false);
  auto r = check();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->wifi_on);
  EXPECT_EQ(r->error_message, std::string(kWifiOffMessage));
  EXPECT_FALSE(r->can_proceed);
  EXPECT_FALSE(r->baseline_saved);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM environment_snapshots"), 0);
}

TEST_F(AdapterCheck, AnEmptyEnvironmentStoresTheBaselineAndWarnsEachTime) {
  radio->set_wifi({.adapter_on = true, .networks = {}});
  auto first = check();
  ASSERT_TRUE(first);
  EXPECT_EQ(json(*first), R"({"wifi_on":true,"ble_on":true,"can_proceed":true,"wifi_network_count":0,)"
                          R"("ble_device_count":0,"error_message":null,"baseline_saved":true})");
  auto ble = *base::json::parse(db.scalar("SELECT ble_json FROM environment_snapshots"));
  EXPECT_EQ(ble["rssiHistogram"], base::json::Json(std::vector<int>(14, 0)));
  EXPECT_EQ(ble["scanQuality"], "empty");
  auto hmac = db.scalar("SELECT hmac FROM environment_snapshots");
  auto ts = db.integer("SELECT timestamp FROM environment_snapshots");
  EXPECT_EQ(db.scalar("SELECT prev_hmac FROM environment_snapshots"), kChainStart);
  EXPECT_EQ(hmac, compute_hmac(db::Key{}, kChainStart, canonical_text("att-1", 0, 0, ts, {})));
  // The timestamp is taken after both scans: the Bluetooth passes moved the clock by 4 s.
  EXPECT_GE(ts, clock->system_ms() - 500);
  EXPECT_GT(ts, base::ManualClock().system_ms() + 3'999);

  // A second check keeps the first baseline, still says it is saved, and warns again.
  radio->set_ble_devices({});
  ASSERT_TRUE(check());
  EXPECT_EQ(db.rows("SELECT hmac FROM environment_snapshots"), std::vector<std::string>{hmac});
  EXPECT_EQ(db.rows("SELECT event_type, metadata, synced FROM activity_events"),
            std::vector<std::string>(2,
                                     "empty_environment_baseline|{\"bleDeviceCount\":0,\"detail\":\"No Wi-Fi or "
                                     "Bluetooth signals detected during the baseline environment scan.\","
                                     "\"wifiNetworkCount\":0}|0"));
  auto events = app.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].name, "adapter-warning");
  EXPECT_EQ(events[0].payload, R"({"message":"No Wi-Fi or Bluetooth signals detected in your area. Location )"
                               R"(confidence will be low, but you may proceed.","type":"empty_environment_baseline"})");
}

TEST_F(AdapterCheck, ABluetoothScanPastItsLimitGivesTheEmptySummary) {
  radio->set_wifi({.adapter_on = true, .networks = {{"aa:01", "", "1", "-40", ""}}});
  radio->set_ble_devices({{"d", {-40, {}}}});
  auto result = std::async(std::launch::async,
                           [&] { return verify_environment_adapters(context, *db, crypto, app, "att-1", "salt-1"); });
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the 6 s limit and the first pass
  // After the first pass the stack stops answering: the second pass cannot start.
  radio->hold_ble_listing(true);
  clock->advance(2s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(4s);
  auto r = result.get();
  // Let the abandoned scan finish before the fakes go.
  radio->hold_ble_listing(false);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(2s);
  ASSERT_TRUE(testing::eventually([&] { return radio.use_count() == 2; }));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->can_proceed);
  EXPECT_EQ(r->ble_device_count, 0U);
  EXPECT_EQ(db.scalar("SELECT ble_json FROM environment_snapshots"),
            R"({"deviceCount":0,"categories":{},"rssiHistogram":[],"serviceUuids":[],"scanQuality":""})");
  EXPECT_TRUE(app.events().empty());  // a Wi-Fi network was seen
}

TEST_F(AdapterCheck, AFailedStoreIsNotReportedAsASavedBaseline) {
  radio->set_wifi({.adapter_on = true, .networks = {{"aa:01", "", "1", "-40", ""}}});
  db.drop_table("environment_snapshots");
  auto r = check();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->can_proceed);
  EXPECT_FALSE(r->baseline_saved);
}

}  // namespace
}  // namespace ovaro::environment
