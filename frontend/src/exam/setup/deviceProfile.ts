// Device profiling of the set-up: the stored profile's tier when one is fresh, else a measurement of the
// face detector on this computer, stored as the new profile. The tier's settings come from the core.
import { FALLBACK_TIER, type TierConfig } from "../model";
import type { FaceDetector } from "../face/faceClient";

export const PROFILE_MAX_AGE_MS = 86_400_000;
export const SETTLE_MS = 500;
export const LOAD_LIMIT_MS = 10_000;
export const RUN_LIMIT_MS = 8_000;
// What a run that failed or ran out of time counts as.
export const FAILED_RUN_MS = 5_000;
export const WARM_UP_RUNS = 2;
export const MEASURED_RUNS = 3;
export const PROBE_SIZE = 192;

export interface ProfilingDeps {
  getDeviceProfileTier(maxAgeMs: number): Promise<string | null>;
  getHardwareSpecs(): Promise<{ cpuCount: number; totalMemoryMb: number }>;
  getCurrentVersion(): Promise<string>;
  saveDeviceProfile(args: { cpuCount: number; totalMemoryMb: number; inferenceMs: number }): Promise<string>;
  getTierConfig(tier: string): Promise<Record<string, unknown>>;
  createDetector(): FaceDetector;
  sleep(ms: number): Promise<void>;
  // Where the face model failed to load, remembered across set-ups: see `computerKey`.
  modelFailedOn: { read(): string | null; remember(key: string): void };
}

export interface Profiled {
  tier: TierConfig;
  // The face model just failed to load on this computer: the set-up says once that face checks are off.
  faceChecksTurnedOff: boolean;
}

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// A run's time as it counts: a failure (−1) or anything that is not a time counts as a failed run.
export function runTime(timeMs: number): number {
  return Number.isFinite(timeMs) && timeMs >= 0 ? timeMs : FAILED_RUN_MS;
}

// A grey image, the same on every computer.
export function greyImage(size = PROBE_SIZE): ImageData {
  const data = new Uint8ClampedArray(size * size * 4).fill(128);
  for (let alpha = 3; alpha < data.length; alpha += 4) data[alpha] = 255;
  if (typeof ImageData !== "undefined") return new ImageData(data, size, size);
  return { data, width: size, height: size, colorSpace: "srgb" } as ImageData;
}

export class ModelUnavailable extends Error {}

// The median time of one detection; a model that does not load means face detection cannot run here.
export async function measureInference(detector: FaceDetector): Promise<number> {
  const loaded = await detector.load(LOAD_LIMIT_MS);
  if (!loaded.ok) throw new ModelUnavailable(loaded.error);
  const image = greyImage();
  for (let run = 0; run < WARM_UP_RUNS; run++) await detector.benchmark(image, RUN_LIMIT_MS);
  const times: number[] = [];
  for (let run = 0; run < MEASURED_RUNS; run++) times.push(runTime(await detector.benchmark(image, RUN_LIMIT_MS)));
  return median(times);
}

export function tierConfigOf(answer: Record<string, unknown>): TierConfig {
  const number = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
  return {
    faceScanIntervalMs: number(answer.faceScanIntervalMs, FALLBACK_TIER.faceScanIntervalMs),
    maxCaptureHeight: number(answer.maxCaptureHeight, FALLBACK_TIER.maxCaptureHeight),
    chunkDurationSecs: number(answer.chunkDurationSecs, FALLBACK_TIER.chunkDurationSecs),
    processScanIntervalMs: number(answer.processScanIntervalMs, FALLBACK_TIER.processScanIntervalMs),
    faceDetectionEnabled: answer.faceDetectionEnabled === true,
  };
}

// This computer as this version of the program sees it. A model that failed to load once fails again on
// the same program and machine, so the set-up skips the measurement (and its wait of up to 10 s) there;
// a new version, or other hardware, tries again.
export function computerKey(version: string, specs: { cpuCount: number; totalMemoryMb: number }): string {
  return JSON.stringify({ version, cpuCount: specs.cpuCount, totalMemoryMb: specs.totalMemoryMb });
}

// The measured profile's tier, or null when the face model cannot run on this computer.
async function measuredTier(deps: ProfilingDeps): Promise<{ tier: string | null; turnedOff: boolean }> {
  await deps.sleep(SETTLE_MS);
  const specs = await deps.getHardwareSpecs();
  const key = computerKey(await deps.getCurrentVersion(), specs);
  if (deps.modelFailedOn.read() === key) return { tier: null, turnedOff: false };
  const detector = deps.createDetector();
  try {
    const inferenceMs = await measureInference(detector);
    return { tier: await deps.saveDeviceProfile({ ...specs, inferenceMs }), turnedOff: false };
  } catch (reason) {
    if (!(reason instanceof ModelUnavailable)) throw reason;
    console.warn("[DeviceProfile] The face model did not load; face checks are off on this computer:", reason.message);
    deps.modelFailedOn.remember(key);
    return { tier: null, turnedOff: true };
  } finally {
    detector.dispose();
  }
}

// The tier's settings; the fallback tier when the profile can be neither read nor measured.
export async function profileDevice(deps: ProfilingDeps): Promise<Profiled> {
  try {
    const stored = await deps.getDeviceProfileTier(PROFILE_MAX_AGE_MS);
    const measured = stored === null ? await measuredTier(deps) : { tier: stored, turnedOff: false };
    if (measured.tier === null) return { tier: FALLBACK_TIER, faceChecksTurnedOff: measured.turnedOff };
    return { tier: tierConfigOf(await deps.getTierConfig(measured.tier)), faceChecksTurnedOff: false };
  } catch (reason) {
    console.warn("[DeviceProfile] Profiling failed; using the fallback tier:", reason);
    return { tier: FALLBACK_TIER, faceChecksTurnedOff: false };
  }
}

// Only one profiling at a time: a caller while one runs gets the running one's answer.
export function singleFlight<T>(run: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  return () => {
    running ??= run().finally(() => {
      running = null;
    });
    return running;
  };
}
