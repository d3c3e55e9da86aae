// Device profiling of the set-up as a hook: the tier's settings once known, one profiling at a time for
// the whole page (a second view mounted meanwhile waits for the same one).
import { useEffect, useState } from "react";
import { getCurrentVersion, getDeviceProfileTier, getHardwareSpecs, getTierConfig, saveDeviceProfile } from "../../services/core";
import { faceModelFailedOn } from "../../services/storage";
import { createFaceDetector } from "../face/faceClient";
import type { TierConfig } from "../model";
import { profileDevice, singleFlight, type Profiled } from "./deviceProfile";

export interface DeviceTier {
  // True while the profile is read or measured; the set-up shows a waiting view meanwhile.
  measuring: boolean;
  // The tier's settings once known (the fallback tier when profiling failed); null while measuring.
  tier: TierConfig | null;
  // The face model has just failed to load here: face checks are off on this computer from now on.
  faceChecksTurnedOff: boolean;
}

const profileOnce = singleFlight(() =>
  profileDevice({
    getDeviceProfileTier,
    getHardwareSpecs,
    getCurrentVersion,
    saveDeviceProfile,
    getTierConfig,
    createDetector: () => createFaceDetector(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    modelFailedOn: faceModelFailedOn,
  }),
);

export function useDeviceTier(needed: boolean): DeviceTier {
  const [profiled, setProfiled] = useState<Profiled | null>(null);
  useEffect(() => {
    if (!needed) return;
    let live = true;
    void profileOnce().then((answer) => {
      if (live) setProfiled(answer);
    });
    return () => {
      live = false;
    };
  }, [needed]);
  const known = needed ? profiled : null;
  return { measuring: needed && profiled === null, tier: known?.tier ?? null, faceChecksTurnedOff: known?.faceChecksTurnedOff ?? false };
}
