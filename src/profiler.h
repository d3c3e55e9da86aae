#pragma once
// Device tiers and the tuning values the pages apply for each.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace ovaro::profiler {

enum class DeviceTier { Low, Average, Good, High };

struct TierConfig {
  std::uint32_t faceScanIntervalMs;
  std::uint32_t maxCaptureHeight;
  std::uint32_t chunkDurationSecs;
  std::uint32_t processScanIntervalMs;
  bool faceDetectionEnabled;
};

std::optional<DeviceTier> tier_from_text(std::string_view text);
TierConfig tier_config(DeviceTier tier);
base::json::Ordered to_json(const TierConfig& config);

}  // namespace ovaro::profiler
