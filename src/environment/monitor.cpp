#include "environment/monitor.h"

#include <algorithm>
#include <deque>
#include <map>
#include <thread>

#include "base/locks.h"
#include "base/log.h"
#include "environment/scan.h"
#include "environment/store.h"

namespace ovaro::environment {
namespace {

using base::json::Ordered;

struct Entry {
  std::shared_ptr<MonitorFlags> flags;
  std::string salt;
};
using Entries = std::map<std::string, Entry, std::less<>>;

// Never destroyed: a task that is still ending while the process exits may still reach for it.
base::PoisonMutex<Entries>& registry() {
  static auto* entries = new base::PoisonMutex<Entries>();
  return *entries;
}

void withdraw(const std::string& attempt_id, const std::shared_ptr<MonitorFlags>& flags) {
  auto entries = registry().lock();
  if (!entries) return;
  auto found = (*entries)->find(attempt_id);
  if (found != (*entries)->end() && found->second.flags == flags) (*entries)->erase(found);
}

std::int64_t elapsed_ms(base::Clock& clock, base::SteadyTime since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}

// The middle of the last device counts (of two, the larger).
std::uint32_t smoothed(const std::deque<std::uint32_t>& history) {
  std::vector<std::uint32_t> sorted(history.begin(), history.end());
  std::ranges::sort(sorted);
  return sorted[sorted.size() / 2];
}

}  // namespace

bool is_monitored(std::string_view attempt_id) {
  auto entries = registry().lock();
  return entries && (*entries)->contains(attempt_id);
}

void leave_registry(const std::string& attempt_id, const std::shared_ptr<MonitorFlags>& flags) {
  if (flags->tasks.fetch_sub(1) == 1) withdraw(attempt_id, flags);
}

Status start_environment_monitoring(const Context& context, db::DbState& db, db::crypto::CryptoState& crypto,
                                    platform::App& app, std::string_view attempt_id, std::string_view salt,
                                    std::optional<service::SessionFence::Lease> lease) {
  auto flags = std::make_shared<MonitorFlags>();
  std::string attempt(attempt_id);
  {
    auto entries = registry().lock();
    if (!entries) return fail(entries.error());
    if ((*entries)->contains(attempt)) {
      base::log_line("ENV", "start_environment_monitoring ignored duplicate start for attempt " + attempt);
      return {};
    }
    (*entries)->emplace(attempt, Entry{flags, std::string(salt)});
  }
  auto key = crypto.key();
  if (!key) {
    withdraw(attempt, flags);
    return fail(key.error());
  }
  auto own = db::DbState::init(db.data_dir(), *key, db::Unopened::Report);
  if (!own) {
    withdraw(attempt, flags);
    return fail(own.error());
  }

  auto monitor = std::make_shared<Monitor>(Monitor{.lease = std::move(lease),
                                                   .context = context,
                                                   .app = &app,
                                                   .attempt_id = attempt,
                                                   .salt = std::string(salt),
                                                   .key = *key,
                                                   .db = std::move(*own),
                                                   .flags = flags,
                                                   .stop_at_fence = {}});
  if (monitor->lease)
    monitor->stop_at_fence = std::make_unique<std::stop_callback<std::function<void()>>>(
        monitor->lease->stop_token(), std::function<void()>([flags] { flags->raise(); }));
  if (snapshot_count(*monitor->db, attempt) == 0) {
    base::log_line("ENV", "No baseline found for attempt " + attempt + "; capturing one now");
    persist_snapshot(*monitor->db, take_snapshot(*context.radio, *context.clock, attempt, salt, kChainStart, *key, 0));
  }
  std::thread(run_scan_loop, monitor).detach();
  std::thread(run_watchdog, monitor).detach();
  return {};
}

Result<std::uint32_t> stop_environment_monitoring(platform::Keychain& keychain, db::DbState& db,
                                                  std::string_view attempt_id) {
  std::optional<std::string> salt;
  {
    auto entries = registry().lock();
    if (!entries) return fail(entries.error());
    auto found = (*entries)->find(attempt_id);
    if (found != (*entries)->end()) {
      found->second.flags->raise();
      salt = std::move(found->second.salt);
      (*entries)->erase(found);
    }
  }
  if (salt) queue_unsynced_snapshots(db, keychain, attempt_id, *salt);
  auto count = snapshot_count(db, attempt_id);
  base::log_line("ENV", "stop_environment_monitoring: attempt_id=" + std::string(attempt_id) +
                            " active=" + (salt ? "true" : "false") + " snapshots=" + std::to_string(count));
  return count;
}

void run_scan_loop(const std::shared_ptr<const Monitor>& monitor) {
  const Monitor& m = *monitor;
  auto& clock = *m.context.clock;
  auto& flags = *m.flags;
  auto& db = *m.db;
  const auto started = clock.now();
  auto tail = chain_tail(db, m.attempt_id);
  std::deque<std::uint32_t> history;

  while (!flags.stop.load()) {
    if (elapsed_ms(clock, started) > kMaxMonitoringMs) {
      base::log_line("ENV", "Scan loop self-terminating for attempt " + m.attempt_id + " — max duration reached");
      flags.raise();
      break;
    }
    const auto pause = kScanPauseMinMs + static_cast<std::int64_t>(m.context.draw() % kScanPauseSpreadMs);
    base::pause_for(clock, std::chrono::milliseconds(pause), &flags.wake);
    if (flags.stop.load()) break;

    auto snapshot =
        take_snapshot(*m.context.radio, clock, m.attempt_id, m.salt, tail.prev_hmac, m.key, tail.next_sequence);
    if (snapshot.wifi.empty() && snapshot.ble.device_count == 0 && tail.next_sequence >= 2) {
      m.app->emit("adapter-warning", Ordered{{"message",
                                              "No Wi-Fi or Bluetooth signals detected. Environment "
                                              "monitoring paused."},
                                             {"sequence", tail.next_sequence},
                                             {"type", "empty_scan"}});
      continue;
    }
    // The stored count is smoothed over the last three; the hmac keeps covering the raw count.
    history.push_back(snapshot.ble.device_count);
    while (history.size() > 3) history.pop_front();
    snapshot.ble.device_count = smoothed(history);
    tail.prev_hmac = snapshot.hmac;
    ++tail.next_sequence;
    persist_snapshot(db, snapshot);
    if (tail.next_sequence % 3 == 0) queue_unsynced_snapshots(db, *m.context.keychain, m.attempt_id, m.salt);
    base::log_line("ENV", "Snapshot #" + std::to_string(tail.next_sequence) + " — " +
                              std::to_string(snapshot.wifi.size()) + " Wi-Fi nets, " +
                              std::to_string(snapshot.ble.device_count) +
                              " BLE devices (quality=" + snapshot.ble.scan_quality + ")");
  }
  queue_unsynced_snapshots(db, *m.context.keychain, m.attempt_id, m.salt);
  base::log_line("ENV", "Scan loop exited for attempt " + m.attempt_id);
  leave_registry(m.attempt_id, m.flags);
}

}  // namespace ovaro::environment
