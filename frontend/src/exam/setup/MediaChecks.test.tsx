// @vitest-environment happy-dom
// The media checks in a test DOM with fake devices: what they report to the set-up as the camera comes
// on and goes away and as the student confirms the microphone.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll, waitUntil } from "../../test/render";
import type { BaselineShot } from "./baseline";
import { MediaChecks, type MediaCheckState } from "./MediaChecks";
import { LEVEL_READ_MS } from "./useAudioLevel";
import { FakeIntersectionObserver, setWindowHidden } from "../../test/visibility";

// The photo is taken and stored without a detector or the core: what is tested here is the page around it.
const SHOT: BaselineShot = { verdict: "ok", photo: "data:image/jpeg;base64,AAAA", brightness: 120, calibration: { x: 0.5, y: 0.5, size: 0.3 } } as unknown as BaselineShot;
const stored = vi.hoisted(() => ({ saves: [] as string[], grabbedFrom: [] as unknown[], saveError: null as string | null }));
vi.mock("./baseline", async (original) => ({
  ...(await original<typeof import("./baseline")>()),
  // Looks once, after the detector's load (a turn of the event loop), as the real capture does.
  captureBaseline: async ({ grab }: { grab: () => unknown }) => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    grab();
    return SHOT;
  },
  saveBaseline: async (attemptId: string) => {
    if (stored.saveError) throw new Error(stored.saveError);
    stored.saves.push(attemptId);
  },
}));
// The source the preview played when the photo was grabbed from it.
vi.mock("./cameraFrame", () => ({
  grabFrame: (video: HTMLVideoElement | null) => {
    stored.grabbedFrom.push(video?.srcObject ?? null);
    return null;
  },
}));
vi.mock("../face/faceClient", () => ({ createFaceDetector: () => ({ dispose: () => undefined }) }));

class FakeTrack extends EventTarget {
  readyState: "live" | "ended" = "live";
  constructor(readonly kind: "video" | "audio") {
    super();
  }
  stop() {
    this.readyState = "ended";
  }
  unplug() {
    this.readyState = "ended";
    this.dispatchEvent(new Event("ended"));
  }
}

function fakeStream(kind: "video" | "audio") {
  const track = new FakeTrack(kind);
  // A stream of the test DOM's own kind, so that a video element takes it, holding the fake track.
  const stream = new MediaStream();
  stream.getTracks = () => [track as unknown as MediaStreamTrack];
  return { track, stream };
}

let tracks: FakeTrack[];
beforeEach(() => {
  tracks = [];
  vi.stubGlobal("navigator", {
    mediaDevices: {
      getUserMedia: vi.fn(async (constraints: MediaStreamConstraints) => {
        const { track, stream } = fakeStream(constraints.video ? "video" : "audio");
        tracks.push(track);
        return stream;
      }),
    },
  });
});
afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

function mountChecks(camera: boolean, microphone: boolean) {
  const reports: MediaCheckState[] = [];
  const page = mount(<MediaChecks camera={camera} microphone={microphone} attemptId="att_1" onChange={(state) => reports.push(state)} />);
  return { page, reports, last: () => reports[reports.length - 1] };
}

function button(page: { container: HTMLElement }, text: string): HTMLButtonElement {
  const found = [...page.container.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

it("reports the camera live once its stream plays, and off again when it is unplugged", async () => {
  const { page, last } = mountChecks(true, false);
  expect(last()).toEqual({ cameraLive: false, micConfirmed: false, baselineSaved: false });
  await waitUntil(() => expect(last().cameraLive).toBe(true));
  expect(page.text()).not.toContain("Microphone");
  expect(button(page, "Take the photo").disabled).toBe(false);
  act(() => tracks.find((t) => t.kind === "video" && t.readyState === "live")!.unplug());
  await waitUntil(() => expect(last().cameraLive).toBe(false));
  expect(button(page, "Take the photo").disabled).toBe(true);
});

// The web view hangs for good when a playing preview is paused, or its track ended while the player still
// reads it, at the moment a frame waits to be drawn: the set-up clears the preview's source first.
it("lets go of the preview, without a pause, before it switches the camera off when the set-up goes", async () => {
  const pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
  const { page, last } = mountChecks(true, false);
  await waitUntil(() => expect(last().cameraLive).toBe(true));
  const video = page.container.querySelector("video")!;
  await waitUntil(() => expect(video.srcObject).not.toBeNull());
  const camera = tracks.find((t) => t.kind === "video" && t.readyState === "live")!;
  let shownAtStop: MediaProvider | null | "not stopped" = "not stopped";
  camera.stop = () => {
    shownAtStop = video.srcObject;
    camera.readyState = "ended";
  };
  page.unmount();
  expect(shownAtStop).toBeNull();
  expect(video.srcObject).toBeNull();
  expect(pause).not.toHaveBeenCalled();
  pause.mockRestore();
});

it("confirms the microphone only when the student says the bar moves, and asks again after it went away", async () => {
  const { page, last } = mountChecks(false, true);
  await waitUntil(() => expect(button(page, "The bar moves when I speak").disabled).toBe(false));
  expect(last().micConfirmed).toBe(false);
  act(() => button(page, "The bar moves when I speak").click());
  await waitUntil(() => expect(last()).toEqual({ cameraLive: false, micConfirmed: true, baselineSaved: false }));
  expect(page.text()).toContain("Confirmed");
  act(() => tracks.find((t) => t.kind === "audio" && t.readyState === "live")!.unplug());
  await waitUntil(() => expect(last().micConfirmed).toBe(false));
});

it("says in its own words that the photo could not be stored, never the core's text, and offers it again", async () => {
  stored.saveError = "database is locked";
  try {
    const { page, last } = mountChecks(true, false);
    await waitUntil(() => expect(last().cameraLive).toBe(true));
    act(() => button(page, "Take the photo").click());
    await waitUntil(() => expect(button(page, "Use this photo")).toBeTruthy());
    act(() => button(page, "Use this photo").click());
    await waitUntil(() => expect(page.container.textContent).toContain("The photo could not be stored"));
    expect(page.container.textContent).not.toContain("database is locked");
    expect(last().baselineSaved).toBe(false);
    expect(button(page, "Use this photo").disabled).toBe(false);
  } finally {
    stored.saveError = null;
  }
});

it("shows nothing and reports nothing confirmed when neither device is asked for", () => {
  const { page, last } = mountChecks(false, false);
  expect(page.text()).toBe("");
  expect(last()).toEqual({ cameraLive: false, micConfirmed: false, baselineSaved: false });
});

// An analyser that counts its reads, in audio graphs that know whether they were closed.
class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  closed = false;
  reads = 0;
  constructor() {
    FakeAudioContext.made.push(this);
  }
  createAnalyser() {
    return {
      fftSize: 0,
      getByteTimeDomainData: (samples: Uint8Array) => {
        this.reads += 1;
        samples.fill(this.reads % 2 ? 255 : 0);
      },
    };
  }
  createMediaStreamSource() {
    return { connect: () => undefined, disconnect: () => undefined };
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}
const openGraphs = () => FakeAudioContext.made.filter((context) => !context.closed);
const reads = () => FakeAudioContext.made.reduce((sum, context) => sum + context.reads, 0);

describe("the live views draw only while they serve the student", () => {
  beforeEach(() => {
    // Only the meter's interval is faked: the device and the photo answer through real promises.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    FakeAudioContext.made = [];
    FakeIntersectionObserver.all = [];
    stored.saves = [];
    stored.grabbedFrom = [];
    vi.stubGlobal("AudioContext", FakeAudioContext);
    vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
  });
  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
  });

  const preview = (page: { container: HTMLElement }) => page.container.querySelector<HTMLVideoElement>("video.camera-preview")!;
  const readsOver = (ms: number) => {
    const before = reads();
    act(() => vi.advanceTimersByTime(ms));
    return reads() - before;
  };

  it("stops reading the microphone and closes its audio graph once the student confirmed it, and reads again on Test again", async () => {
    const { page, last } = mountChecks(false, true);
    await waitUntil(() => expect(button(page, "The bar moves when I speak").disabled).toBe(false));
    expect(openGraphs()).toHaveLength(1);
    expect(readsOver(1000)).toBe(1000 / LEVEL_READ_MS);

    act(() => button(page, "The bar moves when I speak").click());
    await waitUntil(() => expect(last().micConfirmed).toBe(true));
    expect(openGraphs()).toHaveLength(0);
    expect(readsOver(1000)).toBe(0);
    expect(page.container.querySelector("progress")!.value).toBe(0);
    // The microphone itself stays on: confirming stops the meter, not the device.
    expect(tracks.filter((t) => t.kind === "audio").at(-1)!.readyState).toBe("live");

    act(() => button(page, "Test again").click());
    await waitUntil(() => expect(openGraphs()).toHaveLength(1));
    expect(last().micConfirmed).toBe(false);
    expect(readsOver(1000)).toBe(1000 / LEVEL_READ_MS);
  });

  it("shows the saved set-up photo in place of the preview, keeps the camera stream live, and brings the preview back for another photo", async () => {
    const { page, last } = mountChecks(true, false);
    await waitUntil(() => expect(last().cameraLive).toBe(true));
    const stream = preview(page).srcObject;
    expect(stream).not.toBeNull();
    const requests = vi.mocked(navigator.mediaDevices.getUserMedia).mock.calls.length;

    act(() => button(page, "Take the photo").click());
    await waitUntil(() => expect(button(page, "Use this photo")).toBeTruthy());
    act(() => button(page, "Use this photo").click());
    await waitUntil(() => expect(last().baselineSaved).toBe(true));
    expect(stored.saves).toEqual(["att_1"]);

    expect(preview(page).hidden).toBe(true);
    expect(preview(page).srcObject).toBeNull();
    const standIn = page.container.querySelector<HTMLImageElement>(".camera-frame img")!;
    expect(standIn.getAttribute("src")).toBe(SHOT.photo);
    // The camera check is the stream: still live, still the one asked for, never asked again.
    expect(last()).toEqual({ cameraLive: true, micConfirmed: false, baselineSaved: true });
    expect(tracks.filter((t) => t.kind === "video").at(-1)!.readyState).toBe("live");
    expect(navigator.mediaDevices.getUserMedia).toHaveBeenCalledTimes(requests);

    act(() => button(page, "Take another photo").click());
    await waitUntil(() => expect(preview(page).srcObject).toBe(stream));
    expect(preview(page).hidden).toBe(false);
    expect(page.container.querySelector(".camera-frame img")).toBeNull();
  });

  it.each([
    ["scrolled out of view", () => FakeIntersectionObserver.show(false), () => FakeIntersectionObserver.show(true)],
    ["in a hidden window", () => setWindowHidden(true), () => setWindowHidden(false)],
  ])("neither the preview nor the meter draws %s, and both draw again when seen", async (_name, hide, show) => {
    const { page, last } = mountChecks(true, true);
    await waitUntil(() => expect(last().cameraLive).toBe(true));
    await waitUntil(() => expect(openGraphs()).toHaveLength(1));
    const stream = preview(page).srcObject;
    expect(stream).not.toBeNull();

    hide();
    expect(preview(page).srcObject).toBeNull();
    expect(openGraphs()).toHaveLength(0);
    expect(readsOver(1000)).toBe(0);
    // Out of sight is not off: the checks still count as they were.
    expect(last().cameraLive).toBe(true);
    expect(button(page, "The bar moves when I speak").disabled).toBe(false);

    show();
    expect(preview(page).srcObject).toBe(stream);
    expect(openGraphs()).toHaveLength(1);
    expect(readsOver(1000)).toBe(1000 / LEVEL_READ_MS);
  });

  it("plays the preview while a photo is taken even when it is out of view, so the photo is of the camera now", async () => {
    const { page, last } = mountChecks(true, false);
    await waitUntil(() => expect(last().cameraLive).toBe(true));
    FakeIntersectionObserver.show(false);
    expect(preview(page).srcObject).toBeNull();
    act(() => button(page, "Take the photo").click());
    await waitUntil(() => expect(button(page, "Use this photo")).toBeTruthy());
    expect(stored.grabbedFrom).toHaveLength(1);
    expect(stored.grabbedFrom[0]).not.toBeNull();
    await waitUntil(() => expect(preview(page).srcObject).toBeNull());
  });
});
