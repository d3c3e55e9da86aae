#pragma once
// The network as the process sees it: the quality and the connection type that the network monitor
// keeps, the record in which the rest of the program reads them, and the classification of the
// machine's interfaces.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/locks.h"
#include "platform/system_info.h"

namespace ovaro::network {

// The quality index: 0 online, 1 unstable, 2 offline. Written only by the network monitor; 0 until its
// first tick. The background workers start network work only while it is 0.
extern std::atomic<std::uint8_t> QUALITY;
// The connection type of the monitor's latest tick; empty before the first.
extern base::PoisonMutex<std::optional<std::string>> CONNECTION_TYPE;
// Raised by a submission before its local commit, lowered when its flush has answered.
extern std::atomic<bool> SUBMIT_IN_PROGRESS;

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
