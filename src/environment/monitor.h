#pragma once
// Watching the radio environment while an attempt runs. Starting registers the attempt in a process-wide
// registry, opens a database handle of the monitor's own, makes sure the attempt has a baseline and starts
// two tasks: the scan loop (a snapshot every 52.5 to 67.5 s for at most four hours, queued three at a
// time) and the adapter watchdog (every 15 s). Stopping raises the monitor's stop flag and queues what is
// still unsynced; the tasks leave the registry when both have ended. The monitor acts for the student whose
// sign-in started it: it holds a lease on that sign-in (service/session_fence.h) until both tasks have ended,
// and a change of student stops it as a stop does, so that it writes nothing after the change's fence.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/pause.h"
#include "base/result.h"
#include "db/crypto.h"
#include "db/handle.h"
#include "environment/context.h"
#include "platform/shell.h"
#include "service/session_fence.h"

namespace ovaro::environment {

inline constexpr std::int64_t kMaxMonitoringMs = 14'400'000;  // four hours
inline constexpr std::int64_t kScanPauseMinMs = 52'500;
inline constexpr std::uint64_t kScanPauseSpreadMs = 15'000;
inline constexpr auto kWatchdogPause = std::chrono::seconds(15);
inline constexpr auto kWatchdogBleLimit = std::chrono::seconds(4);

// Shared by a registry entry and its two tasks; the entry's identity is this object, not its values.
struct MonitorFlags {
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> tasks{2};
  // Ends the tasks' pauses when the flag is raised, so that a stopped monitor costs nothing while it
  // waits and the process can leave without waiting a minute.
  base::WakeSignal wake;

  void raise() {
    stop.store(true);
    wake.notify_waiters();
  }
};

// What both tasks of one monitored attempt share.
struct Monitor {
  // First, so that it is let go last, once the handle below is closed.
  std::optional<service::SessionFence::Lease> lease;
  Context context;
  platform::App* app = nullptr;
  std::string attempt_id;
  std::string salt;
  db::Key key{};
  std::shared_ptr<db::DbState> db;  // the monitor's own handle, closed when the last task ends
  std::shared_ptr<MonitorFlags> flags;
  // Raises the flags when the lease's sign-in ends.
  std::unique_ptr<std::stop_callback<std::function<void()>>> stop_at_fence;
};

// The command start_environment_monitoring: answers once the baseline (when one was missing) is stored.
// A start that fails withdraws its registry entry, so a later start can try again. `lease`: the sign-in the
// monitor acts for (none only where no sign-in is kept, as in the module's own tests).
Status start_environment_monitoring(const Context& context, db::DbState& db, db::crypto::CryptoState& crypto,
                                    platform::App& app, std::string_view attempt_id, std::string_view salt,
                                    std::optional<service::SessionFence::Lease> lease = std::nullopt);
// The command stop_environment_monitoring: the number of stored snapshots of the attempt.
Result<std::uint32_t> stop_environment_monitoring(platform::Keychain& keychain, db::DbState& db,
                                                  std::string_view attempt_id);

// Whether the attempt has a registry entry (a running or stopping monitor).
bool is_monitored(std::string_view attempt_id);

// The two tasks, run on the calling thread until the stop flag ends them; each leaves the registry at
// its end.
void run_scan_loop(const std::shared_ptr<const Monitor>& monitor);
void run_watchdog(const std::shared_ptr<const Monitor>& monitor);
// One watchdog check: each adapter found off that was last seen on is recorded and announced once.
struct AdapterStates {
  bool wifi = true;
  bool ble = true;
};
void check_adapters(const Monitor& monitor, AdapterStates& last);
// The activity event "adapter_disabled" for "wifi" or "ble"; failures are dropped.
void log_adapter_disabled_event(db::DbState& db, std::string_view attempt_id, std::string_view adapter);

// For the tasks' ends: decrements the task count; the task that takes it to 0 removes the attempt's entry
// when it still holds `flags`.
void leave_registry(const std::string& attempt_id, const std::shared_ptr<MonitorFlags>& flags);

}  // namespace ovaro::environment
