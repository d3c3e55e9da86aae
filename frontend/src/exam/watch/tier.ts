// The camera watch's pace and whether it looks for a face, from the device profile stored by the set-up.
// Face detection runs only where that stored tier switches it on (`faceDetectionEnabled`): a device
// measured too slow for the detector, or one without a stored profile, gets the brightness check alone,
// so the detector never competes with the recorders on a machine that cannot carry both.
import { storedTierConfig } from "../../services/core";

// Until the stored tier says otherwise.
export const DEFAULT_SCAN_MS = 8_000;

export interface WatchTier {
  scanMs: number;
  faceDetection: boolean;
}

export const UNKNOWN_TIER: WatchTier = { scanMs: DEFAULT_SCAN_MS, faceDetection: false };

export function watchTierOf(config: Record<string, unknown> | null): WatchTier {
  if (!config) return UNKNOWN_TIER;
  const scanMs = config.faceScanIntervalMs;
  return {
    scanMs: typeof scanMs === "number" && Number.isFinite(scanMs) && scanMs > 0 ? scanMs : DEFAULT_SCAN_MS,
    faceDetection: config.faceDetectionEnabled === true,
  };
}

// A device without a profile (or a failing read) keeps the default pace and runs no face detection.
export async function readWatchTier(): Promise<WatchTier> {
  try {
    return watchTierOf(await storedTierConfig());
  } catch (reason) {
    console.warn("[CameraWatch] Could not read the device tier:", reason);
    return UNKNOWN_TIER;
  }
}
