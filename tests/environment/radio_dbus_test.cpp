// The radios read over D-Bus from scripted network manager and Bluetooth services on a private bus. The
// services are dbusmock's, made as strict as the real ones by templates of our own beside this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

#include "base/log.h"
#include "environment/ble.h"
#include "environment/snapshot.h"
#include "platform/linux/bluez_ble.h"
#include "platform/linux/dbus_radio.h"
#include "platform/linux/nm_wifi.h"
#include "testing/one_core.h"
#include "tests/environment/dbus_mock.h"

namespace ovaro::environment {
namespace {

using namespace std::chrono_literals;

using ovaro::testing::kNm;
using ovaro::testing::kNmMock;
constexpr const char* kBluez = "org.bluez";
constexpr const char* kBluezMock = "org.bluez.Mock";

const std::string kTemplates = OVARO_DBUS_TEMPLATES;

struct WifiMock {
  explicit WifiMock(testing::MockBus& bus) : bus(bus) {
    bus.start(kTemplates + "/strict_networkmanager.py", kNm);
    device = bus.must(kNm, "/org/freedesktop", kNmMock, "AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 100));
  }
  std::string add_ap(const std::string& name, const std::string& bssid, std::uint32_t mhz, std::uint8_t strength,
                     const std::string& ssid = "") {
    return bus.must(kNm, "/org/freedesktop", kNmMock, "AddAccessPoint",
                    g_variant_new("(ssssuuuyu)", device.c_str(), name.c_str(), (ssid.empty() ? name : ssid).c_str(),
                                  bssid.c_str(), 2, mhz, 54000, strength, 0));
  }
  // In range from now on: listed once a scan that was asked for completes.
  void hear(const char* name, const char* bssid) {
    bus.must(kNm, "/org/freedesktop", kNmMock, "HearAccessPoint",
             g_variant_new("(sssuy)", device.c_str(), name, bssid, 2412, 50));
  }
  void refuse_scans(bool refuse) {
    bus.must(kNm, "/org/freedesktop", kNmMock, "RefuseScans", g_variant_new("(sb)", device.c_str(), refuse));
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

TEST(DbusRadio, AccessPointsOfTheWifiDeviceInTheServicesOrder) {
  testing::MockBus bus;
  WifiMock wifi(bus);
  wifi.add_ap("ap1", "AA:BB:CC:00:00:01", 2437, 70);
  auto connected = wifi.add_ap("ap2", "aa:bb:cc:00:00:02", 5180, 40);
  wifi.add_ap("ap3", "AA:BB:CC:00:00:03", 5975, 100);
  wifi.connect_to(connected);
  auto radio = platform::linux_::make_dbus_radio(bus.address);

  auto scan = radio->scan_wifi();
  EXPECT_TRUE(scan.adapter_on);
  // The connected network is listed already, so it keeps its place: the hashed order is the scan's.
  std::vector<platform::ScannedNetwork> expected{{"AA:BB:CC:00:00:01", "ap1", "6", "70", ""},
                                                 {"aa:bb:cc:00:00:02", "ap2", "36", "40", ""},
                                                 {"AA:BB:CC:00:00:03", "ap3", "5", "100", ""}};
  EXPECT_EQ(scan.networks, expected);
  auto records = make_networks("salt", scan.networks);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[1].rssi, -80);  // 40 % as dBm
  EXPECT_EQ(records[1].channel, 36U);
  EXPECT_EQ(records[0].bssid_hash, hash_bssid("salt", "aa:bb:cc:00:00:01"));

  // Wireless switched off: the adapter reads as off and hears nothing.
  wifi.wireless(false);
  scan = radio->scan_wifi();
  EXPECT_FALSE(scan.adapter_on);
  EXPECT_TRUE(scan.networks.empty());
}

std::vector<std::string> bssids(const platform::WifiScan& scan) {
  std::vector<std::string> out;
  for (const auto& n : scan.networks) out.push_back(n.bssid);
  return out;
}

TEST(DbusRadio, AScanAsksTheServiceForANewListAndWaitsForIt) {
  testing::MockBus bus;
  WifiMock wifi(bus);
  wifi.add_ap("ap1", "AA:00:00:00:00:01", 2412, 70);
  wifi.hear("ap2", "AA:00:00:00:00:02");
  auto radio = platform::linux_::make_dbus_radio(bus.address);

  // The adapter's state alone asks for no scan and reads no list.
  auto state = radio->scan_wifi({.networks = false});
  EXPECT_TRUE(state.adapter_on);
  EXPECT_TRUE(state.networks.empty());

  // The network that came into range is listed only after a scan the client asked for.
  EXPECT_EQ(bssids(radio->scan_wifi()), (std::vector<std::string>{"AA:00:00:00:00:01", "AA:00:00:00:00:02"}));

  // A refused request keeps the list the service has, and does not wait for a scan that will not come.
  wifi.refuse_scans(true);
  wifi.hear("ap3", "AA:00:00:00:00:03");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(bssids(radio->scan_wifi({.networks = true, .limit = std::chrono::seconds(30)})),
            (std::vector<std::string>{"AA:00:00:00:00:01", "AA:00:00:00:00:02"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(DbusRadio, WhatAnAccessPointReportsIsBounded) {
  testing::MockBus bus;
  WifiMock wifi(bus);
  wifi.add_ap("loud", "AA:00:00:00:00:01", 2412, 255, "net");
  wifi.add_ap("long", "AA:00:00:00:00:02", 2412, 60, std::string(200, 'n'));
  wifi.add_ap("odd", std::string(4000, 'B'), 2412, 60);
  auto radio = platform::linux_::make_dbus_radio(bus.address);

  auto scan = radio->scan_wifi();
  ASSERT_EQ(bssids(scan), (std::vector<std::string>{"AA:00:00:00:00:01", "AA:00:00:00:00:02"}))
      << "an address that is no hardware address is left out";
  EXPECT_EQ(scan.networks[0].signal, "100") << "a strength above 100 % is read as 100 %";
  EXPECT_EQ(make_networks("s", scan.networks)[0].rssi, -50);
  EXPECT_EQ(scan.networks[1].name, std::string(platform::kMaxSsidBytes, 'n'));

  // More access points than any place holds: the scan keeps the first ones.
  for (std::size_t i = scan.networks.size(); i <= platform::kMaxNetworks; ++i) {
    char bssid[18];
    std::snprintf(bssid, sizeof bssid, "BB:00:00:00:%02zx:%02zx", i / 256, i % 256);
    wifi.add_ap("many" + std::to_string(i), bssid, 2412, 50);
  }
  EXPECT_EQ(radio->scan_wifi().networks.size(), platform::kMaxNetworks);
}

TEST(DbusRadio, TheConnectedNetworkIsListedOnce) {
  using platform::ScannedNetwork;
  const ScannedNetwork connected{"aa:bb:00:00:00:02", "", "36", "-40", ""};
  struct Case {
    const char* what;
    std::vector<ScannedNetwork> listed, merged;
  };
  const Case cases[] = {
      {"listed: keeps its place, fills an empty channel and a placeholder signal",
       {{"AA:BB:00:00:00:01", "a", "6", "70", ""}, {"AA:BB:00:00:00:02", "b", "", "0", ""}},
       {{"AA:BB:00:00:00:01", "a", "6", "70", ""}, {"AA:BB:00:00:00:02", "b", "36", "-40", ""}}},
      {"listed with its own channel and signal: both stay",
       {{"AA:BB:00:00:00:02", "b", "11", "55", ""}},
       {{"AA:BB:00:00:00:02", "b", "11", "55", ""}}},
      {"not listed: put first",
       {{"AA:BB:00:00:00:01", "a", "6", "70", ""}},
       {connected, {"AA:BB:00:00:00:01", "a", "6", "70", ""}}},
  };
  for (const auto& c : cases) {
    auto networks = c.listed;
    platform::merge_connected(networks, connected);
    EXPECT_EQ(networks, c.merged) << c.what;
  }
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

struct BluezMock {
  explicit BluezMock(testing::MockBus& bus) : bus(bus) { bus.start(kTemplates + "/strict_bluez.py", kBluez); }
  void add_adapter() { bus.must(kBluez, "/", kBluezMock, "AddAdapter", g_variant_new("(ss)", "hci0", "desk")); }
  // A device the adapter keeps (paired): it stays when discovery ends, but without a signal.
  std::string keep(const char* address, const char* name) {
    auto path = bus.must(kBluez, "/", kBluezMock, "AddDevice", g_variant_new("(sss)", "hci0", address, name));
    bus.must(kBluez, "/", kBluezMock, "PairDevice", g_variant_new("(ssi)", "hci0", address, 0));
    return path;
  }
  // A device heard now with this signal and these services; one only heard (not paired) is added anew
  // when the service has dropped it.
  void hear(const char* address, std::int16_t rssi, std::vector<const char*> uuids) {
    std::string path = std::string("/org/bluez/hci0/dev_") + address;
    std::ranges::replace(path, ':', '_');
    (void)platform::linux_::call(bus.control.get(), kBluez, "/", kBluezMock, "AddDevice",
                                 g_variant_new("(sss)", "hci0", address, "heard"));
    uuids.push_back(nullptr);
    bus.set(kBluez, path.c_str(), "org.bluez.Device1", "UUIDs", g_variant_new_strv(uuids.data(), -1));
    // A device that lost its signal when discovery stopped has no RSSI property until it is heard again.
    auto set = platform::linux_::call(bus.control.get(), kBluez, path.c_str(), "org.freedesktop.DBus.Properties", "Set",
                                      g_variant_new("(ssv)", "org.bluez.Device1", "RSSI", g_variant_new_int16(rssi)));
    if (!set)
      bus.must(kBluez, path.c_str(), "org.freedesktop.DBus.Mock", "AddProperty",
               g_variant_new("(ssv)", "org.bluez.Device1", "RSSI", g_variant_new_int16(rssi)));
  }
  bool discovering() {
    auto value = platform::linux_::get_property(bus.control.get(), kBluez, "/org/bluez/hci0", "org.bluez.Adapter1",
                                                "Discovering");
    return value && g_variant_get_boolean(value->get());
  }
  testing::MockBus& bus;
};

constexpr const char* kHeartRate = "0000180D-0000-1000-8000-00805F9B34FB";
constexpr const char* kEddystone = "0000feaa-0000-1000-8000-00805f9b34fb";

// Two passes while `scans` scans wait on `clock`: in each, the band and a beacon are heard.
void hear_during_passes(BluezMock& bluez, base::ManualClock& clock, std::size_t scans) {
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(clock.wait_for_sleepers(scans)) << "every scan waiting in pass " << pass + 1;
    EXPECT_TRUE(bluez.discovering());
    bluez.hear("11:22:33:44:55:66", -42, {kHeartRate, "not-a-uuid"});
    bluez.hear("11:22:33:44:55:99", -61, {kEddystone});
    clock.advance(2s);
  }
}

std::vector<std::uint32_t> band_and_beacon_histogram() {
  std::vector<std::uint32_t> histogram(kHistogramBuckets, 0);
  histogram[2] = 1;  // the band at -42
  histogram[6] = 1;  // the beacon at -61
  return histogram;
}

TEST(DbusRadio, BluetoothPassesReadTheDevicesWhileDiscoveryRuns) {
  testing::MockBus bus;
  BluezMock bluez(bus);
  auto radio = platform::linux_::make_dbus_radio(bus.address);
  EXPECT_FALSE(ble_adapter_enabled(*radio));  // no adapter yet
  bluez.add_adapter();
  bluez.keep("11:22:33:44:55:66", "band");
  EXPECT_TRUE(ble_adapter_enabled(*radio));

  base::ManualClock clock;
  auto scanned = std::async(std::launch::async, [&] { return scan_ble(*radio, clock, 5); });
  hear_during_passes(bluez, clock, 1);
  auto summary = scanned.get();
  // The beacon was only heard and is gone once discovery stopped; it counts all the same, and both
  // signals were read before the service forgot them.
  EXPECT_EQ(summary.device_count, 2U);
  EXPECT_EQ(summary.scan_quality, "stable");
  EXPECT_EQ(summary.categories, (std::map<std::string, std::uint32_t>{{"beacon", 1}, {"wearable", 1}}));
  EXPECT_EQ(summary.rssi_histogram, band_and_beacon_histogram());
  EXPECT_FALSE(bluez.discovering());

  // Switched off, the adapter is not available.
  bus.set(kBluez, "/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(false));
  EXPECT_FALSE(ble_adapter_enabled(*radio));
}

TEST(DbusRadio, TwoScansAtOnceEachRunTheirOwnDiscovery) {
  testing::MockBus bus;
  BluezMock bluez(bus);
  bluez.add_adapter();
  auto radio = platform::linux_::make_dbus_radio(bus.address);

  base::ManualClock clock;
  auto first = std::async(std::launch::async, [&] { return scan_ble(*radio, clock, 5); });
  auto second = std::async(std::launch::async, [&] { return scan_ble(*radio, clock, 5); });
  hear_during_passes(bluez, clock, 2);
  for (auto* scan : {&first, &second}) {
    auto summary = scan->get();
    EXPECT_EQ(summary.device_count, 2U);
    EXPECT_EQ(summary.scan_quality, "stable");
    EXPECT_EQ(summary.rssi_histogram, band_and_beacon_histogram());
  }
  EXPECT_FALSE(bluez.discovering()) << "the last scan to stop ends discovery";
}

TEST(DbusRadio, ADeviceCountsAtMostItsShareOfServices) {
  testing::MockBus bus;
  BluezMock bluez(bus);
  bluez.add_adapter();
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i)
    texts.push_back("0000feaa-0000-1000-8000-" + std::string(10, '0') + (i < 10 ? "0" : "") + std::to_string(i));
  std::vector<const char*> uuids;
  for (const auto& t : texts) uuids.push_back(t.c_str());
  auto radio = platform::linux_::make_dbus_radio(bus.address);

  base::ManualClock clock;
  auto scanned = std::async(std::launch::async, [&] { return scan_ble(*radio, clock, 5); });
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    bluez.hear("11:22:33:44:55:99", -61, uuids);
    clock.advance(2s);
  }
  auto summary = scanned.get();
  EXPECT_EQ(summary.device_count, 1U);
  EXPECT_EQ(summary.categories.at("beacon"), platform::kMaxServicesPerDevice);
  EXPECT_EQ(summary.service_uuids.size(), platform::kMaxServicesPerDevice);
}

TEST(DbusRadio, FrequenciesAndUuidTexts) {
  const std::pair<std::uint32_t, const char*> bands[] = {
      {2412, "1"}, {2437, "6"},  {2472, "13"}, {2484, "14"}, {5180, "36"}, {5825, "165"},
      {5955, "1"}, {6415, "93"}, {2400, ""},   {5181, ""},   {0, ""},      {60480, ""},
  };
  for (const auto& [mhz, channel] : bands) EXPECT_EQ(platform::linux_::channel_of_frequency(mhz), channel) << mhz;
  auto uuid = platform::linux_::parse_uuid("0000180D-0000-1000-8000-00805f9b34fb");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid_text(*uuid), "0000180d-0000-1000-8000-00805f9b34fb");
  for (const char* bad : {"", "180d", "0000180d-0000-1000-8000-00805f9b34f", "0000180d_0000-1000-8000-00805f9b34fb",
                          "0000180g-0000-1000-8000-00805f9b34fb"})
    EXPECT_FALSE(platform::linux_::parse_uuid(bad)) << bad;
}

// Every Wi-Fi scan of a new radio opens its bus connection, and every Bluetooth check one of its own, and
// each ends them: two hundred rounds on one core with glibc's malloc checks on leave the heap whole. Run
// by the CTest test "environment.radio_start_stop", which turns the checks on; left out of the rest.
TEST(DbusRadioStartStop, DISABLED_TwoHundredRoundsOnOneCore) {
  // The bus and the scripted services are started before the pin, so they do not share the client's one
  // core: they stand for the system's services, which run where the system puts them.
  testing::MockBus bus;
  WifiMock wifi(bus);
  wifi.add_ap("ap1", "AA:00:00:00:00:01", 2412, 70);
  BluezMock bluez(bus);
  bluez.add_adapter();
  testing::OneCore one_core;
  ASSERT_TRUE(one_core.pinned());
  for (int round = 0; round < 200; ++round) {
    auto radio = platform::linux_::make_dbus_radio(bus.address);
    ASSERT_EQ(bssids(radio->scan_wifi()), std::vector<std::string>{"AA:00:00:00:00:01"}) << "round " << round;
    ASSERT_TRUE(ble_adapter_enabled(*radio)) << "round " << round;
  }
}

}  // namespace
}  // namespace ovaro::environment
