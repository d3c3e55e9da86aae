#pragma once
// A snapshot of the computer for the proctoring record: system, host, memory, processors, displays, VPN
// use and network interfaces. It never fails: what cannot be read is "unknown" or 0.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/screen.h"
#include "platform/system_info.h"

namespace ovaro::integrity::system_info {

struct SystemInfo {
  std::string os_name;
  std::string os_version;
  std::string hostname;
  std::uint64_t total_memory_mb = 0;
  std::uint64_t cpu_count = 0;
  std::uint64_t monitor_count = 0;
  bool has_vpn = false;
  std::vector<std::string> network_interfaces;
};

// `screen` may be absent (no display): the monitor count is then 0.
SystemInfo collect(platform::SystemInfo& system, platform::ScreenCapture* screen);
base::json::Ordered to_json(const SystemInfo& info);

}  // namespace ovaro::integrity::system_info
