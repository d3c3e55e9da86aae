#pragma once
// Bluetooth LE from the Bluetooth service on the system bus: its powered adapters, LE discovery on one,
// and the signal strength and advertised services of the devices it knows.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/gdbus_call.h"
#include "platform/radio.h"

namespace ovaro::platform::linux_ {

// A UUID text in the 8-4-4-4-12 form (either case); none for anything else.
std::optional<Uuid128> parse_uuid(std::string_view text);

// The powered adapters in the order of their object paths. An adapter that is switched off cannot
// discover anything, so it does not count as available.
Result<std::vector<std::unique_ptr<BleAdapter>>> bluez_adapters(const std::shared_ptr<Connection>& bus);

}  // namespace ovaro::platform::linux_
