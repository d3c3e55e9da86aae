// The exam's key blocking would swallow the keys of the system's file chooser, so it is released while a
// picker is open: stopped before the picker opens, started again at once after a pick, or 300 ms after
// the window regains focus when the picker was closed without a pick (the delay lets the chooser go).
export const REFOCUS_DELAY_MS = 300;

export interface PickerLockdownDeps {
  stop: () => Promise<void>;
  start: () => Promise<void>;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  // Errors of the key blocking are the exam view's to report; the picker goes on regardless.
  onError?: (reason: unknown) => void;
}

export interface PickerLockdown {
  // Right before the picker opens. The release is sent without waiting for it: the picker must open
  // within the click that asked for it.
  beforeOpen(): void;
  // The window regained focus.
  onFocus(): void;
  // Files were picked.
  afterPick(): void;
  dispose(): void;
}

export function createPickerLockdown(deps: PickerLockdownDeps): PickerLockdown {
  let released = false;
  let timer: unknown = null;
  const report = (reason: unknown) => deps.onError?.(reason);
  function cancelTimer() {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
  }
  function restore() {
    cancelTimer();
    if (!released) return;
    released = false;
    deps.start().catch(report);
  }
  return {
    beforeOpen() {
      cancelTimer();
      released = true;
      deps.stop().catch(report);
    },
    onFocus() {
      if (!released) return;
      cancelTimer();
      timer = deps.setTimer(() => {
        timer = null;
        restore();
      }, REFOCUS_DELAY_MS);
    },
    afterPick: restore,
    dispose: restore,
  };
}
