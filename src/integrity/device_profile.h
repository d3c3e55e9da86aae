#pragma once
// The stored device profile (one row), and the hardware and disk figures the pages profile with.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "integrity/profiler.h"
#include "platform/system_info.h"

namespace ovaro::integrity::profiler {

inline constexpr std::int64_t kDefaultMaxAgeMs = 86'400'000;

struct DeviceProfile {
  DeviceTier tier = DeviceTier::Low;
  std::uint64_t cpu_count = 0;
  std::uint64_t total_memory_mb = 0;
  double inference_ms = 0;
  std::uint64_t profiled_at = 0;
};
base::json::Ordered to_json(const DeviceProfile& profile);
// All five keys are required; a tier outside the four fails.
Result<DeviceProfile> parse_profile(std::string_view text);

// The stored profile when it is at most `max_age_ms` old (a stamp in the future counts as fresh); none
// when there is no row or it is older.
Result<std::optional<DeviceProfile>> get_device_profile(db::DbState& db, std::optional<std::uint64_t> max_age_ms,
                                                        std::int64_t now_ms);
// Classifies, replaces the one row and logs the saved profile.
Result<DeviceProfile> save_device_profile(db::DbState& db, std::uint64_t cpu_count, std::uint64_t total_memory_mb,
                                          double inference_ms, std::int64_t now_ms);

// [logical processors, total memory in MiB].
std::array<std::uint64_t, 2> get_hardware_specs(platform::SystemInfo& system);

struct DiskSpace {
  std::uint64_t available_mb = 0;
  std::uint64_t total_mb = 0;
};
base::json::Ordered to_json(const DiskSpace& space);
// The root volume, else the largest (the last listed among equals); none for an empty list.
const platform::Disk* system_disk(const std::vector<platform::Disk>& disks);
Result<DiskSpace> check_disk_space(platform::SystemInfo& system);
// The file system that holds `folder`, as an ordinary user may still write to it. The program's data folder,
// where an exam's recording goes, may sit on another disk than the system's, and a small one.
Result<DiskSpace> check_folder_disk_space(const std::filesystem::path& folder);

}  // namespace ovaro::integrity::profiler
