// Device profiling of the set-up as a hook: the tier's settings once known, one profiling at a time for
// the whole page (a second view mounted meanwhile waits for the same one).
import { useEffect, useState } from "react";
import { getDeviceProfileTier, getHardwareSpecs, getTierConfig, saveDeviceProfile } from "../../bridge/core";
import { createFaceDetector } from "../face/faceClient";
import type { TierConfig } from "../model";
import { profileDevice, singleFlight } from "./deviceProfile";

export interface DeviceTier {
  // True while the profile is read or measured; the set-up shows a waiting view meanwhile.
  measuring: boolean;
  // The tier's settings once known (the fallback tier when profiling failed); null while measuring.
  tier: TierConfig | null;
}

const profileOnce = singleFlight(() =>
  profileDevice({
    getDeviceProfileTier,
    getHardwareSpecs,
    saveDeviceProfile,
    getTierConfig,
    createDetector: () => createFaceDetector(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  }),
);

export function useDeviceTier(needed: boolean): DeviceTier {
  const [tier, setTier] = useState<TierConfig | null>(null);
  useEffect(() => {
    if (!needed) return;
    let live = true;
    void profileOnce().then((config) => {
      if (live) setTier(config);
    });
    return () => {
      live = false;
    };
  }, [needed]);
  return { measuring: needed && tier === null, tier: needed ? tier : null };
}
