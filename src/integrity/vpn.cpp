#include "integrity/vpn.h"

#include <algorithm>

namespace ovaro::integrity::vpn {

bool is_vpn_interface(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::ranges::any_of(VPN_INTERFACE_PATTERNS,
                             [&](std::string_view pattern) { return lowered.find(pattern) != std::string::npos; });
}

bool any_vpn_interface(const std::vector<std::string>& names) {
  return std::ranges::any_of(names, [](const std::string& name) { return is_vpn_interface(name); });
}

std::vector<std::string> interface_names(platform::SystemInfo& system) {
  std::vector<std::string> names;
  for (auto& interface : system.network_interfaces()) names.push_back(std::move(interface.name));
  return names;
}

bool detect_vpn(platform::SystemInfo& system) { return any_vpn_interface(interface_names(system)); }

VpnCheckResult check_vpn_status(platform::SystemInfo& system) {
  VpnCheckResult result;
  result.interfaces = interface_names(system);
  result.vpn_detected = any_vpn_interface(result.interfaces);
  return result;
}

base::json::Ordered to_json(const VpnCheckResult& result) {
  return base::json::Ordered{{"vpn_detected", result.vpn_detected}, {"interfaces", result.interfaces}};
}

}  // namespace ovaro::integrity::vpn
