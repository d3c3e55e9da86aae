// The set-up's permission checks: screen recording (permission, then a 5-second test clip) and keyboard
// control. Each asks the core at once and every 2 s while the answer is missing.
import { useCallback, useEffect, useRef, useState } from "react";
import * as core from "../../services/core";
import type { ScreenCheck } from "./blockers";

export const PERMISSION_POLL_MS = 2_000;
export const SCREEN_TEST_SECS = 5;

// Runs `tick` at once and every period while `active`; stops on unmount or when no longer active.
function usePollWhile(active: boolean, tick: () => Promise<void>) {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!active) return;
    let live = true;
    const run = () => void (live && latest.current());
    run();
    const timer = setInterval(run, PERMISSION_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [active]);
}

function message(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export interface ScreenCheckApi {
  state: ScreenCheck;
  requestPermission: () => void;
  retry: () => void;
}

export function useScreenCheck(enabled: boolean): ScreenCheckApi {
  const [state, setState] = useState<ScreenCheck>({ step: "checking" });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const set = (next: ScreenCheck) => mounted.current && setState(next);

  const runTest = useCallback(async () => {
    try {
      await core.runScreenRecordingTest(SCREEN_TEST_SECS);
      if (mounted.current) setState({ step: "passed" });
    } catch (reason) {
      if (mounted.current) setState({ step: "test-failed", error: message(reason) });
    }
  }, []);

  const waiting = enabled && (state.step === "checking" || state.step === "no-permission");
  usePollWhile(waiting, async () => {
    let granted: boolean | null = null;
    try {
      granted = await core.checkScreenRecordingPermission();
    } catch (reason) {
      console.warn("[setup] screen permission check failed:", message(reason));
    }
    if (!mounted.current) return;
    // A late answer never overrides a test that has begun: only a waiting check moves on.
    const next: ScreenCheck = granted ? { step: "testing" } : { step: "no-permission" };
    setState((current) => (current.step === "checking" || current.step === "no-permission" ? next : current));
  });

  useEffect(() => {
    if (enabled && state.step === "testing") void runTest();
  }, [enabled, state.step, runTest]);

  return {
    state,
    requestPermission: () => void core.requestScreenRecordingPermission().catch((reason) => console.warn("[setup] screen permission request failed:", message(reason))),
    retry: () => set({ step: "testing" }),
  };
}

export interface AccessibilityCheckApi {
  granted: boolean;
  requestPermission: () => void;
}

// A rejection counts as granted: a computer that cannot answer the question has nothing to allow.
export function useAccessibilityCheck(enabled: boolean): AccessibilityCheckApi {
  const [granted, setGranted] = useState(false);
  usePollWhile(enabled && !granted, async () => {
    try {
      if ((await core.checkAccessibilityPermission()) === true) setGranted(true);
    } catch {
      setGranted(true);
    }
  });
  return {
    granted,
    requestPermission: () =>
      void core.requestAccessibilityPermission().catch((reason) => console.warn("[setup] keyboard permission request failed:", message(reason))),
  };
}
