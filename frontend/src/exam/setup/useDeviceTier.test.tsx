// @vitest-environment happy-dom
// Device profiling in a test DOM on a fake shell: two views mounted together share one profiling, and a
// face model that cannot run gives the fallback tier without storing a profile.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../../test/render";
import { FALLBACK_TIER } from "../model";
import { useDeviceTier } from "./useDeviceTier";

const HIGH = { faceScanIntervalMs: 10_000, maxCaptureHeight: 720, chunkDurationSecs: 10, processScanIntervalMs: 10_000, faceDetectionEnabled: true };

function Tier({ name, needed = true }: { name: string; needed?: boolean }) {
  const { measuring, tier, faceChecksTurnedOff } = useDeviceTier(needed);
  return (
    <p>
      {name}: {measuring ? "measuring" : tier ? `every ${tier.faceScanIntervalMs} ms, faces ${tier.faceDetectionEnabled}` : "none"}
      {faceChecksTurnedOff && ", face checks turned off"}
    </p>
  );
}

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell().install();
});
afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

it("two views mounted together read the stored profile once and both get its tier", async () => {
  shell.answer("get_device_profile", { tier: "high", cpuCount: 8 }).answer("get_tier_config", HIGH);
  const page = mount(
    <>
      <Tier name="set-up" />
      <Tier name="watch" />
    </>,
  );
  expect(page.text()).toContain("set-up: measuring");
  await waitUntil(() => expect(page.text()).toBe("set-up: every 10000 ms, faces truewatch: every 10000 ms, faces true"));
  expect(shell.calls("get_device_profile")).toEqual([{ maxAgeMs: 86_400_000 }]);
  expect(shell.calls("get_tier_config")).toEqual([{ tier: "high" }]);
});

it("without a profile and with no way to run the face model, uses the fallback tier, stores nothing and says so once", async () => {
  let workersTried = 0;
  vi.stubGlobal(
    "Worker",
    class {
      constructor() {
        workersTried++;
        throw new Error("workers are not available here");
      }
    },
  );
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  localStorage.clear();
  shell
    .answer("get_device_profile", null)
    .answer("get_hardware_specs", [4, 8192])
    .answer("get_current_version", "0.4.0")
    .answer("save_device_profile", { tier: "low" });
  const fallback = `every ${FALLBACK_TIER.faceScanIntervalMs} ms, faces false`;
  let page = mount(<Tier name="set-up" />);
  await waitUntil(() => expect(page.text()).toBe(`set-up: ${fallback}, face checks turned off`));
  expect(workersTried).toBe(1);
  expect(shell.calls("get_hardware_specs")).toHaveLength(1);
  expect(shell.calls("save_device_profile")).toEqual([]);
  expect(shell.calls("get_tier_config")).toEqual([]);

  // The next set-up on this computer neither tries the model again nor says it again.
  page.unmount();
  page = mount(<Tier name="next set-up" />);
  await waitUntil(() => expect(page.text()).toBe(`next set-up: ${fallback}`));
  expect(shell.calls("get_hardware_specs")).toHaveLength(2);
  expect(workersTried).toBe(1);
});

it("does nothing when the set-up needs no profile", () => {
  // A profiling would have sent its first call while the view mounted.
  const page = mount(<Tier name="set-up" needed={false} />);
  expect(page.text()).toBe("set-up: none");
  expect(shell.posted).toEqual([]);
});
