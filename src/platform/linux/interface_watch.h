#pragma once
// The kernel's notices of network interfaces and their addresses coming, going and changing state, read
// from a route netlink socket on a thread that sleeps until one comes.
#include <functional>
#include <memory>
#include <span>

#include "platform/system_info.h"

namespace ovaro::platform::linux_ {

// Watches the network namespace of the calling thread. None when the socket cannot be opened or bound.
std::unique_ptr<InterfaceWatch> watch_interfaces(std::function<void()> changed);

// Whether a batch of route netlink messages holds a change of an interface or an address. A wireless
// driver's own events come as link messages too (a scan finished, say), often, with nothing of the
// interface changed: those alone are no change.
bool tells_interface_change(std::span<const unsigned char> batch);

}  // namespace ovaro::platform::linux_
