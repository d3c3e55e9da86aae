// The set-up's location check: the core verifies the Wi-Fi and Bluetooth adapters while the page finds
// its position; the position is kept for the report at the start.
import { useCallback, useEffect, useRef, useState } from "react";
import * as core from "../../services/core";
import { locationFix, type LocationFix } from "../location";
import type { LocationCheck } from "./blockers";

export const ADAPTERS_MISSING_TEXT = "Wi-Fi or Bluetooth adapters are not available.";

export interface LocationCheckApi {
  state: LocationCheck;
  fix: LocationFix | null;
  verify: () => void;
}

// The adapters decide the check; a position that cannot be found only means none is reported.
export async function verifyLocation(attemptId: string, assessmentId: string, findFix: () => Promise<LocationFix> = locationFix) {
  const [adapters, fix] = await Promise.allSettled([core.verifyEnvironmentAdapters(attemptId, assessmentId), findFix()]);
  const found = fix.status === "fulfilled" ? fix.value : null;
  if (fix.status === "rejected") console.warn("[setup] no location fix:", fix.reason instanceof Error ? fix.reason.message : fix.reason);
  let state: LocationCheck;
  if (adapters.status === "rejected") {
    const reason: unknown = adapters.reason;
    state = { step: "failed", message: reason instanceof Error ? reason.message : String(reason) };
  } else if (!adapters.value.canProceed) {
    state = { step: "denied", message: adapters.value.errorMessage || ADAPTERS_MISSING_TEXT };
  } else {
    state = { step: "verified" };
  }
  return { state, fix: found };
}

// `attemptId` is the stored attempt's id, or the assessment id while no attempt exists.
export function useLocationCheck(attemptId: string, assessmentId: string): LocationCheckApi {
  const [state, setState] = useState<LocationCheck>({ step: "to-verify" });
  const [fix, setFix] = useState<LocationFix | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const verify = useCallback(() => {
    setState({ step: "verifying" });
    void verifyLocation(attemptId, assessmentId).then((result) => {
      if (!mounted.current) return;
      setState(result.state);
      if (result.fix) setFix(result.fix);
    });
  }, [attemptId, assessmentId]);
  return { state, fix, verify };
}
