import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPickerLockdown } from "./pickerLockdown";

describe("key blocking around the file picker", () => {
  let calls: string[];
  let lockdown: ReturnType<typeof createPickerLockdown>;
  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    lockdown = createPickerLockdown({
      stop: async () => void calls.push("stop"),
      start: async () => void calls.push("start"),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    });
  });
  afterEach(() => vi.useRealTimers());

  it("is released before the picker opens and blocked again 300 ms after the window regains focus", () => {
    lockdown.beforeOpen();
    expect(calls).toEqual(["stop"]);
    lockdown.onFocus();
    vi.advanceTimersByTime(299);
    expect(calls).toEqual(["stop"]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(["stop", "start"]);
  });

  it("is blocked again at once after a pick, once, whether the focus comes before or after it", () => {
    lockdown.beforeOpen();
    lockdown.onFocus();
    lockdown.afterPick();
    expect(calls).toEqual(["stop", "start"]);
    lockdown.onFocus();
    vi.advanceTimersByTime(1_000);
    expect(calls).toEqual(["stop", "start"]);
  });

  it("ignores focus while no picker is open, and blocks again when the view goes with a picker open", () => {
    lockdown.onFocus();
    vi.advanceTimersByTime(1_000);
    expect(calls).toEqual([]);
    lockdown.beforeOpen();
    lockdown.dispose();
    expect(calls).toEqual(["stop", "start"]);
  });
});
