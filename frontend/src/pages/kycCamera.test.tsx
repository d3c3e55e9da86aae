// @vitest-environment happy-dom
// Leaving a camera preview, as the enrolment page does: the web view hangs for good when a playing preview
// is paused, or its track ended while the player still reads it, at the moment a frame waits to be drawn.
// So the preview's source is cleared (never a pause), and before the stream's tracks are stopped.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll, waitUntil } from "../test/render";
import { KycCamera } from "./KycCamera";

// A track that notes what the preview showed when it was stopped.
class NotingTrack extends EventTarget {
  readonly kind = "video";
  readyState: "live" | "ended" = "live";
  previewAtStop: MediaProvider | null | undefined = undefined;
  stop() {
    this.readyState = "ended";
    this.previewAtStop = document.querySelector("video")?.srcObject ?? null;
  }
}

// The camera opened last (a page in strict mode opens it twice and stops the first at once).
let track: NotingTrack;
let stream: MediaStream;
let pause: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  const open = async () => {
    const opened = new NotingTrack();
    [track, stream] = [opened, new MediaStream()];
    stream.getTracks = () => [opened as unknown as MediaStreamTrack];
    return stream;
  };
  vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: vi.fn(open) } });
  Object.defineProperty(HTMLMediaElement.prototype, "play", { configurable: true, value: () => Promise.resolve() });
  pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
});
afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  pause.mockRestore();
});

async function showingTheCamera() {
  const page = mount(<KycCamera label="Take selfie" onCapture={() => undefined} onRetry={() => undefined} />);
  await waitUntil(() => expect(document.querySelector("video")?.srcObject).toBeInstanceOf(MediaStream));
  expect(document.querySelector("video")?.srcObject).toBe(stream);
  return { page, video: document.querySelector("video")! };
}

describe("leaving the enrolment camera", () => {
  it.each([
    // The component goes (another step, another route): the camera is switched off as well.
    { leaving: "the component unmounts", leave: (page: { unmount(): void }) => page.unmount(), stopped: true },
    // The whole page goes (a reload, an address opened): the document's own teardown ends the track later.
    { leaving: "the page is hidden", leave: () => window.dispatchEvent(new Event("pagehide")), stopped: false },
  ])("when $leaving, the preview's source is cleared, without a pause, before the track stops", async ({ leave, stopped }) => {
    const { page, video } = await showingTheCamera();
    leave(page);
    expect(video.srcObject).toBeNull();
    expect(pause).not.toHaveBeenCalled();
    expect(track.readyState).toBe(stopped ? "ended" : "live");
    if (stopped) expect(track.previewAtStop).toBeNull();
  });
});
