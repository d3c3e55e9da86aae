// The adapter watchdog: every 15 s it reads whether Wi-Fi and Bluetooth are on, and reports each change
// from on to off once, as an activity event and an "adapter-warning" to the pages.
#include "base/log.h"
#include "db/activity.h"
#include "environment/ble.h"
#include "environment/monitor.h"
#include "environment/scan.h"

namespace ovaro::environment {
namespace {

using base::json::Ordered;

struct Adapter {
  std::string_view name;
  std::string_view message;
};
constexpr Adapter kWifi{"wifi", "Wi-Fi has been disabled. Please re-enable it to continue."};
constexpr Adapter kBle{"ble", "Bluetooth has been disabled. Please re-enable it to continue."};

void report_disabled(const Monitor& m, const Adapter& adapter) {
  log_adapter_disabled_event(*m.db, m.attempt_id, adapter.name);
  m.app->emit("adapter-warning",
              Ordered{{"adapter", adapter.name}, {"message", adapter.message}, {"type", "adapter_disabled"}});
}

}  // namespace

void log_adapter_disabled_event(db::DbState& db, std::string_view attempt_id, std::string_view adapter) {
  auto metadata = base::json::dump(
      Ordered{{"adapter", adapter}, {"detail", "Network adapter disabled: " + std::string(adapter) + "."}});
  (void)db::activity::save_activity_event(db, attempt_id, "adapter_disabled", metadata);
}

void check_adapters(const Monitor& m, AdapterStates& last) {
  const bool wifi_on = m.context.radio->scan_wifi({.networks = false}).adapter_on;
  if (!wifi_on && last.wifi) {
    base::log_line("ENV", "Watchdog: Wi-Fi adapter disabled mid-exam!");
    report_disabled(m, kWifi);
  }
  last.wifi = wifi_on;

  // A check that does not answer in time is no evidence that the adapter went off.
  const bool ble_on = within<bool>(*m.context.clock, kWatchdogBleLimit, [radio = m.context.radio] {
                        return ble_adapter_enabled(*radio);
                      }).value_or(true);
  if (!ble_on && last.ble) report_disabled(m, kBle);
  last.ble = ble_on;
}

void run_watchdog(const std::shared_ptr<const Monitor>& monitor) {
  const Monitor& m = *monitor;
  auto& flags = *m.flags;
  AdapterStates last;
  while (!flags.stop.load()) {
    base::pause_for(*m.context.clock, kWatchdogPause, &flags.wake);
    if (flags.stop.load()) break;
    check_adapters(m, last);
  }
  leave_registry(m.attempt_id, m.flags);
}

}  // namespace ovaro::environment
