// The camera watch's rules on numbers: brightness of a small picture, head angles, and the count of
// failures in a row.
import { describe, expect, it } from "vitest";
import { countReading, DARK_BELOW, FLAG_AT, levelOf, meanBrightness, NO_FACE, OBSTRUCTED, readPose, type Reading } from "./readings";

function pixels(...rgb: [number, number, number][]): Uint8ClampedArray {
  return Uint8ClampedArray.from(rgb.flatMap(([r, g, b]) => [r, g, b, 255]));
}

describe("meanBrightness", () => {
  it.each([
    ["black", pixels([0, 0, 0], [0, 0, 0]), 0],
    ["white", pixels([255, 255, 255]), 255],
    ["pure red weighs 0.299", pixels([100, 0, 0]), 29.9],
    ["pure green weighs 0.587", pixels([0, 100, 0]), 58.7],
    ["pure blue weighs 0.114", pixels([0, 0, 100]), 11.4],
    ["the mean over pixels, alpha ignored", pixels([0, 0, 0], [200, 200, 200], [100, 100, 100], [0, 0, 0]), 75],
    ["no pixels", new Uint8ClampedArray(0), 0],
  ])("%s", (_name, data, expected) => {
    expect(meanBrightness(data)).toBeCloseTo(expected, 6);
  });

  it("a dim room just above the threshold is not dark; just below it is", () => {
    expect(meanBrightness(pixels([30, 30, 30]))).not.toBeLessThan(DARK_BELOW);
    expect(meanBrightness(pixels([29, 30, 30]))).toBeLessThan(DARK_BELOW);
  });
});

describe("readPose", () => {
  it.each([
    ["straight ahead", { yaw: 0, pitch: 0, roll: 0 }, null],
    ["yaw at the limit", { yaw: 18, pitch: 0, roll: 0 }, null],
    ["yaw past the limit to the right", { yaw: 18.4, pitch: 3.6, roll: -2.2 }, ["gaze_away_detected", "Looking right", 18, 4, -2, "right"]],
    ["yaw past the limit to the left", { yaw: -30, pitch: 0, roll: 0 }, ["gaze_away_detected", "Looking left", -30, 0, 0, "left"]],
    ["pitch up at the limit", { yaw: 0, pitch: 25, roll: 0 }, null],
    ["pitch up past the limit", { yaw: 0, pitch: 26, roll: 0 }, ["gaze_away_detected", "Looking up", 0, 26, 0, "up"]],
    ["reading far down is allowed", { yaw: 0, pitch: -65, roll: 0 }, null],
    ["pitch down past the limit", { yaw: 0, pitch: -66, roll: 0 }, ["gaze_away_detected", "Looking down", 0, -66, 0, "down"]],
    ["yaw decides over pitch", { yaw: -20, pitch: 40, roll: 0 }, ["gaze_away_detected", "Looking left", -20, 40, 0, "left"]],
    ["roll at the limit", { yaw: 0, pitch: 0, roll: -35 }, null],
    ["roll past the limit facing the centre", { yaw: 2, pitch: 0, roll: -36 }, ["extreme_head_tilt", "Head tilted", 2, 0, -36, "center"]],
    ["roll past the limit while looking away", { yaw: 25, pitch: 0, roll: 50 }, ["gaze_away_detected", "Looking right", 25, 0, 50, "right"]],
  ] as const)("%s", (_name, pose, expected) => {
    const reading = readPose(pose);
    if (expected === null) {
      expect(reading).toEqual({ kind: "good" });
      return;
    }
    const [eventType, detail, yaw, pitch, roll, direction] = expected;
    expect(reading).toEqual({
      kind: "failure",
      type: "no_face_detected",
      detail,
      lookAway: { eventType, detail, data: { yaw, pitch, roll, direction } },
    });
  });
});

describe("counting failures in a row", () => {
  const good: Reading = { kind: "good" };
  const unknown: Reading = { kind: "unknown" };

  // Replays readings and answers, after each, [fails, level, reported].
  function replay(readings: Reading[]): [number, string, boolean][] {
    let fails = 0;
    return readings.map((reading) => {
      const counted = countReading(fails, reading);
      fails = counted.fails;
      return [fails, levelOf(fails), counted.report];
    });
  }

  it("warns from the third, flags and reports at the tenth only, and starts over after a good reading", () => {
    const trail = replay([...Array<Reading>(11).fill(OBSTRUCTED), good, ...Array<Reading>(10).fill(NO_FACE)]);
    expect(trail.map(([fails]) => fails)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(trail.map(([, level]) => level).slice(0, 12)).toEqual([
      "clear", "clear", "warning", "warning", "warning", "warning", "warning", "warning", "warning", "flagged", "flagged", "clear",
    ]);
    expect(trail.flatMap(([fails, , reported], i) => (reported ? [[i, fails]] : []))).toEqual([
      [FLAG_AT - 1, FLAG_AT],
      [21, FLAG_AT],
    ]);
  });

  it("mixed failure types count together; a reading that measured nothing neither counts nor resets", () => {
    const trail = replay([OBSTRUCTED, NO_FACE, unknown, OBSTRUCTED, unknown]);
    expect(trail.map(([fails]) => fails)).toEqual([1, 2, 2, 3, 3]);
  });
});
