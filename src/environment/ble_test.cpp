#include "environment/ble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/fake/radio.h"

namespace ovaro::environment {
namespace {

using platform::BleSighting;
using platform::Uuid128;

// The Bluetooth base UUID with a 16-bit short identifier.
Uuid128 short_uuid(std::uint16_t id) {
  return {0,
          0,
          static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id & 0xFF),
          0,
          0,
          0x10,
          0,
          0x80,
          0,
          0,
          0x80,
          0x5f,
          0x9b,
          0x34,
          0xfb};
}

BleSighting device(std::string id, std::optional<std::int16_t> rssi = std::nullopt,
                   std::vector<Uuid128> services = {}) {
  return {std::move(id), {rssi, std::move(services)}};
}

std::vector<BleSighting> devices(const std::string& prefix, int count) {
  std::vector<BleSighting> out;
  for (int i = 0; i < count; ++i) out.push_back(device(prefix + std::to_string(i), -50));
  return out;
}

TEST(Ble, CategoriesComeFromTheShortIdentifierAtItsPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"0000180d-0000-1000-8000-00805f9b34fb", "wearable"},
      {"0000180D-0000-1000-8000-00805F9B34FB", "wearable"},
      {"1234feaa-5678-9abc-def0-123456789abc", "beacon"},
      {"00001812-0000-1000-8000-00805f9b34fb", "peripheral"},
      {"0000110b-0000-1000-8000-00805f9b34fb", "audio"},
      {"0000fd44-0000-1000-8000-00805f9b34fb", "phone"},
      {"0000180d-0000-1000-8000-00805f9b34f", "unknown"},
      {"0000180d-0000-1000-8000-00805f9b34fbb", "unknown"},
      {"180D", "wearable"},
      {"1816", "wearable"},
      {"", "unknown"},
      {"0000abcd-0000-1000-8000-00805f9b34fb", "unknown"},
      {"180d0", "unknown"},
  };
  for (const auto& [uuid, category] : cases) EXPECT_EQ(categorize_ble_service(uuid), category) << uuid;
  EXPECT_EQ(uuid_text(short_uuid(0x180d)), "0000180d-0000-1000-8000-00805f9b34fb");
}

TEST(Ble, SignalHistogramBuckets) {
  const std::pair<std::int16_t, std::size_t> readings[] = {
      {0, 0}, {-5, 0}, {-30, 0}, {-34, 0}, {-35, 1}, {-39, 1}, {-40, 2}, {-94, 12}, {-95, 13}, {-120, 13}, {7, 13},
  };
  for (const auto& [rssi, bucket] : readings) {
    auto summary = summarize_passes(std::vector{device("d", rssi)}, std::vector<BleSighting>{});
    ASSERT_EQ(summary.rssi_histogram.size(), kHistogramBuckets);
    std::vector<std::uint32_t> expected(kHistogramBuckets, 0);
    expected[bucket] = 1;
    EXPECT_EQ(summary.rssi_histogram, expected) << "reading " << rssi;
  }
  auto silent = summarize_passes(std::vector{device("quiet")}, std::vector{device("quiet")});
  EXPECT_EQ(silent.device_count, 1U);
  EXPECT_EQ(silent.rssi_histogram, std::vector<std::uint32_t>(kHistogramBuckets, 0));
}

TEST(Ble, PassesMergeByIdentifierAndGiveTheQualityWord) {
  auto ten = devices("d", 10);
  auto twelve = devices("d", 12);  // the ten of the first pass and two new ones
  auto two = devices("d", 2);
  struct Case {
    const char* what;
    BlePass first, second;
    std::uint32_t count;
    const char* quality;
  };
  const Case cases[] = {
      {"nothing seen", std::vector<BleSighting>{}, std::vector<BleSighting>{}, 0, "empty"},
      {"both passes failed", std::nullopt, std::nullopt, 0, "empty"},
      {"first pass failed", std::nullopt, devices("x", 3), 3, "fallback"},
      {"second saw nothing", devices("x", 3), std::vector<BleSighting>{}, 3, "fallback"},
      {"close counts", ten, twelve, 12, "stable"},
      {"far apart", two, devices("d", 10), 10, "noisy"},
  };
  for (const auto& c : cases) {
    auto summary = summarize_passes(c.first, c.second);
    EXPECT_EQ(summary.device_count, c.count) << c.what;
    EXPECT_EQ(summary.scan_quality, c.quality) << c.what;
    EXPECT_EQ(summary.rssi_histogram.size(), kHistogramBuckets) << c.what;
  }
}

TEST(Ble, ADeviceSeenTwiceKeepsItsFirstSightingAndServicesCountPerDevice) {
  BlePass first =
      std::vector{device("a", -40, {short_uuid(0x180d), short_uuid(0xfe2c)}), device("b", -60, {short_uuid(0x180d)})};
  BlePass second = std::vector{device("a", -99, {short_uuid(0x1812)}), device("c", std::nullopt, {short_uuid(0xabcd)})};
  auto summary = summarize_passes(first, second);
  EXPECT_EQ(summary.device_count, 3U);
  EXPECT_EQ(summary.categories, (std::map<std::string, std::uint32_t>{{"wearable", 2}, {"phone", 1}, {"unknown", 1}}));
  auto uuids = summary.service_uuids;
  std::ranges::sort(uuids);
  EXPECT_EQ(uuids,
            (std::vector<std::string>{"0000180d-0000-1000-8000-00805f9b34fb", "0000abcd-0000-1000-8000-00805f9b34fb",
                                      "0000fe2c-0000-1000-8000-00805f9b34fb"}));
  std::vector<std::uint32_t> histogram(kHistogramBuckets, 0);
  histogram[2] = 1;  // a at -40 from the first pass, not -99 from the second
  histogram[6] = 1;  // b at -60
  EXPECT_EQ(summary.rssi_histogram, histogram);
}

TEST(Ble, ScanWithoutAnAdapterGivesTheEmptySummaryAndAFailedPassCountsAsNothing) {
  base::ManualClock clock;
  platform::fake::FakeRadio radio;
  radio.set_ble_adapter(false);
  EXPECT_EQ(scan_ble(radio, clock, 5), BleSummary{});
  EXPECT_FALSE(ble_adapter_enabled(radio));
  radio.set_ble_adapter(true);
  radio.set_ble_listing_fails(true);
  EXPECT_EQ(scan_ble(radio, clock, 5), BleSummary{});
  EXPECT_FALSE(ble_adapter_enabled(radio));
  radio.set_ble_listing_fails(false);
  EXPECT_TRUE(ble_adapter_enabled(radio));

  radio.queue_ble_pass(std::nullopt);
  radio.queue_ble_pass(devices("x", 3));
  std::thread driver([&] {
    // The failed pass ends at once; the other waits max(5 / 2, 2) = 2 s.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(std::chrono::seconds(2));
  });
  auto summary = scan_ble(radio, clock, 5);
  driver.join();
  EXPECT_EQ(summary.device_count, 3U);
  EXPECT_EQ(summary.scan_quality, "fallback");
  EXPECT_EQ(summary.rssi_histogram[4], 3U) << "the signals are read before discovery stops and they are forgotten";
  EXPECT_EQ(radio.ble_passes(), 2);
}

}  // namespace
}  // namespace ovaro::environment
