#pragma once
// The machine's radios as the integrity monitor sees them: the Wi-Fi networks in range with the adapter's
// state, and the Bluetooth LE adapters with the devices each has heard. Every operation blocks and has
// its own time limit; none throws.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ovaro::platform {

// One network as a scan source reports it. Only the BSSID, channel and signal texts are used later; the
// name and security are reported for completeness and dropped when the snapshot record is made.
struct ScannedNetwork {
  std::string bssid;
  std::string name;
  std::string channel;  // a plain decimal number when known, empty otherwise
  std::string signal;   // dBm (0 or below) or a quality percentage (above 0); "0" when unknown
  std::string security;

  bool operator==(const ScannedNetwork&) const = default;
};

struct WifiScan {
  bool adapter_on = false;  // the radio is enabled and a Wi-Fi device is present
  std::vector<ScannedNetwork> networks;
};

// The most one scan takes in from a radio service: more networks and devices than a crowded hall holds,
// the longest network name 802.11 allows, and more services than a device advertises. What lies beyond
// is left out, so that a service that answers without end cannot make a scan grow without end.
inline constexpr std::size_t kMaxNetworks = 256;
inline constexpr std::size_t kMaxSsidBytes = 32;
inline constexpr std::size_t kMaxBleDevices = 256;
inline constexpr std::size_t kMaxServicesPerDevice = 32;

// How a Wi-Fi scan is done.
struct WifiScanRequest {
  // The networks in range, from a scan asked for and waited for; otherwise the adapter's state alone
  // and no networks.
  bool networks = true;
  // The whole scan, every call to the service included; what was read by then is the answer.
  std::chrono::milliseconds limit = std::chrono::seconds(6);
};

using Uuid128 = std::array<std::uint8_t, 16>;

struct BleProperties {
  std::optional<std::int16_t> rssi;  // dBm
  std::vector<Uuid128> services;     // advertised service UUIDs
};

struct BleSighting {
  std::string id;
  BleProperties properties;
};

class BleAdapter {
 public:
  virtual ~BleAdapter() = default;
  // Discovery of Bluetooth LE devices; stop_scan() ignores its own failures.
  virtual Status start_scan() = 0;
  virtual void stop_scan() = 0;
  // The devices the adapter knows now, in its order.
  virtual Result<std::vector<std::string>> peripherals() = 0;
  // A device's advertised properties; none when the query fails (the device vanished) or yields nothing.
  virtual std::optional<BleProperties> properties(const std::string& id) = 0;
};

class Radio {
 public:
  virtual ~Radio() = default;
  // The visible networks. Failures end as an empty list (and a log line).
  virtual WifiScan scan_wifi(const WifiScanRequest& request = {}) = 0;
  // The Bluetooth adapters, first one first; an error when they cannot be listed. The adapters of one
  // call share a connection of their own to the Bluetooth service, which allows one discovery per client.
  virtual Result<std::vector<std::unique_ptr<BleAdapter>>> ble_adapters() = 0;
};

// The step of a scan that makes sure the connected network is listed: a listed entry with the same BSSID
// (ASCII letters compared without regard to case) keeps its place and takes the connected channel when
// its own is empty and the connected signal when its own is empty or "0"; an unlisted one is inserted
// at the front.
void merge_connected(std::vector<ScannedNetwork>& networks, const ScannedNetwork& connected);

}  // namespace ovaro::platform
