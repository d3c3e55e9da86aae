// What one look at the camera says: too dark, no face, a face turned away, or fine. The rules are pure so
// that the thresholds can be checked on numbers.
import type { HeadPose } from "../face/faceClient";

// The camera image is measured on a small copy: enough to tell a covered lens from a lit room.
export const SAMPLE_WIDTH = 64;
export const SAMPLE_HEIGHT = 48;
export const DARK_BELOW = 30;

// Angles in degrees against the student's calibration. Yaw is positive to the student's right, pitch
// positive upwards; looking down is allowed further than up, since students read and write below the
// screen's centre.
export const YAW_LIMIT = 18;
export const PITCH_UP_LIMIT = 25;
export const PITCH_DOWN_LIMIT = 65;
export const ROLL_LIMIT = 35;

export type FailureType = "camera_obstruction" | "no_face_detected";
export type Direction = "left" | "right" | "up" | "down" | "center";

export interface LookAway {
  eventType: "gaze_away_detected" | "extreme_head_tilt";
  detail: string;
  data: { yaw: number; pitch: number; roll: number; direction: Direction };
}

export type Reading =
  | { kind: "good" }
  // Nothing could be measured (the camera has no picture yet, the detector did not answer).
  | { kind: "unknown" }
  | { kind: "failure"; type: FailureType; detail: string; lookAway?: LookAway };

// Mean luma (0.299 R + 0.587 G + 0.114 B) of RGBA pixels.
export function meanBrightness(rgba: Uint8ClampedArray): number {
  const pixels = Math.floor(rgba.length / 4);
  if (pixels === 0) return 0;
  let sum = 0;
  for (let i = 0; i < pixels * 4; i += 4) sum += 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
  return sum / pixels;
}

export const OBSTRUCTED: Reading = { kind: "failure", type: "camera_obstruction", detail: "Camera covered or too dark" };
export const NO_FACE: Reading = { kind: "failure", type: "no_face_detected", detail: "No face in view" };

function directionOf({ yaw, pitch }: HeadPose): Direction {
  if (Math.abs(yaw) > YAW_LIMIT) return yaw > 0 ? "right" : "left";
  if (pitch > PITCH_UP_LIMIT) return "up";
  if (pitch < -PITCH_DOWN_LIMIT) return "down";
  return "center";
}

// A face looking away counts as no face; a head tilted beyond the limit while facing the centre too.
export function readPose(pose: HeadPose): Reading {
  const direction = directionOf(pose);
  const tilted = Math.abs(pose.roll) > ROLL_LIMIT;
  if (direction === "center" && !tilted) return { kind: "good" };
  const detail = direction === "center" ? "Head tilted" : `Looking ${direction}`;
  const data = { yaw: Math.round(pose.yaw), pitch: Math.round(pose.pitch), roll: Math.round(pose.roll), direction };
  return {
    kind: "failure",
    type: "no_face_detected",
    detail,
    lookAway: { eventType: direction === "center" ? "extreme_head_tilt" : "gaze_away_detected", detail, data },
  };
}

// Consecutive failures: a banner from the third, the flagged state from the tenth. Only the tenth is
// reported, so a student left in front of a covered camera gives one event, not one every scan.
export const WARN_FROM = 3;
export const FLAG_AT = 10;

export type WatchLevel = "clear" | "warning" | "flagged";

export function levelOf(fails: number): WatchLevel {
  if (fails >= FLAG_AT) return "flagged";
  if (fails >= WARN_FROM) return "warning";
  return "clear";
}

export interface Counted {
  fails: number;
  // True exactly when this reading is the tenth failure in a row.
  report: boolean;
}

export function countReading(fails: number, reading: Reading): Counted {
  if (reading.kind === "good") return { fails: 0, report: false };
  if (reading.kind === "unknown") return { fails, report: false };
  return { fails: fails + 1, report: fails + 1 === FLAG_AT };
}
