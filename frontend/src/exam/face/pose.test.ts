// The head's angles from the detector's six points: zero for the calibrated resting position whatever
// the face's size, place and tilt; the turn, nod and tilt of the head in degrees; the calibration
// falling back when the photo holds no usable face.
import { describe, expect, it } from "vitest";
import { DEFAULT_CALIBRATION } from "../model";
import { calibrationOf, headPose } from "./pose";
import type { FacePrediction } from "./protocol";

type Point = [number, number];

// A face looking straight at the camera, eye distance 20: the right eye (image's left) first, nose 0.85
// and mouth 1.4 eye distances below the eyes, the default calibration's proportions. Shifts are in eye
// distances, in the face's own frame: across towards the left eye, down towards the chin.
function face({ noseAcross = 0, noseDown = 0, at = [100, 80] as Point, scale = 1, rollDegrees = 0 } = {}): FacePrediction {
  const own: Point[] = [
    [-0.5, 0],
    [0.5, 0],
    [noseAcross, 0.85 + noseDown],
    [0, 1.4],
    [-0.9, 0.3],
    [0.9, 0.3],
  ];
  const angle = (rollDegrees * Math.PI) / 180;
  const place = ([x, y]: Point): number[] => [
    at[0] + 20 * scale * (x * Math.cos(angle) - y * Math.sin(angle)),
    at[1] + 20 * scale * (x * Math.sin(angle) + y * Math.cos(angle)),
  ];
  return { topLeft: [0, 0], bottomRight: [200, 200], landmarks: own.map(place), probability: 0.9 };
}

// To a tenth of a degree (−0 read as 0).
const tenth = (value: number) => Math.round(value * 10) / 10 + 0;
function rounded(pose: ReturnType<typeof headPose>) {
  return pose && { yaw: tenth(pose.yaw), pitch: tenth(pose.pitch), roll: tenth(pose.roll) };
}

describe("headPose", () => {
  it.each([
    { name: "resting", input: {}, expected: { yaw: 0, pitch: 0, roll: 0 } },
    { name: "elsewhere in the picture and larger", input: { at: [30, 200] as Point, scale: 2.5 }, expected: { yaw: 0, pitch: 0, roll: 0 } },
    { name: "tilted 30° (only the roll changes)", input: { rollDegrees: 30 }, expected: { yaw: 0, pitch: 0, roll: 30 } },
    { name: "tilted the other way", input: { rollDegrees: -40 }, expected: { yaw: 0, pitch: 0, roll: -40 } },
    // asin(0.3 / 0.6) = 30°
    // The tip towards the left eye (the image's right): the student turned to the left.
    { name: "turned to the student's left", input: { noseAcross: 0.3 }, expected: { yaw: -30, pitch: 0, roll: 0 } },
    { name: "turned to the student's right, and tilted", input: { noseAcross: -0.3, rollDegrees: 20 }, expected: { yaw: 30, pitch: 0, roll: 20 } },
    // The tip 0.2 lower: 0.2 further from the eyes and 0.2 nearer the mouth; asin(0.2 / 0.6) = 19.5°
    { name: "looking down", input: { noseDown: 0.2 }, expected: { yaw: 0, pitch: -19.5, roll: 0 } },
    { name: "looking up", input: { noseDown: -0.2 }, expected: { yaw: 0, pitch: 19.5, roll: 0 } },
    { name: "turned as far as the points can tell", input: { noseAcross: 0.9 }, expected: { yaw: -90, pitch: 0, roll: 0 } },
  ])("$name", ({ input, expected }) => {
    expect(rounded(headPose(face(input), DEFAULT_CALIBRATION))).toEqual(expected);
  });

  it("measures against the student's own resting position", () => {
    const resting = calibrationOf(face({ noseAcross: 0.1, noseDown: 0.05 }))!;
    expect(rounded(headPose(face({ noseAcross: 0.1, noseDown: 0.05 }), resting))).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    // The same face reads as turned against the default calibration.
    expect(headPose(face({ noseAcross: 0.1, noseDown: 0.05 }), DEFAULT_CALIBRATION)!.yaw).toBeLessThan(-9);
  });

  it("has no angles for points it cannot use", () => {
    const sameEyes = face();
    sameEyes.landmarks[1] = [...sameEyes.landmarks[0]];
    expect(headPose(sameEyes, DEFAULT_CALIBRATION)).toBeNull();
    expect(headPose({ ...face(), landmarks: face().landmarks.slice(0, 3) }, DEFAULT_CALIBRATION)).toBeNull();
  });
});

describe("calibrationOf", () => {
  it("takes the resting proportions of a usable face", () => {
    const calibration = calibrationOf(face({ rollDegrees: 12, scale: 3 }))!;
    expect(calibration.neutralNoseRatio).toBeCloseTo(0.85, 9);
    expect(calibration.neutralYawOffset).toBeCloseTo(0, 9);
    expect(calibration.neutralMouthNoseRatio).toBeCloseTo(0.55, 9);
  });

  it.each([
    { name: "no face", prediction: null },
    { name: "too few points", prediction: { ...face(), landmarks: [[1, 2]] } },
    { name: "points that are not numbers", prediction: { ...face(), landmarks: face().landmarks.map(() => [Number.NaN, 1]) } },
    { name: "the nose above the eyes", prediction: face({ noseDown: -1 }) },
    { name: "the mouth above the nose", prediction: face({ noseDown: 0.7 }) },
  ])("is null (the page then uses the default) for $name", ({ prediction }) => {
    expect(calibrationOf(prediction)).toBeNull();
  });
});
