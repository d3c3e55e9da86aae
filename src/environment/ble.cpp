#include "environment/ble.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <set>
#include <unordered_set>

#include "base/ids.h"

namespace ovaro::environment {
namespace {

struct Category {
  std::string_view short_id;
  std::string_view name;
};

constexpr std::array<Category, 15> kCategories{{
    {"180d", "wearable"},
    {"1816", "wearable"},
    {"1818", "wearable"},
    {"1826", "wearable"},
    {"180f", "wearable"},
    {"1812", "peripheral"},
    {"110b", "audio"},
    {"110e", "audio"},
    {"110a", "audio"},
    {"fe2c", "phone"},
    {"fd5a", "phone"},
    {"fdcc", "phone"},
    {"fe95", "phone"},
    {"fd44", "phone"},
    {"feaa", "beacon"},
}};

std::size_t bucket_of(std::int16_t rssi) {
  // A positive reading wraps to a large magnitude and lands in the weakest bucket, as a reading of
  // the noise floor would.
  auto magnitude = static_cast<std::uint16_t>(-static_cast<std::int32_t>(rssi));
  std::uint32_t m = std::clamp<std::uint32_t>(magnitude, 30, 100);
  return std::min<std::size_t>((m - 30) / 5, kHistogramBuckets - 1);
}

}  // namespace

std::string categorize_ble_service(std::string_view uuid) {
  std::string id(uuid.size() == 36 ? uuid.substr(4, 4) : uuid);
  for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (id.size() == 4) {
    for (const auto& category : kCategories)
      if (category.short_id == id) return std::string(category.name);
  }
  return "unknown";
}

std::string uuid_text(const platform::Uuid128& uuid) { return base::uuid_text(uuid); }

BleSummary summarize_passes(const BlePass& first, const BlePass& second) {
  std::vector<const platform::BleSighting*> merged;
  std::unordered_set<std::string_view> seen;
  for (const auto* pass : {&first, &second}) {
    if (!*pass) continue;
    for (const auto& sighting : **pass)
      if (seen.insert(sighting.id).second) merged.push_back(&sighting);
  }

  BleSummary summary;
  summary.device_count = static_cast<std::uint32_t>(merged.size());
  summary.rssi_histogram.assign(kHistogramBuckets, 0);
  std::set<std::string> services;
  for (const auto* device : merged) {
    if (device->properties.rssi) ++summary.rssi_histogram[bucket_of(*device->properties.rssi)];
    for (const auto& uuid : device->properties.services) {
      auto text = uuid_text(uuid);
      ++summary.categories[categorize_ble_service(text)];
      services.insert(std::move(text));
    }
  }
  summary.service_uuids.assign(services.begin(), services.end());

  auto c1 = static_cast<std::uint32_t>(first ? first->size() : 0);
  auto c2 = static_cast<std::uint32_t>(second ? second->size() : 0);
  std::uint32_t difference = c1 > c2 ? c1 - c2 : c2 - c1;
  if (summary.device_count == 0)
    summary.scan_quality = "empty";
  else if (c1 == 0 || c2 == 0)
    summary.scan_quality = "fallback";
  else if (2 * difference <= summary.device_count)
    summary.scan_quality = "stable";
  else
    summary.scan_quality = "noisy";
  return summary;
}

BlePass run_single_ble_pass(platform::BleAdapter& adapter, base::Clock& clock, std::uint64_t seconds) {
  if (!adapter.start_scan()) return std::nullopt;
  base::pause_for(clock, std::chrono::seconds(seconds));
  // The devices are read while discovery still runs: once the last discovery stops, the Bluetooth service
  // forgets every device's signal and drops the devices it has only heard (beacons, passing phones).
  BlePass seen;
  if (auto ids = adapter.peripherals()) {
    seen.emplace();
    for (auto& id : *ids) {
      if (seen->size() == platform::kMaxBleDevices) break;
      if (auto properties = adapter.properties(id)) seen->push_back({std::move(id), std::move(*properties)});
    }
  }
  adapter.stop_scan();
  return seen;
}

BleSummary scan_ble(platform::Radio& radio, base::Clock& clock, std::uint64_t total_seconds) {
  auto adapters = radio.ble_adapters();
  if (!adapters || adapters->empty()) return {};
  auto& adapter = *adapters->front();
  const std::uint64_t pass = std::max<std::uint64_t>(total_seconds / 2, 2);
  auto first = run_single_ble_pass(adapter, clock, pass);
  auto second = run_single_ble_pass(adapter, clock, pass);
  return summarize_passes(first, second);
}

bool ble_adapter_enabled(platform::Radio& radio) {
  auto adapters = radio.ble_adapters();
  return adapters && !adapters->empty();
}

}  // namespace ovaro::environment
