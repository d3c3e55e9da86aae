// @vitest-environment happy-dom
// The dashboard's readiness card keeps its reading a minute, yet never contradicts an opening of the
// camera or microphone made since by another page (the exam's set-up, the readiness page's Allow).
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { openDevice } from "../services/deviceTries";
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
