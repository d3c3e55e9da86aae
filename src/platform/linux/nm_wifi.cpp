#include "platform/linux/nm_wifi.h"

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

// An access point that vanished between the listing and the query is left out.
std::optional<ScannedNetwork> access_point(GDBusConnection* bus, const std::string& path) {
  auto props = get_all(bus, kService, path.c_str(), kAccessPoint);
  if (!props) return std::nullopt;
  auto address = lookup(props->get(), "HwAddress", G_VARIANT_TYPE_STRING);
  if (!address) return std::nullopt;
  ScannedNetwork network;
  network.bssid = g_variant_get_string(address.get(), nullptr);
  if (auto ssid = lookup(props->get(), "Ssid", G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(ssid.get(), &size, 1));
    network.name.assign(bytes, size);
  }
  if (auto frequency = lookup(props->get(), "Frequency", G_VARIANT_TYPE_UINT32))
    network.channel = channel_of_frequency(g_variant_get_uint32(frequency.get()));
  // The service reports a quality percentage, which the snapshot converts to dBm.
  auto strength = lookup(props->get(), "Strength", G_VARIANT_TYPE_BYTE);
  network.signal = strength ? std::to_string(g_variant_get_byte(strength.get())) : "0";
  network.security = security_of(props->get());
  return network;
}

}  // namespace

std::string channel_of_frequency(std::uint32_t mhz) {
  if (mhz == 2484) return "14";
  if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) return std::to_string((mhz - 2407) / 5);
  if (mhz >= 5955 && mhz <= 7115 && (mhz - 5950) % 5 == 0) return std::to_string((mhz - 5950) / 5);
  if (mhz >= 5000 && mhz <= 5900 && (mhz - 5000) % 5 == 0) return std::to_string((mhz - 5000) / 5);
  return "";
}

WifiScan scan_networkmanager(GDBusConnection* bus) {
  auto enabled = get_property(bus, kService, kManagerPath, kService, "WirelessEnabled");
  if (!enabled) {
    base::log_line("ENV", "Wi-Fi scan error: " + enabled.error());
    return {};
  }
  auto devices = call(bus, kService, kManagerPath, kService, "GetDevices");
  if (!devices || !g_variant_is_of_type(devices->get(), G_VARIANT_TYPE("(ao)"))) {
    base::log_line("ENV", "Wi-Fi scan error: " + (devices ? std::string("unexpected device list") : devices.error()));
    return {};
  }
  Variant list(g_variant_get_child_value(devices->get(), 0));

  WifiScan scan;
  bool wifi_device = false;
  std::optional<ScannedNetwork> connected;
  for (const auto& device : object_paths(list.get())) {
    auto type = get_property(bus, kService, device.c_str(), kDevice, "DeviceType");
    if (!type || !g_variant_is_of_type(type->get(), G_VARIANT_TYPE_UINT32) ||
        g_variant_get_uint32(type->get()) != kDeviceTypeWifi)
      continue;
    wifi_device = true;
    auto points = call(bus, kService, device.c_str(), kWireless, "GetAllAccessPoints");
    if (points && g_variant_is_of_type(points->get(), G_VARIANT_TYPE("(ao)"))) {
      Variant paths(g_variant_get_child_value(points->get(), 0));
      for (const auto& path : object_paths(paths.get()))
        if (auto network = access_point(bus, path)) scan.networks.push_back(std::move(*network));
    }
    auto active = get_property(bus, kService, device.c_str(), kWireless, "ActiveAccessPoint");
    if (!connected && active && g_variant_is_of_type(active->get(), G_VARIANT_TYPE_OBJECT_PATH)) {
      std::string path = g_variant_get_string(active->get(), nullptr);
      if (path != "/") connected = access_point(bus, path);
    }
  }
  if (connected) merge_connected(scan.networks, *connected);
  scan.adapter_on = g_variant_is_of_type(enabled->get(), G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(enabled->get()) && wifi_device;
  // A radio that is switched off hears nothing, whatever the service still lists.
  if (!scan.adapter_on) scan.networks.clear();
  return scan;
}

}  // namespace ovaro::platform::linux_
