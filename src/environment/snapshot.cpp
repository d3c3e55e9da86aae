/*
 * Turns scanner output into a snapshot's fields, then into two texts: a canonical one for the hmac
 * and JSON for storage. Scanned networks pass through make_networks, which hashes each BSSID and
 * reads signal and channel, with a fallback for unreadable text. seal comes after that, since it
 * reads the finished fields. No function keeps state between calls.
 */
#include "environment/snapshot.h"

#include <glib.h>

#include <charconv>
#include <limits>
#include <memory>

#include "base/digest.h"
#include "base/json.h"
#include "base/utf8.h"
#include "db/json_text.h"

namespace ovaro::environment {
namespace {

using base::json::Ordered;

// Full Unicode lower case (one character may become several); ASCII only for text that is not UTF-8.
std::string lowercase(std::string_view text) {
  // With an explicit length GLib also rejects embedded NUL bytes, so the lowered C string returned
  // below cannot be cut short at one.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
  }
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                  g_free);
  return lower.get();
}

// The sign is taken off first because from_chars refuses a leading plus. A minus is put back
// before parsing so that the lowest value fits: -2147483648 parses, while 2147483648 negated
// afterwards would overflow.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    if (text.front() == '-') {
      if constexpr (std::is_unsigned_v<T>) return std::nullopt;
      negative = true;
    }
    text.remove_prefix(1);
  }
  // Rejects a lone sign and also a second one: "+-5" would otherwise come out as -5.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used: "149,80" stops at the comma and gives none, as does a value out
  // of range.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string hash_bssid(std::string_view salt, std::string_view bssid) {
  std::string message(salt);
  message += ':';
  message += lowercase(base::trim_space(bssid));
  return base::sha256_hex(message);
}

std::string compute_hmac(std::string_view key, std::string_view prev_hmac, std::string_view canonical) {
  std::string message;
  message.reserve(prev_hmac.size() + canonical.size());
  message.append(prev_hmac).append(canonical);
  return base::hmac_sha256_hex(key, message);
}

// Built by hand to fix every byte. Renaming, reordering or spacing a member changes the hmacs, so
// chains already stored would no longer recompute.
std::string canonical_text(std::string_view attempt_id, std::uint32_t ble_device_count, std::uint32_t sequence,
                           std::int64_t timestamp, const std::vector<WifiNetwork>& wifi) {
  std::string out;
  out.reserve(120 + wifi.size() * 67 + attempt_id.size());
  out += "{\"attempt_id\":";
  out += db::json_text::as_json_string(attempt_id);
  out += ",\"ble_device_count\":";
  out += std::to_string(ble_device_count);
  out += ",\"sequence\":";
  out += std::to_string(sequence);
  out += ",\"timestamp\":";
  out += std::to_string(timestamp);
  out += ",\"wifi_bssid_hashes\":[";
  for (std::size_t i = 0; i < wifi.size(); ++i) {
    if (i) out += ',';
    out += db::json_text::as_json_string(wifi[i].bssid_hash);
  }
  out += "],\"wifi_count\":";
  out += std::to_string(wifi.size());
  out += '}';
  return out;
}

// Uses the device count as it stands at the call; a field covered by the hmac that changes later
// needs another seal.
void seal(EnvironmentSnapshot& s, const db::Key& key) {
  s.hmac =
      compute_hmac(key, s.prev_hmac, canonical_text(s.attempt_id, s.ble.device_count, s.sequence, s.timestamp, s.wifi));
}

// A percentage maps 0 to 100 onto -100 to -50: "70" gives 35 - 100 = -65, and "33" gives -83.5,
// cut to -83. "0" counts as dBm and stays 0.
std::int32_t signal_to_dbm(std::string_view signal) {
  auto value = parse_decimal<std::int32_t>(base::trim_space(signal));
  if (!value) return -80;
  if (*value <= 0) return *value;
  // Single precision, truncated toward zero, as the percentage scale has always been converted.
  float dbm = static_cast<float>(*value) / 100.0F * 50.0F - 100.0F;
  if (dbm >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(dbm);
}

std::optional<std::uint32_t> parse_channel(std::string_view text) { return parse_decimal<std::uint32_t>(text); }

WifiNetwork make_network(std::string_view salt, const platform::ScannedNetwork& scanned) {
  return {.bssid_hash = hash_bssid(salt, scanned.bssid),
          .rssi = signal_to_dbm(scanned.signal),
          .channel = parse_channel(scanned.channel)};
}

// Gives one entry per scanned network, in scan order. Both matter, as the canonical text holds the
// list's order and length.
std::vector<WifiNetwork> make_networks(std::string_view salt, const std::vector<platform::ScannedNetwork>& scanned) {
  std::vector<WifiNetwork> out;
  out.reserve(scanned.size());
  for (const auto& network : scanned) out.push_back(make_network(salt, network));
  return out;
}

std::string wifi_json(const std::vector<WifiNetwork>& wifi) {
  Ordered list = Ordered::array();
  for (const auto& n : wifi) {
    list.push_back(Ordered{{"bssidHash", n.bssid_hash}, {"rssi", n.rssi}, {"channel", n.channel}});
  }
  return base::json::dump(list);
}

std::string ble_json(const BleSummary& ble) {
  Ordered categories = Ordered::object();
  for (const auto& [name, count] : ble.categories) categories[name] = count;
  return base::json::dump(Ordered{{"deviceCount", ble.device_count},
                                  {"categories", categories},
                                  {"rssiHistogram", ble.rssi_histogram},
                                  {"serviceUuids", ble.service_uuids},
                                  {"scanQuality", ble.scan_quality}});
}

}  // namespace ovaro::environment
