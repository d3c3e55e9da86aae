#pragma once
// What the machine tells about itself: processors, memory, the operating system and the network
// interfaces with their traffic counters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovaro::platform {

struct NetworkInterface {
  std::string name;  // the platform's own name ("lo", "eth0", "wlp2s0")
  std::uint64_t received_bytes = 0;
  std::uint64_t transmitted_bytes = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::uint64_t cpu_count() = 0;  // logical processors
  virtual std::uint64_t total_memory_bytes() = 0;
  // None when the platform does not tell; the same texts on every call on an unchanged machine.
  virtual std::optional<std::string> os_name() = 0;
  virtual std::optional<std::string> os_version() = 0;
  // A fresh list on every call, in no particular order.
  virtual std::vector<NetworkInterface> network_interfaces() = 0;
};

}  // namespace ovaro::platform
