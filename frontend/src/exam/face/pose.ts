// The head's angles from the detector's six points, measured against where the student's head rested on
// the baseline photo. The points give no depth, so the angles come from how the nose tip moves against
// the eyes and the mouth as the head turns: a turn of θ shifts the tip by about its depth × sin θ.
import type { GazeCalibration } from "../model";
import type { FacePrediction } from "./protocol";

// The detector's first two points are the student's right eye (on the image's left, as the camera gives
// its picture unmirrored) and left eye; the angles follow the student.
export interface HeadPose {
  // Positive: turned to the student's right.
  yaw: number;
  // Positive: looking up; negative: looking down.
  pitch: number;
  // Positive: the student's left eye sits lower than the right (the head leans to the left shoulder).
  roll: number;
}

// How far the nose tip stands in front of the eyes and the mouth, in eye distances.
const NOSE_DEPTH = 0.6;

type Point = { x: number; y: number };

interface FaceRatios {
  roll: number; // radians
  // All in eye distances, in the face's own upright frame (roll taken out).
  noseRatio: number; // eyes' middle to nose tip, downwards
  yawOffset: number; // eyes' middle to nose tip, towards the student's left eye
  mouthNoseRatio: number; // nose tip to mouth, downwards
}

function point(value: number[] | undefined): Point | null {
  if (!value || value.length < 2) return null;
  const [x, y] = value;
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

function ratiosOf(prediction: FacePrediction): FaceRatios | null {
  const [rightEye, leftEye, nose, mouth] = prediction.landmarks.slice(0, 4).map(point);
  if (!rightEye || !leftEye || !nose || !mouth) return null;
  const dx = leftEye.x - rightEye.x;
  const dy = leftEye.y - rightEye.y;
  const eyeDistance = Math.hypot(dx, dy);
  if (eyeDistance < 1e-6) return null;
  const roll = Math.atan2(dy, dx);
  const middle = { x: (rightEye.x + leftEye.x) / 2, y: (rightEye.y + leftEye.y) / 2 };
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
  // Turning to the right moves the tip towards the right eye, against the axis of the eye line.
  const rightShift = calibration.neutralYawOffset - ratios.yawOffset;
  return { yaw: angleOfShift(rightShift) + 0, pitch: angleOfShift(-downShift) + 0, roll: degrees(ratios.roll) + 0 };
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
