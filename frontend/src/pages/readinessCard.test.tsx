// @vitest-environment happy-dom
// The dashboard's readiness card keeps its reading a minute, yet never contradicts an opening of the
// camera or microphone made since by another page (the exam's set-up, the readiness page's Allow).
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { openDevice } from "../services/deviceTries";
import { clearPageStorage } from "../services/storage";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil, type Mounted } from "../test/render";
import { ReadinessCard } from "./ReadinessCard";

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

function devices(card: Mounted): Record<string, string | undefined> {
  const badge = (label: string) =>
    [...card.container.querySelectorAll("li")].find((row) => row.querySelector(".item-title")?.textContent === label)?.querySelector(".badge")?.textContent;
  return { camera: badge("Camera"), microphone: badge("Microphone") };
}

it("shows the openings made elsewhere, over its kept reading and while it is shown", async () => {
  const shell = new FakeShell()
    .install()
    .answer("check_screen_recording_permission", true)
    .answer("check_accessibility_permission", true)
    .answer("check_disk_space", { availableMb: 40_000 });
  const opened = { getTracks: () => [] };
  const getUserMedia = vi.fn(async (): Promise<unknown> => opened);
  vi.stubGlobal("navigator", {
    ...navigator,
    // The web view's permission answer stays "prompt" after an opening, as it does in the window.
    permissions: { query: async () => ({ state: "prompt" }) },
    mediaDevices: { enumerateDevices: async () => [], getUserMedia },
  });

  let card = mount(<ReadinessCard />);
  await waitUntil(() => expect(devices(card)).toEqual({ camera: "Not asked yet", microphone: "Not asked yet" }));
  card.unmount();
  const reads = shell.posted.filter((call) => call.cmd === "check_disk_space").length;

  // The exam's set-up opens both; back on the dashboard, the kept reading is not read again.
  await openDevice("camera", { video: true });
  await openDevice("microphone", { audio: true });
  card = mount(<ReadinessCard />);
  expect(devices(card)).toEqual({ camera: "Ready", microphone: "Ready" });
  expect(shell.posted.filter((call) => call.cmd === "check_disk_space")).toHaveLength(reads);

  // Another app takes the camera while the card is shown.
  getUserMedia.mockRejectedValueOnce(new DOMException("busy", "NotReadableError"));
  await act(() => openDevice("camera", { video: true }).catch(() => undefined));
  expect(devices(card)).toEqual({ camera: "In use", microphone: "Ready" });
});

it("shows the next student none of the openings its kept reading saw", async () => {
  new FakeShell()
    .install()
    .answer("check_screen_recording_permission", true)
    .answer("check_accessibility_permission", true)
    .answer("check_disk_space", { availableMb: 40_000 })
    .answer("check_data_disk_space", { availableMb: 40_000 });
  vi.stubGlobal("navigator", {
    ...navigator,
    // The web view goes on answering "granted" to whoever signs in next.
    permissions: { query: async () => ({ state: "granted" }) },
    mediaDevices: { enumerateDevices: async () => [{ kind: "videoinput" }, { kind: "audioinput" }], getUserMedia: async () => ({ getTracks: () => [] }) },
  });
  let card = mount(<ReadinessCard />);
  await waitUntil(() => expect(card.container.querySelector("button")).not.toBeNull());
  act(() => [...card.container.querySelectorAll("button")].find((b) => b.textContent === "Test camera and microphone")!.click());
  await waitUntil(() => expect(devices(card)).toEqual({ camera: "Ready", microphone: "Ready" }));
  card.unmount();

  // The student signs out; the dashboard of the next one, within the minute the card keeps its reading.
  act(() => clearPageStorage());
  card = mount(<ReadinessCard />);
  expect(devices(card)).toEqual({ camera: "Not asked yet", microphone: "Not asked yet" });
});
