#pragma once
// The network as the process sees it: the quality and the connection type that the network monitor
// keeps, the record in which the rest of the program reads them, and the classification of the
// machine's interfaces.
#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/locks.h"
#include "base/pause.h"
#include "platform/system_info.h"

namespace ovaro::network {

// The quality index: 0 online, 1 unstable, 2 offline. Written only by the network monitor; 0 until its
// first tick. The background workers start network work only while it is 0.
extern std::atomic<std::uint8_t> QUALITY;
// The connection type of the monitor's latest tick; empty before the first.
extern base::PoisonMutex<std::optional<std::string>> CONNECTION_TYPE;
// Raised by a submission before its local commit, lowered when its flush has answered.
extern std::atomic<bool> SUBMIT_IN_PROGRESS;

// The changes of quality the monitor announces, counted, each with a wake-up: what waits for the network to
// come back (the event stream) goes on at once rather than at the end of its own pause.
class QualityChanges {
 public:
  // Called by the monitor once QUALITY holds the new quality.
  void announce();
  std::uint64_t count() const { return count_.load(); }
  // The changes that brought the network back online: the service answers again after a time it did not.
  std::uint64_t returns() const { return returns_.load(); }
  base::WakeSignal& signal() { return signal_; }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> returns_{0};
  base::WakeSignal signal_;
};

extern QualityChanges QUALITY_CHANGES;

// Waits up to `pause` for the network to be online after a change announced since `seen` (a count() read
// before QUALITY was last looked at): Woken then, at once when that is already so; Elapsed or Stopped
// otherwise. A change that leaves the network unstable or offline does not end the wait.
base::PauseEnd pause_until_back_online(base::Clock& clock, base::SteadyDuration pause, std::uint64_t seen,
                                       std::stop_token stop);

inline constexpr std::uint8_t kOnline = 0;
inline constexpr std::uint8_t kUnstable = 1;
inline constexpr std::uint8_t kOffline = 2;

struct NetworkState {
  bool is_online = true;  // false only while offline
  std::string connection_type;
  std::string quality;  // "online", "unstable", "offline"
};

NetworkState build_state(std::uint8_t quality, std::string connection_type);
// From the two process-wide values, without any traffic; "unknown" before the monitor's first tick.
NetworkState get_network_state();
// Keys in the order is_online, connection_type, quality.
base::json::Ordered to_json(const NetworkState& state);

// Whether an interface with traffic was seen (loopback aside), and "wifi", "ethernet", "other" or "none".
std::pair<bool, std::string> detect_connection_type(platform::SystemInfo& system);

}  // namespace ovaro::network
