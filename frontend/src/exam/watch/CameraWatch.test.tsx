// @vitest-environment happy-dom
// The camera watch mounted on a fake shell: it reads the stored tier for its pace, and its banner follows
// the count of failed scans.
import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll } from "../../test/render";
import { FakeIntersectionObserver, setWindowHidden } from "../../test/visibility";
import { CameraWatch } from "./CameraWatch";
import { SELF_VIEW_MS } from "./selfView";

const frame = vi.hoisted(() => ({ level: 10, log: [] as string[] }));
// The face every detection finds: a student who rests with the nose 0.3 eye distances towards the left
// eye (the camera stands to one side), eyes 20 px apart.
const RESTING_FACE = {
  topLeft: [40, 40],
  bottomRight: [160, 160],
  landmarks: [[90, 80], [110, 80], [106, 97], [100, 108], [82, 86], [118, 86]],
  probability: 0.9,
};
vi.mock("../face/faceClient", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../face/faceClient")>()),
  createFaceDetector: () => ({
    load: async () => ({ ok: true, backend: "cpu" }),
    detect: async () => ({ faces: 1, predictions: [RESTING_FACE] }),
    benchmark: async () => 0,
    dispose: () => undefined,
  }),
}));
vi.mock("./frames", () => ({
  videoFrames: () => {
    const picture = () => ({ data: new Uint8ClampedArray(64 * 48 * 4).fill(frame.level), width: 64, height: 48 }) as ImageData;
    return {
      sample: () => {
        frame.log.push("read");
        return picture();
      },
      full: picture,
    };
  },
}));

let shell: FakeShell;
const stream = () => new MediaStream();

beforeEach(() => {
  vi.useFakeTimers();
  frame.level = 10;
  frame.log = [];
  shell = new FakeShell().install().answer("save_activity_event", null).answer("get_baseline_calibration", null);
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

async function advance(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

function banner(): Element | null {
  return document.querySelector(".camera-watch [role=status]");
}

describe("CameraWatch", () => {
  it("scans at the stored tier's pace and shows the banner from the third failure, flagged at the tenth", async () => {
    shell.answer("get_device_profile", { tier: "low" }).answer("get_tier_config", { faceScanIntervalMs: 15_000, faceDetectionEnabled: false });
    mount(<CameraWatch attemptId="att-1" stream={stream()} />);
    await advance(0);
    // The test mounts in strict mode, which runs the mount's effects twice.
    expect(new Set(shell.calls("get_device_profile").map((c) => JSON.stringify(c)))).toEqual(new Set(['{"maxAgeMs":86400000}']));
    expect(new Set(shell.calls("get_tier_config").map((c) => JSON.stringify(c)))).toEqual(new Set(['{"tier":"low"}']));

    await advance(2 * 15_000);
    expect(banner()).toBeNull();
    await advance(15_000);
    expect(banner()?.textContent).toContain("covered or too dark");
    expect(banner()?.textContent).not.toContain("proctor");
    await advance(7 * 15_000);
    expect(banner()?.textContent).toContain("noted for your proctor");
    expect(shell.calls("save_activity_event").map((c) => c.eventType)).toEqual(["camera_obstruction"]);

    frame.level = 200;
    await advance(15_000);
    expect(banner()).toBeNull();
  });

  it("without a stored profile scans every 8 s", async () => {
    shell.answer("get_device_profile", null);
    mount(<CameraWatch attemptId="att-1" stream={stream()} />);
    await advance(3 * 8_000 - 1);
    expect(banner()).toBeNull();
    await advance(1);
    expect(banner()).not.toBeNull();
    expect(shell.calls("get_tier_config")).toEqual([]);
  });

  it("does not scan while there is no camera stream", async () => {
    shell.answer("get_device_profile", null);
    mount(<CameraWatch attemptId="att-1" stream={null} />);
    await advance(20 * 8_000);
    expect(banner()).toBeNull();
    expect(shell.calls("save_activity_event")).toEqual([]);
  });

  // A paused preview can hang the web view for good while a frame waits to be drawn; clearing its source cannot.
  it("lets go of the camera's picture without a pause when the exam view goes", async () => {
    shell.answer("get_device_profile", null);
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
    const shown = stream();
    const page = mount(<CameraWatch attemptId="att-1" stream={shown} />);
    await advance(0);
    const video = page.container.querySelector("video")!;
    expect(video.srcObject).toBe(shown);
    page.unmount();
    expect(video.srcObject).toBeNull();
    expect(pause).not.toHaveBeenCalled();
    pause.mockRestore();
  });
});

describe("CameraWatch measuring head poses", () => {
  const OWN = { neutralNoseRatio: 0.85, neutralYawOffset: 0.3, neutralMouthNoseRatio: 0.55 };
  it.each([
    { name: "the stored calibration", stored: JSON.stringify(OWN), lookAways: 0 },
    { name: "the default without a stored calibration", stored: null, lookAways: 3 },
    { name: "the default for a stored calibration no face could give", stored: JSON.stringify({ ...OWN, neutralNoseRatio: 0 }), lookAways: 3 },
  ])("measures the student's resting head against $name", async ({ stored, lookAways }) => {
    frame.level = 200;
    shell
      .answer("get_device_profile", { tier: "high" })
      .answer("get_tier_config", { faceScanIntervalMs: 5_000, faceDetectionEnabled: true })
      .answer("get_baseline_calibration", stored);
    mount(<CameraWatch attemptId="att-1" stream={stream()} />);
    await advance(0); // the tier's pace and face detection take effect
    await advance(3 * 5_000);
    expect(new Set(shell.calls("get_baseline_calibration").map((c) => JSON.stringify(c)))).toEqual(new Set(['{"attemptId":"att-1"}']));
    const events = shell.calls("save_activity_event").map((c) => c.eventType);
    expect(events).toEqual(Array(lookAways).fill("gaze_away_detected"));
    expect(banner() !== null).toBe(lookAways >= 3);
  });
});

describe("CameraWatch drawing", () => {
  beforeEach(() => {
    FakeIntersectionObserver.all = [];
    vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
    // The web view calls back at the next frame it shows; here 40 ms after the request.
    Object.defineProperty(HTMLVideoElement.prototype, "requestVideoFrameCallback", {
      configurable: true,
      value(callback: VideoFrameRequestCallback) {
        setTimeout(() => {
          frame.log.push("frame");
          callback(0, {} as VideoFrameCallbackMetadata);
        }, 40);
        return 1;
      },
    });
    // The picture's canvas, as the log sees it: each copy of the camera's picture, each clearing.
    Object.defineProperty(HTMLCanvasElement.prototype, "getContext", {
      configurable: true,
      value: () => ({ drawImage: () => frame.log.push("draw"), clearRect: () => frame.log.push("clear") }),
    });
    shell.answer("get_device_profile", null);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    Reflect.deleteProperty(HTMLVideoElement.prototype, "requestVideoFrameCallback");
    Reflect.deleteProperty(HTMLCanvasElement.prototype, "getContext");
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
  });

  async function mountWatch(): Promise<HTMLVideoElement> {
    mount(<CameraWatch attemptId="att-1" stream={stream()} />);
    const video = document.querySelector<HTMLVideoElement>(".camera-watch video")!;
    // The camera's picture, there once the video has a source.
    Object.defineProperty(video, "readyState", { configurable: true, get: () => (video.srcObject ? 4 : 0) });
    Object.defineProperty(video, "videoWidth", { configurable: true, get: () => (video.srcObject ? 640 : 0) });
    Object.defineProperty(video, "videoHeight", { configurable: true, get: () => (video.srcObject ? 480 : 0) });
    await advance(0);
    // What the preview shows, as the log sees it: given its source, or let go of it.
    let shown = video.srcObject;
    Object.defineProperty(video, "srcObject", {
      configurable: true,
      get: () => shown,
      set(value: MediaProvider | null) {
        frame.log.push(value === null ? "release" : "show");
        shown = value;
      },
    });
    return video;
  }

  const reads = () => frame.log.filter((entry) => entry !== "draw");
  const draws = () => frame.log.filter((entry) => entry === "draw").length;

  it("reads the camera once per scan while the preview is shown, not at its frames", async () => {
    const video = await mountWatch();
    expect(video.srcObject).not.toBeNull();
    await advance(5 * 8_000);
    expect(reads()).toEqual(Array(5).fill("read"));
    expect(video.srcObject).not.toBeNull();
  });

  // A shown video is drawn by the web view at every camera frame; the student sees a still redrawn at the
  // self-view's pace instead, from a video that is never rendered.
  it("shows the student a picture of the camera redrawn at the self-view's pace, from a video kept out of the page", async () => {
    const video = await mountWatch();
    expect(video.hidden).toBe(true);
    const picture = document.querySelector(".camera-watch canvas[role=img]");
    expect(picture?.getAttribute("aria-label")).toBe("Your camera");
    frame.log = [];
    await advance(10 * SELF_VIEW_MS);
    expect(draws()).toBe(10);
  });

  it("clears the picture when the camera goes, so no still of the student stays on screen", async () => {
    let dropCamera: () => void = () => undefined;
    function Exam() {
      const [camera, setCamera] = useState<MediaStream | null>(stream);
      dropCamera = () => setCamera(null);
      return <CameraWatch attemptId="att-1" stream={camera} />;
    }
    mount(<Exam />);
    await advance(2 * SELF_VIEW_MS);
    frame.log = [];
    act(() => dropCamera());
    await advance(10 * SELF_VIEW_MS);
    expect(frame.log).toEqual(["clear"]);
  });

  it.each([
    { name: "the window is hidden", hide: () => setWindowHidden(true), show: () => setWindowHidden(false) },
    { name: "the preview is out of view", hide: () => FakeIntersectionObserver.show(false), show: () => FakeIntersectionObserver.show(true) },
  ])("lets the preview go while $name, and shows it for each scan until it has a new frame, never pausing it", async ({ hide, show }) => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
    const video = await mountWatch();
    act(() => hide());
    expect(video.srcObject).toBeNull();
    frame.log = [];
    await advance(8_000 - 1);
    expect(frame.log).toEqual([]);
    await advance(1_000);
    // The scan reads a frame newer than the release, then the preview stops drawing again; the picture
    // the student cannot see is not redrawn meanwhile.
    expect(frame.log).toEqual(["show", "frame", "read", "release"]);
    expect(video.srcObject).toBeNull();
    await advance(2 * 8_000);
    expect(frame.log.filter((entry) => entry === "read")).toHaveLength(3);
    expect(draws()).toBe(0);
    expect(video.srcObject).toBeNull();

    act(() => show());
    expect(video.srcObject).not.toBeNull();
    frame.log = [];
    await advance(8_000);
    expect(reads()).toEqual(["read"]);
    expect(draws()).toBe(8_000 / SELF_VIEW_MS);
    expect(pause).not.toHaveBeenCalled();
    pause.mockRestore();
  });
});
