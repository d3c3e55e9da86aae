// The stored device profile: a text is refused or read into a profile that writes to a text reading back
// to the same profile; the tier a profile's figures classify into is one of the four.
#include <cstdint>
#include <string>

#include "check.h"
#include "integrity/device_profile.h"
#include "integrity/profiler.h"

namespace profiler = ovaro::integrity::profiler;
namespace json = ovaro::base::json;

namespace {

bool same(const profiler::DeviceProfile& a, const profiler::DeviceProfile& b) {
  return a.tier == b.tier && a.cpu_count == b.cpu_count && a.total_memory_mb == b.total_memory_mb &&
         a.inference_ms == b.inference_ms && a.profiled_at == b.profiled_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto profile = profiler::parse_profile(FUZZ_TEXT(data, size));
  if (!profile) return 0;
  ovaro::fuzz::check_read_whole(FUZZ_TEXT(data, size));
  auto again = profiler::parse_profile(json::dump(profiler::to_json(*profile)));
  FUZZ_CHECK(again.has_value() && same(*again, *profile));
  const auto tier = profiler::classify_tier(profile->cpu_count, profile->total_memory_mb, profile->inference_ms);
  FUZZ_CHECK(profiler::tier_from_text(profiler::tier_text(tier)) == tier);
  return 0;
}
