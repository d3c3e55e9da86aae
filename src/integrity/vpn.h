#pragma once
// A VPN in use, told by the names of the network interfaces alone.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/system_info.h"

namespace ovaro::integrity::vpn {

// Lower case, tried in order against the lower-cased interface name.
inline constexpr std::array<std::string_view, 19> VPN_INTERFACE_PATTERNS = {
    "vpn",     "tun",   "tap",  "wireguard", "nordvpn",   "nordlynx",   "expressvpn", "protonvpn",  "proton", "mullvad",
    "openvpn", "ipsec", "pptp", "l2tp",      "surfshark", "cyberghost", "pia",        "anyconnect", "avast"};

bool is_vpn_interface(std::string_view name);
bool any_vpn_interface(const std::vector<std::string>& names);

// The interface names in the order the system lists them.
std::vector<std::string> interface_names(platform::SystemInfo& system);

bool detect_vpn(platform::SystemInfo& system);

struct VpnCheckResult {
  bool vpn_detected = false;
  std::vector<std::string> interfaces;
};
VpnCheckResult check_vpn_status(platform::SystemInfo& system);
base::json::Ordered to_json(const VpnCheckResult& result);

}  // namespace ovaro::integrity::vpn
