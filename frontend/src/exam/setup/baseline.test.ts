// The set-up photo: how the picture is scaled and how bright it is, when a face counts as in front of
// the camera, the looks through the camera with their spacing and stop, the verdict, and what is handed
// to the core when the student uses the photo.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import type { DetectAnswer, FaceDetector, FacePrediction } from "../face/faceClient";
import { DEFAULT_CALIBRATION } from "../model";
import { base64Of, brightnessOf, captureBaseline, carryBaselineOver, isCentred, saveBaseline, scaledSize, verdictOf, type Frame } from "./baseline";

function solid(width: number, height: number, [r, g, b]: [number, number, number]): ImageData {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 4) data.set([r, g, b, 255], i);
  return { data, width, height, colorSpace: "srgb" } as ImageData;
}

// A face of 40 × 40 centred at (x, y), with the resting proportions of the default calibration.
function faceAt(x: number, y: number): FacePrediction {
  return {
    topLeft: [x - 20, y - 20],
    bottomRight: [x + 20, y + 20],
    landmarks: [[x - 10, y - 10], [x + 10, y - 10], [x, y + 7], [x, y + 18], [x - 18, y - 4], [x + 18, y - 4]],
    probability: 0.9,
  };
}

it.each([
  { camera: [640, 480], scaled: [320, 240] },
  { camera: [480, 640], scaled: [240, 320] },
  { camera: [1920, 1080], scaled: [320, 180] },
  { camera: [320, 200], scaled: [320, 200] },
  { camera: [160, 120], scaled: [160, 120] },
])("a $camera picture is looked at as $scaled", ({ camera: [w, h], scaled }) => {
  const size = scaledSize(w, h);
  expect([size.width, size.height]).toEqual(scaled);
});

it.each([
  { colour: [0, 0, 0], brightness: 0 },
  { colour: [255, 255, 255], brightness: 255 },
  { colour: [100, 0, 0], brightness: 29.9 },
  { colour: [0, 100, 0], brightness: 58.7 },
  { colour: [0, 0, 100], brightness: 11.4 },
] as const)("the brightness of $colour is $brightness", ({ colour, brightness }) => {
  expect(brightnessOf(solid(4, 3, [...colour]))).toBeCloseTo(brightness, 6);
});

describe("a face in front of the camera", () => {
  // The picture is 320 × 240: its centre (160, 120); 0.45 of it is 144 across and 108 down.
  it.each([
    { name: "in the middle", centre: [160, 120], centred: true },
    { name: "at the limit on the right", centre: [304, 120], centred: true },
    { name: "just past it on the right", centre: [304.5, 120], centred: false },
    { name: "at the limit on the left", centre: [16, 120], centred: true },
    { name: "at the limit at the top", centre: [160, 12], centred: true },
    { name: "just past it at the bottom", centre: [160, 228.5], centred: false },
    { name: "in the far corner", centre: [315, 235], centred: false },
  ])("$name: $centred", ({ centre: [x, y], centred }) => {
    expect(isCentred(faceAt(x, y), 320, 240)).toBe(centred);
  });
});

it.each([
  { centred: true, brightness: 5, verdict: "ok" },
  { centred: false, brightness: 29.9, verdict: "too_dark_but_allowed" },
  { centred: false, brightness: 30, verdict: "unconfirmed" },
  { centred: false, brightness: 180, verdict: "unconfirmed" },
])("verdict with a centred face $centred and brightness $brightness: $verdict", ({ centred, brightness, verdict }) => {
  expect(verdictOf(centred, brightness)).toBe(verdict);
});

describe("captureBaseline", () => {
  // Camera looks in turn: each with its brightness and what the detector finds in it.
  function run(looks: Array<{ level: number; faces: FacePrediction[] | "fails" }>, loaded = true) {
    const log: string[] = [];
    let look = 0;
    const detector: FaceDetector = {
      async load(limit) {
        log.push(`load ${limit}`);
        return loaded ? { ok: true, backend: "cpu" } : { ok: false, error: "no model" };
      },
      async detect(image, limit): Promise<DetectAnswer> {
        log.push(`detect ${image.width}x${image.height} ${limit}`);
        const faces = looks[look - 1].faces;
        if (faces === "fails") throw new Error("detector failed");
        return { faces: faces.length, predictions: faces };
      },
      benchmark: async () => -1,
      dispose: () => undefined,
    };
    const grab = (): Frame | null => {
      const { level } = looks[look++];
      const taken = look;
      log.push(`look ${taken}`);
      return { image: solid(320, 240, [level, level, level]), photo: () => `data:image/jpeg;base64,PHOTO${taken}` };
    };
    const sleep = async (ms: number) => void log.push(`wait ${ms}`);
    return { result: captureBaseline({ detector, grab, sleep }), log };
  }

  it("stops at the first centred face; its photo and the calibration from its points", async () => {
    const { result, log } = run([
      { level: 120, faces: [] },
      { level: 120, faces: [faceAt(315, 235)] },
      { level: 120, faces: [faceAt(170, 110)] },
      { level: 120, faces: [faceAt(160, 120)] },
    ]);
    const shot = (await result)!;
    expect(shot.verdict).toBe("ok");
    expect(shot.photo).toBe("data:image/jpeg;base64,PHOTO3");
    expect(shot.calibration.neutralNoseRatio).toBeCloseTo(17 / 20, 9);
    expect(shot.calibration.neutralMouthNoseRatio).toBeCloseTo(11 / 20, 9);
    expect(log).toEqual([
      "load 15000",
      "look 1", "detect 320x240 8000", "wait 350",
      "look 2", "detect 320x240 8000", "wait 350",
      "look 3", "detect 320x240 8000",
    ]);
  });

  it("after six looks with only a face off to the side, keeps that look's photo: unconfirmed", async () => {
    const { result, log } = run([
      { level: 120, faces: [] },
      { level: 90, faces: [faceAt(315, 235)] },
      { level: 120, faces: [] },
      { level: 10, faces: "fails" },
      { level: 120, faces: [] },
      { level: 120, faces: [] },
    ]);
    const shot = (await result)!;
    expect(shot).toMatchObject({ verdict: "unconfirmed", photo: "data:image/jpeg;base64,PHOTO2", brightness: 90 });
    expect(log.filter((line) => line.startsWith("look"))).toHaveLength(6);
    expect(log.filter((line) => line === "wait 350")).toHaveLength(5);
  });

  it("a dark room with no face: the last look, too dark, with the default calibration", async () => {
    const looks = Array.from({ length: 6 }, (_, i) => ({ level: 20 + i, faces: [] as FacePrediction[] }));
    const shot = (await run(looks).result)!;
    expect(shot).toEqual({ verdict: "too_dark_but_allowed", photo: "data:image/jpeg;base64,PHOTO6", brightness: 25, calibration: DEFAULT_CALIBRATION });
  });

  it("a face kept from a bright look decides the brightness, not a later dark look without one", async () => {
    const shot = (await run([
      { level: 200, faces: [faceAt(315, 235)] },
      ...Array.from({ length: 5 }, () => ({ level: 5, faces: [] as FacePrediction[] })),
    ]).result)!;
    expect(shot).toMatchObject({ verdict: "unconfirmed", photo: "data:image/jpeg;base64,PHOTO1", brightness: 200 });
  });

  it("without a detector, takes one look and judges only its brightness", async () => {
    const { result, log } = run([{ level: 12, faces: [] }], false);
    expect(await result).toMatchObject({ verdict: "too_dark_but_allowed", photo: "data:image/jpeg;base64,PHOTO1", calibration: DEFAULT_CALIBRATION });
    expect(log).toEqual(["load 15000", "look 1"]);
  });

  it("waits for the preview's first picture before the first look", async () => {
    const detector = { load: async () => ({ ok: true as const, backend: "cpu" }), detect: async () => ({ faces: 0, predictions: [] }), benchmark: async () => -1, dispose: () => undefined };
    let grabs = 0;
    // No picture for the first 3 s after the preview got its source.
    const grab = (): Frame | null => (++grabs <= 9 ? null : { image: solid(320, 240, [120, 120, 120]), photo: () => "data:image/jpeg;base64,LATE" });
    const shot = await captureBaseline({ detector, grab, sleep: async () => undefined });
    expect(shot).toMatchObject({ verdict: "unconfirmed", photo: "data:image/jpeg;base64,LATE" });
  });

  it("is null when the camera gives no picture", async () => {
    const detector = { load: async () => ({ ok: true as const, backend: "cpu" }), detect: async () => ({ skipped: true as const }), benchmark: async () => -1, dispose: () => undefined };
    expect(await captureBaseline({ detector, grab: () => null, sleep: async () => undefined })).toBeNull();
  });
});

describe("saveBaseline", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell().install().answer("save_activity_event", null).answer("save_baseline_photo", null);
  });
  afterEach(() => {
    shell = new FakeShell();
  });

  const calibration = { neutralNoseRatio: 0.9, neutralYawOffset: 0.02, neutralMouthNoseRatio: 0.5 };

  it.each([
    { verdict: "ok", events: [] },
    { verdict: "too_dark_but_allowed", events: ["too_dark"] },
    { verdict: "unconfirmed", events: ["unconfirmed"] },
  ] as const)("a photo judged $verdict", async ({ verdict, events }) => {
    await saveBaseline("att_1", { verdict, photo: "data:image/jpeg;base64,/9j/4AAQ==", brightness: 50, calibration });
    expect(shell.posted.map((message) => message.cmd)).toEqual([...events.map(() => "save_activity_event"), "save_baseline_photo"]);
    expect(shell.calls("save_activity_event")).toEqual(
      events.map((reason) => ({
        attemptId: "att_1",
        eventType: "baseline_face_unconfirmed",
        metadata: JSON.stringify({ reason, detail: "The setup photo was used without a confirmed face" }),
      })),
    );
    expect(shell.calls("save_baseline_photo")).toEqual([{ attemptId: "att_1", photoBase64: "/9j/4AAQ==", calibrationJson: JSON.stringify(calibration) }]);
  });

  it("the photo stored before the attempt existed is stored again for the started attempt, once", async () => {
    const shot = { verdict: "unconfirmed", photo: "data:image/jpeg;base64,/9j/4AAQ==", brightness: 50, calibration } as const;
    await carryBaselineOver("att_1", shot, "att_1");
    expect(shell.posted).toEqual([]);
    await carryBaselineOver("asm_1", shot, "att_new");
    expect(shell.calls("save_activity_event").map((call) => [call.attemptId, call.eventType])).toEqual([["att_new", "baseline_face_unconfirmed"]]);
    expect(shell.calls("save_baseline_photo")).toEqual([{ attemptId: "att_new", photoBase64: "/9j/4AAQ==", calibrationJson: JSON.stringify(calibration) }]);
  });

  it("a photo that cannot be stored rejects", async () => {
    shell.answer("save_baseline_photo", () => {
      throw new Error("disk full");
    });
    await expect(saveBaseline("att_1", { verdict: "ok", photo: "data:image/jpeg;base64,AAAA", brightness: 50, calibration })).rejects.toThrow("disk full");
  });
});

it.each([
  { url: "data:image/jpeg;base64,/9j/4AAQ", base64: "/9j/4AAQ" },
  { url: "data:image/jpeg;charset=x;base64,QUJD", base64: "QUJD" },
])("the Base64 of $url", ({ url, base64 }) => {
  expect(base64Of(url)).toBe(base64);
});
