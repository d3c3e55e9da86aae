import { describe, expect, it, vi } from "vitest";
import { SEND_POLL_MS, SEND_WAIT_MS, sendQueued, type LeavingClock, type LeavingCore } from "./leaving";

// A core whose queue shrinks by the given counts, one per look, on a clock that moves only by sleeping.
function setup(waiting: number[], quality: "online" | "offline" = "online") {
  let now = 0;
  const clock: LeavingClock = { now: () => now, sleep: async (ms) => void (now += ms) };
  let look = 0;
  const core: LeavingCore = {
    syncNow: vi.fn(async () => undefined),
    getBackgroundStatus: vi.fn(async () => ({ running: true, waiting: waiting[Math.min(look++, waiting.length - 1)], lastSentAt: null, failed: 0 })),
    getNetworkState: vi.fn(async () => ({ isOnline: quality === "online", quality })),
    listUnsentWork: vi.fn(async () => []),
  };
  return { core, clock, elapsed: () => now };
}

describe("sending before a sign-out", () => {
  it.each([
    ["stops once nothing waits", [3, 1, 0], "online", [3, 1, 0], 2 * SEND_POLL_MS],
    ["gives up at the deadline when the queue never empties", [2], "online", null, SEND_WAIT_MS],
    ["does not wait while offline", [4], "offline", [4], 0],
  ] as const)("%s", async (_label, waiting, quality, heard, elapsed) => {
    const { core, clock, elapsed: spent } = setup([...waiting], quality);
    const progress: number[] = [];
    await sendQueued(core, (n) => progress.push(n), () => false, clock);
    expect(core.syncNow).toHaveBeenCalledTimes(1);
    if (heard) expect(progress).toEqual(heard);
    else expect(progress.every((n) => n === 2)).toBe(true);
    expect(spent()).toBe(elapsed);
  });

  it("stops when the student chooses to stay", async () => {
    const { core, clock } = setup([5]);
    let looks = 0;
    await sendQueued(core, () => looks++, () => looks >= 2, clock);
    expect(looks).toBe(2);
  });
});
