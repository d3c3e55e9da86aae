// Contract of the device profiling step of the set-up (being built).
import type { TierConfig } from "../model";

export interface DeviceTier {
  // True while the profile is read or measured; the set-up shows a waiting view meanwhile.
  measuring: boolean;
  // The tier's settings once known (the fallback tier when profiling failed); null while measuring.
  tier: TierConfig | null;
}

export function useDeviceTier(_needed: boolean): DeviceTier {
  return { measuring: false, tier: null };
}
