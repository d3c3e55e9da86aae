// The radios read over D-Bus from scripted network manager and Bluetooth services on a private bus.
#include <gtest/gtest.h>

#include <future>

#include "base/log.h"
#include "environment/ble.h"
#include "environment/snapshot.h"
#include "platform/linux/bluez_ble.h"
#include "platform/linux/dbus_radio.h"
#include "platform/linux/nm_wifi.h"
#include "tests/environment/dbus_mock.h"

namespace ovaro::environment {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmMock = "org.freedesktop.DBus.Mock";
constexpr const char* kBluez = "org.bluez";
constexpr const char* kBluezMock = "org.bluez.Mock";

struct WifiMock {
  explicit WifiMock(testing::MockBus& bus) : bus(bus) {
    bus.start("networkmanager", kNm);
    device = bus.must(kNm, "/org/freedesktop", kNmMock, "AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 100));
  }
  std::string add_ap(const char* name, const char* bssid, std::uint32_t mhz, std::uint8_t strength) {
    return bus.must(kNm, "/org/freedesktop", kNmMock, "AddAccessPoint",
                    g_variant_new("(ssssuuuyu)", device.c_str(), name, name, bssid, 2, mhz, 54000, strength, 0));
  }
  void connect_to(const std::string& ap) {
    bus.must(kNm, device.c_str(), "org.freedesktop.DBus.Mock", "AddProperty",
             g_variant_new("(ssv)", "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint",
                           g_variant_new_object_path(ap.c_str())));
  }
  void wireless(bool on) {
    bus.set(kNm, "/org/freedesktop/NetworkManager", kNm, "WirelessEnabled", g_variant_new_boolean(on));
  }
  testing::MockBus& bus;
  std::string device;
};

TEST(DbusRadio, AccessPointsOfTheWifiDeviceWithTheConnectedOneFirst) {
  testing::MockBus bus;
  WifiMock wifi(bus);
  wifi.add_ap("ap1", "AA:BB:CC:00:00:01", 2437, 70);
  auto connected = wifi.add_ap("ap2", "aa:bb:cc:00:00:02", 5180, 40);
  wifi.add_ap("ap3", "AA:BB:CC:00:00:03", 5975, 100);
  wifi.connect_to(connected);
  auto radio = platform::linux_::make_dbus_radio(bus.address);

  auto scan = radio->scan_wifi();
  EXPECT_TRUE(scan.adapter_on);
  std::vector<platform::ScannedNetwork> expected{{"aa:bb:cc:00:00:02", "ap2", "36", "40", ""},
                                                 {"AA:BB:CC:00:00:01", "ap1", "6", "70", ""},
                                                 {"AA:BB:CC:00:00:03", "ap3", "5", "100", ""}};
  EXPECT_EQ(scan.networks, expected);
  auto records = make_networks("salt", scan.networks);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].rssi, -80);  // 40 % as dBm
  EXPECT_EQ(records[0].channel, 36U);
  EXPECT_EQ(records[1].bssid_hash, hash_bssid("salt", "aa:bb:cc:00:00:01"));

  // Wireless switched off: the adapter reads as off and hears nothing.
  wifi.wireless(false);
  scan = radio->scan_wifi();
  EXPECT_FALSE(scan.adapter_on);
  EXPECT_TRUE(scan.networks.empty());
}

TEST(DbusRadio, WithoutTheServicesTheRadiosReadAsAbsent) {
  testing::MockBus bus;
  base::LogCapture log;
  auto radio = platform::linux_::make_dbus_radio(bus.address);
  auto scan = radio->scan_wifi();
  EXPECT_FALSE(scan.adapter_on);
  EXPECT_TRUE(scan.networks.empty());
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_TRUE(log.lines()[0].starts_with("[ENV] Wi-Fi scan error: ")) << log.lines()[0];
  EXPECT_FALSE(ble_adapter_enabled(*radio));
  base::ManualClock clock;
  EXPECT_EQ(scan_ble(*radio, clock, 5), BleSummary{});

  // No bus at all.
  auto nowhere = platform::linux_::make_dbus_radio("unix:path=/nonexistent/bus");
  EXPECT_FALSE(nowhere->scan_wifi().adapter_on);
  EXPECT_FALSE(ble_adapter_enabled(*nowhere));
}

TEST(DbusRadio, BluetoothPassesSeeThePoweredAdaptersDevicesWithTheirSignalAndServices) {
  testing::MockBus bus;
  bus.start("bluez5", kBluez);
  auto radio = platform::linux_::make_dbus_radio(bus.address);
  EXPECT_FALSE(ble_adapter_enabled(*radio));  // no adapter yet

  bus.must(kBluez, "/", kBluezMock, "AddAdapter", g_variant_new("(ss)", "hci0", "desk"));
  auto band = bus.must(kBluez, "/", kBluezMock, "AddDevice", g_variant_new("(sss)", "hci0", "11:22:33:44:55:66", "band"));
  auto phone = bus.must(kBluez, "/", kBluezMock, "AddDevice", g_variant_new("(sss)", "hci0", "11:22:33:44:55:77", "phone"));
  const char* band_uuids[] = {"0000180D-0000-1000-8000-00805F9B34FB", "not-a-uuid", nullptr};
  bus.set(kBluez, band.c_str(), "org.bluez.Device1", "UUIDs", g_variant_new_strv(band_uuids, -1));
  bus.set(kBluez, band.c_str(), "org.bluez.Device1", "RSSI", g_variant_new_int16(-42));
  const char* phone_uuids[] = {"0000fe2c-0000-1000-8000-00805f9b34fb", nullptr};
  bus.set(kBluez, phone.c_str(), "org.bluez.Device1", "UUIDs", g_variant_new_strv(phone_uuids, -1));
  EXPECT_TRUE(ble_adapter_enabled(*radio));

  base::ManualClock clock;
  auto scanned = std::async(std::launch::async, [&] { return scan_ble(*radio, clock, 5); });
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Discovery runs while the pass waits, and has stopped by the time its devices are read.
    auto discovering = platform::linux_::get_property(bus.control.get(), kBluez, "/org/bluez/hci0",
                                                      "org.bluez.Adapter1", "Discovering");
    ASSERT_TRUE(discovering);
    EXPECT_TRUE(g_variant_get_boolean(discovering->get()));
    clock.advance(2s);
  }
  auto summary = scanned.get();
  EXPECT_EQ(summary.device_count, 2U);
  EXPECT_EQ(summary.scan_quality, "stable");
  EXPECT_EQ(summary.categories, (std::map<std::string, std::uint32_t>{{"phone", 1}, {"wearable", 1}}));
  std::vector<std::uint32_t> histogram(kHistogramBuckets, 0);
  histogram[2] = 1;   // the band at -42
  histogram[9] = 1;   // the phone at the service's default of -79
  EXPECT_EQ(summary.rssi_histogram, histogram);
  auto discovering = platform::linux_::get_property(bus.control.get(), kBluez, "/org/bluez/hci0", "org.bluez.Adapter1",
                                                    "Discovering");
  ASSERT_TRUE(discovering);
  EXPECT_FALSE(g_variant_get_boolean(discovering->get()));

  // Switched off, the adapter is not available.
  bus.set(kBluez, "/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(false));
  EXPECT_FALSE(ble_adapter_enabled(*radio));
}

TEST(DbusRadio, FrequenciesAndUuidTexts) {
  const std::pair<std::uint32_t, const char*> bands[] = {
      {2412, "1"}, {2437, "6"}, {2472, "13"}, {2484, "14"}, {5180, "36"}, {5825, "165"},
      {5955, "1"}, {6415, "93"}, {2400, ""},  {5181, ""},   {0, ""},      {60480, ""},
  };
  for (const auto& [mhz, channel] : bands) EXPECT_EQ(platform::linux_::channel_of_frequency(mhz), channel) << mhz;
  auto uuid = platform::linux_::parse_uuid("0000180D-0000-1000-8000-00805f9b34fb");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid_text(*uuid), "0000180d-0000-1000-8000-00805f9b34fb");
  for (const char* bad : {"", "180d", "0000180d-0000-1000-8000-00805f9b34f", "0000180d_0000-1000-8000-00805f9b34fb",
                          "0000180g-0000-1000-8000-00805f9b34fb"})
    EXPECT_FALSE(platform::linux_::parse_uuid(bad)) << bad;
}

}  // namespace
}  // namespace ovaro::environment
