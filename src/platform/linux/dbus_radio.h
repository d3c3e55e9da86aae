#pragma once
// The radios of a Linux machine, read from the network manager and Bluetooth services over D-Bus.
#include <memory>
#include <optional>
#include <string>

#include "platform/radio.h"

namespace ovaro::platform::linux_ {

// On the system bus, or on the bus at `address` (a test's own). The bus is connected at first use and
// again after it closed; without a bus the radios read as absent.
std::shared_ptr<Radio> make_dbus_radio(std::optional<std::string> address = std::nullopt);

}  // namespace ovaro::platform::linux_
