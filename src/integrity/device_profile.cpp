#include "integrity/device_profile.h"

#include <charconv>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "db/machine_records.h"

namespace ovaro::integrity::profiler {
namespace {

namespace json = base::json;

// The inference time as a whole number, ties to even ("1234.5" becomes "1234").
std::string whole_ms(double ms) {
  char digits[400];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, ms, std::chars_format::fixed, 0);
  return ec == std::errc() ? std::string(digits, end) : std::string("?");
}

template <class T, class Reader>
Status read_field(const json::Json& object, std::string_view key, Reader read, T& into) {
  const json::Json* value = json::member(object, key);
  if (value == nullptr) return fail("missing field `" + std::string(key) + "`");
  auto got = read(*value);
  if (!got) return fail(got.error());
  into = static_cast<T>(*got);
  return {};
}

}  // namespace

json::Ordered to_json(const DeviceProfile& profile) {
  return json::Ordered{{"tier", tier_text(profile.tier)},
                       {"cpuCount", profile.cpu_count},
                       {"totalMemoryMb", profile.total_memory_mb},
                       {"inferenceMs", profile.inference_ms},
                       {"profiledAt", profile.profiled_at}};
}

Result<DeviceProfile> parse_profile(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("invalid type: " + json::describe(*parsed) + ", expected struct DeviceProfile");
  DeviceProfile profile;
  std::string tier;
  auto read_tier = [](const json::Json& v) { return json::read_variant(v, {"low", "average", "good", "high"}); };
  Status ok = read_field(*parsed, "tier", read_tier, tier);
  if (ok) ok = read_field(*parsed, "cpuCount", json::read_u64, profile.cpu_count);
  if (ok) ok = read_field(*parsed, "totalMemoryMb", json::read_u64, profile.total_memory_mb);
  if (ok) ok = read_field(*parsed, "inferenceMs", json::read_f64, profile.inference_ms);
  if (ok) ok = read_field(*parsed, "profiledAt", json::read_u64, profile.profiled_at);
  if (!ok) return fail(ok.error());
  if (auto known = tier_from_text(tier)) profile.tier = *known;  // read_tier admits only the four names
  return profile;
}

Result<std::optional<DeviceProfile>> get_device_profile(db::DbState& db, std::optional<std::uint64_t> max_age_ms,
                                                        std::int64_t now_ms) {
  const std::uint64_t max_age = max_age_ms.value_or(kDefaultMaxAgeMs);
  const std::uint64_t now = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  auto stored = db::machine_records::device_profile(db);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<DeviceProfile>();
  const auto& [data, profiled_at] = **stored;
  const std::uint64_t stamp = profiled_at > 0 ? static_cast<std::uint64_t>(profiled_at) : 0;
  const std::uint64_t age = stamp > now ? 0 : now - stamp;
  if (age > max_age) return std::optional<DeviceProfile>();
  auto profile = parse_profile(data);
  if (!profile) return fail(profile.error());
  return std::optional<DeviceProfile>(*profile);
}

Result<DeviceProfile> save_device_profile(db::DbState& db, std::uint64_t cpu_count, std::uint64_t total_memory_mb,
                                          double inference_ms, std::int64_t now_ms) {
  DeviceProfile profile{classify_tier(cpu_count, total_memory_mb, inference_ms), cpu_count, total_memory_mb,
                        inference_ms, now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0};
  const std::string text = json::dump(to_json(profile));
  auto saved = db::machine_records::save_device_profile(db, text, static_cast<std::int64_t>(profile.profiled_at));
  if (!saved) return fail(saved.error());
  base::log_line("profiler", "Saved profile: tier=" + std::string(tier_display(profile.tier)) +
                                 " cpu=" + std::to_string(cpu_count) + " mem=" + std::to_string(total_memory_mb) +
                                 "MB infer=" + whole_ms(inference_ms) + "ms");
  return profile;
}

std::array<std::uint64_t, 2> get_hardware_specs(platform::SystemInfo& system) {
  return {system.cpu_count(), system.total_memory_bytes() >> 20};
}

json::Ordered to_json(const DiskSpace& space) {
  return json::Ordered{{"availableMb", space.available_mb}, {"totalMb", space.total_mb}};
}

const platform::Disk* system_disk(const std::vector<platform::Disk>& disks) {
  for (const auto& disk : disks)
    if (std::filesystem::path(disk.mount_point) == std::filesystem::path("/")) return &disk;
  const platform::Disk* largest = nullptr;
  for (const auto& disk : disks)
    if (largest == nullptr || disk.total_bytes >= largest->total_bytes) largest = &disk;
  return largest;
}

Result<DiskSpace> check_disk_space(platform::SystemInfo& system) {
  const auto disks = system.disks();
  const platform::Disk* disk = system_disk(disks);
  if (disk == nullptr) return fail("No disks found");
  return DiskSpace{disk->available_bytes >> 20, disk->total_bytes >> 20};
}

Result<DiskSpace> check_folder_disk_space(const std::filesystem::path& folder) {
  std::error_code error;
  const auto space = std::filesystem::space(folder, error);
  if (error) return fail("disk space of " + folder.string() + ": " + error.message());
  return DiskSpace{space.available >> 20, space.capacity >> 20};
}

}  // namespace ovaro::integrity::profiler
