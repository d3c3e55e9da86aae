#pragma once
// Wi-Fi from the network manager service on the system bus: the access points of every Wi-Fi device,
// the connected one first, and whether wireless is enabled with a Wi-Fi device present.
#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "platform/radio.h"

namespace ovaro::platform::linux_ {

// The channel number of a centre frequency in MHz (2.4, 5 and 6 GHz bands); empty when it is in none.
std::string channel_of_frequency(std::uint32_t mhz);

// Never fails: a service that does not answer logs "[ENV] Wi-Fi scan error: <cause>" and gives no
// networks with the adapter off. Ends within the request's limit with the networks read by then.
WifiScan scan_networkmanager(GDBusConnection* bus, const WifiScanRequest& request);

}  // namespace ovaro::platform::linux_
