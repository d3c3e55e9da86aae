// @vitest-environment happy-dom
// The media checks in a test DOM with fake devices: what they report to the set-up as the camera comes
// on and goes away and as the student confirms the microphone.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { mount, unmountAll, waitUntil } from "../../test/render";
import { MediaChecks, type MediaCheckState } from "./MediaChecks";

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

it("shows nothing and reports nothing confirmed when neither device is asked for", () => {
  const { page, last } = mountChecks(false, false);
  expect(page.text()).toBe("");
  expect(last()).toEqual({ cameraLive: false, micConfirmed: false, baselineSaved: false });
});
