#include "platform/linux/nm_wifi.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/gdbus_call.h"

namespace ovaro::platform::linux_ {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr std::uint32_t kDeviceTypeWifi = 2;
// A hardware address as text: six pairs of hexadecimal digits and five colons.
constexpr std::size_t kMaxBssidChars = 17;
// Part of a scan's time that waiting for the adapter's new list leaves for reading it.
constexpr auto kReadingShare = std::chrono::milliseconds(2000);
constexpr auto kScanPoll = std::chrono::milliseconds(100);

using SteadyClock = std::chrono::steady_clock;

// The end of one scan: each call to the service waits at most until then.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(SteadyClock::now() + limit) {}
  bool passed() const { return SteadyClock::now() >= end_; }
  // The time limit of the next call: the usual one, or what is left when that is less (at least 1 ms, as
  // 0 would mean the bus's default).
  int call_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, kDbusTimeoutMs));
  }
  SteadyClock::time_point end() const { return end_; }

 private:
  SteadyClock::time_point end_;
};

std::vector<std::string> object_paths(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) out.emplace_back(path);
  return out;
}

std::string security_of(GVariant* props) {
  auto rsn = lookup(props, "RsnFlags", G_VARIANT_TYPE_UINT32);
  auto wpa = lookup(props, "WpaFlags", G_VARIANT_TYPE_UINT32);
  if (rsn && g_variant_get_uint32(rsn.get()) != 0) return "wpa2";
  if (wpa && g_variant_get_uint32(wpa.get()) != 0) return "wpa";
  return "";
}

// An access point that vanished between the listing and the query is left out, and so is one whose
// address is no hardware address.
std::optional<ScannedNetwork> access_point(GDBusConnection* bus, const std::string& path, const Deadline& deadline) {
  auto props = get_all(bus, kService, path.c_str(), kAccessPoint, deadline.call_ms());
  if (!props) return std::nullopt;
  auto address = lookup(props->get(), "HwAddress", G_VARIANT_TYPE_STRING);
  if (!address) return std::nullopt;
  gsize length = 0;
  const gchar* bssid = g_variant_get_string(address.get(), &length);
  if (length > kMaxBssidChars) return std::nullopt;
  ScannedNetwork network;
  network.bssid.assign(bssid, length);
  if (auto ssid = lookup(props->get(), "Ssid", G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(ssid.get(), &size, 1));
    network.name.assign(bytes, std::min<gsize>(size, kMaxSsidBytes));
  }
  if (auto frequency = lookup(props->get(), "Frequency", G_VARIANT_TYPE_UINT32))
    network.channel = channel_of_frequency(g_variant_get_uint32(frequency.get()));
  // The service reports a quality percentage, which the snapshot converts to dBm; a byte above 100 would
  // read as a signal stronger than any there is.
  auto strength = lookup(props->get(), "Strength", G_VARIANT_TYPE_BYTE);
  network.signal = strength ? std::to_string(std::min<int>(g_variant_get_byte(strength.get()), 100)) : "0";
  network.security = security_of(props->get());
  return network;
}

std::optional<std::int64_t> last_scan(GDBusConnection* bus, const std::string& device, const Deadline& deadline) {
  auto value = get_property(bus, kService, device.c_str(), kWireless, "LastScan", deadline.call_ms());
  if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT64)) return std::nullopt;
  return g_variant_get_int64(value->get());
}

// The service keeps the list of its last scan, which may be minutes old: ask for a new scan and wait
// until the device's time of last scan moves on. A refused request (a scan already running, or not
// allowed now) and a service that cannot tell when it scanned leave the list it has.
void request_scan(GDBusConnection* bus, const std::string& device, const Deadline& deadline) {
  auto before = last_scan(bus, device, deadline);
  if (!before) return;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  auto requested = call(bus, kService, device.c_str(), kWireless, "RequestScan", g_variant_new("(a{sv})", &options),
                        deadline.call_ms());
  if (!requested) return;
  const auto stop_waiting = deadline.end() - kReadingShare;
  while (SteadyClock::now() < stop_waiting) {
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(kScanPoll, stop_waiting - SteadyClock::now()));
    auto now = last_scan(bus, device, deadline);
    if (!now || *now != *before) return;
  }
}

}  // namespace

std::string channel_of_frequency(std::uint32_t mhz) {
  if (mhz == 2484) return "14";
  if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) return std::to_string((mhz - 2407) / 5);
  if (mhz >= 5955 && mhz <= 7115 && (mhz - 5950) % 5 == 0) return std::to_string((mhz - 5950) / 5);
  if (mhz >= 5000 && mhz <= 5900 && (mhz - 5000) % 5 == 0) return std::to_string((mhz - 5000) / 5);
  return "";
}

WifiScan scan_networkmanager(GDBusConnection* bus, const WifiScanRequest& request) {
  const Deadline deadline(request.limit);
  auto enabled = get_property(bus, kService, kManagerPath, kService, "WirelessEnabled", deadline.call_ms());
  if (!enabled) {
    base::log_line("ENV", "Wi-Fi scan error: " + enabled.error());
    return {};
  }
  const bool radio_on =
      g_variant_is_of_type(enabled->get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(enabled->get());
  auto devices = call(bus, kService, kManagerPath, kService, "GetDevices", nullptr, deadline.call_ms());
  if (!devices || !g_variant_is_of_type(devices->get(), G_VARIANT_TYPE("(ao)"))) {
    base::log_line("ENV", "Wi-Fi scan error: " + (devices ? std::string("unexpected device list") : devices.error()));
    return {};
  }
  Variant list(g_variant_get_child_value(devices->get(), 0));

  WifiScan scan;
  bool wifi_device = false;
  std::optional<ScannedNetwork> connected;
  for (const auto& device : object_paths(list.get())) {
    if (deadline.passed()) break;
    auto type = get_property(bus, kService, device.c_str(), kDevice, "DeviceType", deadline.call_ms());
    if (!type || !g_variant_is_of_type(type->get(), G_VARIANT_TYPE_UINT32) ||
        g_variant_get_uint32(type->get()) != kDeviceTypeWifi)
      continue;
    wifi_device = true;
    if (!radio_on || !request.networks) break;
    request_scan(bus, device, deadline);
    auto points = call(bus, kService, device.c_str(), kWireless, "GetAllAccessPoints", nullptr, deadline.call_ms());
    if (points && g_variant_is_of_type(points->get(), G_VARIANT_TYPE("(ao)"))) {
      Variant paths(g_variant_get_child_value(points->get(), 0));
      for (const auto& path : object_paths(paths.get())) {
        if (deadline.passed() || scan.networks.size() == kMaxNetworks) break;
        if (auto network = access_point(bus, path, deadline)) scan.networks.push_back(std::move(*network));
      }
    }
    if (connected || deadline.passed()) continue;
    auto active = get_property(bus, kService, device.c_str(), kWireless, "ActiveAccessPoint", deadline.call_ms());
    if (active && g_variant_is_of_type(active->get(), G_VARIANT_TYPE_OBJECT_PATH)) {
      std::string path = g_variant_get_string(active->get(), nullptr);
      if (path != "/") connected = access_point(bus, path, deadline);
    }
  }
  if (connected) merge_connected(scan.networks, *connected);
  if (scan.networks.size() > kMaxNetworks) scan.networks.resize(kMaxNetworks);
  scan.adapter_on = radio_on && wifi_device;
  // A radio that is switched off hears nothing, whatever the service still lists.
  if (!scan.adapter_on) scan.networks.clear();
  return scan;
}

}  // namespace ovaro::platform::linux_
