#include "environment/adapters.h"

#include <algorithm>
#include <chrono>

#include "db/activity.h"
#include "environment/ble.h"
#include "environment/scan.h"
#include "environment/store.h"

namespace ovaro::environment {

using base::json::Ordered;

Ordered to_json(const AdapterCheckResult& r) {
  return Ordered{{"wifi_on", r.wifi_on},
                 {"ble_on", r.ble_on},
                 {"can_proceed", r.can_proceed},
                 {"wifi_network_count", r.wifi_network_count},
                 {"ble_device_count", r.ble_device_count},
                 {"error_message", r.error_message},
                 {"baseline_saved", r.baseline_saved}};
}

Result<AdapterCheckResult> verify_environment_adapters(const Context& context, db::DbState& db,
                                                       db::crypto::CryptoState& crypto, platform::App& app,
                                                       std::string_view attempt_id, std::string_view salt) {
  auto& radio = *context.radio;
  auto& clock = *context.clock;
  const auto started = clock.now();
  auto left = [&](base::SteadyDuration limit) {
    auto rest = started + limit - clock.now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(rest, base::SteadyDuration::zero()));
  };
  AdapterCheckResult r;
  r.wifi_on = radio.scan_wifi({.networks = false, .limit = left(kCheckWifiLimit)}).adapter_on;
  auto wifi = radio.scan_wifi({.networks = true, .limit = left(kCheckWifiLimit)}).networks;
  r.wifi_network_count = wifi.size();
  r.ble_on = ble_adapter_enabled(radio);
  BleSummary ble;
  const auto ble_limit = std::min<base::SteadyDuration>(kBaselineBleLimit, left(kAdapterCheckLimit));
  if (r.ble_on && ble_limit > base::SteadyDuration::zero()) {
    auto limited = within<BleSummary>(clock, ble_limit, [radio = context.radio, clock = context.clock] {
      return scan_ble(*radio, *clock, kBleScanSeconds);
    });
    ble = limited.value_or(BleSummary{});
  }
  r.ble_device_count = ble.device_count;
  if (!r.wifi_on || !r.ble_on) {
    r.error_message = std::string(!r.wifi_on ? kWifiOffMessage : kBluetoothOffMessage);
    return r;
  }

  auto key = crypto.key();
  if (!key) return fail(key.error());
  EnvironmentSnapshot baseline;
  baseline.attempt_id = attempt_id;
  baseline.sequence = 0;
  baseline.wifi = make_networks(salt, wifi);
  baseline.ble = std::move(ble);
  baseline.timestamp = clock.system_ms();
  baseline.prev_hmac = kChainStart;
  seal(baseline, *key);
  r.baseline_saved = persist_snapshot(db, baseline);

  if (baseline.wifi.empty() && baseline.ble.device_count == 0) {
    auto metadata = base::json::dump(
        Ordered{{"bleDeviceCount", baseline.ble.device_count},
                {"detail", "No Wi-Fi or Bluetooth signals detected during the baseline environment scan."},
                {"wifiNetworkCount", baseline.wifi.size()}});
    (void)db::activity::save_activity_event(db, attempt_id, "empty_environment_baseline", metadata);
    app.emit("adapter-warning",
             Ordered{{"message",
                      "No Wi-Fi or Bluetooth signals detected in your area. Location confidence will be low, but you "
                      "may proceed."},
                     {"type", "empty_environment_baseline"}});
  }
  r.can_proceed = true;
  return r;
}

}  // namespace ovaro::environment
