#pragma once
// The Bluetooth LE picture of a snapshot: two short discovery passes on the first adapter, merged by
// device identifier and condensed into a device count, per-category service counts, a 14-bucket signal
// histogram, the distinct service UUIDs and a word for how consistent the two passes were.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pause.h"
#include "environment/snapshot.h"
#include "platform/radio.h"

namespace ovaro::environment {

inline constexpr std::size_t kHistogramBuckets = 14;

// What one pass saw, in the adapter's order; none when the pass failed.
using BlePass = std::optional<std::vector<platform::BleSighting>>;

// "wearable", "peripheral", "audio", "phone", "beacon" or "unknown" for a service UUID text: the short
// identifier at characters 4 to 7 of a 36-character text, or the whole text otherwise.
std::string categorize_ble_service(std::string_view uuid);
// 8-4-4-4-12 lowercase hex.
std::string uuid_text(const platform::Uuid128& uuid);

// The summary of two passes (an absent pass counts as having seen nothing).
BleSummary summarize_passes(const BlePass& first, const BlePass& second);

// Starts discovery, waits `seconds` on `clock`, reads the properties of every known device, and stops it.
BlePass run_single_ble_pass(platform::BleAdapter& adapter, base::Clock& clock, std::uint64_t seconds);
// Two passes of max(total / 2, 2) seconds on the first adapter; the empty summary without one.
BleSummary scan_ble(platform::Radio& radio, base::Clock& clock, std::uint64_t total_seconds);
bool ble_adapter_enabled(platform::Radio& radio);

}  // namespace ovaro::environment
