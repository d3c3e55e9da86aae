#pragma once
// One environment snapshot: the Wi-Fi networks in range (each known only by a salted hash of its BSSID)
// and a summary of the Bluetooth LE devices nearby. The snapshots of an attempt form a hash chain: each
// carries an HMAC-SHA256 under the local key over the previous snapshot's HMAC followed by a canonical
// text of its own content, so removing, reordering or altering a stored snapshot breaks the chain.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/handle.h"
#include "platform/radio.h"

namespace ovaro::environment {

// The previous HMAC of every attempt's baseline (sequence 0). Whatever starts or checks a chain uses it.
inline constexpr std::string_view kChainStart = "0000000000000000000000000000000000000000000000000000000000000000";

struct WifiNetwork {
  std::string bssid_hash;  // 64 lowercase hex digits
  std::int32_t rssi = 0;   // dBm
  std::optional<std::uint32_t> channel;

  bool operator==(const WifiNetwork&) const = default;
};

struct BleSummary {
  std::uint32_t device_count = 0;
  std::map<std::string, std::uint32_t> categories;
  std::vector<std::uint32_t> rssi_histogram;  // 14 counters; empty when no scan ran
  std::vector<std::string> service_uuids;
  std::string scan_quality;  // "stable", "noisy", "empty", "fallback"; empty when no scan ran

  bool operator==(const BleSummary&) const = default;
};

struct EnvironmentSnapshot {
  std::string attempt_id;
  std::uint32_t sequence = 0;
  std::int64_t timestamp = 0;  // Unix ms at which the snapshot began
  std::vector<WifiNetwork> wifi;
  BleSummary ble;
  std::string hmac;
  std::string prev_hmac;
};

// SHA-256 of the salt as given, ":", and the BSSID lowercased and trimmed of white space (Unicode).
std::string hash_bssid(std::string_view salt, std::string_view bssid);
// HMAC-SHA256 under `key` over `prev_hmac` immediately followed by `canonical`, as hex.
std::string compute_hmac(std::string_view key, std::string_view prev_hmac, std::string_view canonical);
inline std::string compute_hmac(const db::Key& key, std::string_view prev_hmac, std::string_view canonical) {
  return compute_hmac(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), prev_hmac, canonical);
}

// The text the HMAC covers: a compact JSON object of the attempt id, the BLE device count, the sequence,
// the timestamp, the BSSID hashes in list order and their number. Nothing else of the snapshot is in it.
std::string canonical_text(std::string_view attempt_id, std::uint32_t ble_device_count, std::uint32_t sequence,
                           std::int64_t timestamp, const std::vector<WifiNetwork>& wifi);
// The snapshot's fields are filled in; this computes its hmac from them (and its prev_hmac).
void seal(EnvironmentSnapshot& snapshot, const db::Key& key);

// A scanner's signal text as dBm: a figure of 0 or below is dBm already, one above 0 a quality percentage;
// anything that is not a plain signed 32-bit decimal (white space around it allowed) is -80.
std::int32_t signal_to_dbm(std::string_view signal);
// A channel text that is exactly an optional "+" and decimal digits within 32 bits; none otherwise.
std::optional<std::uint32_t> parse_channel(std::string_view text);
WifiNetwork make_network(std::string_view salt, const platform::ScannedNetwork& scanned);
std::vector<WifiNetwork> make_networks(std::string_view salt, const std::vector<platform::ScannedNetwork>& scanned);

// The stored forms: a compact array of {"bssidHash","rssi","channel"} and the summary object with its keys
// in the order "deviceCount", "categories", "rssiHistogram", "serviceUuids", "scanQuality".
std::string wifi_json(const std::vector<WifiNetwork>& wifi);
std::string ble_json(const BleSummary& ble);

}  // namespace ovaro::environment
