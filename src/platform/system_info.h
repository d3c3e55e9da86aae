#pragma once
// What the machine tells about itself: processors, memory, the operating system and the network
// interfaces with their traffic counters.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovaro::platform {

// A mounted volume with its size in bytes.
struct Disk {
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // what an ordinary user may still write
};

struct NetworkInterface {
  std::string name;  // the platform's own name ("lo", "eth0", "wlp2s0")
  std::uint64_t received_bytes = 0;
  std::uint64_t transmitted_bytes = 0;
};

// Held while interface changes are watched; the watching ends when it is destroyed.
class InterfaceWatch {
 public:
  virtual ~InterfaceWatch() = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::uint64_t cpu_count() = 0;  // logical processors
  virtual std::uint64_t total_memory_bytes() = 0;
  // None when the platform does not tell; the same texts on every call on an unchanged machine.
  virtual std::optional<std::string> os_name() = 0;
  virtual std::optional<std::string> os_version() = 0;
  // The kernel's name for its operating system ("Linux"); none when the platform does not tell.
  virtual std::optional<std::string> kernel_name() = 0;
  // A fresh list on every call, in no particular order.
  virtual std::vector<NetworkInterface> network_interfaces() = 0;
  // Calls `changed` from a thread of its own whenever an interface or one of its addresses comes, goes or
  // changes its state, until the answer is destroyed. None where the machine cannot tell: the caller then
  // looks at the interfaces on its own rhythm.
  virtual std::unique_ptr<InterfaceWatch> watch_network_interfaces(std::function<void()> changed) = 0;
  // The kernel's host name; none when it cannot be read.
  virtual std::optional<std::string> host_name() { return std::nullopt; }
  // The volumes on storage devices, and the root volume whatever it sits on, in mount order.
  virtual std::vector<Disk> disks() { return {}; }
};

}  // namespace ovaro::platform
