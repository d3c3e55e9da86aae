// @vitest-environment happy-dom
// The camera watch mounted on a fake shell: it reads the stored tier for its pace, and its banner follows
// the count of failed scans.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll } from "../../test/render";
import { CameraWatch } from "./CameraWatch";

const frame = vi.hoisted(() => ({ level: 10 }));
vi.mock("./frames", () => ({
  videoFrames: () => {
    const picture = () => ({ data: new Uint8ClampedArray(64 * 48 * 4).fill(frame.level), width: 64, height: 48 }) as ImageData;
    return { sample: picture, full: picture };
  },
}));

let shell: FakeShell;
const stream = () => new MediaStream();

beforeEach(() => {
  vi.useFakeTimers();
  frame.level = 10;
  shell = new FakeShell().install().answer("save_activity_event", null);
  Object.defineProperty(HTMLMediaElement.prototype, "play", { configurable: true, value: () => Promise.resolve() });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

async function advance(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

function banner(): Element | null {
  return document.querySelector(".camera-watch [role=status]");
}

describe("CameraWatch", () => {
  it("scans at the stored tier's pace and shows the banner from the third failure, flagged at the tenth", async () => {
    shell.answer("get_device_profile", { tier: "low" }).answer("get_tier_config", { faceScanIntervalMs: 15_000, faceDetectionEnabled: false });
    mount(<CameraWatch attemptId="att-1" stream={stream()} />);
    await advance(0);
    // The test mounts in strict mode, which runs the mount's effects twice.
    expect(new Set(shell.calls("get_device_profile").map((c) => JSON.stringify(c)))).toEqual(new Set(['{"maxAgeMs":86400000}']));
    expect(new Set(shell.calls("get_tier_config").map((c) => JSON.stringify(c)))).toEqual(new Set(['{"tier":"low"}']));

    await advance(2 * 15_000);
    expect(banner()).toBeNull();
    await advance(15_000);
    expect(banner()?.textContent).toContain("covered or too dark");
    expect(banner()?.textContent).not.toContain("proctor");
    await advance(7 * 15_000);
    expect(banner()?.textContent).toContain("noted for your proctor");
    expect(shell.calls("save_activity_event").map((c) => c.eventType)).toEqual(["camera_obstruction"]);

    frame.level = 200;
    await advance(15_000);
    expect(banner()).toBeNull();
  });

  it("without a stored profile scans every 8 s", async () => {
    shell.answer("get_device_profile", null);
    mount(<CameraWatch attemptId="att-1" stream={stream()} />);
    await advance(3 * 8_000 - 1);
    expect(banner()).toBeNull();
    await advance(1);
    expect(banner()).not.toBeNull();
    expect(shell.calls("get_tier_config")).toEqual([]);
  });

  it("does not scan while there is no camera stream", async () => {
    shell.answer("get_device_profile", null);
    mount(<CameraWatch attemptId="att-1" stream={null} />);
    await advance(20 * 8_000);
    expect(banner()).toBeNull();
    expect(shell.calls("save_activity_event")).toEqual([]);
  });
});
