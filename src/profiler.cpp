#include "profiler.h"

namespace ovaro::profiler {

std::optional<DeviceTier> tier_from_text(std::string_view text) {
  if (text == "low") return DeviceTier::Low;
  if (text == "average") return DeviceTier::Average;
  if (text == "good") return DeviceTier::Good;
  if (text == "high") return DeviceTier::High;
  return std::nullopt;
}

TierConfig tier_config(DeviceTier tier) {
  switch (tier) {
    case DeviceTier::Low: return {30000, 480, 15, 30000, false};
    case DeviceTier::Average: return {15000, 720, 10, 20000, true};
    case DeviceTier::Good: return {15000, 720, 10, 15000, true};
    case DeviceTier::High: return {10000, 720, 10, 10000, true};
  }
  return {15000, 720, 10, 20000, true};
}

base::json::Ordered to_json(const TierConfig& config) {
  base::json::Ordered out;
  out["faceScanIntervalMs"] = config.faceScanIntervalMs;
  out["maxCaptureHeight"] = config.maxCaptureHeight;
  out["chunkDurationSecs"] = config.chunkDurationSecs;
  out["processScanIntervalMs"] = config.processScanIntervalMs;
  out["faceDetectionEnabled"] = config.faceDetectionEnabled;
  return out;
}

}  // namespace ovaro::profiler
