// Device profiling: the median of the measured runs with their limits and failure values, the stored
// profile's tier when there is one, the fallback tier whenever profiling fails, one profiling at a time.
import { describe, expect, it } from "vitest";
import type { FaceDetector, LoadAnswer } from "../face/faceClient";
import { FALLBACK_TIER } from "../model";
import {
  computerKey,
  measureInference,
  median,
  profileDevice,
  runTime,
  singleFlight,
  tierConfigOf,
  type ProfilingDeps,
} from "./deviceProfile";

// A detector whose benchmark answers the given times in turn, noting each call's limit and picture.
function fakeDetector(times: number[], loaded: LoadAnswer = { ok: true, backend: "cpu" }) {
  const calls: Array<{ call: string; limit?: number; size?: [number, number]; grey?: boolean }> = [];
  let disposed = false;
  const detector: FaceDetector = {
    async load(limit) {
      calls.push({ call: "load", limit });
      return loaded;
    },
    async detect() {
      throw new Error("profiling only benchmarks");
    },
    async benchmark(image, limit) {
      const grey = image.data.every((value, index) => (index % 4 === 3 ? value === 255 : value === 128));
      calls.push({ call: "benchmark", limit, size: [image.width, image.height], grey });
      return times.shift() ?? 0;
    },
    dispose() {
      disposed = true;
    },
  };
  return { detector, calls, disposed: () => disposed };
}

describe("the measured time", () => {
  it.each([
    { values: [3], expected: 3 },
    { values: [300, 100, 200], expected: 200 },
    { values: [5000, 120, 5000], expected: 5000 },
    { values: [4, 1, 3, 2], expected: 2.5 },
  ])("median of $values is $expected", ({ values, expected }) => {
    expect(median(values)).toBe(expected);
  });

  it.each([
    { time: 87.5, counts: 87.5 },
    { time: 0, counts: 0 },
    { time: -1, counts: 5000 },
    { time: Number.NaN, counts: 5000 },
    { time: Number.POSITIVE_INFINITY, counts: 5000 },
  ])("a run answered $time counts as $counts", ({ time, counts }) => {
    expect(runTime(time)).toBe(counts);
  });

  it.each([
    { name: "all runs answered", times: [900, 800, 120, 130, 110], median: 120 },
    { name: "the warm-ups never count, even when they fail", times: [-1, -1, 120, 130, 110], median: 120 },
    { name: "one measured run timed out", times: [900, 800, 120, -1, 110], median: 120 },
    { name: "two measured runs failed", times: [900, 800, -1, 130, -1], median: 5000 },
  ])("$name", async ({ times, median: expected }) => {
    const { detector, calls } = fakeDetector(times);
    expect(await measureInference(detector)).toBe(expected);
    expect(calls).toEqual([
      { call: "load", limit: 10_000 },
      ...Array.from({ length: 5 }, () => ({ call: "benchmark", limit: 8_000, size: [192, 192], grey: true })),
    ]);
  });

  it("a model that does not load is not measured", async () => {
    const { detector, calls } = fakeDetector([], { ok: false, error: "no model" });
    await expect(measureInference(detector)).rejects.toThrow("no model");
    expect(calls.map((c) => c.call)).toEqual(["load"]);
  });
});

it.each([
  { name: "a full answer", answer: { faceScanIntervalMs: 10_000, maxCaptureHeight: 720, chunkDurationSecs: 10, processScanIntervalMs: 10_000, faceDetectionEnabled: true }, expected: { faceScanIntervalMs: 10_000, maxCaptureHeight: 720, chunkDurationSecs: 10, processScanIntervalMs: 10_000, faceDetectionEnabled: true } },
  { name: "missing members take the fallback's", answer: { faceScanIntervalMs: 30_000, faceDetectionEnabled: "yes" }, expected: { ...FALLBACK_TIER, faceScanIntervalMs: 30_000 } },
])("tier settings from $name", ({ answer, expected }) => {
  expect(tierConfigOf(answer)).toEqual(expected);
});

const GOOD = { faceScanIntervalMs: 15_000, maxCaptureHeight: 720, chunkDurationSecs: 10, processScanIntervalMs: 15_000, faceDetectionEnabled: true };

// The core's side of profiling, noting every call in order.
function fakeCore(overrides: Partial<ProfilingDeps> = {}, times = [400, 300, 120, 130, 110]) {
  const log: string[] = [];
  const fake = fakeDetector(times);
  let failedOn: string | null = null;
  const deps: ProfilingDeps = {
    async getDeviceProfileTier(maxAgeMs) {
      log.push(`get_device_profile ${maxAgeMs}`);
      return null;
    },
    async getHardwareSpecs() {
      log.push("get_hardware_specs");
      return { cpuCount: 8, totalMemoryMb: 16_384 };
    },
    async getCurrentVersion() {
      return "0.4.0";
    },
    async saveDeviceProfile(args) {
      log.push(`save_device_profile ${JSON.stringify(args)}`);
      return "good";
    },
    async getTierConfig(tier) {
      log.push(`get_tier_config ${tier}`);
      return GOOD;
    },
    createDetector() {
      log.push("measure");
      return fake.detector;
    },
    async sleep(ms) {
      log.push(`wait ${ms}`);
    },
    modelFailedOn: {
      read: () => failedOn,
      remember(key) {
        log.push(`remember ${key}`);
        failedOn = key;
      },
    },
    ...overrides,
  };
  return { deps, log, detector: fake, failedOn: () => failedOn };
}

describe("profileDevice", () => {
  it("uses the stored profile's tier without measuring", async () => {
    const { deps, log } = fakeCore({
      async getDeviceProfileTier(maxAgeMs) {
        log.push(`get_device_profile ${maxAgeMs}`);
        return "high";
      },
    });
    expect(await profileDevice(deps)).toEqual({ tier: GOOD, faceChecksTurnedOff: false });
    expect(log).toEqual(["get_device_profile 86400000", "get_tier_config high"]);
  });

  it("without a profile measures, stores the profile and asks for the new tier's settings", async () => {
    const { deps, log, detector } = fakeCore();
    expect(await profileDevice(deps)).toEqual({ tier: GOOD, faceChecksTurnedOff: false });
    expect(log).toEqual([
      "get_device_profile 86400000",
      "wait 500",
      "get_hardware_specs",
      "measure",
      'save_device_profile {"cpuCount":8,"totalMemoryMb":16384,"inferenceMs":120}',
      "get_tier_config good",
    ]);
    expect(detector.disposed()).toBe(true);
  });

  const failing = () => Promise.reject(new Error("core unavailable"));
  it.each([
    { name: "the profile cannot be read", overrides: { getDeviceProfileTier: failing } },
    { name: "the hardware cannot be read", overrides: { getHardwareSpecs: failing } },
    { name: "the profile cannot be stored", overrides: { saveDeviceProfile: failing } },
    { name: "the tier's settings cannot be read", overrides: { getTierConfig: failing } },
  ])("answers the fallback tier when $name, and tries again next time", async ({ overrides }) => {
    const core = fakeCore(overrides);
    expect(await profileDevice(core.deps)).toEqual({ tier: FALLBACK_TIER, faceChecksTurnedOff: false });
    expect(core.failedOn()).toBeNull();
  });

  it("answers the fallback tier, storing no profile, when the face model does not load", async () => {
    const fake = fakeDetector([], { ok: false, error: "The face model could not be loaded" });
    const { deps, log } = fakeCore({ createDetector: () => fake.detector });
    expect(await profileDevice(deps)).toEqual({ tier: FALLBACK_TIER, faceChecksTurnedOff: true });
    expect(log.some((line) => line.startsWith("save_device_profile"))).toBe(false);
    expect(fake.disposed()).toBe(true);
  });

  it("remembers a face model that did not load, and skips the measurement on the same computer and version", async () => {
    const core = fakeCore({ createDetector: () => fakeDetector([], { ok: false, error: "no model" }).detector });
    expect((await profileDevice(core.deps)).faceChecksTurnedOff).toBe(true);
    expect(core.failedOn()).toBe(computerKey("0.4.0", { cpuCount: 8, totalMemoryMb: 16_384 }));

    // The next set-up on this computer: no detector is made, nothing waits for it, nothing is said again.
    core.log.length = 0;
    core.deps.createDetector = () => {
      throw new Error("the model was not to be loaded again");
    };
    expect(await profileDevice(core.deps)).toEqual({ tier: FALLBACK_TIER, faceChecksTurnedOff: false });
    expect(core.log).toEqual(["get_device_profile 86400000", "wait 500", "get_hardware_specs"]);
  });

  it.each([
    { name: "a new version of the program", version: "0.5.0", specs: { cpuCount: 8, totalMemoryMb: 16_384 } },
    { name: "other hardware", version: "0.4.0", specs: { cpuCount: 16, totalMemoryMb: 16_384 } },
  ])("measures again on $name", async ({ version, specs }) => {
    const { deps, log } = fakeCore();
    deps.modelFailedOn.remember(computerKey(version, specs));
    expect(await profileDevice(deps)).toEqual({ tier: GOOD, faceChecksTurnedOff: false });
    expect(log).toContain("measure");
  });
});

describe("one profiling at a time", () => {
  it("a call while one runs gets the running one's answer; a later call runs again", async () => {
    let runs = 0;
    let finish: (value: string) => void = () => undefined;
    const once = singleFlight(
      () =>
        new Promise<string>((resolve) => {
          runs++;
          finish = resolve;
        }),
    );
    const first = once();
    const second = once();
    expect(runs).toBe(1);
    finish("tier one");
    expect(await Promise.all([first, second])).toEqual(["tier one", "tier one"]);
    const third = once();
    expect(runs).toBe(2);
    finish("tier two");
    expect(await third).toBe("tier two");
  });

  it("a failed run does not block the next", async () => {
    let runs = 0;
    const once = singleFlight(async () => {
      runs++;
      if (runs === 1) throw new Error("first fails");
      return "ok";
    });
    await expect(once()).rejects.toThrow("first fails");
    expect(await once()).toBe("ok");
  });
});
