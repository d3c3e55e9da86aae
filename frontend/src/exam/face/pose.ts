// The head's angles from the detector's six points, measured against where the student's head rested on
// the baseline photo. The points give no depth, so the angles come from how the nose tip moves against
// the eyes and the mouth as the head turns: a turn of θ shifts the tip by about its depth × sin θ.
import type { GazeCalibration } from "../model";
import type { FacePrediction } from "./protocol";

export interface HeadPose {
  // Positive: turned towards the image's right.
  yaw: number;
  // Positive: looking down; negative: looking up.
  pitch: number;
  // Positive: the head leans so that the eye on the image's right sits lower.
  roll: number;
}

// How far the nose tip stands in front of the eyes and the mouth, in eye distances.
const NOSE_DEPTH = 0.6;

type Point = { x: number; y: number };

interface FaceRatios {
  roll: number; // radians
  // All in eye distances, in the face's own upright frame (roll taken out).
  noseRatio: number; // eyes' middle to nose tip, downwards
  yawOffset: number; // eyes' middle to nose tip, sideways
  mouthNoseRatio: number; // nose tip to mouth, downwards
}

function point(value: number[] | undefined): Point | null {
  if (!value || value.length < 2) return null;
  const [x, y] = value;
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

function ratiosOf(prediction: FacePrediction): FaceRatios | null {
  const [firstEye, secondEye, nose, mouth] = prediction.landmarks.slice(0, 4).map(point);
  if (!firstEye || !secondEye || !nose || !mouth) return null;
  const dx = secondEye.x - firstEye.x;
  const dy = secondEye.y - firstEye.y;
  const eyeDistance = Math.hypot(dx, dy);
  if (eyeDistance < 1e-6) return null;
  const roll = Math.atan2(dy, dx);
  const middle = { x: (firstEye.x + secondEye.x) / 2, y: (firstEye.y + secondEye.y) / 2 };
  // Coordinates along the eye line (across) and perpendicular to it (down), in eye distances.
  const upright = (p: Point) => {
    const rx = p.x - middle.x;
    const ry = p.y - middle.y;
    return { across: (rx * dx + ry * dy) / (eyeDistance * eyeDistance), down: (ry * dx - rx * dy) / (eyeDistance * eyeDistance) };
  };
  const noseAt = upright(nose);
  const mouthAt = upright(mouth);
  return { roll, noseRatio: noseAt.down, yawOffset: noseAt.across, mouthNoseRatio: mouthAt.down - noseAt.down };
}

function degrees(radians: number): number {
  return (radians * 180) / Math.PI;
}

function angleOfShift(shift: number): number {
  return degrees(Math.asin(Math.max(-1, Math.min(1, shift / NOSE_DEPTH))));
}

export function headPose(prediction: FacePrediction, calibration: GazeCalibration): HeadPose | null {
  const ratios = ratiosOf(prediction);
  if (!ratios) return null;
  // Looking down moves the tip towards the mouth: further from the eyes and nearer the mouth.
  const downShift = (ratios.noseRatio - calibration.neutralNoseRatio - (ratios.mouthNoseRatio - calibration.neutralMouthNoseRatio)) / 2;
  return {
    yaw: angleOfShift(ratios.yawOffset - calibration.neutralYawOffset),
    pitch: angleOfShift(downShift),
    roll: degrees(ratios.roll),
  };
}

// The resting position on the baseline photo; null without a usable face (the page then uses the default).
export function calibrationOf(prediction: FacePrediction | null): GazeCalibration | null {
  if (!prediction) return null;
  const ratios = ratiosOf(prediction);
  if (!ratios || ratios.noseRatio <= 0 || ratios.mouthNoseRatio <= 0) return null;
  return {
    neutralNoseRatio: ratios.noseRatio,
    neutralYawOffset: ratios.yawOffset,
    neutralMouthNoseRatio: ratios.mouthNoseRatio,
  };
}
