// What the exam pages derive from a stored assessment or attempt: which proctoring runs, how many attempts
// are left, and the values the pages fall back to when the device could not be measured.
import type { PermissionId } from "../services/core";

export interface ProctoringSettings {
  video: boolean;
  audio: boolean;
  screen: boolean | null; // null when the assessment does not say
  location: boolean;
  tab_activity: boolean;
}

export interface Proctoring {
  camera: boolean;
  microphone: boolean;
  // The set-up checks the screen when the camera is on and the screen is not switched off explicitly.
  screenCheck: boolean;
  // The exam records the screen only when it is switched on.
  screenRecording: boolean;
  location: boolean;
  activity: boolean;
  // Lockdown and the prohibited-program scan run only for camera, screen or microphone.
  proctored: boolean;
  // Any setting on: the set-up shows its checks.
  anyCheck: boolean;
}

// Written and uploaded work: never proctored, done on the assignment page.
const ASSIGNMENT_LIKE = new Set(["assignment", "project"]);

export function isAssignmentLike(type: unknown): boolean {
  return typeof type === "string" && ASSIGNMENT_LIKE.has(type.toLowerCase());
}

function flag(value: unknown): boolean {
  return value === true;
}

export function settingsOf(record: { proctoring_settings?: unknown } | null | undefined): ProctoringSettings {
  const raw = record?.proctoring_settings;
  const value = (typeof raw === "string" ? safeParse(raw) : raw) as Record<string, unknown> | null;
  const settings = value && typeof value === "object" ? value : {};
  return {
    video: flag(settings.video),
    audio: flag(settings.audio),
    screen: typeof settings.screen === "boolean" ? settings.screen : null,
    location: flag(settings.location),
    tab_activity: flag(settings.tab_activity),
  };
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

const NONE: Proctoring = {
  camera: false,
  microphone: false,
  screenCheck: false,
  screenRecording: false,
  location: false,
  activity: false,
  proctored: false,
  anyCheck: false,
};

export function proctoringOf(type: unknown, settings: ProctoringSettings): Proctoring {
  if (isAssignmentLike(type)) return NONE;
  const screenOn = settings.screen === true;
  const proctoring = {
    camera: settings.video,
    microphone: settings.audio,
    screenCheck: (settings.video && settings.screen !== false) || screenOn,
    screenRecording: screenOn,
    location: settings.location,
    activity: settings.tab_activity,
    proctored: settings.video || screenOn || settings.audio,
  };
  return {
    ...proctoring,
    anyCheck: proctoring.camera || proctoring.microphone || proctoring.screenCheck || proctoring.location || proctoring.activity,
  };
}

// Keyboard control is needed whenever anything is recorded.
export function needsAccessibility(proctoring: Proctoring): boolean {
  return proctoring.camera || proctoring.microphone || proctoring.screenCheck;
}

// What of this computer the set-up checks for an assessment, in the readiness page's terms and order.
export function checkedParts(proctoring: Proctoring): PermissionId[] {
  const parts: [PermissionId, boolean][] = [
    ["camera", proctoring.camera],
    ["microphone", proctoring.microphone],
    ["screen", proctoring.screenCheck],
    ["keyboard", needsAccessibility(proctoring)],
    ["location", proctoring.location],
  ];
  return parts.filter(([, checked]) => checked).map(([part]) => part);
}

// Counts of 100,000 or more stand for "no limit".
const UNLIMITED_FROM = 100_000;

export type AttemptsLeft = { unlimited: true } | { unlimited: false; remaining: number };

function count(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function attemptsLeftOf(record: Record<string, unknown>): AttemptsLeft {
  const maximum = count(record.attempts) ?? count(record.max_attempts);
  const left = count(record.attempts_left);
  if (maximum !== null && maximum >= UNLIMITED_FROM) return { unlimited: true };
  if (left !== null && left >= UNLIMITED_FROM) return { unlimited: true };
  if (maximum === null && left === null) return { unlimited: true };
  if (left !== null) return { unlimited: false, remaining: Math.max(0, left) };
  const used = count(record.submissions_count) ?? 0;
  return { unlimited: false, remaining: Math.max(0, (maximum ?? 0) - used) };
}

export function attemptsExhausted(record: Record<string, unknown>): boolean {
  const left = attemptsLeftOf(record);
  return !left.unlimited && left.remaining === 0;
}

// The device tier's settings (answer of `get_tier_config`).
export interface TierConfig {
  faceScanIntervalMs: number;
  maxCaptureHeight: number;
  chunkDurationSecs: number;
  processScanIntervalMs: number;
  faceDetectionEnabled: boolean;
}

// What the pages use when the device could not be profiled.
export const FALLBACK_TIER: TierConfig = {
  faceScanIntervalMs: 15_000,
  maxCaptureHeight: 720,
  chunkDurationSecs: 10,
  processScanIntervalMs: 20_000,
  faceDetectionEnabled: false,
};

// Where the student's head rests when looking at the screen, measured on the baseline photo.
export interface GazeCalibration {
  neutralNoseRatio: number;
  neutralYawOffset: number;
  neutralMouthNoseRatio: number;
}

export const DEFAULT_CALIBRATION: GazeCalibration = {
  neutralNoseRatio: 0.85,
  neutralYawOffset: 0,
  neutralMouthNoseRatio: 0.55,
};

// A stored calibration as the set-up wrote it; null for anything else (a record from elsewhere, or one
// whose ratios could not come from a face), so that the watch measures against the default instead.
export function calibrationFrom(value: unknown): GazeCalibration | null {
  if (typeof value !== "object" || value === null) return null;
  const { neutralNoseRatio, neutralYawOffset, neutralMouthNoseRatio } = value as Record<string, unknown>;
  const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
  if (!finite(neutralNoseRatio) || !finite(neutralYawOffset) || !finite(neutralMouthNoseRatio)) return null;
  if (neutralNoseRatio <= 0 || neutralMouthNoseRatio <= 0) return null;
  return { neutralNoseRatio, neutralYawOffset, neutralMouthNoseRatio };
}
