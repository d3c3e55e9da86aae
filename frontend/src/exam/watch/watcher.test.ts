// The camera watch's scans on a fake shell, with fixture pictures and a scripted face detector: which
// events reach the core, with which metadata, and what the banner state says.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import type { DetectAnswer, FaceDetector, FacePrediction, HeadPose } from "../face/faceClient";
import { CameraWatcher, type WatchState } from "./watcher";

// The pose of a scripted face travels in its first landmark.
vi.mock("../face/faceClient", () => ({
  headPose: (prediction: FacePrediction): HeadPose | null => {
    const [yaw, pitch, roll] = prediction.landmarks[0] ?? [];
    return yaw === undefined ? null : { yaw, pitch, roll };
  },
}));

function picture(level: number): ImageData {
  const data = new Uint8ClampedArray(64 * 48 * 4).fill(level);
  return { data, width: 64, height: 48, colorSpace: "srgb" } as ImageData;
}
const LIT = picture(120);
const DARK = picture(10);

function face(pose?: [number, number, number]): DetectAnswer {
  return { faces: 1, predictions: [{ topLeft: [0, 0], bottomRight: [10, 10], landmarks: pose ? [pose] : [], probability: 0.9 }] };
}
const NOBODY: DetectAnswer = { faces: 0, predictions: [] };

let shell: FakeShell;
let current: ImageData | null;
let answers: (DetectAnswer | Error)[];
let states: WatchState[];

const detector: FaceDetector = {
  load: () => Promise.resolve({ ok: true, backend: "test" }),
  detect: () => {
    const next = answers.shift() ?? face();
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  },
  benchmark: () => Promise.resolve(1),
  dispose: () => undefined,
};

function watcher(withFaces: boolean): CameraWatcher {
  const created = new CameraWatcher("att-7", { sample: () => current, full: () => current }, (state) => states.push(state));
  if (withFaces) created.detector = detector;
  return created;
}

function events(): [string, Record<string, unknown>][] {
  return shell.calls("save_activity_event").map((args) => {
    expect(args.attemptId).toBe("att-7");
    return [String(args.eventType), JSON.parse(String(args.metadata)) as Record<string, unknown>];
  });
}

async function scans(watch: CameraWatcher, count: number): Promise<void> {
  for (let i = 0; i < count; i++) await watch.scan();
}

beforeEach(() => {
  shell = new FakeShell().install().answer("save_activity_event", null);
  current = LIT;
  answers = [];
  states = [];
});

describe("a covered camera", () => {
  it("reports once, at the tenth dark scan in a row, and again only after a good reading", async () => {
    const watch = watcher(false);
    current = DARK;
    await scans(watch, 9);
    expect(events()).toEqual([]);
    await scans(watch, 1);
    expect(events()).toEqual([["camera_obstruction", { consecutiveFails: 10, detail: "Camera covered or too dark" }]]);
    await scans(watch, 5);
    expect(events()).toHaveLength(1);

    current = LIT;
    await scans(watch, 1);
    expect(states.at(-1)).toEqual({ fails: 0, failure: null });
    current = DARK;
    await scans(watch, 10);
    expect(events()).toHaveLength(2);
  });

  it("a camera without a picture yet is not counted as covered", async () => {
    const watch = watcher(true);
    current = null;
    await scans(watch, 12);
    expect(states).toEqual([]);
    expect(events()).toEqual([]);
  });
});

describe("face detection", () => {
  it("counts an empty picture as no face and reports it at the tenth", async () => {
    const watch = watcher(true);
    answers = Array<DetectAnswer>(10).fill(NOBODY);
    await scans(watch, 10);
    expect(events()).toEqual([["no_face_detected", { consecutiveFails: 10, detail: "No face in view" }]]);
    expect(states.at(-1)).toEqual({ fails: 10, failure: "no_face_detected" });
  });

  it("reports every look away at once, and the tenth failure with its direction", async () => {
    const watch = watcher(true);
    answers = [...Array<DetectAnswer>(9).fill(NOBODY), face([-24.6, 0.4, 1])];
    await scans(watch, 10);
    expect(events()).toEqual([
      ["gaze_away_detected", { yaw: -25, pitch: 0, roll: 1, direction: "left", detail: "Looking left" }],
      ["no_face_detected", { consecutiveFails: 10, detail: "Looking left" }],
    ]);
  });

  it("a tilted head facing the centre is an extreme tilt, every time", async () => {
    const watch = watcher(true);
    answers = [face([0, 0, 40]), face([0, 0, -50])];
    await scans(watch, 2);
    expect(events()).toEqual([
      ["extreme_head_tilt", { yaw: 0, pitch: 0, roll: 40, direction: "center", detail: "Head tilted" }],
      ["extreme_head_tilt", { yaw: 0, pitch: 0, roll: -50, direction: "center", detail: "Head tilted" }],
    ]);
    expect(states.at(-1)).toEqual({ fails: 2, failure: "no_face_detected" });
  });

  it("a face looking at the screen resets the count; a detector that fails or skips leaves it", async () => {
    const watch = watcher(true);
    answers = [NOBODY, NOBODY, NOBODY, new Error("worker gone"), { skipped: true }, face([3, -10, 5])];
    await scans(watch, 5);
    expect(states.at(-1)).toEqual({ fails: 3, failure: "no_face_detected" });
    await scans(watch, 1);
    expect(states.at(-1)).toEqual({ fails: 0, failure: null });
  });

  it("a dark picture is an obstruction without asking the detector", async () => {
    const watch = watcher(true);
    const detect = vi.spyOn(detector, "detect");
    current = DARK;
    await scans(watch, 3);
    expect(detect).not.toHaveBeenCalled();
    expect(states.at(-1)).toEqual({ fails: 3, failure: "camera_obstruction" });
  });
});
