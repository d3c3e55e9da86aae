#pragma once
// The check before an exam: are Wi-Fi and Bluetooth available, and, when both are, the attempt's baseline
// snapshot (sequence 0 of its chain), with a warning when it saw no signal at all.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/crypto.h"
#include "db/handle.h"
#include "environment/context.h"
#include "platform/shell.h"

namespace ovaro::environment {

inline constexpr std::string_view kWifiOffMessage =
    "Wi-Fi adapter not detected or disabled. Please turn on Wi-Fi to continue.";
inline constexpr std::string_view kBluetoothOffMessage =
    "Bluetooth adapter not detected or disabled. Please turn on Bluetooth to continue.";
inline constexpr auto kBaselineBleLimit = std::chrono::seconds(6);
// The Wi-Fi part of the check: the adapter's state, then a scan asked for and waited for.
inline constexpr auto kCheckWifiLimit = std::chrono::seconds(6);
// The whole check answers by then with what it has read: the Wi-Fi part, the Bluetooth adapter listing
// (one call to the service, 2 s at most), the Bluetooth scan, and a margin.
inline constexpr auto kAdapterCheckLimit = std::chrono::seconds(16);

struct AdapterCheckResult {
  bool wifi_on = false;
  bool ble_on = false;
  bool can_proceed = false;
  std::uint64_t wifi_network_count = 0;
  std::uint32_t ble_device_count = 0;
  std::optional<std::string> error_message;
  bool baseline_saved = false;  // the baseline row is stored (by this check or an earlier one)
};

base::json::Ordered to_json(const AdapterCheckResult& result);

Result<AdapterCheckResult> verify_environment_adapters(const Context& context, db::DbState& db,
                                                       db::crypto::CryptoState& crypto, platform::App& app,
                                                       std::string_view attempt_id, std::string_view salt);

}  // namespace ovaro::environment
